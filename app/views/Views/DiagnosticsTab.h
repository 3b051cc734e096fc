#pragma once

#include "Views/KeyedRows.h"
#include "Views/ViewWidgets.h"

#include <QHash>
#include <QMessageBox>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QGridLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tarnwhistle {

class APICallCountersView;
class DisclosureGroup;
class EnvironmentProcessingFailureRow;
class GitHubSource;
class GoogleChatSource;
class InboxState;
class NotificationDelivery;
class RateLimitGroup;
class RecentAPICallsView;
class SettingsModel;
class SlackSource;
class SoftwareUpdateController;

// The parts of the model the Diagnostics tab shows and drives; each must outlive the tab.
struct DiagnosticsParts {
    GitHubSource& github;
    SlackSource& slack;
    GoogleChatSource& googleChat;
    SettingsModel& settings;
    InboxState& inbox;
    NotificationDelivery& delivery;
};

// The maintenance the tab offers that concerns the model as a whole rather than one of its parts.
// Each outcome lands in the model's status line; an empty one does nothing.
struct DiagnosticsMaintenance {
    // Signs GitHub out and restores its built-in registration.
    std::function<void()> resetGitHubSignIn;
    std::function<void()> clearCache;
    // Returns the application to its first launch, once the user has confirmed it.
    std::function<void()> resetToDefaults;
};

// The settings window's Diagnostics tab: what each source is set up with and what its last poll
// and load produced, the notification checks, the API bookkeeping and the maintenance actions
// (refresh everything, clear the cache, reset to defaults). It shows the parts' state, calls their
// operations and the maintenance it is given, and keeps only whether the reset question is open;
// every outcome lands in the model's status line, which the App section shows.
class DiagnosticsTab : public QWidget {
    Q_OBJECT

public:
    // The failure list shows at most this many entries of the model's list.
    static constexpr int maximumFailureRows = 10;

    DiagnosticsTab(DiagnosticsParts parts, DiagnosticsMaintenance maintenance,
        SoftwareUpdateController* softwareUpdates, QWidget* parent = nullptr);

    // The reset question is open.
    bool showsResetConfirmation() const { return m_resetConfirmation != nullptr; }

private:
    // The scrolling column of the sections, divided by lines.
    QWidget* makeContent(SoftwareUpdateController* softwareUpdates);
    // Every change of what the tab shows leads to an update.
    void followModel();
    // Several signals of one model change lead to one update on the next turn of the loop.
    void scheduleUpdate();
    void updateFromModel();
    void updateFailures();

    QWidget* makeGitHubSection();
    QWidget* makeSlackSection();
    QWidget* makeGoogleChatSection();
    QWidget* makeEnvironmentSection();
    QWidget* makeAPICallsSection();
    QWidget* makeNotificationsSection();
    QWidget* makeAppSection(SoftwareUpdateController* softwareUpdates);
    QWidget* makeRateLimitsSection();

    QPushButton* makeButton(const QString& title, const QString& symbol, const QString& objectName);
    // A caption value row of a value grid; `selectable` lets the value be selected and copied.
    QLabel* addValueRow(QGridLayout* grid, const QString& label, const QString& objectName, bool selectable);
    DisclosureGroup* makeDetails(const QString& title, const QString& objectName, QLabel** text);

    void clearCache();
    void confirmReset();

    DiagnosticsParts m_parts;
    DiagnosticsMaintenance m_maintenance;
    CoalescedUpdate m_pendingUpdate{this, [this] { updateFromModel(); }};
    QPointer<QMessageBox> m_resetConfirmation;

    QPushButton* m_installButton = nullptr;
    QLabel* m_clientID = nullptr;
    QLabel* m_appSlug = nullptr;
    QLabel* m_installURL = nullptr;
    QLabel* m_unreadableRepositories = nullptr;

    QLabel* m_slackWorkspace = nullptr;
    QLabel* m_slackLastPoll = nullptr;
    QLabel* m_slackChannels = nullptr;
    QLabel* m_slackDetails = nullptr;

    QPushButton* m_refreshSpacesButton = nullptr;
    QLabel* m_googleChatAccount = nullptr;
    QLabel* m_googleChatSpaceRefresh = nullptr;
    QLabel* m_googleChatLastPoll = nullptr;
    QLabel* m_googleChatSpaces = nullptr;
    QLabel* m_googleChatDetails = nullptr;

    QLabel* m_failuresEmpty = nullptr;
    QVBoxLayout* m_failureRows = nullptr;
    std::optional<KeyedRows<QUuid, EnvironmentProcessingFailureRow>> m_failureRowsByID;

    APICallCountersView* m_counters = nullptr;
    RecentAPICallsView* m_recentCalls = nullptr;

    QLabel* m_notificationStatus = nullptr;
    QLabel* m_lastSent = nullptr;

    QLabel* m_statusMessage = nullptr;
    QLabel* m_lastError = nullptr;

    RateLimitGroup* m_rateLimits = nullptr;
};

} // namespace tarnwhistle
