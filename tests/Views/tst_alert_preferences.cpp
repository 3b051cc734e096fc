// The General tab: the sound with its notice, each source's delivery timing with steppers that
// stop at their ends, launch at login and the update channel, all saved through the model and
// shown again when the model changes them.

#include "Support/AppModelFixture.h"
#include "Views/AlertPreferences.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

using namespace tarnwhistle;
using namespace tarnwhistle::testing;

namespace {

// Loads through a new store over the fixture's defaults on each call, so a comparison with the
// result tells what was written there and not what the model holds in memory.
UserSettings savedSettings(AppModelFixture& fixture)
{
    return UserSettingsStore(fixture.defaults, UserSettingsStore::defaultKey).load();
}

// Picks `text` in `picker` with the arrow keys, as a user may without opening it.
void pick(QComboBox* picker, const QString& text)
{
    // findText gives -1 for a text the picker lacks. The check macros leave by a plain return, so
    // they end this helper and not the test that called it: the failure is recorded, but the
    // caller goes on to its next line.
    const int index = picker->findText(text);
    QVERIFY2(index >= 0, qPrintable(text));
    // The count of entries bounds the loop, so a picker that ignores the keys ends in the
    // comparison below instead of looping for ever. From entry 0 to entry 2 of three takes two
    // presses.
    for (int step = 0; step < picker->count() && picker->currentIndex() != index; ++step) {
        // Each press moves the current entry by one, so the entries in between are chosen on the
        // way and the tab handles each as a change. Going from "Immediate" to "Hourly" passes
        // "Every x minutes".
        QTest::keyClick(picker, picker->currentIndex() < index ? Qt::Key_Down : Qt::Key_Up);
    }
    QCOMPARE(picker->currentIndex(), index);
}

} // namespace

// The tests that show a tab each build their own fixture, model and tab, and the class has no
// members to hand anything from one to the next. A slot with a `_data` partner runs once for each
// row of that table, with everything built anew.
class AlertPreferencesTests : public QObject {
    Q_OBJECT

private slots:
    void stepperTexts_data();
    void stepperTexts();
    void permissionButtonTitle_data();
    void permissionButtonTitle();
    void intervalStepperStopsAtOneAndTwoHundredForty_data();
    void intervalStepperStopsAtOneAndTwoHundredForty();
    void minuteStepperStopsAtZeroAndFiftyNine_data();
    void minuteStepperStopsAtZeroAndFiftyNine();
    void modeDecidesWhichStepperShows();
    void leavingZereShowsTheNotice_data();
    void leavingZereShowsTheNotice();
    void launchAtLoginAndUpdateChannelAreSaved();
    void launchAtLoginShowsWhatWillHappen_data();
    void launchAtLoginShowsWhatWillHappen();
    void followsChangesMadeElsewhere();
};

// The rows take both ends of each stepper's range, plus a minute of one digit, which has to be
// padded: 5 reads ":05" and not ":5".
void AlertPreferencesTests::stepperTexts_data()
{
    QTest::addColumn<bool>("interval");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("interval 1") << true << 1 << "Every 1 min";
    QTest::newRow("interval 240") << true << 240 << "Every 240 min";
    QTest::newRow("minute 0") << false << 0 << "At :00 each hour";
    QTest::newRow("minute 5") << false << 5 << "At :05 each hour";
    QTest::newRow("minute 59") << false << 59 << "At :59 each hour";
}

void AlertPreferencesTests::stepperTexts()
{
    QFETCH(bool, interval);
    QFETCH(int, value);
    QFETCH(QString, text);
    // The flag column picks which of the two free functions gets the value, so one table serves
    // both without a fixture or a window.
    QCOMPARE(interval ? intervalStepperText(value) : minuteOfHourStepperText(value), text);
}

// All four combinations of the two flags are listed. The title that offers to enable belongs to
// one of them alone, neither enabled nor in need of the system settings.
void AlertPreferencesTests::permissionButtonTitle_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("requiresSystemSettings");
    QTest::addColumn<QString>("title");
    QTest::newRow("never asked") << false << false << "Enable Notifications";
    QTest::newRow("denied") << false << true << "Notification Settings";
    QTest::newRow("allowed") << true << false << "Notification Settings";
    QTest::newRow("allowed, settings") << true << true << "Notification Settings";
}

void AlertPreferencesTests::permissionButtonTitle()
{
    QFETCH(bool, enabled);
    QFETCH(bool, requiresSystemSettings);
    QFETCH(QString, title);
    QCOMPARE(notificationPermissionButtonTitle(enabled, requiresSystemSettings), title);
}

// `steps` counts clicks, not minutes, and one click is worth five minutes: from 15, two steps give
// 15 + 2 * 5 = 25.
void AlertPreferencesTests::intervalStepperStopsAtOneAndTwoHundredForty_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("steps");
    QTest::addColumn<int>("expected");
    // Three steps would reach 236 + 15 = 251, so the value is cut to 240 and the move is not
    // refused.
    QTest::newRow("up past the top") << 236 << 3 << 240;
    // Two steps down would give 4 - 10 = -6, which is cut to 1. The bottom is 1 and not 0, since
    // an interval of no minutes has no meaning.
    QTest::newRow("down past the bottom") << 4 << -2 << 1;
    QTest::newRow("by fives") << 15 << 2 << 25;
}

void AlertPreferencesTests::intervalStepperStopsAtOneAndTwoHundredForty()
{
    QFETCH(int, start);
    QFETCH(int, steps);
    QFETCH(int, expected);
    AppModelFixture fixture;
    UserSettings settings;
    settings.notificationSettings.slack
        = NotificationDeliveryPreference(NotificationDeliveryMode::everyXMinutes, start, 0);
    // Saved before the model is made, because the model has to come up with this start value for
    // the stepper to show it.
    fixture.saveSettings(settings);
    AppModel& model = fixture.make();
    AlertPreferences tab(model.settingsModel(), model.delivery());
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));

    SentenceStepper* stepper = tab.deliveryRow(NotificationSource::slack)->intervalStepper();
    // A widget counts as visible only when its parents are shown too, which is why the tab is put
    // on screen before the stepper is looked at.
    QVERIFY(stepper->isVisible());
    QCOMPARE(stepper->text(), intervalStepperText(start));
    stepper->stepBy(steps);
    QCOMPARE(stepper->value(), expected);
    QCOMPARE(stepper->text(), intervalStepperText(expected));
    // The edit is checked in three places, the stepper, the model and then the store, so a break
    // in the chain shows up at the link that failed.
    QCOMPARE(model.settingsModel().settings().notificationSettings.slack.intervalMinutes, expected);
    const UserSettings saved = savedSettings(fixture);
    QCOMPARE(saved.notificationSettings, model.settingsModel().settings().notificationSettings);
    // Comparing the whole preference shows that the step changed the interval and left the mode
    // and the minute of the hour as they were.
    QCOMPARE(saved.notificationSettings.slack,
        NotificationDeliveryPreference(NotificationDeliveryMode::everyXMinutes, expected, 0));
    // GitHub was never touched and must still have the default preference, so an edit in one
    // source's row cannot spill into another's.
    QCOMPARE(saved.notificationSettings.github, NotificationDeliveryPreference());
}

// Here one step is one minute, unlike the five of the interval stepper: 5 + 1 = 6.
void AlertPreferencesTests::minuteStepperStopsAtZeroAndFiftyNine_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("steps");
    QTest::addColumn<int>("expected");
    // The stepper stops at the hour's end and does not wrap round it: 58 + 3 = 61 becomes 59, not
    // 1. In the next row 1 - 4 = -3 becomes 0 in the same way.
    QTest::newRow("up past the top") << 58 << 3 << 59;
    QTest::newRow("down past the bottom") << 1 << -4 << 0;
    QTest::newRow("by ones") << 5 << 1 << 6;
}

void AlertPreferencesTests::minuteStepperStopsAtZeroAndFiftyNine()
{
    QFETCH(int, start);
    QFETCH(int, steps);
    QFETCH(int, expected);
    AppModelFixture fixture;
    UserSettings settings;
    // The interval of 15 plays no part in hourly mode. It is set to a known value so that the last
    // comparison can tell whether stepping the minute disturbed it.
    settings.notificationSettings.googleChat
        = NotificationDeliveryPreference(NotificationDeliveryMode::hourlyAtMinute, 15, start);
    fixture.saveSettings(settings);
    AppModel& model = fixture.make();
    AlertPreferences tab(model.settingsModel(), model.delivery());
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));

    SentenceStepper* stepper = tab.deliveryRow(NotificationSource::googleChat)->minuteStepper();
    QVERIFY(stepper->isVisible());
    stepper->stepBy(steps);
    QCOMPARE(stepper->value(), expected);
    QCOMPARE(stepper->text(), minuteOfHourStepperText(expected));
    QCOMPARE(savedSettings(fixture).notificationSettings.googleChat,
        NotificationDeliveryPreference(NotificationDeliveryMode::hourlyAtMinute, 15, expected));
}

// Nothing is saved first, so this test also fixes the defaults: GitHub starts as "Immediate" with
// neither stepper shown, and its minute starts at 0.
void AlertPreferencesTests::modeDecidesWhichStepperShows()
{
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    AlertPreferences tab(model.settingsModel(), model.delivery());
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));
    NotificationDeliveryPreferenceRow* row = tab.deliveryRow(NotificationSource::github);
    QCOMPARE(row->modePicker()->currentText(), QStringLiteral("Immediate"));
    QVERIFY(!row->intervalStepper()->isVisible());
    QVERIFY(!row->minuteStepper()->isVisible());

    pick(row->modePicker(), QStringLiteral("Every x minutes"));
    // Read straight after the keys with no wait, so the picker's change must be in the store by
    // the time the key press returns.
    QCOMPARE(
        savedSettings(fixture).notificationSettings.github.mode, NotificationDeliveryMode::everyXMinutes);
    QVERIFY(row->intervalStepper()->isVisible());
    QVERIFY(!row->minuteStepper()->isVisible());

    pick(row->modePicker(), QStringLiteral("Hourly"));
    QCOMPARE(
        savedSettings(fixture).notificationSettings.github.mode, NotificationDeliveryMode::hourlyAtMinute);
    // Going from one timed mode to the other has to swap the steppers. Showing the new one without
    // hiding the old would fail here.
    QVERIFY(!row->intervalStepper()->isVisible());
    QVERIFY(row->minuteStepper()->isVisible());
    QCOMPARE(row->minuteStepper()->text(), QStringLiteral("At :00 each hour"));

    QStringList modes;
    for (int index = 0; index < row->modePicker()->count(); ++index) {
        modes.append(row->modePicker()->itemText(index));
    }
    // The full list is compared in order, so an entry added, dropped or moved fails even though
    // the picks above would still find their texts.
    QCOMPARE(modes, (QStringList{"Immediate", "Every x minutes", "Hourly"}));
}

// The notice is due when the sound was zere and becomes something else. Choosing zere, or changing
// between the other sounds, stays silent.
void AlertPreferencesTests::leavingZereShowsTheNotice_data()
{
    QTest::addColumn<NotificationSound>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("notice");
    QTest::newRow("zere to cuckoo") << NotificationSound::zere << "Cuckoo" << true;
    QTest::newRow("zere to none") << NotificationSound::zere << "None" << true;
    QTest::newRow("cuckoo to none") << NotificationSound::cuckoo << "None" << false;
    QTest::newRow("none to zere") << NotificationSound::none << "Zere" << false;
}

void AlertPreferencesTests::leavingZereShowsTheNotice()
{
    QFETCH(NotificationSound, from);
    QFETCH(QString, to);
    QFETCH(bool, notice);
    AppModelFixture fixture;
    UserSettings settings;
    // The starting sound comes from the store and not from a pick, so the one change made in the
    // picker is the one under test.
    settings.filters.notificationSound = from;
    fixture.saveSettings(settings);
    AppModel& model = fixture.make();
    AlertPreferences tab(model.settingsModel(), model.delivery());
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));

    auto* picker = tab.findChild<QComboBox*>(QStringLiteral("soundPicker"));
    QVERIFY(picker);
    QCOMPARE(picker->count(), 3);
    QCOMPARE(picker->currentText(), displayName(from));
    pick(picker, to);
    // The row names its target by the picker's text, so the stored value is turned into its
    // display name before the two are compared.
    QCOMPARE(displayName(savedSettings(fixture).filters.notificationSound), to);
    // Checked in the silent rows too, and without waiting: the notice must be up, or not, as soon
    // as the pick is done.
    QCOMPARE(tab.showsZereGuildAlert(), notice);
    if (notice) {
        QMessageBox* alert = tab.zereGuildAlert();
        QVERIFY(alert->isVisible());
        QCOMPARE(alert->text(), QStringLiteral("The Guild of Zere has been notified"));
        QCOMPARE(alert->informativeText(),
            QStringLiteral(
                "Your sound preference has been honored. Zere will be waiting if you change your mind."));
        QCOMPARE(alert->buttons().size(), 1);
        // With one button on the box, as just checked, the first is the one that dismisses it.
        alert->buttons().first()->click();
        // The box may take a turn of the event loop to go away, so this check is repeated until it
        // holds or times out.
        QTRY_VERIFY(!tab.showsZereGuildAlert());
    }
}

void AlertPreferencesTests::launchAtLoginAndUpdateChannelAreSaved()
{
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    AlertPreferences tab(model.settingsModel(), model.delivery());
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));

    auto* launch = tab.findChild<QCheckBox*>(QStringLiteral("launchAtLoginToggle"));
    QVERIFY(launch);
    QCOMPARE(launch->text(), QStringLiteral("Open Tarnwhistle at login"));
    // The default is read and not assumed. The test asks that one click turns it round, whichever
    // way it stood.
    const bool before = model.settingsModel().settings().launchAtLoginEnabled;
    QCOMPARE(launch->isChecked(), before);
    launch->click();
    QCOMPARE(savedSettings(fixture).launchAtLoginEnabled, !before);
    // The status line may follow later than the save, hence the repeated comparison. Its wording
    // is taken from the model here; the exact captions are fixed in the table of the next test.
    QTRY_COMPARE(tab.findChild<QLabel*>(QStringLiteral("launchAtLoginStatus"))->text(),
        model.settingsModel().launchAtLoginStatus());

    // Looked up as QAbstractButton, so the segments may be any kind of button as long as they keep
    // their object names.
    auto* bleedingEdge = tab.findChild<QAbstractButton*>(QStringLiteral("bleedingEdgeChannelSegment"));
    auto* normal = tab.findChild<QAbstractButton*>(QStringLiteral("normalChannelSegment"));
    QVERIFY(bleedingEdge && normal);
    QVERIFY(normal->isChecked());
    bleedingEdge->click();
    QCOMPARE(savedSettings(fixture).softwareUpdateChannel, SoftwareUpdateChannel::bleedingEdge);
    QVERIFY(bleedingEdge->isChecked());
    // The two segments exclude each other, so checking one must release the other.
    QVERIFY(!normal->isChecked());
}

// `status` is what the login item reports and `saved` is the stored choice; the other three
// columns are what the tab must show. `ticked` equals `saved` in each row except those with
// notFound, where the box is unticked and locked.
void AlertPreferencesTests::launchAtLoginShowsWhatWillHappen_data()
{
    QTest::addColumn<LoginItemStatus>("status");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<bool>("editable");
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<QString>("caption");
    QTest::newRow("installed, on") << LoginItemStatus::enabled << true << true << true
                                   << "Enabled: starts at login.";
    QTest::newRow("installed, off") << LoginItemStatus::notRegistered << false << true << false
                                    << "Not registered to start at login.";
    // The desktop's record changed behind the program's back: the box keeps the user's choice.
    QTest::newRow("installed, on, entry removed")
        << LoginItemStatus::notRegistered << true << true << true << "Not registered to start at login.";
    QTest::newRow("waiting for approval") << LoginItemStatus::requiresApproval << true << true << true
                                          << "Waiting for approval in the desktop's autostart settings.";
    // This row and the next differ in the saved choice alone. Here the box shows false while the
    // store holds true, so writing the shown state back would lose the user's choice.
    QTest::newRow("build folder, on")
        << LoginItemStatus::notFound << true << false << false << "Unavailable for this installation.";
    QTest::newRow("build folder, off")
        << LoginItemStatus::notFound << false << false << false << "Unavailable for this installation.";
}

void AlertPreferencesTests::launchAtLoginShowsWhatWillHappen()
{
    // A copy without a login item starts at login whatever the box says, so the box shows it
    // unticked and takes no edit; the saved choice waits, unchanged, for an installed copy.
    QFETCH(LoginItemStatus, status);
    QFETCH(bool, saved);
    QFETCH(bool, editable);
    QFETCH(bool, ticked);
    QFETCH(QString, caption);
    AppModelFixture fixture;
    UserSettings settings;
    settings.launchAtLoginEnabled = saved;
    fixture.saveSettings(settings);
    AppModel& model = fixture.make();
    // The tab reads the desktop's record as it comes on screen.
    fixture.loginItem.setStatus(status);
    // Counted after the model is made, so calls it made while starting up are left out, and both
    // counters are added because a call of either kind would be wrong below.
    const int calls = fixture.loginItem.registerCalls + fixture.loginItem.unregisterCalls;
    AlertPreferences tab(model.settingsModel(), model.delivery());
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));

    auto* launch = tab.findChild<QCheckBox*>(QStringLiteral("launchAtLoginToggle"));
    auto* statusLine = tab.findChild<QLabel*>(QStringLiteral("launchAtLoginStatus"));
    QVERIFY(launch && statusLine);
    // Waiting for the caption first means the status has been read before the box is examined.
    QTRY_COMPARE(statusLine->text(), caption);
    QCOMPARE(launch->isEnabled(), editable);
    QCOMPARE(launch->isChecked(), ticked);

    if (!editable) {
        // Neither the pointer nor the keyboard reaches it.
        QTest::mouseClick(launch, Qt::LeftButton);
        launch->setFocus();
        QTest::keyClick(launch, Qt::Key_Space);
        // Something that must not happen cannot be waited for, so pending events are run once to
        // give a wrong reaction its chance before the checks.
        QCoreApplication::processEvents();
        QVERIFY(!launch->isChecked());
        QCOMPARE(fixture.loginItem.registerCalls + fixture.loginItem.unregisterCalls, calls);
        QCOMPARE(model.settingsModel().settings().launchAtLoginEnabled, saved);
        QCOMPARE(savedSettings(fixture).launchAtLoginEnabled, saved);

        // Run as an installed copy, the tab shows the saved choice again and takes edits.
        tab.hide();
        // The new status agrees with the saved choice, and it is set while the tab is hidden so
        // that showing it again is what makes the tab read it.
        fixture.loginItem.setStatus(saved ? LoginItemStatus::enabled : LoginItemStatus::notRegistered);
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        QTRY_VERIFY(launch->isEnabled());
        // For the row saved as true, the box goes from unticked to ticked here without a click,
        // which proves that the choice was kept.
        QCOMPARE(launch->isChecked(), saved);
    }
    // Holds for all the rows: showing the tab reads the status but must not write the setting.
    QCOMPARE(model.settingsModel().settings().launchAtLoginEnabled, saved);
    QCOMPARE(savedSettings(fixture).launchAtLoginEnabled, saved);
}

void AlertPreferencesTests::followsChangesMadeElsewhere()
{
    AppModelFixture fixture;
    AppModel& model = fixture.make();
    AlertPreferences tab(model.settingsModel(), model.delivery());
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));

    // The changes go in through the model and its bindings, with no widget touched, so the tab can
    // learn of them only from the model.
    model.settingsModel().setNotificationSound(NotificationSound::cuckoo);
    model.settingsModel()
        .notificationDeliveryModeBinding(NotificationSource::slack)
        .set(NotificationDeliveryMode::everyXMinutes);
    // The interval stepper is shown only in the mode set just before, so both changes are needed
    // for the stepper checks below.
    model.settingsModel().notificationIntervalMinutesBinding(NotificationSource::slack).set(45);
    model.settingsModel().softwareUpdateChannelBinding().set(SoftwareUpdateChannel::bleedingEdge);

    auto* picker = tab.findChild<QComboBox*>(QStringLiteral("soundPicker"));
    NotificationDeliveryPreferenceRow* slack = tab.deliveryRow(NotificationSource::slack);
    // Only this check waits. Once the picker has caught up, the other controls are expected to
    // have done so as well.
    QTRY_COMPARE(picker->currentText(), QStringLiteral("Cuckoo"));
    QCOMPARE(slack->modePicker()->currentText(), QStringLiteral("Every x minutes"));
    QVERIFY(slack->intervalStepper()->isVisible());
    QCOMPARE(slack->intervalStepper()->text(), QStringLiteral("Every 45 min"));
    QVERIFY(tab.findChild<QAbstractButton*>(QStringLiteral("bleedingEdgeChannelSegment"))->isChecked());
    // Following the model saved nothing more than the model did.
    QCOMPARE(savedSettings(fixture), model.settingsModel().settings());
}

// Supplies main() with an application object that widgets need. The moc file is included after it
// because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(AlertPreferencesTests)
#include "tst_alert_preferences.moc"
