// Stand-in for the inbox rows until the real list lands: the same interface, titles only.
#pragma once

#include "Models/NotificationItem.h"
#include "Views/InboxActions.h"

#include <QList>
#include <QListView>
#include <QRect>

class QStringListModel;

namespace tarnwhistle {

enum class RowButton { open, markRead, dismiss };

class NotificationListView : public QListView {
    Q_OBJECT

public:
    explicit NotificationListView(NotificationItemActions actions, QWidget* parent = nullptr);
    void setItems(const QList<NotificationItem>& items);
    const QList<NotificationItem>& items() const;
    QRect buttonRect(int row, RowButton button) const;

private:
    NotificationItemActions m_actions;
    QList<NotificationItem> m_items;
    QStringListModel* m_titles = nullptr;
};

} // namespace tarnwhistle
