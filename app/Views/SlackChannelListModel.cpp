/*
 * Presents Slack channels to item views as rows that pair a channel with its saved selection, if
 * it has one, and narrows and orders those rows through a proxy. Rows are built by joining the
 * channel list and the saved selections on channel id, then handed to the keyed base model. An
 * edit never writes to its row: it goes to the settings model, and the row is then rebuilt from
 * what the settings hold. The proxy reads rows through roles, so filtering and sorting depend on
 * what data() returns for them.
 */
#include "Views/SlackChannelListModel.h"

#include "Foundation/RawValueEnum.h"
#include "Model/SettingsModel.h"

#include <QHash>

namespace tarnwhistle {

namespace {

using Item = SlackChannelListItem;

// The first saved choice of every channel id, looked up once per list instead of once per row.
QHash<QString, SlackChannelSelection> selectionsByID(const QList<SlackChannelSelection>& selections)
{
    // With selections A1, B, A2, where A1 and A2 share an id, the inserts run A2, B, A1 and A1
    // remains. SlackPaneRules::selection() also takes the first match, so a row shows the same
    // entry here and after showSaved().
    QHash<QString, SlackChannelSelection> byID;
    byID.reserve(selections.size());
    // From the end: of equal ids the first one counts, and insert() keeps the last it is given.
    for (auto selection = selections.crbegin(); selection != selections.crend(); ++selection) {
        byID.insert(selection->channel.id, *selection);
    }
    return byID;
}

} // namespace

SlackChannelListModel::SlackChannelListModel(SettingsModel& settings, QObject* parent)
    : KeyedTableModel([](const Item& item) { return item.channel.id; }, parent)
    , m_settings(&settings)
{
}

void SlackChannelListModel::showChannels(
    const QList<SlackChannel>& channels, const QList<SlackChannelSelection>& selections)
{
    const QHash<QString, SlackChannelSelection> byID = selectionsByID(selections);
    QList<Item> items;
    items.reserve(channels.size());
    for (const SlackChannel& channel : channels) {
        const auto found = byID.constFind(channel.id);
        // A channel with no saved selection still gets a row, with an empty optional. A selection
        // whose channel is not in the list gets none.
        items.append(
            {channel, found == byID.cend() ? std::nullopt : std::optional<SlackChannelSelection>(*found)});
    }
    setItems(items);
}

QVariant SlackChannelListModel::data(const QModelIndex& index, int role) const
{
    // Stops invalid and child indexes before their row number reaches itemAt().
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const Item& item = itemAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return item.channel.displayName();
    case Qt::CheckStateRole:
        return item.isMonitored() ? Qt::Checked : Qt::Unchecked;
    case channelIDRole:
        return item.channel.id;
    case channelNameRole:
        return item.channel.name;
    case detailRole:
        return SlackPaneRules::channelDetail(item.channel);
    case isSharedRole:
        return item.channel.isShared;
    // A channel without a saved selection reports the same default mode that modePickerHelp()
    // describes.
    case modeRole:
        return rawValue(item.selection ? item.selection->mode : SlackChannelMode::customerChannel);
    default:
        return {};
    }
}

bool SlackChannelListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!m_settings
        || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return false;
    }
    const Item& item = itemAt(index.row());
    if (role == Qt::CheckStateRole) {
        // Anything other than Checked, PartiallyChecked included, is passed on as not monitored.
        m_settings->setSlackChannel(item.channel, value.value<Qt::CheckState>() == Qt::Checked);
    } else if (role == modeRole) {
        // The mode arrives as the raw value that data() returns for this role. Text that matches
        // no mode is refused before the settings are touched.
        const std::optional<SlackChannelMode> mode = fromRawValue<SlackChannelMode>(value.toString());
        if (!mode) {
            return false;
        }
        m_settings->setSlackChannelMode(item.channel.id, *mode);
    } else {
        return false;
    }
    // True means the edit was handed to the settings, not that they kept it; the row is read back
    // either way.
    showSaved(index.row());
    return true;
}

void SlackChannelListModel::showSaved(int row)
{
    // The model may have taken the edit, changed it or refused it: the row shows what it saved.
    Item saved = itemAt(row);
    // Only the selection is read again; the channel stays as listed. The result may be empty if no
    // entry is stored for this id.
    saved.selection = SlackPaneRules::selection(saved.channel, m_settings->settings().slack.channels);
    if (!replaceItem(row, saved)) {
        // Nothing was stored: a view that shows the edit already shows the stored state again.
        const QModelIndex unchanged = index(row, 0);
        // No roles are named, so views treat all of them as changed and read both check state and
        // mode again.
        emit dataChanged(unchanged, unchanged);
    }
}

Qt::ItemFlags SlackChannelListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    // Rows can be checked but not selected or edited in place.
    return Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemNeverHasChildren;
}

QHash<int, QByteArray> SlackChannelListModel::roleNames() const
{
    // Starts from the base names so that the roles they cover stay reachable beside the ones added
    // here.
    QHash<int, QByteArray> names = KeyedTableModel::roleNames();
    names.insert(channelIDRole, "channelID");
    names.insert(channelNameRole, "channelName");
    names.insert(detailRole, "detail");
    names.insert(isSharedRole, "isShared");
    names.insert(modeRole, "mode");
    return names;
}

// ---- SlackChannelFilterModel ---------------------------------------------------------------------

SlackChannelFilterModel::SlackChannelFilterModel(QObject* parent)
    : QSortFilterProxyModel(parent)
{
    // Only a changed row is placed anew; the whole list is sorted once, when it is first shown.
    setDynamicSortFilter(true);
    // Without a sort column the proxy keeps the source order and lessThan() is not used.
    sort(0);
}

void SlackChannelFilterModel::setFilter(const QString& searchText, bool slackConnectOnly)
{
    if (searchText == m_searchText && slackConnectOnly == m_slackConnectOnly) {
        return;
    }
    m_searchText = searchText;
    m_slackConnectOnly = slackConnectOnly;
    // The filter must be replaced before invalidateFilter(), which tests rows against it. Building
    // it here also lowers the search text once per change instead of once per row.
    m_filter = SlackPaneRules::ChannelFilter(searchText, slackConnectOnly);
    invalidateFilter();
}

bool SlackChannelFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    // The search looks at the channel name, while lessThan() orders by the display text.
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
    return m_filter.accepts(index.data(SlackChannelListModel::channelNameRole).toString(),
        index.data(SlackChannelListModel::isSharedRole).toBool());
}

bool SlackChannelFilterModel::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    const bool leftMonitored = left.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked;
    const bool rightMonitored = right.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked;
    const QString leftName = left.data(Qt::DisplayRole).toString();
    const QString rightName = right.data(Qt::DisplayRole).toString();
    // Asking in both directions tells a tie from a plain "not before". Two rows that tie at source
    // rows 2 and 5 stay in that order.
    if (m_order.isBefore(leftMonitored, leftName, rightMonitored, rightName)) {
        return true;
    }
    if (m_order.isBefore(rightMonitored, rightName, leftMonitored, leftName)) {
        return false;
    }
    // Alike in both: the list's own order, whichever way the proxy came to compare them.
    return left.row() < right.row();
}

} // namespace tarnwhistle
