#pragma once

#include "Models/SlackSettings.h"
#include "Views/BoundTextFields.h"
#include "Views/ChatListView.h"
#include "Views/ChatPaneBlocks.h"
#include "Views/SlackPaneRules.h"
#include "Views/SourceBuildingBlocks.h"
#include "Views/ViewWidgets.h"

#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractItemModel;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QVBoxLayout;

namespace tarnwhistle {

class InboxState;
class SettingsModel;
class SlackSource;
class DisclosureGroup;
class RateLimitGroup;
class SlackChannelFilterModel;
class SlackChannelListModel;
class SlackChannelRow;

// The Slack settings of the Sources tab: connecting and signing out the Slack account, polling on
// demand, the look-back, the team channel and the OAuth registration, the two Slack behaviours and
// the channel list. Every edit goes to the model at once; the pane holds only its search text, the
// Slack Connect filter and whether "Advanced" is open, and forgets them when it is made anew.
//
// It updates in place, once per burst of model changes: a channel's row stays as long as the
// channel is listed, and a text field the user is typing in is not rewritten under the cursor.
// The channel list is a list model behind the search and the Slack Connect filter, worked out only
// while the pane is on screen; a row gets its widgets when it first comes into view.
class SlackSourcePane : public QWidget {
    Q_OBJECT

public:
    SlackSourcePane(
        SlackSource& slack, SettingsModel& settings, InboxState& inbox, QWidget* parent = nullptr);

    // How "Open Slack" hands the sign-in page to the browser; the desktop's by default.
    void setURLOpener(std::function<bool(const QUrl&)> opener);

    // View state.
    const QString& channelSearchText() const { return m_channelSearchText; }
    bool slackConnectOnly() const { return m_slackConnectOnly; }
    bool showsSlackAdvanced() const;

    // The listed channels in their shown order: display name, check state and the roles of
    // `SlackChannelListModel`.
    QAbstractItemModel* channelList() const;
    // The row of the listed channel `channelID`, its widgets made now when it has none yet; null
    // when the channel is not listed.
    SlackChannelRow* channelRow(const QString& channelID);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* makeAccountBlock();
    QWidget* makeConnectControls(QWidget* parent);
    QWidget* makeAuthorizationStatus(QWidget* parent);
    QWidget* makeSettingsBlock();
    QWidget* makeAdvancedContent();
    QVBoxLayout* makeLookback(QWidget* parent);
    void addOAuthFields(QVBoxLayout* layout, QWidget* parent);
    QWidget* makeChannelToolRow();
    QCheckBox* makeBoundCheckbox(const QString& title, const QString& objectName, const QString& help,
        std::function<bool()> stored, std::function<void(bool)> store, QVBoxLayout* into);

    void scheduleRefresh();
    void refresh();
    void refreshAccount(bool hasToken);
    void refreshAdvanced(bool hasToken);
    void refreshFields();
    // How many channels are monitored, and how long a message in them can wait to show.
    void refreshReadCadence(bool hasToken);
    void refreshChannels();
    void updateChannelList();
    QWidget* makeChannelEntry(QWidget* parent, const QModelIndex& index);
    void showChannelEntry(QWidget* entry, const QModelIndex& index) const;

    void signOut();
    void openSlack();
    void startPoll();
    void startChannelLoad();
    void lookUpAccountWhenShown(ChatConnectionState state);
    void sliderMoved(int position);

    SlackSource& m_slack;
    SettingsModel& m_settings;
    InboxState& m_inbox;
    std::function<bool(const QUrl&)> m_openURL;

    // View state.
    QString m_channelSearchText;
    bool m_slackConnectOnly = false;

    CoalescedUpdate m_pendingRefresh{this, [this] { refresh(); }};
    bool m_applying = false;
    bool m_onScreen = false;
    ConnectedLineLookup m_accountLookup;

    // Account block.
    ConnectionLine m_connectionLine;
    QWidget* m_connectControls = nullptr;
    QPushButton* m_connectButton = nullptr;
    QWidget* m_authorizationStatus = nullptr;
    QLabel* m_completingCaption = nullptr;
    QLabel* m_signInError = nullptr;
    QWidget* m_workspaceRow = nullptr;
    QLabel* m_workspace = nullptr;

    // Settings block.
    DisclosureGroup* m_advancedGroup = nullptr;
    QPushButton* m_pollButton = nullptr;
    QSlider* m_lookbackSlider = nullptr;
    QLabel* m_lookbackDays = nullptr;
    RateLimitGroup* m_rateLimits = nullptr;
    QList<RateLimitBucket> m_shownBuckets;
    QLabel* m_teamChannelCaption = nullptr;
    BoundTextFields m_textFields;
    QList<std::pair<QCheckBox*, std::function<bool()>>> m_checkboxes;
    QLabel* m_mirroringPaused = nullptr;
    QLineEdit* m_searchField = nullptr;
    QPushButton* m_refreshChannelsButton = nullptr;
    QCheckBox* m_connectOnlyCheckbox = nullptr;
    QLabel* m_monitoredCount = nullptr;
    QLabel* m_readCadence = nullptr;

    // The channel list, keyed by channel id.
    ChatListView<SlackChannelListModel, SlackChannelFilterModel, SlackChannelRow> m_channels;
};

} // namespace tarnwhistle
