#pragma once

#include "Foundation/Timestamp.h"
#include "Views/InboxActions.h"
#include "Views/ViewWidgets.h"

#include <QWidget>

#include <functional>

class QScrollArea;
class QStackedLayout;

namespace tarnwhistle {

class AppModel;
class EmptyOperationalView;
class NotificationListView;

// The customers pane: the Slack and Google Chat customer threads still waiting for a reply,
// totalled per channel, above the threads themselves as inbox rows.
class CustomerWaitingView : public QWidget {
    Q_OBJECT

public:
    // `now` gives the present the relative times are measured from.
    CustomerWaitingView(AppModel& model, NotificationItemActions actions, QWidget* parent = nullptr,
        std::function<Timestamp()> now = &Timestamp::now);

    bool showsEmptyState() const;

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void scheduleRebuild();
    void rebuild();
    QWidget* buildContent(const QList<NotificationItem>& items);
    void fitListHeight();

    AppModel& m_model;
    NotificationItemActions m_actions;
    std::function<Timestamp()> m_now;
    QStackedLayout* m_stack = nullptr;
    EmptyOperationalView* m_empty = nullptr;
    QScrollArea* m_scroll = nullptr;
    NotificationListView* m_list = nullptr;
    CoalescedUpdate m_pendingRebuild{this, [this] { rebuild(); }};
};

} // namespace tarnwhistle
