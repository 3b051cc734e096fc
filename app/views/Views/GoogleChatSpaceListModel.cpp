/*
 * Turns the Google Chat spaces and their stored choices into checkable list rows, and writes row
 * edits back to the settings model. Spaces come in through showSpaces, which joins each with its
 * choice and label and hands the finished rows to the base list. An edit goes the other way: store
 * passes it to the settings model, and showSaved rebuilds the row from what the settings then
 * hold. The filter model on top reads rows only through their roles, so it needs no access to the
 * items.
 */
#include "Views/GoogleChatSpaceListModel.h"

#include "Model/SettingsModel.h"
#include "Views/GoogleChatPaneRules.h"

#include <QHash>
#include <QUrl>

namespace tarnwhistle {

namespace {

using Item = GoogleChatSpaceListItem;
namespace Rules = GoogleChatPaneRules;

// The selection is taken by value, so marking it monitored affects only the row and never the
// saved settings. A direct message with no stored selection keeps none, even while the
// subscription is on.
Item itemFor(const GoogleChatSpace& space, std::optional<GoogleChatSpaceSelection> stored,
    const GoogleChatSettings& settings, const QMap<QString, QString>& directMessageNames)
{
    // As the list reads it: a subscribed direct message counts as monitored.
    if (stored && settings.subscribeToAllDirectMessages && space.isDirectMessage()) {
        stored->isMonitored = true;
    }
    return {space, std::move(stored), Rules::isToggleDisabled(settings, space),
        Rules::spaceLabel(space, directMessageNames)};
}

} // namespace

GoogleChatSpaceListModel::GoogleChatSpaceListModel(SettingsModel& settings, QObject* parent)
    : ChatListModel([](const Item& item) { return item.space.name; }, settings, parent)
{
}

void GoogleChatSpaceListModel::showSpaces(const QList<GoogleChatSpace>& spaces,
    const GoogleChatSettings& settings, const QMap<QString, QString>& directMessageNames)
{
    // Built once before the loop, so each space is looked up by resource name.
    const FirstSelectionByID<GoogleChatSpaceSelection> stored(settings.spaces);
    QList<Item> items;
    items.reserve(spaces.size());
    for (const GoogleChatSpace& space : spaces) {
        items.append(itemFor(space, stored.value(space.name), settings, directMessageNames));
    }
    setItems(items);
}

QString GoogleChatSpaceListModel::shownName(const Item& item) const
{
    return item.label;
}

QVariant GoogleChatSpaceListModel::roleData(const Item& item, int role) const
{
    switch (role) {
    case spaceNameRole:
        return item.space.name;
    case detailRole:
        return Rules::spaceDetail(item.space);
    case mirroredRole:
        return item.isMirrored();
    case showsMirrorRole:
        return Rules::showsMirrorCheckBox(item.space);
    case spaceURIRole:
        // Without a web page the result is an invalid QVariant, which callers can tell apart from
        // an address.
        return item.space.spaceURI ? QVariant(*item.space.spaceURI) : QVariant();
    default:
        return {};
    }
}

bool GoogleChatSpaceListModel::isCheckable(const Item& item) const
{
    return !item.isToggleDisabled;
}

bool GoogleChatSpaceListModel::store(const Item& item, const QVariant& value, int role)
{
    if (role == Qt::CheckStateRole) {
        // Refused before the settings are touched, so a direct setData call cannot change a space
        // whose switch is disabled.
        if (item.isToggleDisabled) {
            return false;
        }
        // Only a full check monitors the space; a partial check counts as off.
        m_settings->setGoogleChatSpace(item.space, value.value<Qt::CheckState>() == Qt::Checked);
        return true;
    }
    if (role == mirroredRole) {
        m_settings->setGoogleChatSpaceMirrored(item.space, value.toBool());
        return true;
    }
    return false;
}

void GoogleChatSpaceListModel::showSaved(int row)
{
    // The model may have taken the edit, changed it (mirroring monitors too) or refused it: the
    // row shows what it stored.
    const GoogleChatSettings& settings = m_settings->settings().googleChat;
    // The label is carried over from the old row, because the direct message names given to
    // showSpaces are not kept.
    const Item shown = itemAt(row);
    showSavedItem(row,
        {shown.space, Rules::selection(settings, shown.space), Rules::isToggleDisabled(settings, shown.space),
            shown.label});
}

QHash<int, QByteArray> GoogleChatSpaceListModel::roleNames() const
{
    return roleNamesWith({{spaceNameRole, "spaceName"}, {detailRole, "detail"}, {mirroredRole, "mirrored"},
        {showsMirrorRole, "showsMirror"}, {spaceURIRole, "spaceURI"}});
}

// ---- GoogleChatSpaceFilterModel ------------------------------------------------------------------

GoogleChatSpaceFilterModel::GoogleChatSpaceFilterModel(QObject* parent)
    : MonitoredFirstFilterModel(parent)
{
}

void GoogleChatSpaceFilterModel::setSearchText(const QString& searchText)
{
    if (searchText == m_searchText) {
        return;
    }
    m_searchText = searchText;
    // A search of two blanks gives an empty needle and keeps every row, while other text is kept
    // as typed, outer blanks included. It must be set before the filter is invalidated, since
    // filterAcceptsRow reads it.
    m_needle = Rules::isBlankSearch(searchText) ? QString() : searchText;
    invalidateFilter();
}

bool GoogleChatSpaceFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    if (m_needle.isEmpty()) {
        return true;
    }
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
    return Rules::matchesSearch(index.data(Qt::DisplayRole).toString(),
        index.data(GoogleChatSpaceListModel::spaceNameRole).toString(), m_needle);
}

} // namespace tarnwhistle
