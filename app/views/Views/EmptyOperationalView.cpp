/*
 * Builds a centred column of symbol, title, detail and optional action, and draws a focus ring
 * while the view itself holds the focus. The constructor creates the labels and then calls
 * applyStyle, which takes sizes and colours from the current font and palette; changeEvent calls
 * it again when either changes. The focus handlers only ask for a repaint, and paintEvent decides
 * from hasFocus whether the ring is drawn.
 */
#include "EmptyOperationalView.h"

#include "Views/Symbols.h"
#include "Views/ViewStyle.h"
#include "Views/WrappedLabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tarnwhistle {

namespace {

constexpr int detailMaximumWidth = 310;
constexpr qreal focusRingWidth = 2;
constexpr int focusRingMargin = 8;

} // namespace

EmptyOperationalView::EmptyOperationalView(
    const QString& systemImage, const QString& title, const QString& detail, QWidget* action, QWidget* parent)
    : QWidget(parent)
    , m_systemImage(systemImage)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    // This stretch and the equal one at the end share the spare height, which keeps the content in
    // the vertical middle.
    layout->addStretch(1);

    m_symbol = new QLabel(this);
    m_symbol->setObjectName(QStringLiteral("emptyOperationalSymbol"));
    layout->addWidget(m_symbol, 0, Qt::AlignHCenter);

    m_title = new QLabel(title, this);
    m_title->setObjectName(QStringLiteral("emptyOperationalTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_title, 0, Qt::AlignHCenter);

    m_detail = new WrappedLabel(detailMaximumWidth, this);
    m_detail->setText(detail);
    m_detail->setObjectName(QStringLiteral("emptyOperationalDetail"));
    m_detail->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_detail, 0, Qt::AlignHCenter);

    // Reparenting hands the action to this view's ownership. Without one, the view accepts the
    // focus by Tab but not by a click.
    if (action) {
        action->setParent(this);
        layout->addWidget(action, 0, Qt::AlignHCenter);
    } else {
        setFocusPolicy(Qt::TabFocus);
    }
    setAccessibleName(title);
    setAccessibleDescription(detail);
    layout->addStretch(1);
    applyStyle();
}

void EmptyOperationalView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // applyStyle changes the fonts and palettes of the labels, not of this view, so it does not
    // lead back here.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) {
        applyStyle();
    }
}

void EmptyOperationalView::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    if (!hasFocus()) {
        return;
    }
    // Around what the view says, in the palette's selection colour.
    const QRect text = m_symbol->geometry().united(m_title->geometry()).united(m_detail->geometry());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::Highlight), focusRingWidth));
    painter.setBrush(Qt::NoBrush);
    // A text area of 200 by 80 gets a ring of 216 by 96, since the margin of 8 is added on each
    // side.
    painter.drawRoundedRect(
        QRectF(text.adjusted(-focusRingMargin, -focusRingMargin, focusRingMargin, focusRingMargin)),
        ViewStyle::cardRadius, ViewStyle::cardRadius);
}

void EmptyOperationalView::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    update();
}

void EmptyOperationalView::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

void EmptyOperationalView::applyStyle()
{
    const QFont symbolFont = ViewStyle::font(font(), ViewStyle::TextStyle::largeTitle);
    // The symbol is as tall as a line of the large title font, so it grows with the view's font.
    const int symbolSize = QFontMetrics(symbolFont).height();
    Symbols::show(m_symbol, m_systemImage, ViewStyle::tertiary(palette()), symbolSize);
    m_title->setFont(ViewStyle::font(font(), ViewStyle::TextStyle::headline));
    m_detail->setFont(ViewStyle::font(font(), ViewStyle::TextStyle::caption));
    QPalette detailPalette = m_detail->palette();
    detailPalette.setColor(QPalette::WindowText, ViewStyle::secondary(palette()));
    m_detail->setPalette(detailPalette);
}

} // namespace tarnwhistle
