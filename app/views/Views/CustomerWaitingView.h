#pragma once

#include "Foundation/Timestamp.h"
#include "Views/InboxActions.h"
#include "Views/KeyedRows.h"
#include "Views/ViewWidgets.h"

#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;
class QStackedLayout;

namespace tarnwhistle {

class InboxState;
class CustomerSummaryRow;
class EmptyOperationalView;
class NotificationListView;

// The customers pane: the Slack and Google Chat customer threads still waiting for a reply,
// totalled per channel, above the threads themselves as inbox rows.
class CustomerWaitingView : public QWidget {
    Q_OBJECT

public:
    // `now` gives the present the relative times are measured from.
    CustomerWaitingView(InboxState& inbox, NotificationItemActions actions, QWidget* parent = nullptr,
        std::function<Timestamp()> now = &Timestamp::now);
    ~CustomerWaitingView() override;

    bool showsEmptyState() const;
    // How often the pane brought what it shows up to date; a hidden pane does not.
    int updateCount() const { return m_updateCount; }

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    using SummaryEntry = DividedRow<CustomerSummaryRow>;

    void scheduleRebuild();
    // Shows the model's items in the content made once, changing only what changed.
    void updateContent();
    void rebuildContent();
    QWidget* buildContent();
    void fillContent(const QList<NotificationItem>& items, const QList<NotificationItem>& waiting);
    void fitListHeight();
    // Scrolls the pane to the list's current row while the list has the focus.
    void revealCurrentRow();

    InboxState& m_inbox;
    NotificationItemActions m_actions;
    std::function<Timestamp()> m_now;
    QStackedLayout* m_stack = nullptr;
    EmptyOperationalView* m_empty = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_content = nullptr;
    QWidget* m_openMetric = nullptr;
    QWidget* m_channelsMetric = nullptr;
    QWidget* m_mentionsMetric = nullptr;
    QWidget* m_oldestMetric = nullptr;
    QWidget* m_box = nullptr;
    std::optional<KeyedRows<QString, SummaryEntry>> m_summaries;
    NotificationListView* m_list = nullptr;
    // Between the show and hide events Qt sends: hidden behind another pane, with the window
    // closed or minimised, the pane is not on screen.
    bool m_onScreen = false;
    bool m_stale = false;
    int m_updateCount = 0;
    CoalescedUpdate m_pendingRebuild{this, [this] { updateContent(); }};
};

} // namespace tarnwhistle
