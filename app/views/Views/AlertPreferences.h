#pragma once

#include "Models/NotificationDelivery.h"
#include "Models/NotificationSound.h"
#include "Models/NotificationSource.h"
#include "Support/SoftwareUpdateChannel.h"

#include <QHash>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QSpinBox>
#include <QString>
#include <QWidget>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tarnwhistle {

class NotificationDelivery;
class SettingsModel;

// What the General tab writes, as functions of what it reads.

// The sounds the picker offers, in order, all three of them: choosing silence is made here.
QList<NotificationSound> soundPickerOptions();
// "Notification Settings" once notifications are allowed or only the desktop's settings can
// change them, "Enable Notifications" otherwise.
QString notificationPermissionButtonTitle(bool notificationsAreEnabled, bool requiresSystemSettings);
// "Every 15 min".
QString intervalStepperText(int minutes);
// "At :05 each hour".
QString minuteOfHourStepperText(int minute);

inline const QString updateChannelExplanation
    = QStringLiteral("Normal receives releases after seven days. Bleeding Edge receives the latest release.");
inline const QString zereGuildAlertTitle = QStringLiteral("The Guild of Zere has been notified");
inline const QString zereGuildAlertMessage
    = QStringLiteral("Your sound preference has been honored. Zere will be waiting if you change your mind.");

// A stepper over a whole number that shows its value inside a sentence ("Every 15 min"); the
// arrows and the keyboard step it and stop at its ends.
class SentenceStepper : public QSpinBox {
    Q_OBJECT

public:
    SentenceStepper(std::function<QString(int)> format, QWidget* parent = nullptr);

protected:
    QString textFromValue(int value) const override;
    int valueFromText(const QString& text) const override;
    QValidator::State validate(QString& input, int& pos) const override;

private:
    std::function<QString(int)> m_format;
};

// One source's delivery timing: its mode, and under it the interval or the minute of the hour
// that the mode uses.
class NotificationDeliveryPreferenceRow : public QWidget {
    Q_OBJECT

public:
    NotificationDeliveryPreferenceRow(
        NotificationSource source, SettingsModel& settings, QWidget* parent = nullptr);

    NotificationSource source() const { return m_source; }
    // Shows the model's current mode and numbers; a control that has focus is left alone.
    void refresh();

    QComboBox* modePicker() const { return m_modePicker; }
    SentenceStepper* intervalStepper() const { return m_intervalStepper; }
    SentenceStepper* minuteStepper() const { return m_minuteStepper; }

private:
    // The row's parts, top to bottom, and what its controls do.
    QHBoxLayout* buildHeader();
    void buildSteppers(QVBoxLayout* layout);
    void connectControls();

    NotificationSource m_source;
    SettingsModel& m_settings;
    QComboBox* m_modePicker = nullptr;
    SentenceStepper* m_intervalStepper = nullptr;
    SentenceStepper* m_minuteStepper = nullptr;
};

// The General tab: the alert sound, the notification permission, the delivery timing of each
// source, launch at login and the update channel. It holds no settings: every control reads the
// settings (and delivery, for the permission) and writes through their bindings, and follows them
// when anything else changes them.
class AlertPreferences : public QWidget {
    Q_OBJECT

public:
    AlertPreferences(SettingsModel& settings, NotificationDelivery& delivery, QWidget* parent = nullptr);

    NotificationDeliveryPreferenceRow* deliveryRow(NotificationSource source) const
    {
        return m_deliveryRows.value(source);
    }
    // The notice shown after leaving Zere, while it is open.
    QMessageBox* zereGuildAlert() const { return m_zereGuildAlert; }
    bool showsZereGuildAlert() const { return m_zereGuildAlert != nullptr; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The tab's four sections, top to bottom, and what their controls do.
    QWidget* buildAlertsSection(QWidget* form);
    QWidget* buildNotificationsSection(QWidget* form);
    QWidget* buildStartupSection(QWidget* form);
    QWidget* buildAppSection(QWidget* form);
    void connectControls();

    void scheduleRefresh();
    void refresh();
    void pickSound(int index);
    void presentZereGuildAlert();

    SettingsModel& m_settings;
    NotificationDelivery& m_delivery;
    QComboBox* m_soundPicker = nullptr;
    QPushButton* m_testSoundButton = nullptr;
    QPushButton* m_permissionButton = nullptr;
    QHash<NotificationSource, NotificationDeliveryPreferenceRow*> m_deliveryRows;
    QCheckBox* m_launchAtLogin = nullptr;
    QLabel* m_launchAtLoginStatus = nullptr;
    QButtonGroup* m_updateChannels = nullptr;
    QPointer<QMessageBox> m_zereGuildAlert;
    bool m_refreshScheduled = false;
};

} // namespace tarnwhistle
