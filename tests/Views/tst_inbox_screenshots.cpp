// Pictures of the inbox as a user sees it, left in the build's screenshots folder for a person to
// look at: the items, the empty inbox, the customers pane, the environment matrix, the banners and
// the pane picker with each pane chosen, in a light and a dark palette.
#include "Views/InboxWindow.h"

#include "Support/AppModelFixture.h"
#include "Support/Palettes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

// Read once at program start, so every item and deployment age is an offset from the same instant.
const Timestamp now = Timestamp::now();

// The id is also the last part of the item's link: id 101 ends in pull/101. Give each item its own
// id.
NotificationItem githubItem(const QString& id, NotificationKind kind, const QString& title,
    const QString& detail, double minutesAgo, bool unread)
{
    // Minutes become seconds before the subtraction, so an age of 3 takes 180 off the shared
    // instant. The same value fills both time arguments of make().
    const Timestamp at = now - minutesAgo * 60;
    return NotificationItem::make(id, NotificationSource::github, kind, QStringLiteral("acme/app"),
        QStringLiteral("acme/app"), QStringLiteral("acme/app"), title, detail, QStringLiteral("octocat"), id,
        QUrl(QStringLiteral("https://github.com/acme/app/pull/") + id), at, at, unread);
}

NotificationItem chatItem(
    const QString& id, NotificationKind kind, const QString& context, const QString& actor, double minutesAgo)
{
    // Only the two Google Chat kinds named here map to that source, and whatever else is passed
    // falls through to Slack. A further Google Chat kind has to be added to this test.
    const NotificationSource source
        = kind == NotificationKind::googleChatCustomerThread || kind == NotificationKind::googleChatMention
        ? NotificationSource::googleChat
        : NotificationSource::slack;
    const Timestamp at = now - minutesAgo * 60;
    return NotificationItem::make(id, source, kind, context, context, QString(),
        QStringLiteral("Can someone look at the failed export?"),
        QStringLiteral("We tried again this morning and the export still stops at 80%."), actor, id,
        QUrl(QStringLiteral("https://example.slack.com/archives/") + id), at, at);
}

// Seven items with distinct ids, not sorted by age. Items 201 and 202 share the context
// #customer-acme at 25 and 300 minutes, so the customers pane has two threads from one channel to
// draw.
QList<NotificationItem> inboxItems()
{
    return {githubItem(QStringLiteral("101"), NotificationKind::reviewRequested,
                QStringLiteral("Speed up the poll scheduler when many repositories are watched"),
                QStringLiteral("octocat requested your review"), 3, true),
        githubItem(QStringLiteral("102"), NotificationKind::pullRequestChecksFailed,
            QStringLiteral("CI failed on main"),
            QStringLiteral("build / linux (push) failed after 12 minutes"), 42, true),
        githubItem(QStringLiteral("103"), NotificationKind::mention,
            QStringLiteral("Mentioned in a discussion about the release schedule for the next version"),
            QStringLiteral("@you could you confirm the date? A long detail that runs over two lines so the "
                           "row shows how it is cut off at the end of the second line."),
            180, false),
        chatItem(QStringLiteral("201"), NotificationKind::slackCustomerThread,
            QStringLiteral("#customer-acme"), QStringLiteral("Grace"), 25),
        chatItem(QStringLiteral("202"), NotificationKind::slackCustomerThread,
            QStringLiteral("#customer-acme"), QStringLiteral("Ada"), 300),
        chatItem(QStringLiteral("203"), NotificationKind::googleChatCustomerThread,
            QStringLiteral("Support: Globex"), QStringLiteral("Linus"), 90),
        chatItem(QStringLiteral("204"), NotificationKind::slackMention, QStringLiteral("#eng"),
            QStringLiteral("Ken"), 10)};
}

// Only the state and the sha differ between calls; the id, the ref and the time, one hour before
// the shared instant, are the same for each deployment.
GitHubDeploymentState deployment(const QString& state, const QString& sha)
{
    GitHubDeploymentState result;
    result.id = 7;
    result.ref = QStringLiteral("main");
    result.sha = sha;
    result.createdAt = now - 3600;
    result.updatedAt = now - 3600;
    GitHubDeploymentStatus status;
    status.state = state;
    status.createdAt = result.createdAt;
    status.updatedAt = result.updatedAt;
    result.latestStatus = status;
    return result;
}

// Call this before make(), as panes() does, so that the token and the stored snapshot are already
// in place when the model is built.
void seedEnvironments(AppModelFixture& fixture)
{
    fixture.githubTokens->token = AppModelFixture::token();
    const QList<RepositorySelection> defaults = UserSettings::defaultRepositories();
    CachedEnvironmentSnapshot snapshot;
    // Each default repository gets one row with a succeeded, a failed and a running deployment, so
    // the matrix shows the three states side by side.
    for (const RepositorySelection& selection : defaults) {
        const GitHubRepository& repository = selection.repository;
        const QUrl page(
            QStringLiteral("https://github.com/") + repository.fullName + QStringLiteral("/deployments"));
        snapshot.rows.append(GitHubEnvironmentRow::make(repository,
            {{repository.fullName, QStringLiteral("production"), page,
                 deployment(QStringLiteral("success"), QStringLiteral("a1b2c3d4e5f6"))},
                {repository.fullName, QStringLiteral("staging"), page,
                    deployment(QStringLiteral("failure"), QStringLiteral("0f9e8d7c6b5a"))},
                {repository.fullName, QStringLiteral("dev"), page,
                    deployment(QStringLiteral("in_progress"), QStringLiteral("1234567890ab"))}}));
        // Keyed by repository id and kept in step with the row above: an environment added to one
        // belongs in the other too.
        snapshot.environmentNamesByRepositoryID.insert(repository.id(), {"production", "staging", "dev"});
    }
    // Comes from the fixture's clock, while the deployments' own times are counted from the
    // file-level instant.
    snapshot.fetchedAt = fixture.clock.now();
    fixture.openStore()->saveEnvironmentSnapshot(snapshot);
}

class Screenshots {
public:
    Screenshots()
    {
        QDir folder(QStringLiteral(TARNWHISTLE_BUILD_DIR));
        // mkpath also succeeds when the folder is already there, so repeated runs write into the
        // same place. If it cannot be created, saving fails and take() returns false.
        folder.mkpath(QStringLiteral("screenshots"));
        m_folder = folder.filePath(QStringLiteral("screenshots"));
    }

    // Draws `window` with `pane` selected and saves it as inbox-<name>.png.
    bool take(InboxWindow& window, MainPane pane, const QString& name) const
    {
        // The order matters: select the pane, let the window settle, then grab, so that the
        // picture shows the pane just chosen and not the one before it.
        window.selectPane(pane);
        AppModelFixture::settle();
        const QImage image = window.grab().toImage();
        // Qt picks the format from the .png ending, and a picture of the same name is replaced.
        // The name items-dark gives inbox-items-dark.png.
        return !image.isNull()
            && image.save(QDir(m_folder).filePath(QStringLiteral("inbox-%1.png").arg(name)));
    }

private:
    QString m_folder;
};

// Needs a fixture on which make() has already run, because the constructor dereferences its model.
// Declare it after that fixture: locals are destroyed in reverse order, so the window goes before
// the model it was built on.
struct Shown {
    std::unique_ptr<InboxWindow> window;
    explicit Shown(AppModelFixture& fixture)
    {
        window = std::make_unique<InboxWindow>(*fixture.model, fixture.desktop, InboxWindowActions{});
        // The window's own preferred size sets the picture size, so it follows the layout and not
        // a number kept here.
        window->resize(window->sizeHint());
        window->show();
        AppModelFixture::settle();
    }
};

} // namespace

class InboxScreenshotTests : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this after every data row, even one that failed early. The palette belongs to
    // the whole application, so without this a dark one would carry over into the next test.
    void cleanup() { QApplication::setPalette(QPalette()); }

    // The other two tests reuse these rows, so a palette added here runs in all three.
    void panes_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void panes()
    {
        QFETCH(bool, dark);
        // Set before any window is built, so widgets start out with the palette under test.
        QApplication::setPalette(desktopPalette(dark));
        // Keeps the two rows from overwriting each other's files: inbox-items.png for light,
        // inbox-items-dark.png for dark.
        const QString suffix = dark ? QStringLiteral("-dark") : QString();
        const Screenshots shots;

        AppModelFixture fixture;
        fixture.openStore()->upsertItems(inboxItems());
        seedEnvironments(fixture);
        fixture.make();
        Shown shown(fixture);
        QVERIFY(shots.take(*shown.window, MainPane::inbox, QStringLiteral("items") + suffix));
        QVERIFY(shots.take(*shown.window, MainPane::customers, QStringLiteral("customers") + suffix));
        QVERIFY(shots.take(*shown.window, MainPane::environments, QStringLiteral("matrix") + suffix));

        // A second fixture with nothing stored and no token set gives the empty state of the same
        // three panes.
        AppModelFixture fresh;
        fresh.make();
        Shown empty(fresh);
        QVERIFY(shots.take(*empty.window, MainPane::inbox, QStringLiteral("empty") + suffix));
        QVERIFY(shots.take(*empty.window, MainPane::customers, QStringLiteral("customers-empty") + suffix));
        QVERIFY(shots.take(*empty.window, MainPane::environments, QStringLiteral("matrix-empty") + suffix));
    }

    // The pane picker shows which pane is open: the chosen segment stands apart from the others
    // by the contrast a control's state needs, in a light and in a dark palette.
    void chosenPaneStandsOut_data() { panes_data(); }
    void chosenPaneStandsOut()
    {
        QFETCH(bool, dark);
        QApplication::setPalette(desktopPalette(dark));
        const Screenshots shots;
        AppModelFixture fixture;
        fixture.openStore()->upsertItems(inboxItems());
        fixture.make();
        Shown shown(fixture);
        // Found by object name, so renaming the picker in the window stops the test at the next
        // line.
        QWidget* picker = shown.window->findChild<QWidget*>(QStringLiteral("panePicker"));
        QVERIFY(picker);
        for (const MainPane chosen : allCases<MainPane>()) {
            // Besides saving the picture, this call selects the pane; the grab of the picker below
            // relies on that.
            QVERIFY(shots.take(*shown.window, chosen,
                QStringLiteral("picker-%1%2")
                    .arg(rawValue(chosen), dark ? QStringLiteral("-dark") : QString())));
            const QImage image = picker->grab().toImage();
            // Looks up a segment by the pane's raw value plus PaneButton and samples its main
            // colour from the picker's image. Trimming 3 pixels from each side keeps the edges
            // out: a 60 by 24 area is sampled as 54 by 18. Without such a button the colour is
            // invalid.
            const auto fill = [&](MainPane pane) {
                const auto* segment
                    = picker->findChild<QAbstractButton*>(rawValue(pane) + QStringLiteral("PaneButton"));
                return segment ? dominantColor(image, areaIn(image, *picker, *segment).adjusted(3, 3, -3, -3))
                               : QColor();
            };
            const QColor chosenFill = fill(chosen);
            // Only the chosen colour is checked, but each pane takes its turn as the chosen one,
            // so a missing button is still caught.
            QVERIFY(chosenFill.isValid());
            for (const MainPane other : allCases<MainPane>()) {
                // A colour has no contrast with itself, so comparing the chosen pane with itself
                // would always fail.
                if (other == chosen) {
                    continue;
                }
                const QColor otherFill = fill(other);
                const qreal ratio = ViewStyle::contrastRatio(chosenFill, otherFill);
                // On failure the message names both panes, their colours and the ratio. The first
                // arg() call fills markers 1 to 4 together, which leaves %5 for the ratio with two
                // decimals.
                QVERIFY2(ratio >= ViewStyle::graphicContrast,
                    qPrintable(
                        QStringLiteral("%1 chosen (%2) against %3 (%4): %5")
                            .arg(rawValue(chosen), chosenFill.name(), rawValue(other), otherFill.name())
                            .arg(ratio, 0, 'f', 2)));
            }
        }
    }

    void banner_data() { panes_data(); }
    void banner()
    {
        QFETCH(bool, dark);
        QApplication::setPalette(desktopPalette(dark));
        const QString suffix = dark ? QStringLiteral("-dark") : QString();
        const Screenshots shots;
        AppModelFixture fixture;
        // An exhausted limit, 0 of 5000 left, saved before make() so that the model finds it in
        // the store.
        RateLimitBucket exhausted;
        exhausted.resource = QStringLiteral("core");
        exhausted.limit = 5000;
        exhausted.remaining = 0;
        exhausted.retryAfter = 30.9;
        exhausted.updatedAt = fixture.clock.now();
        fixture.openStore()->saveRateLimit(exhausted);
        fixture.openStore()->upsertItems(inboxItems());
        fixture.make();
        // Proves the model reports the block before the picture is taken. Otherwise an image
        // without the banner would be saved and the test would still pass.
        QVERIFY(fixture.model->inbox().rateLimitSnapshot().currentBlocker());
        Shown shown(fixture);
        QVERIFY(shots.take(*shown.window, MainPane::inbox, QStringLiteral("rate-limit-banner") + suffix));

        // A separate fixture without the exhausted limit, so the warning line is pictured apart
        // from the banner.
        AppModelFixture failing;
        failing.openStore()->upsertItems(inboxItems());
        failing.make();
        // Set on the finished model, hence after make(), and before the window is built, so the
        // first picture already has it.
        failing.model->inbox().setLastError(
            QStringLiteral("GitHub poll failed: the server answered 502 Bad Gateway."));
        Shown warned(failing);
        QVERIFY(shots.take(*warned.window, MainPane::inbox, QStringLiteral("warning-line") + suffix));
    }
};

// Supplies main() with an application object. The moc include below is needed because the Q_OBJECT
// class is defined in this source file and not in a header.
QTEST_MAIN(InboxScreenshotTests)
#include "tst_inbox_screenshots.moc"
