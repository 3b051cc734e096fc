#pragma once

#include "Model/SettingBinding.h"
#include "Models/RateLimit.h"
#include "Views/ViewWidgets.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tarnwhistle {

class DesktopActions;
class DisclosureGroup;
class GitHubSource;
class HoverAffordanceFrame;
class InboxState;
class RateLimitGroup;
class RepositoryFilterModel;
class RepositoryListModel;
class RepositoryListView;
class RepositoryRow;
struct RepositoryRowInputs;
class SettingsModel;
class StoredTextField;

// The GitHub page of the Sources settings: signing in with a device code, the kinds of GitHub
// activity that become inbox items, the GitHub quotas and the global pipeline branch globs, and
// the repositories to monitor. It keeps only its own view state (the search text and which groups
// are open); everything else is read from GitHub's source, the settings and the inbox's rate
// limits, and every edit goes straight to them. Their changes are shown in one pass per turn of
// the event loop, in place.
class GitHubSourcePane : public QWidget {
    Q_OBJECT

public:
    // Repository pages open in the desktop's default browser.
    GitHubSourcePane(
        GitHubSource& github, SettingsModel& settings, InboxState& inbox, QWidget* parent = nullptr);
    // Repository pages open through `desktop`, which must outlive the pane.
    GitHubSourcePane(GitHubSource& github, SettingsModel& settings, InboxState& inbox,
        DesktopActions& desktop, QWidget* parent = nullptr);

    bool isNotificationTypesExpanded() const;
    void setNotificationTypesExpanded(bool expanded);
    bool isAdvancedExpanded() const;
    void setAdvancedExpanded(bool expanded);

    RepositoryListView* repositoryList() const { return m_repositoryList; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // One notification-type checkbox and the setting it shows.
    struct FilterCheckBox {
        QCheckBox* box = nullptr;
        HoverAffordanceFrame* frame = nullptr;
        SettingBinding<bool> binding;
        // Usable only while review requests are on.
        bool needsReviewRequests = false;
    };

    void build();
    void buildConnection(QVBoxLayout* layout);
    // The three states of the connection block and the line under them.
    QWidget* buildNotConnected(QWidget* connection);
    QWidget* buildSignedIn(QWidget* connection);
    QWidget* buildDeviceAuthorization(QWidget* connection);
    QLabel* buildSignInError(QWidget* connection);
    QWidget* buildNotificationTypes();
    QWidget* buildAdvanced();
    void buildRepositories(QVBoxLayout* layout);

    void scheduleUpdate();
    void showModelIfVisible();
    void showModel();
    void updateConnection();
    void updateFilters();
    void updateAdvanced();
    void updateRepositories();
    void applySearch();
    RepositoryRow* makeRepositoryRow(const RepositoryRowInputs& inputs, QWidget* parent);
    void loadRepositories();

    GitHubSource& m_github;
    SettingsModel& m_settings;
    InboxState& m_inbox;
    std::function<void(const QUrl&)> m_openPage;
    CoalescedUpdate m_pendingUpdate{this, [this] { showModelIfVisible(); }};
    // The model changed while the pane was hidden: it is shown again once the pane is.
    bool m_modelChangedWhileHidden = false;

    QPushButton* m_connectButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QWidget* m_notConnected = nullptr;
    QWidget* m_signedIn = nullptr;
    QLabel* m_loginLabel = nullptr;
    QWidget* m_deviceAuthorization = nullptr;
    QLabel* m_deviceCodeLabel = nullptr;
    QLabel* m_deviceCodeCaption = nullptr;
    QLabel* m_signInError = nullptr;

    DisclosureGroup* m_notificationTypes = nullptr;
    QList<FilterCheckBox> m_filterBoxes;

    DisclosureGroup* m_advanced = nullptr;
    RateLimitGroup* m_rateLimits = nullptr;
    QList<RateLimitBucket> m_shownBuckets;
    bool m_bucketsShown = false;
    StoredTextField* m_branchGlobsField = nullptr;

    QLineEdit* m_searchField = nullptr;
    QPushButton* m_refreshButton = nullptr;
    RepositoryListModel* m_repositoryRows = nullptr;
    RepositoryFilterModel* m_repositoryFilter = nullptr;
    RepositoryListView* m_repositoryList = nullptr;
};

} // namespace tarnwhistle
