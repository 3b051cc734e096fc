/*
 * Builds the strip above the pane that reports a rate limit, failed environment processing or a
 * warning. makeTopBanner turns an already chosen TopBanner into one of three widgets, each of
 * which lays out a symbol beside its text. The first two share a tinted box from bannerBox, while
 * the warning sits directly on the window. Texts and symbol colours are worked out in the
 * constructors and there are no setters, so a changed message needs a new widget.
 */
#include "InboxBanner.h"

#include "Views/Symbols.h"
#include "Views/ViewStyle.h"
#include "Views/ViewWidgets.h"

#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarnwhistle {

namespace {

// Each banner sits 14 points in from the window's sides and 8 below and above its neighbours.
constexpr int outerHorizontal = 14;
constexpr int outerVertical = 8;
constexpr int innerPadding = 8;
constexpr int maxWarningLines = 3;

// Orange that shows on the window, or on a banner's faint orange box, in either palette.
QColor warningSymbolColor(const QPalette& palette, bool onBanner)
{
    // The contrast has to be measured against what is really behind the symbol. On a banner that
    // is the translucent orange laid over the window colour, so the two are blended into one
    // opaque colour first.
    QColor background = palette.color(QPalette::Window);
    if (onBanner) {
        background = ViewStyle::composited(
            ViewStyle::withOpacity(ViewStyle::orange(), ViewStyle::bannerOpacity), background);
    }
    // The result starts from orange and is fitted to the background, using the contrast meant for
    // graphics rather than for text.
    return ViewStyle::legibleOn(ViewStyle::orange(), background, ViewStyle::graphicContrast);
}

QLabel* symbolLabel(const QString& name, const QColor& color, const QFont& font, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // The side of the square is the line height of the neighbouring text, so the symbol grows and
    // shrinks with the font.
    const int size = QFontMetrics(font).height();
    Symbols::show(label, name, color, size);
    label->setFixedSize(size, size);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QLabel* textLabel(const QString& text, const QFont& font, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // By default QLabel guesses whether a text is rich text. Plain text makes characters such as <
    // and & appear as they are.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    return label;
}

// The orange box the rate-limit and environment banners share, inside the outer padding.
TintedPanel* bannerBox(QWidget* banner)
{
    // The layout belongs to the banner, and the box is its child, so callers only fill the
    // returned box and never delete it.
    auto* outer = new QVBoxLayout(banner);
    outer->setContentsMargins(outerHorizontal, outerVertical, outerHorizontal, outerVertical);
    auto* box = new TintedPanel(
        [](const QPalette&) { return ViewStyle::withOpacity(ViewStyle::orange(), ViewStyle::bannerOpacity); },
        banner);
    outer->addWidget(box);
    return box;
}

} // namespace

RateLimitBanner::RateLimitBanner(const RateLimitBucket& bucket, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("rateLimitBanner"));
    TintedPanel* box = bannerBox(this);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(innerPadding, innerPadding, innerPadding, innerPadding);
    row->setSpacing(8);
    const QFont caption = ViewStyle::font(font(), ViewStyle::TextStyle::caption, QFont::DemiBold);
    // Aligned to the top, the symbol stays beside the title instead of moving to the middle of the
    // two lines.
    row->addWidget(
        symbolLabel(QStringLiteral("speedometer"), warningSymbolColor(palette(), true), caption, box), 0,
        Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel* title = textLabel(rateLimitTitle(bucket), caption, box);
    title->setObjectName(QStringLiteral("rateLimitTitle"));
    QLabel* detail
        = textLabel(rateLimitDetail(bucket), ViewStyle::font(font(), ViewStyle::TextStyle::caption2), box);
    detail->setObjectName(QStringLiteral("rateLimitDetail"));
    setSecondaryTextColor(detail);
    texts->addWidget(title);
    texts->addWidget(detail);
    // The stretch of 1 gives the texts the width that the symbol does not need.
    row->addLayout(texts, 1);
}

EnvironmentFailureBanner::EnvironmentFailureBanner(
    int count, std::function<void()> openDiagnostics, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("environmentFailureBanner"));
    TintedPanel* box = bannerBox(this);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(innerPadding, innerPadding, innerPadding, innerPadding);
    row->setSpacing(8);
    const QFont caption = ViewStyle::font(font(), ViewStyle::TextStyle::caption);
    const QFont captionSemibold = ViewStyle::font(font(), ViewStyle::TextStyle::caption, QFont::DemiBold);
    QLabel* symbol = symbolLabel(
        QStringLiteral("exclamationmark.triangle"), warningSymbolColor(palette(), true), caption, box);
    symbol->setContentsMargins(0, 1, 0, 0);
    row->addWidget(symbol, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel* title = textLabel(environmentFailureTitle(count), captionSemibold, box);
    title->setObjectName(QStringLiteral("environmentFailureTitle"));
    QLabel* detail
        = textLabel(QStringLiteral("Open Diagnostics for the latest environment processing messages."),
            ViewStyle::font(font(), ViewStyle::TextStyle::caption2), box);
    // The sentence is long for a narrow window, so it may break into several lines; the symbol and
    // the button stay level with the title.
    detail->setWordWrap(true);
    setSecondaryTextColor(detail);
    texts->addWidget(title);
    texts->addWidget(detail);
    row->addLayout(texts, 1);
    auto* button = new QToolButton(box);
    button->setObjectName(QStringLiteral("diagnosticsButton"));
    button->setText(QStringLiteral("Diagnostics"));
    button->setFont(caption);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    row->addWidget(button, 0, Qt::AlignTop);
    // The callback is moved into the connection and lives there until the banner is destroyed, so
    // whatever it refers to must last as long. An empty callback makes the click do nothing.
    connect(button, &QToolButton::clicked, this, [openDiagnostics = std::move(openDiagnostics)] {
        if (openDiagnostics) {
            openDiagnostics();
        }
    });
}

WarningLine::WarningLine(const QString& message, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("warningLine"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(outerHorizontal, outerVertical, outerHorizontal, outerVertical);
    row->setSpacing(6);
    const QFont caption = ViewStyle::font(font(), ViewStyle::TextStyle::caption);
    // There is no tinted box behind this symbol, so its colour is fitted to the plain window
    // colour.
    QLabel* symbol = symbolLabel(
        QStringLiteral("exclamationmark.triangle"), warningSymbolColor(palette(), false), caption, this);
    symbol->setContentsMargins(0, 1, 0, 0);
    row->addWidget(symbol, 0, Qt::AlignTop);
    // Three whole lines at most: a longer text ends in an ellipsis, and the diagnostics show all
    // of it.
    auto* text = new LineCappedLabel(maxWarningLines, this);
    text->setObjectName(QStringLiteral("warningText"));
    text->setFont(caption);
    // The whole message is handed over; the label does the cutting to its line limit.
    text->setFullText(message);
    // Only selecting is allowed, with mouse or keyboard; the text can't be edited and has no
    // active links.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setTextColor(text, ViewStyle::warningText);
    row->addWidget(text, 1, Qt::AlignTop);
}

// Returns a new widget owned by the parent, or null when there is nothing to show, so callers must
// test the result before placing it. The callback is used only by the environment banner and is
// dropped in the other cases.
QWidget* makeTopBanner(const TopBanner& banner, std::function<void()> openDiagnostics, QWidget* parent)
{
    switch (banner.kind) {
    case TopBanner::Kind::none:
        return nullptr;
    case TopBanner::Kind::rateLimit:
        // A rate limit without its bucket has nothing to name, so it is treated as no banner.
        return banner.bucket ? new RateLimitBanner(*banner.bucket, parent) : nullptr;
    case TopBanner::Kind::environmentFailure:
        return new EnvironmentFailureBanner(banner.failureCount, std::move(openDiagnostics), parent);
    case TopBanner::Kind::warning:
        return new WarningLine(banner.message, parent);
    }
    // Reached only if the kind holds a value outside the enumerators. The switch has no default,
    // which lets the compiler warn when a new kind is not handled.
    return nullptr;
}

} // namespace tarnwhistle
