// The colours the windows pick by hand rather than from the palette (the orange of warnings, the
// red of errors and of Dismiss, the dots of the environment cells) read on a light palette and on
// a dark one, and the texts coloured from the palette follow it when the desktop switches themes.
#include "Views/EnvironmentProcessingFailureRow.h"
#include "Views/EnvironmentStatusCell.h"
#include "Views/InboxWindow.h"
#include "Views/NotificationList.h"
#include "Views/PreferencesWindow.h"
#include "Views/RateLimitViews.h"
#include "Views/SourcePreferences.h"
#include "Views/ViewStyle.h"

#include "Support/AppModelFixture.h"
#include "Support/Palettes.h"

#include <QApplication>
#include <QLabel>
#include <QtTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

// Builds the text of a failure message. QColor::name() leaves out the alpha, so a translucent
// colour is printed as if it were opaque.
QString describe(const QColor& first, const QColor& second)
{
    return QStringLiteral("%1 against %2: %3")
        .arg(first.name(), second.name())
        .arg(ViewStyle::contrastRatio(first, second), 0, 'f', 2);
}

// Of the pixels of `area` in `image`, the one that stands furthest from `background`: the full
// colour of a dot, a symbol or a text's strokes, where antialiasing has not mixed it.
QColor strongestAgainst(const QImage& image, const QRect& area, const QColor& background)
{
    QColor strongest = background;
    // Two equal colours have a contrast ratio of 1, so a pixel must differ from the background to
    // be taken. If none does, the background itself is returned and the caller's contrast check
    // fails.
    qreal best = 1;
    // Clipped because pixels outside the image have no valid colour. When nothing is left the
    // loops do not run. QRect's bottom and right are the last pixels inside, hence the <= in both
    // loops.
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            const qreal ratio = ViewStyle::contrastRatio(pixel, background);
            if (ratio > best) {
                best = ratio;
                strongest = pixel;
            }
        }
    }
    return strongest;
}

// The state goes into the deployment's latest status, and is the only part that differs between
// the rows of environmentDotsShow.
GitHubEnvironmentState environment(const QString& state)
{
    GitHubDeploymentState deployment;
    deployment.id = 7;
    deployment.ref = QStringLiteral("main");
    deployment.sha = QStringLiteral("a1b2c3d4e5f6");
    deployment.createdAt = Timestamp::now() - 3600;
    deployment.updatedAt = deployment.createdAt;
    GitHubDeploymentStatus status;
    status.state = state;
    status.createdAt = deployment.createdAt;
    status.updatedAt = deployment.updatedAt;
    deployment.latestStatus = status;
    return {QStringLiteral("acme/app"), QStringLiteral("production"),
        QUrl(QStringLiteral("https://github.com/acme/app/deployments")), deployment};
}

NotificationItem unreadItem()
{
    const Timestamp at = Timestamp::now() - 600;
    return NotificationItem::make(QStringLiteral("1"), NotificationSource::github,
        NotificationKind::reviewRequested, QStringLiteral("acme/app"), QStringLiteral("acme/app"),
        QStringLiteral("acme/app"), QStringLiteral("Speed up the poll scheduler"),
        QStringLiteral("octocat requested your review"), QStringLiteral("octocat"), QStringLiteral("1"),
        QUrl(QStringLiteral("https://github.com/acme/app/pull/1")), at, at, true);
}

} // namespace

class PaletteContrastTests : public QObject {
    Q_OBJECT

private slots:
    // The application's palette is global and would carry over into the next test. QtTest calls
    // this after every data row, also a failed one, and a default QPalette gives the application
    // its default colours again.
    void cleanup() { QApplication::setPalette(QPalette()); }

    void legibleColorsStandApart_data();
    void legibleColorsStandApart();
    void palettes_data();
    // QtTest finds a test's data by the name with "_data" added, so tests that share the light and
    // dark rows each need this forwarding slot. For the same reason palettes_data is not run as a
    // test itself.
    void handColoredTextsRead_data() { palettes_data(); }
    void handColoredTextsRead();
    void environmentDotsShow_data();
    void environmentDotsShow();
    void dismissShowsAtRestAndReadsUnderThePointer_data() { palettes_data(); }
    void dismissShowsAtRestAndReadsUnderThePointer();
    void textsFollowASwitchOfPalette_data();
    void textsFollowASwitchOfPalette();
};

void PaletteContrastTests::legibleColorsStandApart_data()
{
    QTest::addColumn<QColor>("hue");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<qreal>("ratio");

    // The faded red is translucent, so it covers the case where the background shows through and
    // takes part in the colour that is seen.
    const QList<std::pair<const char*, QColor>> hues{{"orange", ViewStyle::orange()},
        {"red", ViewStyle::red()}, {"green", ViewStyle::green()}, {"yellow", ViewStyle::yellow()},
        {"faded red", ViewStyle::withOpacity(ViewStyle::red(), 0.78)}};
    const QList<std::pair<const char*, QColor>> backgrounds{
        {"light window", lightPalette().color(QPalette::Window)},
        {"dark window", darkPalette().color(QPalette::Window)}, {"white", QColor(Qt::white)},
        {"black", QColor(Qt::black)}};
    // Every hue meets every background at both ratios: 5 × 4 × 2 = 40 rows.
    for (const auto& [hueName, hue] : hues) {
        for (const auto& [backgroundName, background] : backgrounds) {
            for (const qreal ratio : {ViewStyle::graphicContrast, ViewStyle::textContrast}) {
                QTest::addRow("%s on %s, %.1f", hueName, backgroundName, ratio) << hue << background << ratio;
            }
        }
    }
}

void PaletteContrastTests::legibleColorsStandApart()
{
    QFETCH(QColor, hue);
    QFETCH(QColor, background);
    QFETCH(qreal, ratio);
    const QColor shown = ViewStyle::legibleOn(hue, background, ratio);
    // The result must be opaque, also for the faded red: a colour that let the background through
    // would be seen with another contrast than the one measured.
    QCOMPARE(shown.alphaF(), 1.0f);
    QVERIFY2(ViewStyle::contrastRatio(shown, background) >= ratio, qPrintable(describe(shown, background)));
    // No further from the hue than it must: a colour that reads already comes back as drawn.
    const QColor asDrawn = ViewStyle::composited(hue, background);
    if (ViewStyle::contrastRatio(asDrawn, background) >= ratio) {
        QVERIFY(sameDrawnColor(shown, asDrawn));
    } else {
        // A colour that had to be changed may pass the asked ratio by less than 0.5. If 3 is asked
        // for, 3.2 is accepted and 3.6 is not; without this limit, plain black or white would pass
        // as an answer for many hues.
        QVERIFY2(ViewStyle::contrastRatio(shown, background) < ratio + 0.5,
            qPrintable(describe(shown, background)));
    }
}

void PaletteContrastTests::palettes_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void PaletteContrastTests::handColoredTextsRead()
{
    QFETCH(bool, dark);
    // Set before the windows are built, so they take their colours from this palette from the
    // start. Switching under open windows is the subject of textsFollowASwitchOfPalette.
    QApplication::setPalette(desktopPalette(dark));
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    // Puts an error in the model before the windows exist, so that there is a failure for them to
    // report.
    model.inbox().setLastError(QStringLiteral("GitHub poll failed"));

    PreferencesWindow preferences(model, nullptr, PreferencesWindowActions{});
    InboxWindow inbox(model, fixture.desktop, InboxWindowActions{});
    inbox.show();
    AppModelFixture::settle();
    EnvironmentProcessingFailureRow failure(
        {QUuid::createUuid(), QStringLiteral("acme/app"), QStringLiteral("Bad answer"), Timestamp::now()});

    // Pairs each label's object name with the widget to search, since the labels are spread over
    // two windows and a single row.
    const QList<std::pair<QWidget*, const char*>> labels{{&preferences, "lastErrorLabel"},
        {&preferences, "unreadableRepositoriesLabel"}, {&preferences, "githubSignInError"},
        {&preferences, "slackSignInError"}, {&inbox, "warningText"}, {&failure, "environmentFailureMessage"}};
    for (const auto& [window, name] : labels) {
        const QWidget* label = window->findChild<QWidget*>(QString::fromLatin1(name));
        // Stops here if a label has been renamed or is missing; the lines below use the pointer.
        QVERIFY2(label, name);
        const QColor text = shownTextColor(*label);
        // The background comes from the label's palette rather than from painted pixels, so labels
        // in the settings window can be measured although it is not shown.
        const QColor background = label->palette().color(QPalette::Window);
        QVERIFY2(ViewStyle::contrastRatio(text, background) >= ViewStyle::textContrast,
            qPrintable(QString::fromLatin1(name) + QStringLiteral(": ") + describe(text, background)));
    }
}

void PaletteContrastTests::environmentDotsShow_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("state");
    for (const bool dark : {false, true}) {
        for (const char* state : {"success", "failure", "in_progress", "inactive"}) {
            QTest::addRow("%s, %s", dark ? "dark" : "light", state) << dark << QString::fromLatin1(state);
        }
    }
}

void PaletteContrastTests::environmentDotsShow()
{
    QFETCH(bool, dark);
    QFETCH(QString, state);
    QApplication::setPalette(desktopPalette(dark));
    RecordingDesktopActions desktop;
    EnvironmentStatusCell cell(desktop);
    EnvironmentStatusCellState cellState;
    cellState.environment = environment(state);
    cell.setState(cellState, 100);
    const QImage image = cell.grab().toImage();
    // The main colour of the whole cell serves as the background the dot is measured against.
    const QColor tint = dominantColor(image, image.rect());
    // The dot sits at the left of the title line, before the title's text.
    const int titleHeight
        = QFontMetrics(ViewStyle::font(cell.font(), ViewStyle::TextStyle::caption2)).height();
    // A strip 10 pixels wide, x from 4 to 13, and a little taller than the title line. It must
    // stay narrow: if it reached the title, a stroke of the text could be picked as the strongest
    // pixel and hide a dot that is too faint.
    const QRect dotArea = QRect(QPoint(4, 3), QSize(10, titleHeight + 6)).intersected(image.rect());
    const QColor dot = strongestAgainst(image, dotArea, tint);
    // The 0.05 leaves room for the rounding of painted pixels: where 3 is required, a measured
    // 2.96 passes.
    QVERIFY2(ViewStyle::contrastRatio(dot, tint) >= ViewStyle::graphicContrast - 0.05,
        qPrintable(describe(dot, tint)));
}

void PaletteContrastTests::dismissShowsAtRestAndReadsUnderThePointer()
{
    QFETCH(bool, dark);
    QApplication::setPalette(desktopPalette(dark));
    NotificationListView view{NotificationItemActions{}};
    // Drawn large, so that the strokes of the button's text and symbol have pixels of their full
    // colour rather than only the edges antialiasing mixes with the card.
    QFont large = view.font();
    large.setPixelSize(48);
    view.setFont(large);
    view.resize(1400, 900);
    view.setItems({unreadItem()});
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QRect dismiss = view.buttonRect(0, RowButton::dismiss);
    // With an empty rectangle no pixel would be looked at, and the checks below would compare the
    // card's colour with itself.
    QVERIFY(!dismiss.isEmpty());

    // The viewport is grabbed, not the whole view, because visualRect and the mouse positions
    // below use the viewport's coordinates, and a frame would shift them.
    QImage image = view.viewport()->grab().toImage();
    const QColor card = dominantColor(image, view.visualRect(view.model()->index(0, 0)));
    const QColor resting = strongestAgainst(image, dismiss, card);
    // At rest the button only has to meet the contrast of a graphic; under the pointer it has to
    // meet that of text.
    QVERIFY2(ViewStyle::contrastRatio(resting, card) >= ViewStyle::graphicContrast - 0.05,
        qPrintable(describe(resting, card)));

    // From elsewhere: a move to where the pointer already is moves nothing.
    QTest::mouseMove(view.viewport(), QPoint(1, 1));
    QTest::mouseMove(view.viewport(), dismiss.center());
    // The hand cursor shows that the view has dealt with the move. An image grabbed sooner could
    // still show the button at rest.
    QTRY_VERIFY(view.viewport()->cursor().shape() == Qt::PointingHandCursor);
    image = view.viewport()->grab().toImage();
    const QColor hovered = strongestAgainst(image, dismiss, card);
    QVERIFY2(ViewStyle::contrastRatio(hovered, card) >= ViewStyle::textContrast - 0.05,
        qPrintable(describe(hovered, card)));
    // Under the pointer it stands out more than at rest.
    QVERIFY2(ViewStyle::contrastRatio(hovered, card) > ViewStyle::contrastRatio(resting, card) + 0.5,
        qPrintable(describe(hovered, resting)));
}

void PaletteContrastTests::textsFollowASwitchOfPalette_data()
{
    QTest::addColumn<bool>("darkFirst");
    QTest::newRow("light to dark") << false;
    QTest::newRow("dark to light") << true;
}

void PaletteContrastTests::textsFollowASwitchOfPalette()
{
    QFETCH(bool, darkFirst);
    QApplication::setPalette(desktopPalette(darkFirst));
    AppModelFixture fixture;
    // Rows of every kind: channels, spaces and repositories in the settings, waiting customers in
    // the inbox.
    UserSettings settings;
    SlackChannelSelection channel;
    channel.channel.id = QStringLiteral("C1");
    channel.channel.name = QStringLiteral("customer-acme");
    channel.isMonitored = true;
    settings.slack.channels = {channel};
    GoogleChatSpaceSelection space;
    space.space.name = QStringLiteral("spaces/AAA");
    space.space.displayName = QStringLiteral("Support: Globex");
    space.space.spaceType = QStringLiteral("SPACE");
    space.isMonitored = true;
    settings.googleChat.spaces = {space};
    // The settings and the stored thread are written before make() builds the model, so the
    // windows are built on a model that can already read them.
    fixture.saveSettings(settings);
    const Timestamp at = Timestamp::now() - 600;
    fixture.openStore()->upsertItems({NotificationItem::make(QStringLiteral("2"), NotificationSource::slack,
        NotificationKind::slackCustomerThread, QStringLiteral("C1"), QStringLiteral("#customer-acme"),
        QString(), QStringLiteral("Can someone look?"), QStringLiteral("The export stops."),
        QStringLiteral("Grace"), QStringLiteral("2"),
        QUrl(QStringLiteral("https://example.slack.com/archives/2")), at, at)});
    AppModel& model = fixture.make();
    model.inbox().setLastError(QStringLiteral("GitHub poll failed"));
    PreferencesWindow preferences(model, nullptr, PreferencesWindowActions{});
    preferences.show();
    InboxWindow inbox(model, fixture.desktop, InboxWindowActions{});
    inbox.show();
    // Opens the pane with the waiting customers, so the thread stored above has its row while the
    // palette changes.
    inbox.selectPane(MainPane::customers);
    auto* sources = preferences.findChild<SourcePreferences*>();
    QVERIFY(sources);

    // Each source pane has its rows while it is shown: each in turn is open when the desktop
    // switches its theme.
    QStringList unreadable;
    // Each source is paired with the name of a widget in one of its rows, which proves below that
    // the pane has been filled.
    for (const auto& [source, row] : {std::pair{NotificationSource::slack, "slackChannelRow_C1"},
             std::pair{NotificationSource::googleChat, "googleChatSpaceDetail"},
             std::pair{NotificationSource::github, "repositoryRow:tarnwhistle/tarnwhistle"}}) {
        // Goes back to the first palette in every round. With light first, round one ends in dark;
        // without this line round two would set dark over dark and test no switch.
        QApplication::setPalette(desktopPalette(darkFirst));
        sources->setSelectedSource(source);
        AppModelFixture::settle();
        // Without its rows a pane would have few labels to check, and the round could pass without
        // testing what it is for.
        QVERIFY2(preferences.findChild<QWidget*>(QString::fromLatin1(row)), row);

        QApplication::setPalette(desktopPalette(!darkFirst));
        AppModelFixture::settle();
        // The casts give both pointers one type, which the braced list needs. The label search
        // goes through all levels and takes in hidden labels too, so texts on tabs that are not
        // open are also measured.
        for (const QWidget* window : {static_cast<QWidget*>(&preferences), static_cast<QWidget*>(&inbox)}) {
            for (const QLabel* label : window->findChildren<QLabel*>()) {
                // A label without text shows no letters, so its text colour does not matter.
                if (label->text().isEmpty()) {
                    continue;
                }
                const QColor text = shownTextColor(*label);
                const QColor background = label->palette().color(QPalette::Window);
                // The limit here is graphicContrast, not the textContrast that
                // handColoredTextsRead asks of the error texts, because this loop takes every
                // label with a text. Misses are collected rather than checked one by one, so a
                // single run names them all with their source.
                if (ViewStyle::contrastRatio(text, background) < ViewStyle::graphicContrast) {
                    unreadable.append(rawValue(source) + QStringLiteral(": ") + label->objectName()
                        + QStringLiteral(" \"") + label->text().left(24) + QStringLiteral("\" ")
                        + describe(text, background));
                }
            }
        }
    }
    QVERIFY2(unreadable.isEmpty(), qPrintable(unreadable.join(QStringLiteral("; "))));
}

QTEST_MAIN(PaletteContrastTests)
#include "tst_palette_contrast.moc"
