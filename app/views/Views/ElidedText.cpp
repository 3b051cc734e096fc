/*
 * Fits texts into widgets that must not widen their row, keeping the whole text apart from what is
 * drawn. The two labels store the full text and put a shortened copy into QLabel's own text,
 * recomputed when the text is set and on resize; the multi-line one also recomputes on a font
 * change. Its line breaking sits in one static function that both the shown text and the height
 * for a width go through, so the two agree. The checkbox leaves its text whole and shortens it in
 * the style option instead.
 */
#include "Views/ElidedText.h"

#include <QFontMetrics>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>

namespace tarnwhistle {

ElidedLabel::ElidedLabel(QWidget* parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    // Ignored horizontally, so the layout disregards the text's width; the shortened text would
    // otherwise feed back into the width it is cut to.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ElidedLabel::setFullText(const QString& text)
{
    if (text == m_full) {
        return;
    }
    m_full = text;
    // No tooltip: Qt would read a text that looks like markup as markup there.
    setProperty("fullText", text);
    setAccessibleName(text);
    elide();
}

QSize ElidedLabel::minimumSizeHint() const
{
    return QSize(0, QLabel::minimumSizeHint().height());
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

// Cuts from the full text, not from what shows, so the hidden end comes back when the label grows.
void ElidedLabel::elide()
{
    QString line = m_full;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    setText(fontMetrics().elidedText(line, Qt::ElideRight, qMax(0, contentsRect().width())));
}

namespace {

const QChar ellipsis(0x2026);

// `line` shortened by whole characters, and trailing spaces, until it and an ellipsis fit.
QString endedWithEllipsis(const QString& line, const QFontMetrics& metrics, int width)
{
    // Steps back by grapheme, so a letter and its combining mark go together. With room for four
    // characters of a fixed-width font, "ab cd" is tried as "ab cd…" and "ab c…", then the space
    // before the cut is trimmed and "ab…" fits.
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, line);
    characters.toEnd();
    qsizetype end = line.size();
    while (true) {
        const QString kept = line.left(end).trimmed();
        const QString candidate = kept + ellipsis;
        // With nothing left to keep, the ellipsis is returned even if it is wider than the room,
        // which ends the search at any width.
        if (kept.isEmpty() || metrics.horizontalAdvance(candidate) <= width) {
            return candidate;
        }
        end = characters.toPreviousBoundary();
        if (end <= 0) {
            return QString(ellipsis);
        }
    }
}

} // namespace

LineCappedLabel::LineCappedLabel(int maximumLines, QWidget* parent)
    : QLabel(parent)
    , m_maximumLines(std::max(1, maximumLines))
{
    setTextFormat(Qt::PlainText);
    // The shown text already carries its line breaks; QLabel's own wrapping could break it a
    // second time.
    setWordWrap(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void LineCappedLabel::setFullText(const QString& text)
{
    if (text == m_full && !this->text().isEmpty()) {
        return;
    }
    m_full = text;
    // No tooltip: Qt would read a text that looks like markup as markup there.
    setProperty("fullText", text);
    setAccessibleName(text);
    wrap();
}

QStringList LineCappedLabel::cappedLines(const QString& text, const QFont& font, int width, int maximumLines)
{
    const QFontMetrics metrics(font);
    width = std::max(width, 1);
    maximumLines = std::max(maximumLines, 1);
    QStringList lines;
    // Records that text was left over at the cap. With a cap of 2, three one-letter paragraphs a,
    // b and c show as "a" and "b…"; two paragraphs show without an ellipsis.
    bool more = false;
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    const QStringList paragraphs = text.split(QLatin1Char('\n'));
    for (const QString& paragraph : paragraphs) {
        if (lines.size() == maximumLines) {
            more = true;
            break;
        }
        QTextLayout layout(paragraph, font);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // A valid line at this point means the paragraph still has text, so one that ends
            // exactly at the cap does not count as cut.
            if (lines.size() == maximumLines) {
                more = true;
                break;
            }
            line.setLineWidth(width);
            lines.append(paragraph.mid(line.textStart(), line.textLength()));
        }
        layout.endLayout();
    }
    for (QString& line : lines) {
        // The spaces a line was broken at take no room.
        while (!line.isEmpty() && line.back().isSpace()) {
            line.chop(1);
        }
        // A line measured apart from its layout may still come out wider than its room.
        if (metrics.horizontalAdvance(line) > width) {
            line = endedWithEllipsis(line, metrics, width);
        }
    }
    // The flag is set only once the list is full, and the cap is at least 1, so there is a last
    // line to change.
    if (more) {
        lines.last() = endedWithEllipsis(lines.last(), metrics, width);
    }
    return lines;
}

QSize LineCappedLabel::sizeHint() const
{
    return {QLabel::sizeHint().width(), heightForLines(text().count(QLatin1Char('\n')) + 1)};
}

QSize LineCappedLabel::minimumSizeHint() const
{
    return {0, heightForLines(1)};
}

// Wraps for a width the label may not have yet, without changing what shows. The room has to be
// worked out as in wrap(), or the height would be for a different number of lines.
int LineCappedLabel::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    const int room = width - margins.left() - margins.right() - 2 * margin();
    return heightForLines(cappedLines(m_full, font(), room, m_maximumLines).size());
}

int LineCappedLabel::heightForLines(qsizetype lines) const
{
    // Measured as the label measures the text it draws.
    QStringList sample;
    for (qsizetype line = 0; line < std::max<qsizetype>(lines, 1); ++line) {
        sample.append(QStringLiteral("Xg"));
    }
    const QRect bounds = fontMetrics().boundingRect(
        QRect(0, 0, 2000, 2000), int(Qt::AlignLeft | Qt::AlignTop | Qt::TextExpandTabs), sample.join('\n'));
    const QMargins margins = contentsMargins();
    return bounds.height() + margins.top() + margins.bottom() + 2 * margin();
}

void LineCappedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    wrap();
}

void LineCappedLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        wrap();
    }
}

void LineCappedLabel::wrap()
{
    const QString shown = cappedLines(m_full, font(), contentsRect().width() - 2 * margin(), m_maximumLines)
                              .join(QLatin1Char('\n'));
    // A resize that moves no break stops here and asks for no new layout. When the lines do
    // change, the layout must be told, because sizeHint() counts the lines shown.
    if (shown != text()) {
        setText(shown);
        updateGeometry();
    }
}

ElidedCheckBox::ElidedCheckBox(Qt::TextElideMode mode, QWidget* parent)
    : QCheckBox(parent)
    , m_mode(mode)
{
}

QString ElidedCheckBox::shownText() const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    return option.text;
}

QSize ElidedCheckBox::minimumSizeHint() const
{
    QStyleOptionButton option;
    // Names the base version to skip the cutting done in the override; only the box and font data
    // are wanted here, with an ellipsis as the contents.
    QCheckBox::initStyleOption(&option);
    const QSize ellipsis(option.fontMetrics.horizontalAdvance(QChar(0x2026)), option.fontMetrics.height());
    const int width = style()->sizeFromContents(QStyle::CT_CheckBox, &option, ellipsis, this).width();
    return QSize(width, sizeHint().height());
}

void ElidedCheckBox::initStyleOption(QStyleOptionButton* option) const
{
    // Has to come first: the style works out the label's rectangle from the option filled here.
    QCheckBox::initStyleOption(option);
    // Cut to the room the style leaves the label beside the box; the label is measured and cut as
    // it reads, and its "&" written again as the button draws it.
    const QRect label = style()->subElementRect(QStyle::SE_CheckBoxContents, option, this);
    QString whole = option->text;
    whole.replace(QStringLiteral("&&"), QStringLiteral("&"));
    const QString shown = option->fontMetrics.elidedText(whole, m_mode, qMax(0, label.width()));
    if (shown != whole) {
        // "R&&D team" is measured as "R&D team"; if "R&D…" is what fits, it goes back as "R&&D…".
        // An uncut label keeps the text the base class put in the option.
        option->text = QString(shown).replace(QLatin1Char('&'), QStringLiteral("&&"));
    }
}

} // namespace tarnwhistle
