#include "Views/RepositoryListView.h"

#include "Views/RepositoryListModel.h"
#include "Views/ViewStyle.h"

#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionToolButton>
#include <QToolButton>

// How the list paints a row that has no widget of its own: the parts are measured once on a real
// row and drawn by the style where that row's widgets stand.

namespace tarnwhistle {

namespace {

constexpr qreal highlightRadius = 6;
// The width the sample row is laid out at; only the right-hand button and the room for the name
// depend on it.
constexpr int sampleWidth = 600;

// A name from GitHub as a checkbox text: an "&" stays a character, not a shortcut mark.
QString buttonText(QString text)
{
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace

const RepositoryListView::Metrics& RepositoryListView::metrics() const
{
    if (m_metrics) {
        return *m_metrics;
    }
    // A real row with a page to open, laid out once: the painted rows put their parts where its
    // widgets are, in its fonts and colours. Its name is longer than any row is wide, so its
    // checkbox takes all the room a name has.
    RepositoryRowInputs sample;
    sample.repository = GitHubRepository::make(QStringLiteral("o"), QString(sampleWidth, QLatin1Char('r')),
        false, QUrl(QStringLiteral("https://github.com/o/r")));
    auto* prototype
        = new RepositoryRow(sample, RepositoryRowActions{}, const_cast<RepositoryListView*>(this));
    prototype->setObjectName(QString());
    prototype->ensurePolished();
    const int height = prototype->sizeHint().height();
    prototype->resize(sampleWidth, height);
    prototype->layout()->setGeometry(QRect(0, 0, sampleWidth, height));

    const auto* box = prototype->findChild<QCheckBox*>(QStringLiteral("repositoryMonitorCheckBox"));
    const QWidget* frame = box->parentWidget();
    const auto* visibility = prototype->findChild<QLabel*>(QStringLiteral("repositoryVisibilityLabel"));
    const auto* open = prototype->findChild<QToolButton*>(QStringLiteral("repositoryOpenButton"));
    Metrics measured;
    measured.height = height;
    measured.frameOffset = frame->mapTo(prototype, QPoint(0, 0));
    measured.frameHeight = frame->height();
    measured.framePadding = frame->layout()->contentsMargins();
    // The frame's own layout places the checkbox only once shown: it fills the frame inside its padding.
    measured.checkBoxHeight = frame->height() - measured.framePadding.top() - measured.framePadding.bottom();
    measured.visibilityOffset = visibility->mapTo(prototype, QPoint(0, 0));
    measured.visibilityHeight = visibility->height();
    measured.visibilityMargins = visibility->contentsMargins();
    const QPoint openAt = open->mapTo(prototype, QPoint(0, 0));
    measured.openRightInset = sampleWidth - (openAt.x() + open->width());
    measured.nameRightInset = sampleWidth - (measured.frameOffset.x() + frame->width());
    // Without the button the name may run on to the row's padding.
    measured.nameRightInsetWithoutOpen = prototype->layout()->contentsMargins().right();
    measured.openTop = openAt.y();
    measured.openSize = open->size();
    measured.iconSize = open->iconSize();
    measured.openIcon = open->icon();
    measured.nameFont = box->font();
    measured.captionFont = visibility->font();
    measured.captionColor = visibility->palette().color(QPalette::WindowText);
    delete prototype;
    m_metrics = measured;
    return *m_metrics;
}

RepositoryListView::Geometry RepositoryListView::geometryOf(
    const QModelIndex& index, const QRect& itemRect) const
{
    const Metrics& measured = metrics();
    Geometry geometry;
    geometry.card = QRect(itemRect.left(), itemRect.top(), itemRect.width(), itemRect.height() - rowSpacing);

    // As the row's layout does it: the checkbox's frame and the caption under it share the width
    // of the wider of the two.
    QStyleOptionButton option;
    option.initFrom(this);
    option.fontMetrics = QFontMetrics(measured.nameFont);
    option.text = buttonText(index.data(Qt::DisplayRole).toString());
    const QSize textSize
        = style()->itemTextRect(option.fontMetrics, QRect(), Qt::TextShowMnemonic, false, option.text).size();
    const int boxWidth = style()->sizeFromContents(QStyle::CT_CheckBox, &option, textSize, this).width();
    const QMargins& padding = measured.framePadding;
    const QMargins& captionMargins = measured.visibilityMargins;
    const int captionWidth
        = QFontMetrics(measured.captionFont)
              .horizontalAdvance(index.data(RepositoryListModel::visibilityRole).toString())
        + captionMargins.left() + captionMargins.right();
    const QPoint origin = geometry.card.topLeft();
    const bool opens = index.data(RepositoryListModel::pageURLRole).isValid();
    // A name too long for the row gets the room up to the open button (or the row's padding), and
    // is cut to it.
    const int room = geometry.card.width() - measured.frameOffset.x()
        - (opens ? measured.nameRightInset : measured.nameRightInsetWithoutOpen);
    const int width = qMin(qMax(boxWidth + padding.left() + padding.right(), captionWidth),
        qMax(room, padding.left() + padding.right()));

    geometry.frame = QRect(origin + measured.frameOffset, QSize(width, measured.frameHeight));
    geometry.checkBox = QRect(geometry.frame.topLeft() + QPoint(padding.left(), padding.top()),
        QSize(width - padding.left() - padding.right(), measured.checkBoxHeight));
    geometry.visibility = QRect(origin + measured.visibilityOffset, QSize(width, measured.visibilityHeight));
    if (opens) {
        geometry.open
            = QRect(QPoint(geometry.card.right() + 1 - measured.openRightInset - measured.openSize.width(),
                        origin.y() + measured.openTop),
                measured.openSize);
    }
    return geometry;
}

void RepositoryListView::paintRow(QPainter* painter, const QRect& itemRect, const QModelIndex& index) const
{
    if (m_detailRows.value(idOf(index))) {
        // The row's widget paints it.
        return;
    }
    if (index.data(RepositoryListModel::showsDetailsRole).toBool()) {
        // In sight without its widget yet: the widget comes on the next turn of the event loop.
        const_cast<RepositoryListView*>(this)->m_pendingDetailRows.schedule();
    }
    const Geometry geometry = geometryOf(index, itemRect);
    paintCard(painter, index, geometry);
    painter->save();
    paintCheckBox(painter, index, geometry);
    paintVisibility(painter, index, geometry);
    if (!geometry.open.isNull()) {
        paintOpenButton(painter, index, geometry);
    }
    painter->restore();
}

bool RepositoryListView::isHovered(const QModelIndex& index, Part part) const
{
    return m_hoverIndex == index && m_hoverPart == part;
}

void RepositoryListView::paintCard(
    QPainter* painter, const QModelIndex& index, const Geometry& geometry) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(geometry.card), ViewStyle::cardRadius, ViewStyle::cardRadius);
    painter->fillPath(
        card, ViewStyle::withOpacity(ViewStyle::secondary(palette()), ViewStyle::readRowOpacity));
    if (isHovered(index, Part::toggle)) {
        QPainterPath highlight;
        highlight.addRoundedRect(QRectF(geometry.frame), highlightRadius, highlightRadius);
        painter->fillPath(
            highlight, ViewStyle::withOpacity(ViewStyle::accent(palette()), ViewStyle::hoverOpacity));
    }
    painter->restore();
}

void RepositoryListView::paintCheckBox(
    QPainter* painter, const QModelIndex& index, const Geometry& geometry) const
{
    const Metrics& measured = metrics();
    QStyleOptionButton box;
    box.initFrom(this);
    box.rect = geometry.checkBox;
    box.fontMetrics = QFontMetrics(measured.nameFont);
    box.text = buttonText(shownName(index, geometry.checkBox));
    box.state = QStyle::State_Enabled;
    if (isActiveWindow()) {
        box.state |= QStyle::State_Active;
    }
    box.state |= index.data(Qt::CheckStateRole).toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off;
    if (isHovered(index, Part::toggle)) {
        box.state |= QStyle::State_MouseOver;
    }
    if (m_pressedIndex == index && m_pressedPart != Part::open && m_pressedPart != Part::none) {
        box.state |= QStyle::State_Sunken;
    }
    if (hasFocus() && currentIndex() == index) {
        box.state |= QStyle::State_HasFocus;
    }
    // As a checkbox widget's own option has it: styles that mark the focus only after the keyboard
    // moved it (Fusion among them) draw nothing without it.
    if (window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        box.state |= QStyle::State_KeyboardFocusChange;
    }
    painter->setFont(measured.nameFont);
    style()->drawControl(QStyle::CE_CheckBox, &box, painter, this);
}

void RepositoryListView::paintVisibility(
    QPainter* painter, const QModelIndex& index, const Geometry& geometry) const
{
    const Metrics& measured = metrics();
    painter->setFont(measured.captionFont);
    painter->setPen(measured.captionColor);
    painter->drawText(geometry.visibility.marginsRemoved(measured.visibilityMargins),
        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        index.data(RepositoryListModel::visibilityRole).toString());
}

void RepositoryListView::paintOpenButton(
    QPainter* painter, const QModelIndex& index, const Geometry& geometry) const
{
    const Metrics& measured = metrics();
    QStyleOptionToolButton button;
    button.initFrom(this);
    button.rect = geometry.open;
    button.icon = measured.openIcon;
    button.iconSize = measured.iconSize;
    button.toolButtonStyle = Qt::ToolButtonIconOnly;
    button.subControls = QStyle::SC_ToolButton;
    button.activeSubControls = QStyle::SC_None;
    button.state = QStyle::State_Enabled | QStyle::State_AutoRaise;
    if (isActiveWindow()) {
        button.state |= QStyle::State_Active;
    }
    if (isHovered(index, Part::open)) {
        button.state |= QStyle::State_MouseOver | QStyle::State_Raised;
        button.activeSubControls = QStyle::SC_ToolButton;
        if (m_pressedIndex == index && m_pressedPart == Part::open) {
            button.state |= QStyle::State_Sunken;
        }
    }
    style()->drawComplexControl(QStyle::CC_ToolButton, &button, painter, this);
}

QString RepositoryListView::shownName(const QModelIndex& index, const QRect& checkBox) const
{
    QStyleOptionButton box;
    box.initFrom(this);
    box.rect = checkBox;
    box.fontMetrics = QFontMetrics(metrics().nameFont);
    const QRect label = style()->subElementRect(QStyle::SE_CheckBoxContents, &box, this);
    return box.fontMetrics.elidedText(
        index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle, qMax(0, label.width()));
}

} // namespace tarnwhistle
