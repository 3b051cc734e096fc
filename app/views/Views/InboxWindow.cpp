/*
 * Builds the popup that shows the inbox, customer and environment panes under one header, pane
 * picker and banner area, and keeps them in step with the model. The constructor creates the
 * widgets from top to bottom, connects the model's signals and runs a first applyModel. After that
 * a signal leads to scheduleUpdate, and applyModel reads one InboxWindowState snapshot, passes it
 * through the InboxRules functions and writes the results into the widgets. While the window is
 * hidden, changes merely set m_stale, and showEvent catches up. Keyboard focus follows tabStops,
 * which orders widgets by region rather than by creation.
 */
#include "InboxWindow.h"

#include "Linux/AppResources.h"
#include "Model/AppModel.h"
#include "Views/CustomerWaitingView.h"
#include "Views/DevicePixelRatio.h"
#include "Views/EmptyInboxView.h"
#include "Views/EnvironmentMatrixView.h"
#include "Views/HeaderIconButton.h"
#include "Views/InboxBanner.h"
#include "Views/ModelWork.h"
#include "Views/NotificationList.h"
#include "Views/SegmentedControl.h"
#include "Views/Symbols.h"
#include "Views/ViewStyle.h"
#include "Views/ViewWidgets.h"

#include <QApplication>
#include <QButtonGroup>
#include <QEnterEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QSet>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarnwhistle {

namespace {

// Shared by the header's margins and the picker's left and right margins, so their contents line
// up at the same distance from the window's edge.
constexpr int headerPadding = 14;
// In logical pixels; appIconPixmap multiplies it by the screen's ratio.
constexpr int appIconSize = 32;
// Strength of the grey badge fill while nothing is unread; applyModel uses it in place of the
// orange fill.
constexpr qreal idleBadgeOpacity = 0.12;

// Draws the icon into a square of device pixels with rounded corners and tags the result with the
// ratio, so that it takes up appIconSize logical pixels. Tries the application's window icon
// first, then the bundled PNG. Returns a null pixmap when neither gives a picture, which leaves
// the label blank.
QPixmap appIconPixmap(qreal devicePixelRatio)
{
    QIcon icon = QGuiApplication::windowIcon();
    if (icon.isNull()) {
        if (const std::optional<QUrl> file
            = AppResources::url(QStringLiteral("icons/png/com.tarnwhistle.app-256"), QStringLiteral("png"))) {
            icon = QIcon(file->toLocalFile());
        }
    }
    if (icon.isNull()) {
        return {};
    }
    // At a ratio of 1.25 this is 40 pixels, at 2 it is 64. Rounding keeps the pixmap at whole
    // pixels for fractional ratios.
    const int pixels = qRound(appIconSize * devicePixelRatio);
    // Asked for in device pixels: left to itself, QIcon hands out a picture for the application's
    // ratio, which is not necessarily this window's, and which drawn here as it stands would cover
    // only part of the square.
    const QPixmap source = icon.pixmap(QSize(pixels, pixels), 1.0);
    if (source.isNull()) {
        return {};
    }
    QPixmap rounded(pixels, pixels);
    rounded.fill(Qt::transparent);
    QPainter painter(&rounded);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    // The corner radius grows with the pixmap, about 14 pixels on a 64 pixel square, so the shape
    // looks the same at different ratios.
    clip.addRoundedRect(QRectF(0, 0, pixels, pixels), 0.22 * pixels, 0.22 * pixels);
    painter.setClipPath(clip);
    // A source that is not square keeps its proportions and is centred: 256 by 128 on a 64 pixel
    // square becomes 64 by 32, drawn 16 pixels from the top.
    const QSize fitted = source.size().scaled(pixels, pixels, Qt::KeepAspectRatio);
    painter.drawPixmap(QRect(QPoint((pixels - fitted.width()) / 2, (pixels - fitted.height()) / 2), fitted),
        source, source.rect());
    painter.end();
    // Set after painting on purpose. With the ratio already on the pixmap, the painter would count
    // in logical pixels and the device pixel coordinates above would come out too large.
    rounded.setDevicePixelRatio(devicePixelRatio);
    return rounded;
}

// The colour is computed from the parent's palette at the time of the call, so the parent has to
// carry the right palette by then.
QFrame* divider(QWidget* parent)
{
    QFrame* line
        = tintedDividerLine(ViewStyle::withOpacity(ViewStyle::primary(parent->palette()), 0.12), parent);
    line->setFixedHeight(1);
    return line;
}

// One line of caption text that gives way to its neighbours and ends in an ellipsis when cut.
ElidedLabel* captionLine(const QString& objectName, QWidget* parent)
{
    auto* label = new ElidedLabel(parent);
    label->setObjectName(objectName);
    label->setFont(ViewStyle::font(label->font(), ViewStyle::TextStyle::caption));
    setSecondaryTextColor(label);
    return label;
}

} // namespace

// The order of the build calls is the order on screen, because they append to the same root
// layout. m_itemActions is set in the initialiser list because buildPanes hands it to the list and
// to the customers pane. applyModel comes last, since it writes to widgets that the build calls
// create; if the window does not count as on screen yet, it just marks itself stale for showEvent.
InboxWindow::InboxWindow(
    AppModel& model, DesktopActions& desktop, InboxWindowActions actions, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_actions(std::move(actions))
    , m_itemActions(modelItemActions(model.inbox(), desktop))
{
    setObjectName(QStringLiteral("inboxWindow"));
    setWindowTitle(QStringLiteral("Tarnwhistle"));
    reportAsWindowToAssistiveTechnology(this);
    resize(defaultWidth, defaultHeight);
    setBackgroundRole(QPalette::Window);
    setAutoFillBackground(true);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    buildHeader(root);
    root->addWidget(divider(this));
    buildPanePicker(root);
    buildBannerArea(root);
    root->addWidget(divider(this));
    buildPanes(root, desktop);
    connectModel();
    applyModel();
}

// Creates the container for the banner, hidden until showBanner has something to put in. Its
// divider lives inside it, so line and banner appear and vanish together and an inbox without a
// banner loses no height.
void InboxWindow::buildBannerArea(QVBoxLayout* root)
{
    m_bannerArea = new QWidget(this);
    m_bannerArea->setObjectName(QStringLiteral("bannerArea"));
    auto* bannerLayout = new QVBoxLayout(m_bannerArea);
    bannerLayout->setContentsMargins(0, 0, 0, 0);
    bannerLayout->setSpacing(0);
    bannerLayout->addWidget(divider(m_bannerArea));
    m_bannerArea->hide();
    root->addWidget(m_bannerArea);
}

// Two stacks are nested here: m_panes holds the three panes, and the inbox pane is itself a stack
// of the list and the empty view, between which applyModel chooses.
void InboxWindow::buildPanes(QVBoxLayout* root, DesktopActions& desktop)
{
    m_panes = new QStackedWidget(this);
    m_panes->setObjectName(QStringLiteral("paneStack"));
    m_inboxPane = new QStackedWidget(m_panes);
    m_inboxPane->setObjectName(QStringLiteral("inboxPane"));
    m_list = new NotificationListView(m_itemActions, m_inboxPane);
    m_list->setAccessibleName(QStringLiteral("Inbox"));
    m_emptyView = new EmptyInboxView(m_model, m_actions, m_inboxPane);
    m_inboxPane->addWidget(m_list);
    m_inboxPane->addWidget(m_emptyView);
    m_panes->addWidget(m_inboxPane);

    auto* customersPane = new CustomerWaitingView(m_model.inbox(), m_itemActions, m_panes);
    customersPane->setObjectName(QStringLiteral("customersPane"));
    auto* environmentsPane = new EnvironmentMatrixView(
        m_model.github(), m_model.settingsModel(), m_model.inbox(), desktop, m_panes);
    environmentsPane->setObjectName(QStringLiteral("environmentsPane"));
    // The panes must be added in the order of the MainPane enumerators, inbox 0, customers 1,
    // environments 2, because selectPane uses the enumerator's number as the stack index. A new
    // pane needs the same place in both.
    m_panes->addWidget(customersPane);
    m_panes->addWidget(environmentsPane);
    // On a screen too short for a pane's empty state the pane scrolls rather than being squeezed.
    // At any usual height the frame is as large as the pane and shows no bar; the lists scroll
    // themselves.
    auto* paneFrame = new QScrollArea(this);
    paneFrame->setObjectName(QStringLiteral("paneScrollArea"));
    paneFrame->setFrameShape(QFrame::NoFrame);
    paneFrame->setFocusPolicy(Qt::NoFocus);
    // Lets the scroll area stretch the stack to its own size; without it the panes would stay at
    // their preferred size instead of filling the window.
    paneFrame->setWidgetResizable(true);
    paneFrame->setWidget(m_panes);
    root->addWidget(paneFrame, 1);
}

// The handlers carry no detail of what changed, since applyModel reads the whole state again. A
// new value shown in the window needs its change signal listed here, or it stays outdated until
// something else triggers an update.
void InboxWindow::connectModel()
{
    const auto update = [this] { scheduleUpdate(); };
    // Item changes also set a flag, so that applyModel hands the list its items again after a real
    // change and not after each new status text or busy flag.
    connect(&m_model.inbox(), &InboxState::itemsChanged, this, [this] {
        m_itemsChanged = true;
        scheduleUpdate();
    });
    for (const auto signal : {&GitHubSource::accountChanged, &GitHubSource::environmentRowsChanged,
             &GitHubSource::environmentNamesByRepositoryIDChanged,
             &GitHubSource::environmentProcessingFailuresChanged, &GitHubSource::isRefreshingChanged,
             &GitHubSource::isRefreshingEnvironmentsChanged, &GitHubSource::isLoggingInChanged,
             &GitHubSource::lastEnvironmentRefreshStatusChanged, &GitHubSource::deviceAuthorizationChanged}) {
        connect(&m_model.github(), signal, this, update);
    }
    connect(&m_model.settingsModel(), &SettingsModel::settingsChanged, this, update);
    // InboxWindowState has no field for notifications or for a running login. Updates caused by
    // those signals matter through the empty view, which applyModel tells to read the model again
    // while it is shown.
    connect(&m_model.delivery(), &NotificationDelivery::notificationsAreEnabledChanged, this, update);
    for (const auto signal : {&InboxState::statusMessageChanged, &InboxState::lastErrorChanged,
             &InboxState::startupRecoveryMessageChanged, &InboxState::rateLimitSnapshotChanged}) {
        connect(&m_model.inbox(), signal, this, update);
    }
    // Naming the element type lets signals declared in a base class stand in one list with the
    // class's own. Bare braces would need pointers of exactly the same type.
    for (const auto signal : std::initializer_list<void (GoogleChatSource::*)()>{
             &GoogleChatSource::accountChanged, &GoogleChatSource::isRefreshingChanged}) {
        connect(&m_model.googleChat(), signal, this, update);
    }
    for (const auto signal : std::initializer_list<void (SlackSource::*)()>{&SlackSource::accountChanged,
             &SlackSource::isRefreshingChanged, &SlackSource::lastBackfillStatusChanged}) {
        connect(&m_model.slack(), signal, this, update);
    }
}

void InboxWindow::buildHeader(QVBoxLayout* root)
{
    auto* header = new QWidget(this);
    // tabStops looks this widget up by its name among the window's direct children. Renaming it or
    // moving it into another container would take the header buttons out of the Tab order.
    header->setObjectName(QStringLiteral("header"));
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(headerPadding, headerPadding, headerPadding, headerPadding);
    column->setSpacing(8);
    column->addLayout(buildTitleRow(header));
    column->addLayout(buildStatusRow(header));
    root->addWidget(header);
}

// The returned layout has no parent yet; buildHeader's addLayout takes ownership. The names column
// has the only stretch, so it absorbs spare width and keeps the badge and buttons at the right
// edge.
QHBoxLayout* InboxWindow::buildTitleRow(QWidget* header)
{
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(10);
    auto* appIcon = new QLabel(header);
    appIcon->setObjectName(QStringLiteral("appIcon"));
    appIcon->setFixedSize(appIconSize, appIconSize);
    // The picture is made by a function rather than set once, because it depends on the label's
    // own device pixel ratio, which can change when the window moves to another screen.
    redrawAtDevicePixelRatio(
        appIcon, [appIcon] { appIcon->setPixmap(appIconPixmap(appIcon->devicePixelRatioF())); });
    titleRow->addWidget(appIcon);

    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    auto* appName = new QLabel(QStringLiteral("Tarnwhistle"), header);
    appName->setObjectName(QStringLiteral("appName"));
    appName->setFont(ViewStyle::font(font(), ViewStyle::TextStyle::headline));
    names->addWidget(appName);
    m_accountLabel = captionLine(QStringLiteral("accountLabel"), header);
    names->addWidget(m_accountLabel);
    titleRow->addLayout(names, 1);

    // Created without a fill; applyModel sets one that depends on whether anything is unread.
    m_badgeBox = new TintedPanel({}, header);
    m_badgeBox->setObjectName(QStringLiteral("unreadBadgeBox"));
    auto* badgeLayout = new QHBoxLayout(m_badgeBox);
    badgeLayout->setContentsMargins(8, 4, 8, 4);
    m_unreadBadge = new QLabel(m_badgeBox);
    m_unreadBadge->setObjectName(QStringLiteral("unreadBadge"));
    m_unreadBadge->setTextFormat(Qt::PlainText);
    m_unreadBadge->setAlignment(Qt::AlignCenter);
    m_unreadBadge->setMinimumWidth(28);
    QFont badgeFont = ViewStyle::font(font(), ViewStyle::TextStyle::title3, QFont::DemiBold);
    badgeFont.setStyleHint(QFont::SansSerif);
    m_unreadBadge->setFont(badgeFont);
    badgeLayout->addWidget(m_unreadBadge);
    titleRow->addWidget(m_badgeBox);

    m_refreshButton = new HeaderIconButton(QStringLiteral("refreshButton"), QStringLiteral("arrow.clockwise"),
        QStringLiteral("Refresh"), header);
    // The selected pane is read at the moment of the click, so this one button refreshes whichever
    // pane is in front.
    connect(
        m_refreshButton, &QToolButton::clicked, this, [this] { startPaneRefresh(m_model, m_selectedPane); });
    titleRow->addWidget(m_refreshButton);
    auto* settingsButton = new HeaderIconButton(
        QStringLiteral("settingsButton"), QStringLiteral("gearshape"), QStringLiteral("Settings"), header);
    connect(settingsButton, &QToolButton::clicked, this,
        [this] { openPreferences(m_model.settingsModel(), m_actions, PreferencesTab::sources); });
    titleRow->addWidget(settingsButton);
    return titleRow;
}

// Status and footer share the spare width about 3 to 2, so some 500 pixels split into 300 and 200.
// Both are eliding labels, so a long text is cut rather than pushing the buttons out.
QHBoxLayout* InboxWindow::buildStatusRow(QWidget* header)
{
    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(8);
    m_busyIndicator = new BusyIndicator(header);
    m_busyIndicator->setObjectName(QStringLiteral("busyIndicator"));
    statusRow->addWidget(m_busyIndicator);
    m_statusText = captionLine(QStringLiteral("statusText"), header);
    statusRow->addWidget(m_statusText, 3);
    statusRow->addSpacing(8);
    m_footerText = captionLine(QStringLiteral("footerText"), header);
    m_footerText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    statusRow->addWidget(m_footerText, 2);
    m_markAllReadButton = new HeaderIconButton(QStringLiteral("markAllReadButton"),
        QStringLiteral("checkmark.circle"), QStringLiteral("Mark all read"), header);
    connect(m_markAllReadButton, &QToolButton::clicked, this, [this] { m_model.inbox().markAllRead(); });
    statusRow->addWidget(m_markAllReadButton);
    auto* quitButton = new HeaderIconButton(
        QStringLiteral("quitButton"), QStringLiteral("power"), QStringLiteral("Quit Tarnwhistle"), header);
    connect(quitButton, &QToolButton::clicked, this, [this] {
        // The quit action is optional; without one the button does nothing.
        if (m_actions.quit) {
            m_actions.quit();
        }
    });
    statusRow->addWidget(quitButton);
    return statusRow;
}

void InboxWindow::buildPanePicker(QVBoxLayout* root)
{
    auto* picker = new SegmentedControl(this);
    // This name too is looked up by tabStops among the window's direct children, where it marks
    // the region whose segments are separate Tab stops.
    picker->setObjectName(QStringLiteral("panePicker"));
    picker->setAccessibleName(QStringLiteral("View"));
    picker->rowLayout()->setContentsMargins(headerPadding, 8, headerPadding, 8);
    m_paneButtons = picker->group();
    for (MainPane pane : allCases<MainPane>()) {
        // The enumerator's number serves as button id, which the click handler casts back to a
        // MainPane and selectPane uses to find the button again.
        SegmentButton* button = picker->addSegment(
            label(pane), static_cast<int>(pane), rawValue(pane) + QStringLiteral("PaneButton"));
        button->setChecked(pane == m_selectedPane);
    }
    // idClicked reports clicks and not setChecked, so selectPane can check a button without being
    // called a second time.
    connect(m_paneButtons, &QButtonGroup::idClicked, this,
        [this](int id) { selectPane(static_cast<MainPane>(id)); });
    root->addWidget(picker);
}

// The one place that changes the pane, for clicks and for calls from code alike; it keeps the
// checked segment, m_selectedPane and the stack in agreement. The segment is checked before the
// early return, so asking for the current pane still leaves the picker right.
void InboxWindow::selectPane(MainPane pane)
{
    if (QAbstractButton* button = m_paneButtons->button(static_cast<int>(pane))) {
        button->setChecked(true);
    }
    if (pane == m_selectedPane) {
        return;
    }
    m_selectedPane = pane;
    m_panes->setCurrentIndex(static_cast<int>(pane));
    // The outer optional says whether to refresh at all, the bool inside says how. The inbox and
    // customers panes give no value; the environments pane gives true when rows are already there
    // and false when it is still empty. Hence the dereference in the call.
    if (const std::optional<bool> silently
        = environmentRefreshOnPaneChange(pane, !m_model.github().environmentRows().isEmpty())) {
        m_model.github().refreshEnvironments(*silently);
    }
    // The pane decides the status texts, the Refresh button and the banner: show them now.
    applyModel();
}

// Hidden, the window does no work for a change: however many arrive, they leave one flag and cost
// one applyModel at the next show.
void InboxWindow::scheduleUpdate()
{
    if (!m_onScreen) {
        m_stale = true;
        return;
    }
    m_pendingUpdate.schedule();
}

void InboxWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Must be set before applyModel runs, which would otherwise take the window for hidden, mark
    // it stale and return without drawing.
    m_onScreen = true;
    // Shown (or brought back from the dock): what changed meanwhile comes on screen at once.
    if (m_stale) {
        applyModel();
    }
    // Comes after the update, because the update decides between list and empty view and which
    // buttons are enabled, and the search for a focus target depends on both.
    focusSelectedPane();
}

void InboxWindow::focusSelectedPane()
{
    QWidget* pane = m_panes->currentWidget();
    // Asks the window, not the application: this is the widget that has the focus or will get it
    // on activation, so it is also right while the window is not active yet.
    QWidget* focused = window()->focusWidget();
    // Focus already in the pane (a window brought back from the dock) stays where it was.
    if (!pane || (focused && pane->isAncestorOf(focused) && focused->isVisibleTo(pane))) {
        return;
    }
    // Never a header button: Enter right after opening must not refresh or quit unseen.
    focusPaneStart();
    // The window opens for the keyboard as much as for the pointer: the styles mark the focus as
    // they do once Tab has moved it.
    window()->setAttribute(Qt::WA_KeyboardFocusChange);
}

// Focuses the first Tab stop inside the current pane. A pane without one, such as an empty table,
// falls back to its own segment in the picker, so the focus still avoids the header buttons.
void InboxWindow::focusPaneStart()
{
    QWidget* pane = m_panes->currentWidget();
    QWidget* target = nullptr;
    for (QWidget* stop : tabStops()) {
        if (pane && pane->isAncestorOf(stop)) {
            target = stop;
            break;
        }
    }
    if (!target) {
        target = m_paneButtons->button(static_cast<int>(m_selectedPane));
    }
    if (target) {
        target->setFocus(Qt::OtherFocusReason);
    }
}

namespace {

// Visibility is judged relative to the window, so the answer is the same before the window itself
// is shown. A widget with a focus proxy is left out, since the focus would go on to the proxy.
// StrongFocus and WheelFocus contain the Tab bit and pass; ClickFocus does not.
bool takesTabFocus(const QWidget* widget, const QWidget* window)
{
    return widget->isEnabled() && widget->isVisibleTo(window) && !widget->focusProxy()
        && (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus;
}

} // namespace

// Lists the Tab stops from top to bottom: it collects the whole focus chain once, then picks from
// it region by region. If the chain holds a header button, the list and a later banner button, the
// result is header button, banner button, list. The regions do not overlap, so no widget is listed
// twice. Within a region the chain's order stays.
QList<QWidget*> InboxWindow::tabStops() const
{
    // The window's focus chain holds widgets in the order they were made; parts made later (the
    // banner, a pane's content) would come last in it, below the list. The regions set the order.
    const QWidget* picker = findChild<QWidget*>(QStringLiteral("panePicker"), Qt::FindDirectChildrenOnly);
    const QWidget* regions[] = {findChild<QWidget*>(QStringLiteral("header"), Qt::FindDirectChildrenOnly),
        picker, m_bannerArea, m_panes->currentWidget()};
    QList<QWidget*> chain;
    // The focus chain is a ring; starting with the window itself in the set ends the walk after
    // one round.
    QSet<const QWidget*> seen{this};
    for (QWidget* widget = nextInFocusChain(); widget && !seen.contains(widget);
         widget = widget->nextInFocusChain()) {
        seen.insert(widget);
        chain.append(widget);
    }
    QList<QWidget*> stops;
    for (const QWidget* region : regions) {
        // Skips the banner area while it is hidden, and a region that was not found.
        if (!region || !region->isVisibleTo(this)) {
            continue;
        }
        for (QWidget* widget : std::as_const(chain)) {
            if (!region->isAncestorOf(widget)) {
                continue;
            }
            // A button group leaves only the segment that last had the focus in the Tab chain;
            // here each segment is reached by Tab and chosen with Space.
            const bool segment = region == picker && qobject_cast<QAbstractButton*>(widget)
                && widget->isEnabled() && widget->isVisibleTo(this);
            if (segment || takesTabFocus(widget, this)) {
                stops.append(widget);
            }
        }
    }
    return stops;
}

// Replaces Qt's walk along the focus chain for Tab and Shift+Tab with the order from tabStops,
// wrapping at both ends. Returning true tells Qt that the key has been dealt with. Qt's own way is
// used when there is no stop at all.
bool InboxWindow::focusNextPrevChild(bool next)
{
    const QList<QWidget*> stops = tabStops();
    if (stops.isEmpty()) {
        return QWidget::focusNextPrevChild(next);
    }
    QWidget* focused = QApplication::focusWidget();
    // The application's focus may be nowhere or in another window; then the window's own last
    // focus widget is the starting point.
    if (!focused || !isAncestorOf(focused)) {
        focused = focusWidget();
    }
    QWidget* target = nullptr;
    const qsizetype at = focused ? stops.indexOf(focused) : -1;
    if (at >= 0) {
        // Adding the size keeps the left side of % from going negative. With 5 stops, Tab on the
        // last gives (4 + 1 + 5) % 5 = 0, and Shift+Tab on the first gives (0 - 1 + 5) % 5 = 4.
        target = stops.at((at + (next ? 1 : -1) + stops.size()) % stops.size());
    } else if (focused) {
        // Focus on something that is no stop (text clicked in a label): the next stop after it.
        QSet<const QWidget*> seen{focused};
        // Walks the full chain, not the stops, because the focused widget is missing from those
        // and has no index there. The set again ends the walk after one round.
        for (QWidget* widget = next ? focused->nextInFocusChain() : focused->previousInFocusChain();
             widget && !seen.contains(widget);
             widget = next ? widget->nextInFocusChain() : widget->previousInFocusChain()) {
            seen.insert(widget);
            if (stops.contains(widget)) {
                target = widget;
                break;
            }
        }
    }
    // Reached when there was no focus to start from, or no stop was found on the way round.
    if (!target) {
        target = next ? stops.first() : stops.last();
    }
    target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void InboxWindow::keyPressEvent(QKeyEvent* event)
{
    // Whatever has the focus and does not use Escape itself: the popup closes.
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        // The dismiss action is optional, but Escape counts as handled either way and does not
        // travel on to a parent.
        if (m_actions.dismiss) {
            m_actions.dismiss();
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

// Drops nothing that is already scheduled: an update that fires after this finds m_onScreen false
// in applyModel and turns into the stale flag.
void InboxWindow::hideEvent(QHideEvent* event)
{
    m_onScreen = false;
    QWidget::hideEvent(event);
}

// Writes the model's state into the widgets. It may be called directly, as selectPane and
// showEvent do, or through a scheduled update; it marks the pending one as done first, since this
// run covers it. It checks m_onScreen itself because the window can be hidden between scheduling
// and running.
void InboxWindow::applyModel()
{
    m_pendingUpdate.markDone();
    if (!m_onScreen) {
        m_stale = true;
        return;
    }
    m_stale = false;
    // One snapshot feeds the whole update, so badge, status, banner and list cannot show different
    // moments.
    const InboxWindowState state = inboxWindowState(
        {m_model.github(), m_model.slack(), m_model.googleChat(), m_model.inbox(), m_model.settingsModel()},
        Timestamp::now());

    m_accountLabel->setFullText(accountLabel(state.account, state.slackAccount, state.googleChatAccount));
    m_unreadBadge->setText(QString::number(state.unreadCount));
    const bool hasUnread = state.unreadCount > 0;
    // A function of the palette rather than a fixed colour, so the grey can follow the palette it
    // is given. hasUnread is captured by value because the panel keeps the function after this
    // call has returned.
    m_badgeBox->setFill([hasUnread](const QPalette& palette) {
        return hasUnread ? ViewStyle::withOpacity(ViewStyle::orange(), ViewStyle::unreadBadgeOpacity)
                         : ViewStyle::withOpacity(ViewStyle::secondary(palette), idleBadgeOpacity);
    });
    // A header button pressed from the keyboard that can no longer be pressed hands the focus to
    // the pane it acted on, not to its neighbour (Qt's choice), which Quit may be.
    const auto enable = [this](QWidget* button, bool enabled) {
        // The check has to come before setEnabled: once the button is disabled, Qt has already
        // moved the focus and the comparison would no longer match.
        if (!enabled && window()->focusWidget() == button) {
            focusPaneStart();
        }
        button->setEnabled(enabled);
    };
    const bool busy = refreshIsDisabled(m_selectedPane, state.flags);
    enable(m_refreshButton, !busy);
    m_busyIndicator->setVisible(busy);
    m_statusText->setFullText(statusText(m_selectedPane, state));
    m_footerText->setFullText(footerText(m_selectedPane, state));
    enable(m_markAllReadButton, hasUnread);

    showBanner(topBanner(state.currentBlocker,
        environmentProcessingFailureCount(m_selectedPane, state.environmentRows,
            state.lastEnvironmentRefreshStatus, state.environmentProcessingFailureRecords),
        state.lastError, state.startupRecoveryMessage));

    // Behind another pane the list waits; it takes the items when its pane comes to the front.
    if (m_itemsChanged && m_selectedPane == MainPane::inbox) {
        // The flag stays set while another pane is in front. Three changes behind the customers
        // pane thus cost one setItems, made by the applyModel at the end of selectPane.
        m_itemsChanged = false;
        m_list->setItems(state.items);
    }
    const bool empty = state.items.isEmpty();
    // Chosen whichever pane is in front, so the inbox is right when it returns. The cast gives
    // both branches a common type, as the two view classes do not convert to each other.
    m_inboxPane->setCurrentWidget(empty ? static_cast<QWidget*>(m_emptyView) : m_list);
    // The empty state asks the keyring whether a source is connected: only while it is shown.
    if (empty && m_selectedPane == MainPane::inbox) {
        m_emptyView->updateFromModel();
    }
}

// Replaces the banner widget only when something about it changed, so routine updates neither
// rebuild it nor take the focus from its button. The second test compares the widget with the need
// for one: with nothing to show and no widget, both sides are false and the call ends; an equal
// banner whose widget is missing gets built.
void InboxWindow::showBanner(const TopBanner& banner)
{
    if (banner == m_shownBanner && (m_banner != nullptr) == showsTopBanner(banner)) {
        return;
    }
    m_shownBanner = banner;
    if (m_banner) {
        // Later: the banner may be the one whose button led here.
        m_banner->hide();
        m_banner->deleteLater();
        // The old widget remains a child of the area until the event loop deletes it. Being
        // hidden, it takes no room in the layout and tabStops passes over its button.
        m_banner = nullptr;
    }
    m_banner = makeTopBanner(
        banner, [this] { openPreferences(m_model.settingsModel(), m_actions, PreferencesTab::diagnostics); },
        m_bannerArea);
    // makeTopBanner may return null, as the check allows for; then nothing is added.
    if (m_banner) {
        m_bannerArea->layout()->addWidget(m_banner);
    }
    // Shows or hides the area's divider along with the banner.
    m_bannerArea->setVisible(showsTopBanner(banner));
}

} // namespace tarnwhistle
