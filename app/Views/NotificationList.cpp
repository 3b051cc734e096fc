// Stand-in for the inbox rows until the real list lands: the same interface, titles only.
#include "NotificationList.h"

#include <QStringListModel>

namespace tarnwhistle {

NotificationListView::NotificationListView(NotificationItemActions actions, QWidget* parent)
    : QListView(parent)
    , m_actions(std::move(actions))
    , m_titles(new QStringListModel(this))
{
    setModel(m_titles);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
}

void NotificationListView::setItems(const QList<NotificationItem>& items)
{
    m_items = items;
    QStringList titles;
    for (const NotificationItem& item : items) {
        titles.append(item.title);
    }
    m_titles->setStringList(titles);
}

const QList<NotificationItem>& NotificationListView::items() const
{
    return m_items;
}

QRect NotificationListView::buttonRect(int, RowButton) const
{
    return QRect();
}

} // namespace tarnwhistle
