/*
 * Turns channels and their saved choices into list rows, and sends edits made on those rows to the
 * settings model. showChannels() pairs each channel with its choice and hands the items to the
 * base model; roleData() then answers from an item. An edit goes through store() to the settings
 * and leaves the item itself unchanged; showSaved() reads the choice back from the settings into
 * the row. The filter model sits on top and judges rows through their roles.
 */
#include "Views/SlackChannelListModel.h"

#include "Foundation/RawValueEnum.h"
#include "Model/SettingsModel.h"

#include <QHash>

namespace tarnwhistle {

namespace {

using Item = SlackChannelListItem;

} // namespace

SlackChannelListModel::SlackChannelListModel(SettingsModel& settings, QObject* parent)
    : ChatListModel([](const Item& item) { return item.channel.id; }, settings, parent)
{
}

void SlackChannelListModel::showChannels(
    const QList<SlackChannel>& channels, const QList<SlackChannelSelection>& selections)
{
    // Rows come from `channels` alone: a saved choice whose channel is not among them gets no row.
    const FirstSelectionByID<SlackChannelSelection> saved(selections);
    QList<Item> items;
    items.reserve(channels.size());
    for (const SlackChannel& channel : channels) {
        items.append({channel, saved.value(channel.id)});
    }
    setItems(items);
}

QString SlackChannelListModel::shownName(const Item& item) const
{
    return item.channel.displayName();
}

QVariant SlackChannelListModel::roleData(const Item& item, int role) const
{
    switch (role) {
    case channelIDRole:
        return item.channel.id;
    case channelNameRole:
        return item.channel.name;
    case detailRole:
        return SlackPaneRules::channelDetail(item.channel);
    case isSharedRole:
        return item.channel.isShared;
    case modeRole:
        // A channel without a choice reports customerChannel, the same default SlackChannelRow and
        // modePickerHelp() use, so the three must change together.
        return rawValue(item.selection ? item.selection->mode : SlackChannelMode::customerChannel);
    default:
        return {};
    }
}

// True means the edit was passed on, not that the settings kept it. An unknown role or a text that
// names no mode returns false before the settings are touched.
bool SlackChannelListModel::store(const Item& item, const QVariant& value, int role)
{
    if (role == Qt::CheckStateRole) {
        m_settings->setSlackChannel(item.channel, value.value<Qt::CheckState>() == Qt::Checked);
        return true;
    }
    if (role != modeRole) {
        return false;
    }
    const std::optional<SlackChannelMode> mode = fromRawValue<SlackChannelMode>(value.toString());
    if (!mode) {
        return false;
    }
    m_settings->setSlackChannelMode(item.channel.id, *mode);
    return true;
}

void SlackChannelListModel::showSaved(int row)
{
    // The model may have taken the edit, changed it or refused it: the row shows what it saved.
    Item saved = itemAt(row);
    // Only the choice is looked up again, by channel id; it becomes none when the settings hold no
    // entry for it.
    saved.selection = SlackPaneRules::selection(saved.channel, m_settings->settings().slack.channels);
    showSavedItem(row, saved);
}

QHash<int, QByteArray> SlackChannelListModel::roleNames() const
{
    return roleNamesWith({{channelIDRole, "channelID"}, {channelNameRole, "channelName"},
        {detailRole, "detail"}, {isSharedRole, "isShared"}, {modeRole, "mode"}});
}

// ---- SlackChannelFilterModel ---------------------------------------------------------------------

SlackChannelFilterModel::SlackChannelFilterModel(QObject* parent)
    : MonitoredFirstFilterModel(parent)
{
}

void SlackChannelFilterModel::setFilter(const QString& searchText, bool slackConnectOnly)
{
    if (searchText == m_searchText && slackConnectOnly == m_slackConnectOnly) {
        return;
    }
    m_searchText = searchText;
    m_slackConnectOnly = slackConnectOnly;
    m_filter = SlackPaneRules::ChannelFilter(searchText, slackConnectOnly);
    // m_filter must be replaced first, because this call makes filterAcceptsRow() run again with
    // it.
    invalidateFilter();
}

bool SlackChannelFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
    return m_filter.accepts(index.data(SlackChannelListModel::channelNameRole).toString(),
        index.data(SlackChannelListModel::isSharedRole).toBool());
}

} // namespace tarnwhistle
