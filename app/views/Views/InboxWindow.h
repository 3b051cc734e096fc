#pragma once

#include "Views/InboxActions.h"
#include "Views/InboxRules.h"
#include "Views/ViewWidgets.h"

#include <QWidget>

class QButtonGroup;
class QHBoxLayout;
class QLabel;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace tarnwhistle {

class AppModel;
class BusyIndicator;
class DesktopActions;
class ElidedLabel;
class EmptyInboxView;
class NotificationListView;
class TintedPanel;

// The tray's window: accounts, unread count and the header buttons, the status row, the pane
// picker, at most one banner, and the inbox, customers or environments pane. It shows the model
// and forwards to it; of its own it keeps only the selected pane.
//
// It takes the whole model, not only its parts: the inbox's Refresh is the model's poll of every
// source, and the empty inbox asks the model whether any source is connected. The panes it holds
// take only the parts they show.
class InboxWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int defaultWidth = 640;
    static constexpr int defaultHeight = 600;

    InboxWindow(
        AppModel& model, DesktopActions& desktop, InboxWindowActions actions, QWidget* parent = nullptr);

    // The popup and the window without a tray open at this size, whatever the panes would ask for.
    QSize sizeHint() const override { return {defaultWidth, defaultHeight}; }
    // Its wrapped texts fit inside that size; they must not make the popup as short as they are.
    bool hasHeightForWidth() const override { return false; }

    MainPane selectedPane() const { return m_selectedPane; }
    // Shows `pane`, as a click on its segment does.
    void selectPane(MainPane pane);

    // Where Tab goes, in order: the header's buttons, the pane picker's segments, the banner's
    // button, then the controls of the pane in front. Every segment of the picker is a stop of its
    // own, whichever is selected.
    QList<QWidget*> tabStops() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void buildHeader(QVBoxLayout* root);
    // The app's name and accounts, the unread count, Refresh and Settings.
    QHBoxLayout* buildTitleRow(QWidget* header);
    // The busy indicator, the status and summary lines, Mark all read and Quit.
    QHBoxLayout* buildStatusRow(QWidget* header);
    void buildPanePicker(QVBoxLayout* root);
    // Where at most one banner shows, hidden while there is none.
    void buildBannerArea(QVBoxLayout* root);
    // The inbox (its list or its empty state), customers and environments panes.
    void buildPanes(QVBoxLayout* root, DesktopActions& desktop);
    // Every model signal the window shows leads to one scheduled update.
    void connectModel();
    // Several model signals of one change end in one update, on the next turn of the event loop.
    void scheduleUpdate();
    // Brings what is on screen up to the model. A window that is not on screen (hidden, as in the
    // tray until its popup opens, or minimised) only notes that it is behind and catches up when
    // it is shown; the inbox list follows the items only while it is the pane in front.
    void applyModel();
    void showBanner(const TopBanner& banner);
    // Opening the window puts the focus in the pane in front: its first control (the list, with
    // its current row), or the pane's own segment when the pane has none.
    void focusSelectedPane();
    // The first control of the pane in front, or its segment when it has none, takes the focus.
    void focusPaneStart();

    AppModel& m_model;
    InboxWindowActions m_actions;
    NotificationItemActions m_itemActions;
    MainPane m_selectedPane = MainPane::inbox;
    CoalescedUpdate m_pendingUpdate{this, [this] { applyModel(); }};
    bool m_itemsChanged = true;
    // Between the show and hide events Qt sends: also a minimised window gets a hide event.
    bool m_onScreen = false;
    // The model changed while the window was not on screen.
    bool m_stale = true;
    TopBanner m_shownBanner;

    ElidedLabel* m_accountLabel = nullptr;
    TintedPanel* m_badgeBox = nullptr;
    QLabel* m_unreadBadge = nullptr;
    QToolButton* m_refreshButton = nullptr;
    QToolButton* m_markAllReadButton = nullptr;
    BusyIndicator* m_busyIndicator = nullptr;
    ElidedLabel* m_statusText = nullptr;
    ElidedLabel* m_footerText = nullptr;
    QButtonGroup* m_paneButtons = nullptr;
    QWidget* m_bannerArea = nullptr;
    QWidget* m_banner = nullptr;
    QStackedWidget* m_panes = nullptr;
    QStackedWidget* m_inboxPane = nullptr;
    NotificationListView* m_list = nullptr;
    EmptyInboxView* m_emptyView = nullptr;
};

} // namespace tarnwhistle
