#include "ReleaseNotesTab.h"

#include "Views/Symbols.h"
#include "Views/ViewStyle.h"
#include "Views/ViewWidgets.h"

#include <QFontMetricsF>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QtMath>

namespace tarnwhistle {

namespace {

using ViewStyle::TextStyle;

// The page has no frame for the style to mark the focus on, and its content covers what the page
// itself paints: the ring is a layer of its own above both, which the pointer goes through.
class FocusRing : public QWidget {
public:
    explicit FocusRing(QWidget* parent)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override { paintFocusRing(*this); }
};

QLabel* makeLabel(const QString& text, const char* objectName, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // The notes are shown as written: a "<b>" in an item is text, not markup.
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(QLatin1String(objectName));
    return label;
}

void setFont(QLabel* label, qreal scale, QFont::Weight weight)
{
    QFont font = label->font();
    if (font.pointSizeF() > 0) {
        font.setPointSizeF(font.pointSizeF() * scale);
    } else {
        font.setPixelSize(qMax(1, qRound(font.pixelSize() * scale)));
    }
    font.setWeight(weight);
    label->setFont(font);
}

void setSecondary(QWidget* widget)
{
    setTextColor(widget, [](const QPalette& palette) { return palette.color(QPalette::PlaceholderText); });
}

// A small filled circle, the bullet in front of each item: one text line high, its dot at the
// middle of the lower-case letters of the item's first line, whatever the font.
class Bullet final : public QWidget {
public:
    static constexpr qreal diameter = 5;

    Bullet(const QFont& itemFont, QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("releaseNotesBullet"));
        setFont(itemFont);
        setFixedSize(qCeil(diameter), QFontMetrics(itemFont).height());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const QFontMetricsF metrics(font());
        const qreal middle = metrics.ascent() - metrics.xHeight() / 2;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ViewStyle::secondary(palette()));
        painter.drawEllipse(QRectF(0, middle - diameter / 2, diameter, diameter));
    }
};

QWidget* makeEmptyState(QWidget* parent)
{
    auto* state = new QWidget(parent);
    state->setObjectName(QStringLiteral("releaseNotesEmptyState"));
    auto* layout = new QVBoxLayout(state);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* symbol = new QLabel(state);
    symbol->setObjectName(QStringLiteral("releaseNotesEmptySymbol"));
    const int symbolSize = qRound(QFontMetricsF(ViewStyle::font(symbol->font(), TextStyle::title2)).height());
    Symbols::show(symbol, QStringLiteral("newspaper"), ViewStyle::secondary(symbol->palette()), symbolSize);
    layout->addWidget(symbol, 0, Qt::AlignLeft);
    auto* text = makeLabel(ReleaseNotesPreferences::emptyStateText(), "releaseNotesEmptyText", state);
    text->setWordWrap(true);
    setSecondary(text);
    layout->addWidget(text);
    return state;
}

QWidget* makeSection(const ReleaseNotesSection& section, QWidget* parent)
{
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("releaseNotesSection"));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* title = makeLabel(section.title, "releaseNotesSectionTitle", box);
    setFont(title, 0.95, QFont::DemiBold);
    layout->addWidget(title);
    if (section.items.isEmpty()) {
        return box;
    }
    auto* items = new QVBoxLayout;
    items->setSpacing(5);
    // Rows are told apart by position, so equal texts all show.
    for (const QString& item : section.items) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* text = makeLabel(item, "releaseNotesItem", box);
        row->addWidget(new Bullet(text->font(), box), 0, Qt::AlignTop);
        // Long items wrap within the window's width instead of widening it, and take the height
        // of their lines at that width (word wrap gives the label its height-for-width), with the
        // first line level with the bullet.
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        row->addWidget(text, 1, Qt::AlignTop);
        items->addLayout(row);
    }
    layout->addLayout(items);
    return box;
}

QWidget* makeRelease(const ReleaseNotesRelease& release, QWidget* parent)
{
    auto* block = new QWidget(parent);
    block->setObjectName(QStringLiteral("releaseNotesRelease"));
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* version = makeLabel(release.version, "releaseNotesVersion", block);
    setFont(version, 1.25, QFont::DemiBold);
    header->addWidget(version, 0, Qt::AlignBottom);
    if (release.releasedAt) {
        auto* date = makeLabel(*release.releasedAt, "releaseNotesDate", block);
        setFont(date, 0.85, QFont::Normal);
        setSecondary(date);
        header->addWidget(date, 0, Qt::AlignBottom);
    }
    header->addStretch(1);
    layout->addLayout(header);

    for (const ReleaseNotesSection& section : release.sections) {
        layout->addWidget(makeSection(section, block));
    }
    return block;
}

} // namespace

ReleaseNotesPreferences::ReleaseNotesPreferences(ReleaseNotesDocument notes, QWidget* parent)
    : QScrollArea(parent)
    , m_notes(std::move(notes))
{
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setAccessibleName(QStringLiteral("Release Notes"));
    m_focusRing = new FocusRing(this);
    rebuild();
}

void ReleaseNotesPreferences::focusInEvent(QFocusEvent* event)
{
    QScrollArea::focusInEvent(event);
    m_focusRing->setGeometry(rect());
    m_focusRing->raise();
    m_focusRing->show();
}

void ReleaseNotesPreferences::focusOutEvent(QFocusEvent* event)
{
    QScrollArea::focusOutEvent(event);
    m_focusRing->hide();
}

void ReleaseNotesPreferences::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    m_focusRing->setGeometry(rect());
}

void ReleaseNotesPreferences::setNotes(ReleaseNotesDocument notes)
{
    m_notes = std::move(notes);
    rebuild();
}

QString ReleaseNotesPreferences::emptyStateText()
{
    return tr("No release notes are bundled with this build.");
}

void ReleaseNotesPreferences::rebuild()
{
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("releaseNotesContent"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(
        tabContentMargin, tabContentMargin, scrollContentTrailingMargin, tabContentMargin);
    layout->setSpacing(18);

    if (m_notes.releases.isEmpty()) {
        layout->addWidget(makeEmptyState(content));
    }
    for (qsizetype i = 0; i < m_notes.releases.size(); ++i) {
        layout->addWidget(makeRelease(m_notes.releases[i], content));
        if (i < m_notes.releases.size() - 1) {
            layout->addWidget(dividerLine(content, QStringLiteral("releaseNotesDivider")));
        }
    }
    layout->addStretch(1);
    // The old content goes with it.
    setWidget(content);
}

} // namespace tarnwhistle
