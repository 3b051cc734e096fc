#pragma once

#include "Cache/SQLiteNotificationStore.h"
#include "Foundation/NetworkDataLoader.h"
#include "Foundation/UserDefaults.h"
#include "Linux/BrowserWebAuthenticationPrompt.h"
#include "Linux/LocalOAuthCallbackServer.h"
#include "Model/AppModel.h"
#include "Platform/KeyringWatching.h"
#include "Support/UserSettingsStore.h"

#include "Support/AwaitTask.h"
#include "Support/FakeGitHubService.h"
#include "Support/FixedLaunchCrashReporter.h"
#include "Support/InMemoryLoginItem.h"
#include "Support/MemoryTokenStore.h"
#include "Support/RecordingAlertPlayer.h"
#include "Support/RecordingDesktopActions.h"
#include "Support/RecordingNotificationPresenter.h"
#include "Support/SteppedClock.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

namespace tarnwhistle::testing {

// The app model over a real database file in a temporary folder, the production network loader,
// a stepped clock and recording stand-ins for the desktop. A test seeds or inspects the database
// through a second connection (`openStore`), as another process would see it. The model is shut
// down and its tasks awaited before anything it uses goes away.
struct AppModelFixture {
    QTemporaryDir folder;
    SteppedClock clock;
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    std::shared_ptr<MemoryTokenStore> githubTokens = std::make_shared<MemoryTokenStore>();
    std::shared_ptr<MemoryTokenStore> slackTokens = std::make_shared<MemoryTokenStore>();
    std::shared_ptr<MemoryTokenStore> googleChatTokens = std::make_shared<MemoryTokenStore>();
    // The other slots a reset erases, under the labels the application gives them.
    QList<LabeledTokenStore> otherTokenStores = [] {
        QList<LabeledTokenStore> stores;
        for (const char* label : {"Default", "GitHub keychain", "Slack keychain", "Legacy Slack bot keychain",
                 "Google Chat keychain", "Default keychain", "Legacy Slack keychain", "GitHub debug file",
                 "Slack debug file", "Legacy Slack bot debug file", "Google Chat debug file",
                 "Default debug file"}) {
            stores.append({QString::fromLatin1(label), std::make_shared<MemoryTokenStore>()});
        }
        return stores;
    }();
    NetworkDataLoader loader;
    RecordingNotificationPresenter notifications;
    RecordingAlertPlayer alerts;
    FixedLaunchCrashReporter crashReporter;
    InMemoryLoginItem loginItem{LoginItemStatus::enabled};
    RecordingDesktopActions desktop;
    // The program's own prompt and loopback receiver, as the entry wires them: the sign-in page
    // goes to the recording desktop, and the Slack redirect arrives on the redirect URI's port.
    BrowserWebAuthenticationPrompt webAuthenticationPrompt{
        [this](const QUrl& url) { return desktop.openURL(url); }};
    LocalOAuthCallbackServer slackCallbackReceiver;
    // Says nothing unless a test makes it say that the keyring may have become readable.
    KeyringWatching keyring;
    // Nothing leaves the machine: every service points at a closed port on the loopback until a
    // test points it at its own server.
    ServiceEndpoints endpoints = [] {
        const QUrl closed(QStringLiteral("http://127.0.0.1:9"));
        ServiceEndpoints result;
        result.gitHubAPI = closed;
        result.gitHubWeb = closed;
        result.slack = closed;
        result.googleChat = {closed, closed, closed, closed};
        result.mirrorRelay = closed;
        return result;
    }();
    ReleaseNotesUpdateContext runningVersion{QStringLiteral("1.0"), std::nullopt};
    QString databasePath = folder.filePath(QStringLiteral("Tarnwhistle/Cache.sqlite"));
    std::unique_ptr<AppModel> model;

    ~AppModelFixture() { shutDown(); }

    AppModelServices services()
    {
        AppModelServices result;
        result.defaults = defaults;
        result.githubTokenStore = githubTokens;
        result.slackTokenStore = slackTokens;
        result.googleChatTokenStore = googleChatTokens;
        result.otherTokenStores = otherTokenStores;
        result.dataLoader = &loader;
        result.clock = &clock;
        result.notifications = &notifications;
        result.alerts = &alerts;
        result.crashReporter = &crashReporter;
        result.loginItem = &loginItem;
        result.desktop = &desktop;
        result.webAuthenticationPrompt = &webAuthenticationPrompt;
        result.slackCallbackReceiver = &slackCallbackReceiver;
        result.keyring = &keyring;
        result.databasePath = databasePath;
        result.endpoints = endpoints;
        result.runningVersion = runningVersion;
        return result;
    }

    AppModel& make()
    {
        shutDown();
        model = std::make_unique<AppModel>(services());
        settle();
        return *model;
    }

    void shutDown()
    {
        if (model) {
            awaitTask(model->shutdown());
            model.reset();
        }
    }

    // Runs `task` to its end; the present moves past every wait it meets (a back-off's, a rate
    // limit's), as time would. It must end within `realMilliseconds`.
    void runToItsEnd(QCoro::Task<> task, int realMilliseconds = 60000)
    {
        const std::shared_ptr<bool> done = runInBackground(std::move(task));
        if (!runUntil([&done] { return *done; }, realMilliseconds)) {
            qFatal("the task did not end");
        }
    }

    // Lets the model's background work run to its end (the mirror pass that follows a Google Chat
    // poll, say); the present moves past every wait it meets, as time would.
    void runWorkToItsEnd(int realMilliseconds = 60000)
    {
        if (!runUntil([this] { return model->tasks().runningTaskCount() == 0; }, realMilliseconds)) {
            qFatal("the model's work did not end");
        }
    }

    // Runs the event loop until `done`, the present moving past every wait met meanwhile, and then
    // lets what is ready run; whether `done` came within `realMilliseconds`.
    bool runUntil(const std::function<bool()>& done, int realMilliseconds)
    {
        const bool ended = QTest::qWaitFor(
            [&] {
                if (clock.sleeperCount() > 0) {
                    clock.advance(clock.requestedSleeps().last());
                }
                return done();
            },
            realMilliseconds);
        settle();
        return ended;
    }

    // Lets the work that is ready to go on run until it waits again.
    static void settle()
    {
        for (int turn = 0; turn < 20; ++turn) {
            QCoreApplication::processEvents();
        }
    }

    // Runs the model's loops, the present moving on to each wait's end as time would, until `done`
    // or until `seconds` of elapsed time have passed; whether `done` came. While `holding` says so,
    // no wait is run past: time passes with the services' answers alone.
    bool runLoopsUntil(
        const std::function<bool()>& done, double seconds, const std::function<bool()>& holding = {})
    {
        const MonotonicTime end = clock.monotonicNow() + seconds;
        // Whether it came is asked again below, once what was ready has run.
        (void)QTest::qWaitFor(
            [&] {
                if (done() || clock.monotonicNow() >= end) {
                    return true;
                }
                if (holding && holding()) {
                    return false;
                }
                if (const std::optional<Timestamp> deadline = clock.nextDeadline()) {
                    const double wait = std::max(0.0, *deadline - clock.now());
                    clock.advance(std::min(wait, end - clock.monotonicNow()));
                }
                return false;
            },
            120000);
        settle();
        return done();
    }

    std::unique_ptr<SQLiteNotificationStore> openStore()
    {
        return std::make_unique<SQLiteNotificationStore>(databasePath, clock);
    }

    void saveSettings(const UserSettings& settings)
    {
        UserSettingsStore(defaults, UserSettingsStore::defaultKey).save(settings);
    }

    // Starts `github` on the loopback as the model's GitHub, on the model's clock, listing
    // `repository`, which the settings monitor.
    void serveGitHub(FakeGitHubService& github, const QString& repository)
    {
        if (!github.start()) {
            qFatal("the fake GitHub did not start");
        }
        endpoints.gitHubAPI = github.baseURL();
        endpoints.gitHubWeb = github.baseURL();
        // GitHub's hour of GraphQL points passes with the model's clock.
        github.setClock([this] { return clock.now(); });
        github.setRepositories({repository});
        UserSettings settings;
        RepositorySelection selection;
        selection.repository = GitHubRepository::fromFullName(repository, false);
        selection.isMonitored = true;
        settings.repositories = {selection};
        saveSettings(settings);
    }

    static AuthToken token(const QString& accessToken = QStringLiteral("gho_test"))
    {
        AuthToken result;
        result.accessToken = accessToken;
        return result;
    }
};

inline QList<QString> itemIDs(const QList<NotificationItem>& items)
{
    QList<QString> result;
    for (const NotificationItem& entry : items) {
        result.append(entry.id);
    }
    return result;
}

} // namespace tarnwhistle::testing
