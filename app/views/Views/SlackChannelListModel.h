#pragma once

#include "Models/SlackSettings.h"
#include "Views/ChatListModel.h"
#include "Views/SlackPaneRules.h"

#include <optional>

namespace tarnwhistle {

// One channel of the Slack channel list with its saved choice (none when it was never chosen).
struct SlackChannelListItem {
    SlackChannel channel;
    std::optional<SlackChannelSelection> selection;

    bool isMonitored() const { return selection && selection->isMonitored; }
    bool operator==(const SlackChannelListItem&) const = default;
};

// The channels the Slack pane lists, one checkable row each, keyed by channel id: the check is
// whether the channel is monitored, and checking or picking a mode goes to the app model at once,
// after which the row shows what the model saved. A new list changes only the rows that changed.
class SlackChannelListModel : public ChatListModel<SlackChannelListItem> {
    Q_OBJECT

public:
    enum Role {
        // The channel id.
        channelIDRole = Qt::UserRole + 1,
        // The name without "#", which the search looks in.
        channelNameRole,
        // "Private" or "Public", then "Slack Connect" for a shared channel.
        detailRole,
        isSharedRole,
        // The raw value of the saved mode (a customer channel's without a choice); setting it picks
        // the channel's mode.
        modeRole,
    };

    explicit SlackChannelListModel(SettingsModel& settings, QObject* parent = nullptr);

    // Shows `channels` in their order, each with its saved choice among `selections`.
    void showChannels(const QList<SlackChannel>& channels, const QList<SlackChannelSelection>& selections);

    QHash<int, QByteArray> roleNames() const override;

protected:
    QString shownName(const SlackChannelListItem& item) const override;
    QVariant roleData(const SlackChannelListItem& item, int role) const override;
    bool store(const SlackChannelListItem& item, const QVariant& value, int role) override;
    void showSaved(int row) override;
};

// The Slack channel list as the pane shows it: narrowed by the search text and the Slack Connect
// switch, monitored channels first, then by name in the user's language; channels alike in both
// keep the order of the list.
class SlackChannelFilterModel : public MonitoredFirstFilterModel {
    Q_OBJECT

public:
    explicit SlackChannelFilterModel(QObject* parent = nullptr);

    // Filters the list once for both values.
    void setFilter(const QString& searchText, bool slackConnectOnly);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    SlackPaneRules::ChannelFilter m_filter{QString(), false};
    QString m_searchText;
    bool m_slackConnectOnly = false;
};

} // namespace tarnwhistle
