#include "Views/ChatListModel.h"

namespace tarnwhistle {

MonitoredFirstFilterModel::MonitoredFirstFilterModel(QObject* parent)
    : QSortFilterProxyModel(parent)
{
    // Only a changed row is placed anew; the whole list is sorted once, when it is first shown.
    setDynamicSortFilter(true);
    sort(0);
}

bool MonitoredFirstFilterModel::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    const bool leftMonitored = left.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked;
    const bool rightMonitored = right.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked;
    const QString leftName = left.data(Qt::DisplayRole).toString();
    const QString rightName = right.data(Qt::DisplayRole).toString();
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
