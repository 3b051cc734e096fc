// The windows at twice the scale and on small screens, as on a desktop set to 200 %: each opens
// inside the screen it opens on, keeps its own size where the screen has room, and draws its
// pictures for the screen's device pixel ratio, also after it moves to a denser screen. Pictures
// of the inbox and the settings window at twice the scale go to the build's screenshots folder for
// a person to look at.
//
// It runs with QT_SCALE_FACTOR=2 on three offscreen screens (tests/fixtures/offscreen-screens.json):
// "main", 1920 x 1080 pixels (960 x 540 at twice the scale); "small", 800 x 480 pixels beside it;
// and "dense", 2880 x 1800 pixels at a ratio of its own of 1.5 (3 with the scale, 960 x 600). Its program
// folder holds the resources as the build's program has them, so the logos are found.
#include "Views/AboutPanel.h"
#include "Views/InboxWindow.h"
#include "Views/PreferencesWindow.h"
#include "Views/SourceBuildingBlocks.h"
#include "Views/SourcePreferences.h"
#include "Views/TrayController.h"
#include "Views/UpdatePrompts.h"

#include "Support/AppModelFixture.h"
#include "Support/AwaitTask.h"
#include "Support/ShownUpdatePrompt.h"
#include "Support/SwitchableTray.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QStackedWidget>
#include <QSvgRenderer>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QWindow>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

QScreen* screenNamed(const QString& name)
{
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->name() == name) {
            return screen;
        }
    }
    return nullptr;
}

// Where a new window goes: the screen the user works on, the one under the pointer.
void pointAt(QScreen* screen)
{
    QCursor::setPos(screen->geometry().center());
}

// The screen called `name`, with the pointer put on it.
QScreen* pointAtScreen(const QString& name)
{
    QScreen* screen = screenNamed(name);
    pointAt(screen);
    return screen;
}

// The settings window of a new model, shown where new windows go.
struct ShownSettings {
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    PreferencesWindow window{model, nullptr, PreferencesWindowActions{}};

    ShownSettings() { window.show(); }
};

QString describe(const QRect& rect)
{
    return QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

// The inside a window can have on `screen` with `frame` around it, or `wanted` where that fits.
QSize expectedSize(QSize wanted, const QScreen* screen, const QMargins& frame)
{
    const QRect available = screen->availableGeometry();
    return wanted.boundedTo(QSize(
        available.width() - frame.left() - frame.right(), available.height() - frame.top() - frame.bottom()));
}

QMargins frameOf(const QWidget& window)
{
    const QRect outside = window.frameGeometry();
    const QRect inside = window.geometry();
    return {inside.left() - outside.left(), inside.top() - outside.top(), outside.right() - inside.right(),
        outside.bottom() - inside.bottom()};
}

// The window, frame and all, lies on `screen`.
bool liesOn(const QWidget& window, const QScreen* screen)
{
    return screen->availableGeometry().contains(window.frameGeometry());
}

NotificationItem inboxItem(const QString& id, NotificationKind kind, const QString& title, double minutesAgo)
{
    const Timestamp at = Timestamp::now() - minutesAgo * 60;
    return NotificationItem::make(id, NotificationSource::github, kind, QStringLiteral("acme/app"),
        QStringLiteral("acme/app"), QStringLiteral("acme/app"), title,
        QStringLiteral("octocat asked for it a few minutes ago"), QStringLiteral("octocat"), id,
        QUrl(QStringLiteral("https://github.com/acme/app/pull/") + id), at, at, true);
}

QList<NotificationItem> inboxItems()
{
    return {inboxItem(QStringLiteral("101"), NotificationKind::reviewRequested,
                QStringLiteral("Speed up the poll scheduler when many repositories are watched"), 3),
        inboxItem(QStringLiteral("102"), NotificationKind::pullRequestChecksFailed,
            QStringLiteral("CI failed on main"), 42),
        inboxItem(QStringLiteral("103"), NotificationKind::mention,
            QStringLiteral("Mentioned in a discussion about the release schedule"), 180)};
}

// How far into the square the picture reaches: the largest x and y of a pixel that is not clear,
// as a share of the side. A picture drawn for another ratio covers only part of its square.
QPointF reach(const QImage& picture)
{
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    int right = -1;
    int bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 0) {
                right = std::max(right, x);
                bottom = std::max(bottom, y);
            }
        }
    }
    return {qreal(right + 1) / image.width(), qreal(bottom + 1) / image.height()};
}

// The largest difference of one colour channel between two pictures of the same size.
int largestDifference(const QImage& a, const QImage& b)
{
    const QImage left = a.convertToFormat(QImage::Format_ARGB32);
    const QImage right = b.convertToFormat(QImage::Format_ARGB32);
    if (left.size() != right.size()) {
        return 256;
    }
    int largest = 0;
    for (int y = 0; y < left.height(); ++y) {
        for (int x = 0; x < left.width(); ++x) {
            const QRgb p = left.pixel(x, y);
            const QRgb q = right.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    }
    return largest;
}

bool saveScreenshot(QWidget& window, const QString& name)
{
    AppModelFixture::settle();
    QDir folder(QStringLiteral(TARNWHISTLE_BUILD_DIR));
    folder.mkpath(QStringLiteral("screenshots"));
    const QImage image = window.grab().toImage();
    return !image.isNull() && image.save(folder.filePath(QStringLiteral("screenshots/%1.png").arg(name)));
}

// The pane the inbox shows, down to the page of the inbox pane (its list or its empty state).
const QWidget* shownPane(const InboxWindow& window)
{
    auto* panes = window.findChild<QStackedWidget*>(QStringLiteral("paneStack"));
    if (!panes) {
        return nullptr;
    }
    const QWidget* shown = panes->currentWidget();
    while (const auto* stack = qobject_cast<const QStackedWidget*>(shown)) {
        shown = stack->currentWidget();
    }
    return shown;
}

void moveTo(QWidget& window, QScreen* screen)
{
    window.windowHandle()->setScreen(screen);
    window.move(screen->availableGeometry().topLeft());
    AppModelFixture::settle();
}

} // namespace

class ScaledWindowsTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void settingsWindowOpensInsideTheScreen_data();
    void settingsWindowOpensInsideTheScreen();
    void settingsTabsKeepTheSameMarginOnEveryEdge_data();
    void settingsTabsKeepTheSameMarginOnEveryEdge();
    void inboxOpensInsideTheScreen_data();
    void inboxOpensInsideTheScreen();
    void dialogsOpenInsideTheScreen_data();
    void dialogsOpenInsideTheScreen();
    void headerLogoIsDrawnForTheScreensPixelRatio();
    void symbolsFollowTheWindowToADenserScreen();
    void sourceLogosAreDrawnAtTheScreensPixels_data();
    void sourceLogosAreDrawnAtTheScreensPixels();
    void writesScreenshotsAtTwiceTheScale();
};

void ScaledWindowsTests::initTestCase()
{
    for (const char* name : {"main", "small", "dense"}) {
        QVERIFY2(screenNamed(QString::fromLatin1(name)), name);
    }
    QCOMPARE(screenNamed(QStringLiteral("main"))->devicePixelRatio(), 2.0);
    QCOMPARE(screenNamed(QStringLiteral("main"))->availableGeometry().size(), QSize(960, 540));
    QCOMPARE(screenNamed(QStringLiteral("dense"))->devicePixelRatio(), 3.0);
}

void ScaledWindowsTests::cleanup()
{
    pointAt(screenNamed(QStringLiteral("main")));
}

void ScaledWindowsTests::settingsWindowOpensInsideTheScreen_data()
{
    QTest::addColumn<QString>("screen");
    QTest::newRow("1920 x 1080 at twice the scale: too short for the window") << QStringLiteral("main");
    QTest::newRow("small screen beside it: too small both ways") << QStringLiteral("small");
    QTest::newRow("dense screen with room for it") << QStringLiteral("dense");
}

void ScaledWindowsTests::settingsWindowOpensInsideTheScreen()
{
    QFETCH(QString, screen);
    QScreen* target = pointAtScreen(screen);
    ShownSettings opened;
    AppModel& model = opened.model;
    PreferencesWindow& window = opened.window;
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QCOMPARE(window.screen(), target);
    QVERIFY2(liesOn(window, target),
        qPrintable(describe(window.frameGeometry()) + " on " + describe(target->availableGeometry())));
    // As large as the screen allows, up to its own 700 x 560.
    QCOMPARE(window.size(), expectedSize(PreferencesWindow::defaultSize, target, frameOf(window)));
    // It can be made as small as 700 x 560 where the screen has room for that, and as small as
    // the screen needs where it has not.
    QCOMPARE(window.minimumSize(), window.size().boundedTo(PreferencesWindow::defaultSize));
    // Its tabs scroll: every tab still shows.
    for (const PreferencesTab tab : allCases<PreferencesTab>()) {
        model.settingsModel().setSelectedPreferencesTab(tab);
        AppModelFixture::settle();
        QWidget* content = window.view()->tabContent(tab);
        QVERIFY(content->isVisible());
        QVERIFY2(window.rect().contains(QRect(content->mapTo(&window, QPoint(0, 0)), content->size())),
            qPrintable(tabLabel(tab)));
    }
}

void ScaledWindowsTests::settingsTabsKeepTheSameMarginOnEveryEdge_data()
{
    settingsWindowOpensInsideTheScreen_data();
}

void ScaledWindowsTests::settingsTabsKeepTheSameMarginOnEveryEdge()
{
    QFETCH(QString, screen);
    QScreen* target = pointAtScreen(screen);
    ShownSettings opened;
    PreferencesWindow& window = opened.window;
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // What the screen shows of the window, and where the tab frame lies in it.
    const QRect shown = window.geometry().intersected(target->availableGeometry());
    QTabWidget* tabs = window.view()->tabs();
    const QRect frame(tabs->mapToGlobal(QPoint(0, 0)), tabs->size());
    const QMargins margins(frame.left() - shown.left(), frame.top() - shown.top(),
        shown.right() - frame.right(), shown.bottom() - frame.bottom());
    QCOMPARE(margins.left(), 18);
    QCOMPARE(margins.top(), 18);
    QCOMPARE(margins.right(), 18);
    QCOMPARE(margins.bottom(), 18);
}

void ScaledWindowsTests::inboxOpensInsideTheScreen_data()
{
    QTest::addColumn<bool>("tray");
    QTest::addColumn<QString>("screen");
    QTest::newRow("window without a tray, 1920 x 1080 at twice the scale") << false << QStringLiteral("main");
    QTest::newRow("window without a tray, small screen") << false << QStringLiteral("small");
    QTest::newRow("popup from the tray, 1920 x 1080 at twice the scale") << true << QStringLiteral("main");
    QTest::newRow("popup from the tray, small screen") << true << QStringLiteral("small");
}

void ScaledWindowsTests::inboxOpensInsideTheScreen()
{
    QFETCH(bool, tray);
    QFETCH(QString, screen);
    QScreen* target = pointAtScreen(screen);
    AppModelFixture fixture;
    fixture.openStore()->upsertItems(inboxItems());
    AppModel& model = fixture.make();
    SwitchableTray desktopTray(tray);
    TrayController controller(model.inbox(), new InboxWindow(model, fixture.desktop, InboxWindowActions{}),
        TrayActions{}, desktopTray);
    controller.showInbox();
    QWidget* window = controller.inboxWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window));

    QCOMPARE(window->screen(), target);
    QVERIFY2(liesOn(*window, target),
        qPrintable(describe(window->frameGeometry()) + " on " + describe(target->availableGeometry())));
    // Where the screen has room it keeps its 640 x 600.
    const QSize wanted = window->sizeHint();
    QCOMPARE(window->size(), expectedSize(wanted, target, frameOf(*window)));
    // Each pane shows whole or scrolls: none is squeezed below the least it needs.
    auto* inbox = window->findChild<InboxWindow*>();
    QVERIFY(inbox);
    for (const MainPane pane : allCases<MainPane>()) {
        inbox->selectPane(pane);
        AppModelFixture::settle();
        const QWidget* shown = shownPane(*inbox);
        QVERIFY(shown);
        QVERIFY2(shown->height() >= shown->minimumSizeHint().height(),
            qPrintable(QStringLiteral("%1: %2 high, needs %3")
                           .arg(rawValue(pane))
                           .arg(shown->height())
                           .arg(shown->minimumSizeHint().height())));
    }
    window->hide();
}

void ScaledWindowsTests::dialogsOpenInsideTheScreen_data()
{
    QTest::addColumn<QString>("screen");
    QTest::newRow("main") << QStringLiteral("main");
    QTest::newRow("small") << QStringLiteral("small");
}

void ScaledWindowsTests::dialogsOpenInsideTheScreen()
{
    QFETCH(QString, screen);
    QScreen* target = pointAtScreen(screen);

    AboutPanel about({QStringLiteral("Tarnwhistle"), QStringLiteral("0.1.0"), QStringLiteral("1")}, {});
    about.present();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    QCOMPARE(about.screen(), target);
    QVERIFY2(liesOn(about, target),
        qPrintable(describe(about.frameGeometry()) + " on " + describe(target->availableGeometry())));
    about.close();

    UpdatePrompts prompts;
    const AppcastItem update = offeredUpdate();
    std::stop_source stop;
    QCoro::Task<SoftwareUpdateUserDriver::UpdateChoice> answer
        = prompts.showUpdateFound(update, true, stop.get_token());
    UpdatePromptDialog* prompt = shownUpdatePrompt();
    QVERIFY(prompt);
    QVERIFY(QTest::qWaitForWindowExposed(prompt));
    QCOMPARE(prompt->screen(), target);
    QVERIFY2(liesOn(*prompt, target),
        qPrintable(describe(prompt->frameGeometry()) + " on " + describe(target->availableGeometry())));
    stop.request_stop();
    testing::awaitTask(std::move(answer));
}

void ScaledWindowsTests::headerLogoIsDrawnForTheScreensPixelRatio()
{
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    InboxWindow window(model, fixture.desktop, InboxWindowActions{});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* logo = window.findChild<QLabel*>(QStringLiteral("appIcon"));
    QVERIFY(logo);

    for (const QString& name : {QStringLiteral("main"), QStringLiteral("dense")}) {
        QScreen* screen = screenNamed(name);
        if (window.screen() != screen) {
            moveTo(window, screen);
        }
        QCOMPARE(window.screen(), screen);
        const QPixmap picture = logo->pixmap();
        QVERIFY2(!picture.isNull(), qPrintable(name));
        QCOMPARE(picture.devicePixelRatio(), screen->devicePixelRatio());
        QCOMPARE(picture.deviceIndependentSize(), QSizeF(32, 32));
        // The picture fills its 32-point square, as the text beside it grows with the scale.
        const QPointF reached = reach(picture.toImage());
        QVERIFY2(reached.x() > 0.9 && reached.y() > 0.9,
            qPrintable(QStringLiteral("%1: %2 x %3").arg(name).arg(reached.x()).arg(reached.y())));
    }
}

void ScaledWindowsTests::symbolsFollowTheWindowToADenserScreen()
{
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    InboxWindow window(model, fixture.desktop, InboxWindowActions{});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* emptySymbol = window.findChild<QLabel*>(QStringLiteral("emptyInboxIcon"));
    auto* refresh = window.findChild<QToolButton*>(QStringLiteral("refreshButton"));
    QVERIFY(emptySymbol && refresh);

    for (const QString& name : {QStringLiteral("main"), QStringLiteral("dense")}) {
        QScreen* screen = screenNamed(name);
        if (window.screen() != screen) {
            moveTo(window, screen);
        }
        const qreal ratio = screen->devicePixelRatio();
        QVERIFY2(!emptySymbol->pixmap().isNull(), qPrintable(name));
        QCOMPARE(emptySymbol->pixmap().devicePixelRatio(), ratio);
        // The button's picture for this screen is drawn for it, not scaled up from a smaller one.
        const QSize iconSize = refresh->iconSize();
        const QPixmap icon = refresh->icon().pixmap(iconSize, ratio);
        QCOMPARE(icon.size(), (QSizeF(iconSize) * ratio).toSize());
        QCOMPARE(icon.devicePixelRatio(), ratio);
    }
}

void ScaledWindowsTests::sourceLogosAreDrawnAtTheScreensPixels_data()
{
    QTest::addColumn<NotificationSource>("source");
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("screen");
    QTest::newRow("Slack in a pane header, twice the scale")
        << NotificationSource::slack << "slack_logo.svg" << 24 << "main";
    QTest::newRow("GitHub in the sidebar, three times")
        << NotificationSource::github << "github_logo_light.svg" << 20 << "dense";
}

void ScaledWindowsTests::sourceLogosAreDrawnAtTheScreensPixels()
{
    QFETCH(NotificationSource, source);
    QFETCH(QString, file);
    QFETCH(int, size);
    QFETCH(QString, screen);
    QScreen* target = screenNamed(screen);
    QPalette light;
    light.setColor(QPalette::Window, Qt::white);
    light.setColor(QPalette::WindowText, Qt::black);
    SourceBrandIcon icon(source, size);
    icon.setPalette(light);
    icon.setScreen(target);
    icon.move(target->availableGeometry().topLeft());
    icon.show();
    QVERIFY(QTest::qWaitForWindowExposed(&icon));
    const qreal ratio = icon.devicePixelRatioF();
    QCOMPARE(ratio, target->devicePixelRatio());

    const QImage drawn = icon.grab().toImage();
    QVERIFY(icon.drewLogo());
    // The logo's own drawing at the icon's size in the screen's pixels, on the window's background.
    const int pixels = qRound(size * ratio);
    QImage logo(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    logo.fill(Qt::transparent);
    QSvgRenderer renderer(QCoreApplication::applicationDirPath() + QStringLiteral("/resources/") + file);
    QVERIFY(renderer.isValid());
    {
        QPainter painter(&logo);
        painter.setRenderHint(QPainter::Antialiasing);
        const QSizeF fitted
            = QSizeF(renderer.defaultSize()).scaled(QSizeF(pixels, pixels), Qt::KeepAspectRatio);
        renderer.render(&painter,
            QRectF((pixels - fitted.width()) / 2, (pixels - fitted.height()) / 2, fitted.width(),
                fitted.height()));
    }
    QImage expected(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    expected.fill(Qt::white);
    {
        QPainter painter(&expected);
        painter.drawImage(0, 0, logo);
    }
    QCOMPARE(drawn.size(), expected.size());
    const int difference = largestDifference(drawn, expected);
    QVERIFY2(difference <= 2, qPrintable(QString::number(difference)));
}

void ScaledWindowsTests::writesScreenshotsAtTwiceTheScale()
{
    for (const QString& screen : {QStringLiteral("main"), QStringLiteral("small")}) {
        pointAt(screenNamed(screen));
        const QString suffix = screen == QLatin1String("main") ? QString() : QStringLiteral("-small-screen");

        AppModelFixture fixture;
        fixture.openStore()->upsertItems(inboxItems());
        AppModel& model = fixture.make();
        SwitchableTray noTray(false);
        TrayController controller(model.inbox(),
            new InboxWindow(model, fixture.desktop, InboxWindowActions{}), TrayActions{}, noTray);
        controller.showInbox();
        QWidget* inbox = controller.inboxWindow();
        QVERIFY(QTest::qWaitForWindowExposed(inbox));
        QVERIFY(saveScreenshot(*inbox, QStringLiteral("inbox-2x-items") + suffix));
        inbox->findChild<InboxWindow*>()->selectPane(MainPane::customers);
        QVERIFY(saveScreenshot(*inbox, QStringLiteral("inbox-2x-customers-empty") + suffix));
        inbox->hide();

        PreferencesWindow window(model, nullptr, PreferencesWindowActions{});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* sources = window.findChild<SourcePreferences*>();
        QVERIFY(sources);
        for (const auto& [source, name] :
            QList<std::pair<NotificationSource, QString>>{{NotificationSource::slack, "sources-slack"},
                {NotificationSource::github, "sources-github"}}) {
            model.settingsModel().setSelectedPreferencesTab(PreferencesTab::sources);
            sources->setSelectedSource(source);
            QVERIFY(saveScreenshot(window, QStringLiteral("settings-2x-") + name + suffix));
        }
        for (const auto& [tab, name] : QList<std::pair<PreferencesTab, QString>>{
                 {PreferencesTab::alerts, "general"}, {PreferencesTab::diagnostics, "diagnostics"}}) {
            model.settingsModel().setSelectedPreferencesTab(tab);
            QVERIFY(saveScreenshot(window, QStringLiteral("settings-2x-") + name + suffix));
        }

        AppModelFixture empty;
        AppModel& emptyModel = empty.make();
        TrayController emptyController(emptyModel.inbox(),
            new InboxWindow(emptyModel, empty.desktop, InboxWindowActions{}), TrayActions{}, noTray);
        emptyController.showInbox();
        QVERIFY(QTest::qWaitForWindowExposed(emptyController.inboxWindow()));
        QVERIFY(saveScreenshot(*emptyController.inboxWindow(), QStringLiteral("inbox-2x-empty") + suffix));
        emptyController.inboxWindow()->hide();
    }
}

QTEST_MAIN(ScaledWindowsTests)
#include "tst_scaled_windows.moc"
