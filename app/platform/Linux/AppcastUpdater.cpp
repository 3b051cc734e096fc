/*
 * Runs update checks as coroutines, one session at a time, on a repeating schedule or on request.
 * A session goes from startSession through runSession to performSession, which fetches the feed,
 * offers the newest release and may install it. Errors thrown on the way travel back to
 * runSession, which shows or logs them and then closes the session. m_sessionRunning keeps
 * sessions from overlapping, and m_sessionShowedInterface records whether the user has seen
 * anything of the current one. Each coroutine carries a stop token and checks it after a wait,
 * before it uses the updater's members again.
 */
#include "AppcastUpdater.h"

#include "Foundation/CancellationError.h"
#include "Foundation/Clock.h"
#include "Foundation/HTTPDataLoading.h"
#include "Foundation/UserDefaults.h"
#include "Linux/AppImageInstaller.h"
#include "Linux/SoftwareUpdateError.h"
#include "Platform/AppLogging.h"
#include "Platform/DesktopActions.h"

namespace tarnwhistle {

namespace {

// A feed is a few kilobytes; the file itself may be large, but never larger than the feed said.
constexpr double feedTimeoutSeconds = 60;
constexpr double downloadTimeoutSeconds = 120;

QString describe(const std::exception& error)
{
    return localizedDescription(error);
}

} // namespace

// The feed address and the AppImage path stay empty here and are left to the caller.
AppcastUpdater::Configuration AppcastUpdater::Configuration::forApplication(const AppMetadata& application)
{
    Configuration configuration;
    configuration.runningVersion = application.shortVersion;
    // Without a running build, newestUpdate compares versions alone: a running "0.2" is then not
    // offered "0.2 (9)", while a running "0.2 (7)" is.
    if (!application.buildVersion.isEmpty()) {
        configuration.runningBuild = application.buildVersion;
    }
    return configuration;
}

AppcastUpdater::AppcastUpdater(Services services, Configuration configuration,
    SoftwareUpdaterDelegate* delegate, SoftwareUpdaterUserInterfaceDelegate* userInterfaceDelegate,
    QObject* parent)
    : SoftwareUpdater(parent)
    , m_services(std::move(services))
    , m_configuration(std::move(configuration))
    , m_delegate(delegate)
    , m_userInterfaceDelegate(userInterfaceDelegate)
{
}

AppcastUpdater::~AppcastUpdater()
{
    // Running checks and the schedule see this at their next step and end without touching
    // the updater again.
    m_schedule.request_stop();
    m_lifetime.request_stop();
}

// Resumes the hourly rhythm from the stored time of the last check. With an interval of 3600 and a
// check 1000 seconds ago, the first wait is 2600 seconds; if the last check is 5000 seconds old,
// the difference is negative and is raised to 0, so a check runs at once.
void AppcastUpdater::startUpdater()
{
    const Timestamp now = m_services.clock->now();
    double firstDelay = m_configuration.checkIntervalSeconds;
    bool known = false;
    const double last
        = m_services.defaults->string(m_configuration.lastCheckKey).value_or(QString()).toDouble(&known);
    // A missing or unreadable entry leaves `known` false. A time in the future, as after the clock
    // was set back, is treated the same way, since it would otherwise put off the next check by
    // more than one interval.
    if (known && last <= now.referenceSeconds()) {
        firstDelay = std::max(0.0, last + m_configuration.checkIntervalSeconds - now.referenceSeconds());
    } else {
        // Counted from the first start, so a program that never runs a whole hour still checks.
        recordCheckTime();
    }
    startSchedule(firstDelay);
}

void AppcastUpdater::checkForUpdatesInBackground()
{
    startSession(false);
}

void AppcastUpdater::checkForUpdates()
{
    startSession(true);
}

// The next background check comes a full interval from now, whatever was left of the current wait.
// The stored time of the last check is not changed.
void AppcastUpdater::resetUpdateCycle()
{
    startSchedule(m_configuration.checkIntervalSeconds);
}

void AppcastUpdater::startSchedule(double firstDelay)
{
    // The old loop must be stopped before its source is replaced, or two loops would run side by
    // side. Its token keeps the old stop state alive, so the loop still sees the request after the
    // assignment.
    m_schedule.request_stop();
    m_schedule = std::stop_source();
    runSchedule(this, firstDelay, m_schedule.get_token());
}

// Static, with the updater passed as a pointer, because the loop can outlast the updater. What is
// needed across the sleep is copied into locals first, and `self` is used after a sleep only once
// the token shows no stop.
QCoro::Task<> AppcastUpdater::runSchedule(AppcastUpdater* self, double firstDelay, std::stop_token stop)
{
    Clock* clock = self->m_services.clock;
    double delay = firstDelay;
    const double interval = self->m_configuration.checkIntervalSeconds;
    while (!stop.stop_requested()) {
        // A cancelled sleep counts as waking; the check below tells them apart.
        co_await clock->sleep(delay, stop);
        if (stop.stop_requested()) {
            co_return;
        }
        // The loop does not wait for the session to end, so the next delay starts right away. If
        // another session is still running, this call does nothing and the next try comes an
        // interval later.
        self->checkForUpdatesInBackground();
        delay = interval;
    }
}

void AppcastUpdater::recordCheckTime()
{
    // Fixed notation with three decimals keeps the whole number. The default format has six
    // significant digits and would turn 812345678 into 8.12346e+08, which is 322 seconds off.
    m_services.defaults->setString(
        m_configuration.lastCheckKey, QString::number(m_services.clock->now().referenceSeconds(), 'f', 3));
}

void AppcastUpdater::startSession(bool userInitiated)
{
    // A request during a running session is dropped, not queued, even when the user made it.
    if (m_sessionRunning) {
        return;
    }
    // The flags are set before runSession is called, because a QCoro task starts at once and runs
    // up to its first suspension within this call.
    m_sessionRunning = true;
    m_sessionShowedInterface = false;
    emit canCheckForUpdatesChanged(false);
    runSession(this, userInitiated, m_lifetime.get_token());
}

QCoro::Task<> AppcastUpdater::runSession(AppcastUpdater* self, bool userInitiated, std::stop_token stop)
{
    // The error is kept as text and handled after the try block, since C++ does not allow co_await
    // inside a catch handler.
    QString failure;
    try {
        co_await self->performSession(userInitiated, stop);
    } catch (const CancellationError&) {
        // The session is not finished here: its token is stopped only by the destructor, so there
        // may be no updater left to reset.
        co_return;
    } catch (const std::exception& error) {
        failure = describe(error);
    }
    // The updater may be gone: nothing of it is touched once it stopped.
    if (stop.stop_requested()) {
        co_return;
    }
    if (!failure.isEmpty()) {
        // A check the user did not ask for stays quiet about a feed that could not be read; a
        // failure after the user chose to install is always shown.
        if (userInitiated || self->m_sessionShowedInterface) {
            co_await self->showError(failure, stop);
            if (stop.stop_requested()) {
                co_return;
            }
        } else {
            qCDebug(lcApp).noquote() << "Background update check failed:" << failure;
        }
    }
    self->finishSession();
}

void AppcastUpdater::finishSession()
{
    // The delegate hears of the end only if the session showed something; a quiet background check
    // passes without a call.
    if (m_sessionShowedInterface && m_userInterfaceDelegate) {
        m_userInterfaceDelegate->standardUserDriverWillFinishUpdateSession();
    }
    // Both flags are reset before the signals, so a directly connected slot finds
    // canCheckForUpdates() true and can start a new check.
    m_sessionRunning = false;
    m_sessionShowedInterface = false;
    emit canCheckForUpdatesChanged(true);
    emit sessionFinished();
}

// The message is taken by value so that the coroutine owns it across its suspension.
QCoro::Task<> AppcastUpdater::showError(QString message, std::stop_token stop)
{
    if (m_userInterfaceDelegate) {
        m_userInterfaceDelegate->standardUserDriverWillShowModalAlert();
    }
    m_sessionShowedInterface = true;
    co_await m_services.userDriver->showUpdaterError(message, stop);
    // This must precede the delegate call: after the wait the updater, and with it the member, may
    // be gone.
    throwIfStopped(stop);
    if (m_userInterfaceDelegate) {
        m_userInterfaceDelegate->standardUserDriverDidShowModalAlert();
    }
}

QCoro::Task<> AppcastUpdater::performSession(bool userInitiated, std::stop_token stop)
{
    const QString feedAddress = m_delegate ? m_delegate->feedURLString() : m_configuration.defaultFeedURL;
    // The time is recorded before the request, so a failed check counts too and a restart does not
    // repeat it at once.
    recordCheckTime();
    HTTPRequest request;
    request.url = QUrl(feedAddress, QUrl::StrictMode);
    request.timeoutSeconds = feedTimeoutSeconds;
    if (!request.url.isValid()) {
        throw SoftwareUpdateError(
            SoftwareUpdateError::Kind::feedUnavailable, QStringLiteral("the feed address is invalid"));
    }
    // Copied before the request is moved away below; offerUpdate needs it when a release names no
    // download page.
    const QUrl feedURL = request.url;
    const std::optional<AppcastItem> update = co_await fetchNewestUpdate(std::move(request), stop);
    if (!update) {
        if (userInitiated) {
            co_await showNoUpdate(stop);
        }
        co_return;
    }
    co_await offerUpdate(*update, userInitiated, feedURL, stop);
}

// Turns a transport failure or an unsuccessful HTTP status into feedUnavailable. Errors that
// parseAppcast throws for a bad feed pass through unchanged to runSession.
QCoro::Task<std::optional<AppcastItem>> AppcastUpdater::fetchNewestUpdate(
    HTTPRequest request, std::stop_token stop)
{
    HTTPResponse response;
    try {
        response = co_await m_services.network->data(request, stop);
    } catch (const HTTPTransportError& error) {
        // Checked first, so that a request broken off by the updater's end is not reported as an
        // unavailable feed.
        throwIfStopped(stop);
        throw SoftwareUpdateError(SoftwareUpdateError::Kind::feedUnavailable, error.errorDescription());
    }
    throwIfStopped(stop);
    if (!response.isSuccess()) {
        throw SoftwareUpdateError(SoftwareUpdateError::Kind::feedUnavailable,
            QStringLiteral("the update server answered HTTP %1").arg(response.statusCode));
    }
    co_return newestUpdate(
        parseAppcast(response.body), m_configuration.runningVersion, m_configuration.runningBuild);
}

QCoro::Task<> AppcastUpdater::showNoUpdate(std::stop_token stop)
{
    if (m_userInterfaceDelegate) {
        m_userInterfaceDelegate->standardUserDriverWillShowModalAlert();
    }
    m_sessionShowedInterface = true;
    // Written in the same form as AppcastItem::displayVersion, for example "0.2 (7)", or "0.2"
    // without a build.
    const QString running = m_configuration.runningBuild ? m_configuration.runningVersion
            + QStringLiteral(" (") + *m_configuration.runningBuild + QLatin1Char(')')
                                                         : m_configuration.runningVersion;
    co_await m_services.userDriver->showUpdateNotFound(running, stop);
    throwIfStopped(stop);
    if (m_userInterfaceDelegate) {
        m_userInterfaceDelegate->standardUserDriverDidShowModalAlert();
    }
}

QCoro::Task<> AppcastUpdater::offerUpdate(
    AppcastItem update, bool userInitiated, QUrl feedURL, std::stop_token stop)
{
    // Asked once, so the delegate, the dialog and the check before the install all go by the same
    // answer.
    const bool installable = AppImageInstaller::canReplace(m_configuration.appImagePath);
    if (m_userInterfaceDelegate) {
        m_userInterfaceDelegate->standardUserDriverWillHandleShowingUpdate(
            true, update, UserUpdateState{userInitiated, installable});
    }
    // From here on a failure is shown to the user even if the check began in the background.
    m_sessionShowedInterface = true;
    const SoftwareUpdateUserDriver::UpdateChoice choice
        = co_await m_services.userDriver->showUpdateFound(update, installable, stop);
    throwIfStopped(stop);

    switch (choice) {
    case SoftwareUpdateUserDriver::UpdateChoice::dismiss:
        co_return;
    case SoftwareUpdateUserDriver::UpdateChoice::openDownloadPage: {
        // Without a page of its own, the release falls back to the root of the feed's site: a feed
        // at /updates/appcast.xml?x=1 leaves just the scheme and host.
        const QUrl page
            = update.downloadPage.value_or(feedURL.adjusted(QUrl::RemovePath | QUrl::RemoveQuery));
        if (!m_services.desktop->openURL(page)) {
            throw SoftwareUpdateError(SoftwareUpdateError::Kind::downloadFailed,
                QStringLiteral("no browser opened %1").arg(page.toString()));
        }
        co_return;
    }
    case SoftwareUpdateUserDriver::UpdateChoice::install:
        break;
    }
    if (!installable) {
        throw SoftwareUpdateError(SoftwareUpdateError::Kind::installationFailed,
            QStringLiteral("this copy of Tarnwhistle is not an AppImage you can replace"));
    }
    co_await install(update, stop);
}

// Downloads the file into memory, checks it, replaces the AppImage and then asks about a restart.
// A failure at any step up to the replacement throws and leaves the installed program as it was.
QCoro::Task<> AppcastUpdater::install(AppcastItem update, std::stop_token stop)
{
    HTTPRequest request;
    request.url = update.fileURL;
    request.timeoutSeconds = downloadTimeoutSeconds;
    HTTPResponse response;
    try {
        response = co_await m_services.network->data(request, stop);
    } catch (const HTTPTransportError& error) {
        throwIfStopped(stop);
        throw SoftwareUpdateError(SoftwareUpdateError::Kind::downloadFailed, error.errorDescription());
    }
    throwIfStopped(stop);
    if (!response.isSuccess()) {
        throw SoftwareUpdateError(SoftwareUpdateError::Kind::downloadFailed,
            QStringLiteral("the server answered HTTP %1").arg(response.statusCode));
    }
    // Nothing of the file is used before the whole of it is known to be the signed release.
    if (response.body.size() != update.fileLength) {
        throw SoftwareUpdateError(SoftwareUpdateError::Kind::verificationFailed,
            QStringLiteral("the file has %1 bytes where the feed promised %2")
                .arg(response.body.size())
                .arg(update.fileLength));
    }
    // The signature is checked over the same bytes in memory that replace() then writes, so
    // nothing is read again in between.
    if (!m_configuration.publicKey.verify(response.body, update.signature)) {
        throw SoftwareUpdateError(
            SoftwareUpdateError::Kind::verificationFailed, QStringLiteral("its signature does not match"));
    }
    AppImageInstaller::replace(m_configuration.appImagePath, response.body);

    if (m_userInterfaceDelegate) {
        m_userInterfaceDelegate->standardUserDriverWillShowModalAlert();
    }
    // The new program is already in place at this point. Declining only means that this process
    // goes on running the old one until it is next started.
    const bool restart = co_await m_services.userDriver->showReadyToRelaunch(update, stop);
    throwIfStopped(stop);
    if (m_userInterfaceDelegate) {
        m_userInterfaceDelegate->standardUserDriverDidShowModalAlert();
    }
    // An empty std::function would throw when called, so without a relaunch service the user's
    // consent has no effect here.
    if (restart && m_services.relaunch) {
        m_services.relaunch(m_configuration.appImagePath);
    }
}

} // namespace tarnwhistle
