#include "Views/AlertPreferences.h"

#include "Model/NotificationDelivery.h"
#include "Model/SettingsModel.h"
#include "Views/HoverAffordance.h"
#include "Views/SegmentedControl.h"
#include "Views/SourceBuildingBlocks.h"
#include "Views/Symbols.h"
#include "Views/ViewStyle.h"
#include "Views/ViewWidgets.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace tarnwhistle {

namespace {

constexpr int soundPickerWidth = 132;
constexpr int modePickerWidth = 152;
constexpr int channelPickerWidth = 220;
constexpr int deliveryIconSize = 18;
constexpr int buttonSymbolSize = 14;

QLabel* makePlainLabel(const QString& text, QWidget* parent)
{
    return plainLabel(text, QString(), parent);
}

QGroupBox* makeSection(const QString& title, const QString& objectName, QWidget* parent)
{
    auto* section = new QGroupBox(title, parent);
    section->setObjectName(objectName);
    return section;
}

QPushButton* makeSymbolButton(
    const QString& text, const QString& symbol, const QString& objectName, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setIcon(Symbols::icon(symbol, ViewStyle::primary(button->palette()), buttonSymbolSize));
    handCursor(button, true);
    return button;
}

const QRegularExpression& firstNumber()
{
    static const QRegularExpression pattern(QStringLiteral("(\\d+)"));
    return pattern;
}

} // namespace

QList<NotificationSound> soundPickerOptions()
{
    // Every case, silence included; the sounds the rest of the program lists are only the audible.
    const auto& values = EnumCases<NotificationSound>::values;
    return QList<NotificationSound>(values.begin(), values.end());
}

QString notificationPermissionButtonTitle(bool notificationsAreEnabled, bool requiresSystemSettings)
{
    if (notificationsAreEnabled || requiresSystemSettings) {
        return QStringLiteral("Notification Settings");
    }
    return QStringLiteral("Enable Notifications");
}

QString intervalStepperText(int minutes)
{
    return QStringLiteral("Every ") + QString::number(minutes) + QStringLiteral(" min");
}

QString minuteOfHourStepperText(int minute)
{
    return QStringLiteral("At :") + QStringLiteral("%1").arg(minute, 2, 10, QLatin1Char('0'))
        + QStringLiteral(" each hour");
}

// ---- SentenceStepper ------------------------------------------------------------------------------

SentenceStepper::SentenceStepper(std::function<QString(int)> format, QWidget* parent)
    : QSpinBox(parent)
    , m_format(std::move(format))
{
    // The value is changed with the arrows, the keys or the wheel over a focused stepper; the
    // sentence itself is not typed into.
    lineEdit()->setReadOnly(true);
    takeWheelOnlyWhenFocused(this);
    // Desktop fonts draw their digits at one width, so the sentence does not jitter as it steps.
    setFont(ViewStyle::font(font(), ViewStyle::TextStyle::caption));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    handCursor(this, true);
}

QString SentenceStepper::textFromValue(int value) const
{
    return m_format(value);
}

int SentenceStepper::valueFromText(const QString& text) const
{
    const auto match = firstNumber().match(text);
    return match.hasMatch() ? match.captured(1).toInt() : value();
}

QValidator::State SentenceStepper::validate(QString& input, int&) const
{
    return firstNumber().match(input).hasMatch() ? QValidator::Acceptable : QValidator::Intermediate;
}

// ---- NotificationDeliveryPreferenceRow ------------------------------------------------------------

NotificationDeliveryPreferenceRow::NotificationDeliveryPreferenceRow(
    NotificationSource source, SettingsModel& settings, QWidget* parent)
    : QWidget(parent)
    , m_source(source)
    , m_settings(settings)
{
    setObjectName(rawValue(source) + QStringLiteral("DeliveryRow"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(8);
    layout->addLayout(buildHeader());
    buildSteppers(layout);
    connectControls();
    refresh();
}

// The service's icon and name, and the picker of its delivery mode.
QHBoxLayout* NotificationDeliveryPreferenceRow::buildHeader()
{
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(new SourceBrandIcon(m_source, deliveryIconSize, this), 0, Qt::AlignVCenter);
    auto* name = makePlainLabel(displayName(m_source), this);
    name->setObjectName(QStringLiteral("deliverySourceName"));
    name->setFont(ViewStyle::font(name->font(), ViewStyle::TextStyle::subheadline, QFont::Medium));
    header->addWidget(name, 0, Qt::AlignVCenter);
    header->addStretch(1);
    m_modePicker = new QComboBox(this);
    m_modePicker->setObjectName(QStringLiteral("deliveryModePicker"));
    m_modePicker->setAccessibleName(displayName(m_source) + QStringLiteral(" delivery"));
    m_modePicker->setFixedWidth(modePickerWidth);
    for (const NotificationDeliveryMode mode : allCases<NotificationDeliveryMode>()) {
        m_modePicker->addItem(displayName(mode), QVariant::fromValue(static_cast<int>(mode)));
    }
    // On Linux a picker's own accessible name is its current choice: a screen reader names the
    // service from the label the picker is labelled by, the one beside it in this row.
    name->setBuddy(m_modePicker);
    handCursor(m_modePicker, true);
    takeWheelOnlyWhenFocused(m_modePicker);
    header->addWidget(m_modePicker, 0, Qt::AlignVCenter);
    return header;
}

// Under the header, the interval and the minute of the hour; the mode shows the one it uses.
void NotificationDeliveryPreferenceRow::buildSteppers(QVBoxLayout* layout)
{
    // A stepper's value is its sentence ("Every 15 min"), which says nothing of the service or
    // of what is set; the label beside the picker labels the picker alone. The names say both.
    m_intervalStepper = new SentenceStepper(intervalStepperText, this);
    m_intervalStepper->setObjectName(QStringLiteral("intervalStepper"));
    m_intervalStepper->setAccessibleName(displayName(m_source) + QStringLiteral(" delivery interval"));
    m_intervalStepper->setRange(1, 240);
    m_intervalStepper->setSingleStep(5);
    layout->addWidget(m_intervalStepper, 0, Qt::AlignLeft);
    m_minuteStepper = new SentenceStepper(minuteOfHourStepperText, this);
    m_minuteStepper->setObjectName(QStringLiteral("minuteStepper"));
    m_minuteStepper->setAccessibleName(displayName(m_source) + QStringLiteral(" delivery minute"));
    m_minuteStepper->setRange(0, 59);
    m_minuteStepper->setSingleStep(1);
    layout->addWidget(m_minuteStepper, 0, Qt::AlignLeft);
}

// Every change of the choice is the user's (the keyboard, the pointer, a screen reader): the
// model's own value is shown with the signals blocked.
void NotificationDeliveryPreferenceRow::connectControls()
{
    connect(m_modePicker, &QComboBox::currentIndexChanged, this, [this](int index) {
        const auto mode = static_cast<NotificationDeliveryMode>(m_modePicker->itemData(index).toInt());
        m_settings.notificationDeliveryModeBinding(m_source).set(mode);
        refresh();
    });
    connect(m_intervalStepper, &QSpinBox::valueChanged, this,
        [this](int minutes) { m_settings.notificationIntervalMinutesBinding(m_source).set(minutes); });
    connect(m_minuteStepper, &QSpinBox::valueChanged, this,
        [this](int minute) { m_settings.notificationMinuteOfHourBinding(m_source).set(minute); });
}

void NotificationDeliveryPreferenceRow::refresh()
{
    const NotificationDeliveryPreference& preference = m_settings.settings().notificationSettings[m_source];
    const int modeIndex = m_modePicker->findData(QVariant::fromValue(static_cast<int>(preference.mode)));
    if (modeIndex != m_modePicker->currentIndex()) {
        const QSignalBlocker blocker(m_modePicker);
        m_modePicker->setCurrentIndex(modeIndex);
    }
    const auto show = [](SentenceStepper* stepper, bool visible, int value) {
        stepper->setVisible(visible);
        if (stepper->value() != value && !stepper->hasFocus()) {
            const QSignalBlocker blocker(stepper);
            stepper->setValue(value);
        }
    };
    show(m_intervalStepper, preference.mode == NotificationDeliveryMode::everyXMinutes,
        preference.intervalMinutes);
    show(m_minuteStepper, preference.mode == NotificationDeliveryMode::hourlyAtMinute,
        preference.minuteOfHour);
}

// ---- AlertPreferences -----------------------------------------------------------------------------

AlertPreferences::AlertPreferences(SettingsModel& settings, NotificationDelivery& delivery, QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_delivery(delivery)
{
    setObjectName(QStringLiteral("alertPreferences"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // No stop of the Tab chain: the page draws no focus, and its controls take the focus
    // themselves, the page scrolling to show the one that has it however it came there.
    scroll->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(scroll);
    auto* form = new QWidget(scroll);
    auto* layout = new QVBoxLayout(form);
    scroll->setWidget(form);
    keepFocusInSight(scroll);

    layout->addWidget(buildAlertsSection(form));
    layout->addWidget(buildNotificationsSection(form));
    layout->addWidget(buildStartupSection(form));
    layout->addWidget(buildAppSection(form));
    layout->addStretch(1);

    connectControls();
    for (const auto signal : {&SettingsModel::settingsChanged, &SettingsModel::launchAtLoginStatusChanged}) {
        connect(&m_settings, signal, this, &AlertPreferences::scheduleRefresh);
    }
    for (const auto signal : {&NotificationDelivery::notificationsAreEnabledChanged,
             &NotificationDelivery::notificationsRequireSystemSettingsChanged}) {
        connect(&m_delivery, signal, this, &AlertPreferences::scheduleRefresh);
    }
    refresh();
}

// The sound picker, the button that plays it and the notification permission.
QWidget* AlertPreferences::buildAlertsSection(QWidget* form)
{
    auto* alerts = makeSection(QStringLiteral("Alerts"), QStringLiteral("alertsSection"), form);
    auto* alertsRow = new QHBoxLayout(alerts);
    alertsRow->setSpacing(12);
    auto* soundLabel = makePlainLabel(QStringLiteral("Sound"), alerts);
    alertsRow->addWidget(soundLabel, 0, Qt::AlignVCenter);
    m_soundPicker = new QComboBox(alerts);
    m_soundPicker->setObjectName(QStringLiteral("soundPicker"));
    m_soundPicker->setAccessibleName(QStringLiteral("Sound"));
    m_soundPicker->setFixedWidth(soundPickerWidth);
    // Read as labelled by "Sound" first, before the section's title around it.
    soundLabel->setBuddy(m_soundPicker);
    for (const NotificationSound sound : soundPickerOptions()) {
        m_soundPicker->addItem(displayName(sound), QVariant::fromValue(static_cast<int>(sound)));
    }
    handCursor(m_soundPicker, true);
    takeWheelOnlyWhenFocused(m_soundPicker);
    alertsRow->addWidget(m_soundPicker, 0, Qt::AlignVCenter);
    alertsRow->addStretch(1);
    m_testSoundButton = makeSymbolButton(QStringLiteral("Test Selected Sound"),
        QStringLiteral("speaker.wave.2"), QStringLiteral("testSoundButton"), alerts);
    alertsRow->addWidget(m_testSoundButton, 0, Qt::AlignVCenter);
    m_permissionButton = makeSymbolButton(
        QString(), QStringLiteral("bell.badge"), QStringLiteral("notificationPermissionButton"), alerts);
    alertsRow->addWidget(m_permissionButton, 0, Qt::AlignVCenter);
    return alerts;
}

QWidget* AlertPreferences::buildNotificationsSection(QWidget* form)
{
    auto* notifications
        = makeSection(QStringLiteral("Notifications"), QStringLiteral("notificationsSection"), form);
    auto* notificationsLayout = new QVBoxLayout(notifications);
    for (const NotificationSource source : allCases<NotificationSource>()) {
        auto* row = new NotificationDeliveryPreferenceRow(source, m_settings, notifications);
        notificationsLayout->addWidget(row);
        m_deliveryRows.insert(source, row);
    }
    return notifications;
}

QWidget* AlertPreferences::buildStartupSection(QWidget* form)
{
    auto* startup = makeSection(QStringLiteral("Startup"), QStringLiteral("startupSection"), form);
    auto* startupLayout = new QVBoxLayout(startup);
    m_launchAtLogin = new QCheckBox(QStringLiteral("Open Tarnwhistle at login"), startup);
    m_launchAtLogin->setObjectName(QStringLiteral("launchAtLoginToggle"));
    startupLayout->addWidget(toggleAffordance(m_launchAtLogin, true, startup), 0, Qt::AlignLeft);
    m_launchAtLoginStatus = makeCaption(QString(), QStringLiteral("launchAtLoginStatus"), startup);
    startupLayout->addWidget(m_launchAtLoginStatus);
    return startup;
}

// The update channel, one segment per channel, with what the channels mean under it.
QWidget* AlertPreferences::buildAppSection(QWidget* form)
{
    auto* app = makeSection(QStringLiteral("App"), QStringLiteral("appSection"), form);
    auto* appLayout = new QVBoxLayout(app);
    auto* channelRow = new QHBoxLayout;
    QLabel* channelLabel = makePlainLabel(QStringLiteral("Update Channel"), app);
    channelRow->addWidget(channelLabel, 0, Qt::AlignVCenter);
    channelRow->addStretch(1);
    auto* channelPicker = new SegmentedControl(app);
    channelPicker->setObjectName(QStringLiteral("updateChannelPicker"));
    channelPicker->setAccessibleName(QStringLiteral("Update Channel"));
    // The segments are read as the choices of one group, labelled by "Update Channel" beside it
    // before the section's title.
    channelLabel->setBuddy(channelPicker);
    channelPicker->setToolTip(updateChannelExplanation);
    channelPicker->setFixedWidth(channelPickerWidth);
    m_updateChannels = channelPicker->group();
    for (const SoftwareUpdateChannel channel : allCases<SoftwareUpdateChannel>()) {
        SegmentButton* segment = channelPicker->addSegment(displayName(channel), static_cast<int>(channel),
            rawValue(channel) + QStringLiteral("ChannelSegment"));
        segment->setToolTip(updateChannelExplanation);
    }
    channelRow->addWidget(channelPicker, 0, Qt::AlignVCenter);
    appLayout->addLayout(channelRow);
    appLayout->addWidget(
        makeCaption(updateChannelExplanation, QStringLiteral("updateChannelExplanation"), app));
    return app;
}

void AlertPreferences::connectControls()
{
    connect(m_soundPicker, &QComboBox::currentIndexChanged, this, &AlertPreferences::pickSound);
    connect(m_testSoundButton, &QPushButton::clicked, this, [this] { m_settings.testSelectedSound(); });
    connect(m_permissionButton, &QPushButton::clicked, this,
        [this] { m_delivery.enableNotificationsOrOpenSettings(); });
    onCheckedEdited(m_launchAtLogin, [this](bool enabled) {
        m_settings.launchAtLoginBinding().set(enabled);
        // A refused change leaves the settings as they were, and so sends no change: show the
        // model's value again either way.
        scheduleRefresh();
    });
    // The segment that becomes checked names the channel, however it was chosen; the one that lets
    // go says nothing.
    connect(m_updateChannels, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (!checked) {
            return;
        }
        m_settings.softwareUpdateChannelBinding().set(static_cast<SoftwareUpdateChannel>(id));
        scheduleRefresh();
    });
}

void AlertPreferences::showEvent(QShowEvent* event)
{
    // The login item may have been changed outside the program since the tab was last shown.
    m_settings.refreshLaunchAtLoginStatus();
    QWidget::showEvent(event);
}

void AlertPreferences::scheduleRefresh()
{
    if (m_refreshScheduled) {
        return;
    }
    m_refreshScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_refreshScheduled = false;
        refresh();
    });
}

void AlertPreferences::refresh()
{
    const UserSettings& settings = m_settings.settings();
    const int soundIndex
        = m_soundPicker->findData(QVariant::fromValue(static_cast<int>(settings.filters.notificationSound)));
    if (soundIndex != m_soundPicker->currentIndex()) {
        const QSignalBlocker blocker(m_soundPicker);
        m_soundPicker->setCurrentIndex(soundIndex);
    }
    m_permissionButton->setText(notificationPermissionButtonTitle(
        m_delivery.notificationsAreEnabled(), m_delivery.notificationsRequireSystemSettings()));
    for (NotificationDeliveryPreferenceRow* row : std::as_const(m_deliveryRows)) {
        row->refresh();
    }
    // Without a login item for this copy nothing starts at login, so the box says so and takes no
    // edit; the saved choice stays as it is for an installed copy.
    const bool launchAtLoginAvailable = m_settings.isLaunchAtLoginAvailable();
    m_launchAtLogin->setEnabled(launchAtLoginAvailable);
    showChecked(m_launchAtLogin, launchAtLoginAvailable && m_settings.launchAtLoginBinding().get());
    if (m_launchAtLoginStatus->text() != m_settings.launchAtLoginStatus()) {
        m_launchAtLoginStatus->setText(m_settings.launchAtLoginStatus());
    }
    if (QAbstractButton* channel = m_updateChannels->button(static_cast<int>(settings.softwareUpdateChannel));
        channel && !channel->isChecked()) {
        const QSignalBlocker blocker(m_updateChannels);
        channel->setChecked(true);
    }
}

void AlertPreferences::pickSound(int index)
{
    const auto sound = static_cast<NotificationSound>(m_soundPicker->itemData(index).toInt());
    const bool showsNotice = m_settings.setNotificationSound(sound);
    scheduleRefresh();
    if (showsNotice) {
        presentZereGuildAlert();
    }
}

void AlertPreferences::presentZereGuildAlert()
{
    if (m_zereGuildAlert) {
        return;
    }
    auto* alert = new QMessageBox(this);
    alert->setObjectName(QStringLiteral("zereGuildAlert"));
    alert->setIcon(QMessageBox::Information);
    alert->setWindowTitle(zereGuildAlertTitle);
    alert->setText(zereGuildAlertTitle);
    alert->setInformativeText(zereGuildAlertMessage);
    alert->setTextFormat(Qt::PlainText);
    QPushButton* ok = alert->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
    alert->setDefaultButton(ok);
    alert->setEscapeButton(ok);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    m_zereGuildAlert = alert;
    alert->open();
}

} // namespace tarnwhistle
