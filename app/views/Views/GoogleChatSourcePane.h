#pragma once

#include "Views/ChatListView.h"
#include "Views/ChatPaneBlocks.h"
#include "Views/ViewWidgets.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractItemModel;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QToolButton;
class QVBoxLayout;

namespace tarnwhistle {

class GoogleChatSource;
class InboxState;
class SettingsModel;
class DesktopActions;
class DisclosureGroup;
class RateLimitGroup;
class GoogleChatSpaceFilterModel;
class GoogleChatSpaceListModel;
class GoogleChatSpaceRow;

// The Google Chat page of the Sources settings: signing in and out, the three Google Chat
// switches, an "Advanced" group (a manual poll, the look-back, the quotas and the OAuth client)
// and the list of spaces, each monitored and mirrored into Slack on its own. Every edit goes to
// the model at once; the page changes in place, once per burst of model changes, and keeps the
// row of every space that stays listed, so typing and focus survive a refresh. The space list is a
// list model behind the search, worked out only while the page is on screen; a row gets its
// widgets when it first comes into view.
class GoogleChatSourcePane : public QWidget {
    Q_OBJECT

public:
    // Spaces open in the desktop's browser.
    GoogleChatSourcePane(
        GoogleChatSource& googleChat, SettingsModel& settings, InboxState& inbox, QWidget* parent = nullptr);
    // Spaces open through `desktop`, which must outlive the pane.
    GoogleChatSourcePane(GoogleChatSource& googleChat, SettingsModel& settings, InboxState& inbox,
        DesktopActions& desktop, QWidget* parent = nullptr);
    ~GoogleChatSourcePane() override;

    // The search text and the "Advanced" group live as long as the pane.
    QString searchText() const { return m_searchText; }
    bool showsAdvanced() const;
    void setShowsAdvanced(bool shown);
    // The resource names of the listed spaces, top to bottom.
    QList<QString> listedSpaceNames() const;
    // The listed spaces in their shown order: label, check state and the roles of
    // `GoogleChatSpaceListModel`.
    QAbstractItemModel* spaceList() const;
    // The row of the listed space `spaceName`, its widgets made now when it has none yet; null
    // when the space is not listed.
    GoogleChatSpaceRow* spaceRow(const QString& spaceName);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    GoogleChatSourcePane(GoogleChatSource& googleChat, SettingsModel& settings, InboxState& inbox,
        std::function<void(const QUrl&)> openURL, QWidget* parent);

    QWidget* makeAccountBlock();
    QHBoxLayout* makeConnectRow(QWidget* parent);
    QWidget* makeSettingsBlock();
    QWidget* makeAdvancedContent();
    QVBoxLayout* makeLookback(QWidget* parent);
    void addSwitches(QVBoxLayout* layout, QWidget* parent);
    QHBoxLayout* makeSpaceToolRow(QWidget* parent);
    QWidget* makeSpaceList(QWidget* block);

    void scheduleRefresh();
    void refresh();
    void refreshAccount(bool hasToken);
    void showSignInPhase(bool isLoggingIn);
    void refreshSettings(bool hasToken);
    void refreshSpaceList(bool hasToken);
    void updateSpaceList();
    QWidget* makeSpaceEntry(QWidget* parent, const QModelIndex& index);
    void showSpaceEntry(QWidget* entry, const QModelIndex& index) const;
    void refreshRateLimits();

    void poll();
    void loadSpaces();
    void lookUpAccount();
    void changeLookback(int position);

    GoogleChatSource& m_googleChat;
    SettingsModel& m_settings;
    InboxState& m_inbox;
    std::function<void(const QUrl&)> m_openURL;
    CoalescedUpdate m_pendingRefresh{this, [this] { refresh(); }};
    ConnectedLineLookup m_accountLookup;
    bool m_onScreen = false;
    QString m_searchText;

    // Account.
    ConnectionLine m_connectionLine;
    QPushButton* m_connectButton = nullptr;
    QPushButton* m_cancelSignInButton = nullptr;
    QLabel* m_connectHint = nullptr;
    QLabel* m_signInPhase = nullptr;
    QWidget* m_accountRow = nullptr;
    QLabel* m_accountValue = nullptr;

    // Advanced.
    DisclosureGroup* m_advanced = nullptr;
    QPushButton* m_pollButton = nullptr;
    QSlider* m_lookbackSlider = nullptr;
    QLabel* m_lookbackDays = nullptr;
    RateLimitGroup* m_rateLimits = nullptr;
    QLineEdit* m_clientIDField = nullptr;

    // Switches and spaces.
    QCheckBox* m_followNewSpaces = nullptr;
    QCheckBox* m_subscribeDirectMessages = nullptr;
    QCheckBox* m_directMentions = nullptr;
    QLineEdit* m_searchField = nullptr;
    QToolButton* m_refreshSpacesButton = nullptr;
    QLabel* m_monitoredCount = nullptr;
    QLabel* m_loadStatus = nullptr;
    QLabel* m_emptyState = nullptr;

    ChatListView<GoogleChatSpaceListModel, GoogleChatSpaceFilterModel, GoogleChatSpaceRow> m_spaces;
};

} // namespace tarnwhistle
