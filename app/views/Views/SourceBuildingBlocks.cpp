/*
 * Finds, scales and paints the source logos, and builds the small settings widgets around them.
 * The logo functions turn a source into a file name and extension, ask AppResources where that
 * file is and pass the path to one renderer; nothing comes back when either step fails. The brand
 * icon repeats this on each paint and falls back to a symbol. The disclosure header and group each
 * hold an expanded flag: a click flips the header's, its signal carries the new value to the
 * group, and the group writes it back to the header before showing or hiding the content.
 */
#include "Views/SourceBuildingBlocks.h"

#include "Linux/AppResources.h"
#include "Views/Symbols.h"
#include "Views/ViewStyle.h"
#include "Views/ViewWidgets.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QSvgRenderer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tarnwhistle {

namespace {

// Logos are handed out at 20 × 20 and drawn at twice the pixels, so they stay sharp on a
// high-density screen and in the 24 × 24 pane headers; the icons on screen draw them for their own
// size and device pixel ratio.
constexpr int logoPoints = 20;
constexpr qreal logoPixelRatio = 2.0;
constexpr int helpIconSize = 14;
constexpr int headerIconSize = 24;
constexpr int headerSpacing = 8;
constexpr int disclosurePaddingX = 6;
constexpr int disclosurePaddingY = 4;
// The content of an open group starts under the header's title, past the triangle.
constexpr int disclosureIndent = 20;
constexpr int fieldTitleSpacing = 4;

// Gives the largest rectangle of the source's aspect ratio that fits the bounds, centred in them.
// A 40 × 20 source in 20 × 20 bounds scales to 20 × 10 and starts at y = (20 - 10) / 2 = 5.
QRectF fittedRect(const QSizeF& source, const QRectF& bounds)
{
    // A size with a zero or negative side has no aspect ratio to keep, so the picture fills the
    // whole bounds.
    if (source.isEmpty()) {
        return bounds;
    }
    const QSizeF scaled = source.scaled(bounds.size(), Qt::KeepAspectRatio);
    return QRectF(bounds.x() + (bounds.width() - scaled.width()) / 2,
        bounds.y() + (bounds.height() - scaled.height()) / 2, scaled.width(), scaled.height());
}

std::optional<QPixmap> renderLogo(const QString& path, bool isSVG, int points, qreal devicePixelRatio)
{
    // From here on the work is in physical pixels: 20 points at a ratio of 1.25 make 25. The lower
    // limit of 1 avoids a null pixmap, which a painter cannot draw on.
    const int pixels = std::max(1, qRound(points * devicePixelRatio));
    QPixmap result(pixels, pixels);
    // A new pixmap's pixels are undefined, and a logo that is not square leaves strips of them
    // uncovered.
    result.fill(Qt::transparent);
    const QRectF bounds(0, 0, pixels, pixels);
    if (isSVG) {
        QSvgRenderer renderer(path);
        if (!renderer.isValid()) {
            return std::nullopt;
        }
        // The painter lives only in this branch, so painting has ended before the ratio is set and
        // the pixmap returned.
        QPainter painter(&result);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, fittedRect(renderer.defaultSize(), bounds));
    } else {
        const QImage image(path);
        if (image.isNull()) {
            return std::nullopt;
        }
        QPainter painter(&result);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(fittedRect(image.size(), bounds), image);
    }
    // Set only after painting. With the ratio already in place the painter would scale its
    // coordinates by it, and bounds counted in pixels would reach past the pixmap's edge.
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

// Returns a row without a parent, which the header's constructor passes straight on to its base
// class as the content.
QWidget* makeDisclosureTitleRow(const QString& title)
{
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("disclosureTitleRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(title, row);
    // DisclosureHeaderLabel finds the label by this exact name; if the two differ, its title()
    // returns an empty string.
    label->setObjectName(QStringLiteral("disclosureTitle"));
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);
    layout->addStretch(1);
    return row;
}

} // namespace

QString logoResourceName(NotificationSource source, bool darkScheme)
{
    switch (source) {
    case NotificationSource::github:
        return darkScheme ? QStringLiteral("github_logo_dark") : QStringLiteral("github_logo_light");
    case NotificationSource::slack:
        return QStringLiteral("slack_logo");
    case NotificationSource::googleChat:
        return QStringLiteral("google-chat");
    }
    // Reached only by a value that no case names. Without a default label, a compiler that checks
    // switches can point out an enumerator that was added but not handled.
    return {};
}

QString logoResourceExtension(NotificationSource source)
{
    // The extension does more than complete the file name: logoImage takes "svg" as the sign to
    // use the SVG renderer, and anything else is loaded as a raster image. A logo that changes
    // format needs its new extension here.
    return source == NotificationSource::googleChat ? QStringLiteral("png") : QStringLiteral("svg");
}

QString fallbackSymbolName(NotificationSource source)
{
    switch (source) {
    case NotificationSource::github:
        return QStringLiteral("chevron.left.forwardslash.chevron.right");
    case NotificationSource::slack:
        return QStringLiteral("number");
    case NotificationSource::googleChat:
        return QStringLiteral("bubble.left.and.bubble.right");
    }
    return {};
}

std::optional<QPixmap> logoImage(NotificationSource source, bool darkScheme, int points,
    qreal devicePixelRatio, const QStringList& directories)
{
    const QString extension = logoResourceExtension(source);
    // The name and the extension are looked up from the same source, so the pair must match a file
    // that exists; otherwise the result is empty and callers fall back.
    const auto url = AppResources::url(logoResourceName(source, darkScheme), extension, directories);
    if (!url) {
        return std::nullopt;
    }
    return renderLogo(url->toLocalFile(), extension == QLatin1String("svg"), points, devicePixelRatio);
}

std::optional<QPixmap> logoImage(
    NotificationSource source, bool darkScheme, int points, qreal devicePixelRatio)
{
    const QString extension = logoResourceExtension(source);
    const auto url = AppResources::url(logoResourceName(source, darkScheme), extension);
    if (!url) {
        return std::nullopt;
    }
    return renderLogo(url->toLocalFile(), extension == QLatin1String("svg"), points, devicePixelRatio);
}

std::optional<QPixmap> logoImage(NotificationSource source, bool darkScheme, const QStringList& directories)
{
    return logoImage(source, darkScheme, logoPoints, logoPixelRatio, directories);
}

std::optional<QPixmap> logoImage(NotificationSource source, bool darkScheme)
{
    return logoImage(source, darkScheme, logoPoints, logoPixelRatio);
}

// ---- SourceBrandIcon ------------------------------------------------------------------------------

SourceBrandIcon::SourceBrandIcon(NotificationSource source, int size, QWidget* parent)
    : QWidget(parent)
    , m_source(source)
{
    setObjectName(QStringLiteral("sourceBrandIcon"));
    setFixedSize(size, size);
    // The picture carries no text, so the source's name is given to screen readers here.
    setAccessibleName(displayName(source));
}

void SourceBrandIcon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF bounds(rect());
    const int side = qMin(width(), height());
    // Read each time: the file decides, and the appearance may have changed since the last paint.
    // Drawn at the icon's own size for the screen it is on, not scaled from a picture of another.
    if (const auto logo = logoImage(m_source, ViewStyle::isDark(palette()), side, devicePixelRatioF())) {
        // Recorded on both paths, so drewLogo() describes the latest paint even when the file
        // appears or vanishes in between.
        m_drewLogo = true;
        // The target is in logical units, the source rectangle in pixels. For a 24-point icon at
        // ratio 2 the pixmap is 48 × 48 pixels, its device-independent size is 24 × 24, and all 48
        // × 48 pixels land on those 24 × 24 points.
        painter.drawPixmap(fittedRect(logo->deviceIndependentSize(), bounds), *logo, QRectF(logo->rect()));
        return;
    }
    m_drewLogo = false;
    const QPixmap symbol = Symbols::pixmap(
        fallbackSymbolName(m_source), ViewStyle::secondary(palette()), side, devicePixelRatioF());
    painter.drawPixmap(fittedRect(QSizeF(side, side), bounds), symbol, QRectF(symbol.rect()));
}

void SourceBrandIcon::changeEvent(QEvent* event)
{
    // The palette decides both the logo variant and the symbol's colour, and paintEvent reads it
    // afresh, so asking for a repaint is enough.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        update();
    }
    QWidget::changeEvent(event);
}

// ---- SourceDetailHeader ---------------------------------------------------------------------------

SourceDetailHeader::SourceDetailHeader(NotificationSource source, QWidget* parent)
    : QWidget(parent)
    , m_source(source)
{
    setObjectName(QStringLiteral("sourceDetailHeader"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(headerSpacing);
    auto* icon = new SourceBrandIcon(source, headerIconSize, this);
    layout->addWidget(icon, 0, Qt::AlignVCenter);
    auto* title = new QLabel(displayName(source), this);
    title->setObjectName(QStringLiteral("sourceDetailHeaderTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setFont(ViewStyle::font(font(), ViewStyle::TextStyle::title3, QFont::DemiBold));
    layout->addWidget(title, 0, Qt::AlignVCenter);
    // Takes up the spare width, which keeps the icon and title together at the leading edge.
    layout->addStretch(1);
}

// ---- InfoHelpIcon ---------------------------------------------------------------------------------

InfoHelpIcon::InfoHelpIcon(const QString& text, QWidget* parent)
    : QLabel(parent)
    , m_text(text)
{
    setObjectName(QStringLiteral("infoHelpIcon"));
    setTextFormat(Qt::PlainText);
    setVerbatimToolTip(this, text);
    setAccessibleName(QStringLiteral("Info"));
    setFixedSize(helpIconSize, helpIconSize);
    updateSymbol();
}

void InfoHelpIcon::updateSymbol()
{
    // The colour is taken from the palette at the moment of the call, so this has to run again
    // whenever the palette changes.
    Symbols::show(this, QStringLiteral("info.circle"), ViewStyle::secondary(palette()), helpIconSize);
}

void InfoHelpIcon::changeEvent(QEvent* event)
{
    // A repaint alone would not do here, unlike in SourceBrandIcon: this class does not look at
    // the palette while painting.
    if (event->type() == QEvent::PaletteChange) {
        updateSymbol();
    }
    QLabel::changeEvent(event);
}

// ---- TitledTextField ------------------------------------------------------------------------------

TitledTextField titledTextField(const QString& title, const QString& objectName, QWidget* parent)
{
    // The struct holds plain pointers. The title and the field are children of the block, which
    // belongs to `parent`; with a null parent the caller has to delete the block or place it
    // somewhere.
    TitledTextField result;
    result.block = new QWidget(parent);
    // Tests and style rules can tell the three widgets apart by suffix: "token" gives
    // "tokenBlock", "tokenTitle" and, for the field itself, plain "token".
    result.block->setObjectName(objectName + QStringLiteral("Block"));
    auto* layout = new QVBoxLayout(result.block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(fieldTitleSpacing);
    result.title = plainLabel(title, objectName + QStringLiteral("Title"), result.block);
    result.field = new QLineEdit(result.block);
    result.field->setObjectName(objectName);
    result.field->setFont(QApplication::font(result.field));
    result.field->setAccessibleName(title);
    result.title->setBuddy(result.field);
    layout->addWidget(result.title);
    layout->addWidget(result.field);
    return result;
}

// ---- DisclosureHeaderLabel ------------------------------------------------------------------------

DisclosureHeaderLabel::DisclosureHeaderLabel(const QString& title, QWidget* parent)
    : HoverAffordanceFrame(
        makeDisclosureTitleRow(title), true, disclosurePaddingX, disclosurePaddingY, parent)
{
    setObjectName(QStringLiteral("disclosureHeader"));
    // The row was created inside the base class initialiser, before this object could keep a
    // pointer to its label, so the label is fetched back by name.
    m_title = content()->findChild<QLabel*>(QStringLiteral("disclosureTitle"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

QString DisclosureHeaderLabel::title() const
{
    return m_title ? m_title->text() : QString();
}

void DisclosureHeaderLabel::setExpanded(bool expanded)
{
    // Changes the flag without emitting toggled, so the group can write its state back from the
    // slot that toggled itself calls without starting a loop.
    m_expanded = expanded;
}

void DisclosureHeaderLabel::mousePressEvent(QMouseEvent* event)
{
    // The title and the empty row ignore presses, so every press on the line lands here.
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void DisclosureHeaderLabel::mouseReleaseEvent(QMouseEvent* event)
{
    // A click needs the left button pressed on the line and released within it; dragging off the
    // line before letting go cancels it.
    const bool clicked
        = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    // Cleared before the early return, so one press can lead to at most one toggle.
    m_pressed = false;
    event->accept();
    if (!clicked || !isEnabled()) {
        return;
    }
    // The flag flips before the signal goes out, so isExpanded() already agrees with the value the
    // slots receive.
    m_expanded = !m_expanded;
    emit toggled(m_expanded);
}

// ---- DisclosureGroup ------------------------------------------------------------------------------

DisclosureGroup::DisclosureGroup(const QString& title, QWidget* content, QWidget* parent)
    : QWidget(parent)
    , m_content(content)
{
    setObjectName(QStringLiteral("disclosureGroup"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    auto* headerRow = new QHBoxLayout;
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(0);
    m_indicator = new QToolButton(this);
    m_indicator->setObjectName(QStringLiteral("disclosureIndicator"));
    m_indicator->setAutoRaise(true);
    m_indicator->setFocusPolicy(Qt::TabFocus);
    handCursor(m_indicator, true);
    headerRow->addWidget(m_indicator, 0, Qt::AlignVCenter);
    m_header = new DisclosureHeaderLabel(title, this);
    headerRow->addWidget(m_header, 1);
    layout->addLayout(headerRow);

    // A null content is allowed: the group then still toggles and reports its state, with nothing
    // to show or hide.
    if (m_content) {
        auto* contentRow = new QHBoxLayout;
        contentRow->setContentsMargins(disclosureIndent, 0, 0, 0);
        contentRow->addWidget(m_content);
        layout->addLayout(contentRow);
        // Hidden explicitly, since a child without this would appear along with the group although
        // m_expanded starts out false.
        m_content->setVisible(false);
    }
    updateIndicator();

    connect(m_header, &DisclosureHeaderLabel::toggled, this, &DisclosureGroup::setExpanded);
    // The arrow flips the group's own flag, while the header sends the value it has already
    // flipped to. Both end in setExpanded, which brings the two flags together.
    connect(m_indicator, &QToolButton::clicked, this, [this] { setExpanded(!m_expanded); });
}

void DisclosureGroup::setExpanded(bool expanded)
{
    // Done before the comparison, so the header is brought into line even when the group's state
    // does not change. After a click on the arrow or a call from code, this is what updates the
    // header's flag.
    m_header->setExpanded(expanded);
    if (m_expanded == expanded) {
        return;
    }
    // State, content and arrow are all updated before expandedChanged is emitted, so a slot sees
    // the finished group. Setting the same value twice emits nothing.
    m_expanded = expanded;
    if (m_content) {
        m_content->setVisible(expanded);
    }
    updateIndicator();
    emit expandedChanged(expanded);
}

void DisclosureGroup::updateIndicator()
{
    m_indicator->setArrowType(m_expanded ? Qt::DownArrow : Qt::RightArrow);
    m_indicator->setAccessibleName(m_expanded ? QStringLiteral("Collapse") : QStringLiteral("Expand"));
}

} // namespace tarnwhistle
