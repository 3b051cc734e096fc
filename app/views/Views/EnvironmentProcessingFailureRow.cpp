/*
 * Draws a rounded card for one processing failure, with the repository name and time on a top line
 * and the message wrapped below. The constructor builds the three labels without text and then
 * hands over to setFailure, which fills in words and colours and can be called again to show
 * another failure in the same widgets. The card's fill is painted behind the labels on each paint
 * event.
 */
#include "Views/EnvironmentProcessingFailureRow.h"

#include "Views/RateLimitViews.h"
#include "Views/ViewStyle.h"
#include "Views/ViewWidgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tarnwhistle {

using ViewStyle::TextStyle;

namespace {

// The fill is worked out from the widget's palette at each paint, so it follows a palette change
// without any stored colour.
void paintCard(QWidget* widget)
{
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(widget->rect()), ViewStyle::cardRadius, ViewStyle::cardRadius);
    painter.fillPath(
        path, ViewStyle::withOpacity(ViewStyle::secondary(widget->palette()), ViewStyle::readRowOpacity));
}

} // namespace

EnvironmentProcessingFailureRow::EnvironmentProcessingFailureRow(
    const EnvironmentProcessingFailure& failure, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("environmentProcessingFailureRow"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(4);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* repository = new ElidedLabel(this);
    repository->setObjectName(QStringLiteral("environmentFailureRepository"));
    repository->setFont(ViewStyle::font(font(), TextStyle::caption, QFont::DemiBold));
    // Kept as a plain QLabel pointer; setFailure casts it back without a check, so it must stay an
    // ElidedLabel.
    m_repository = repository;
    header->addWidget(m_repository, 1);
    m_time = makeLabel({}, QStringLiteral("environmentFailureTime"), TextStyle::caption2, this);
    header->addWidget(m_time);
    layout->addLayout(header);

    m_message = makeLabel({}, QStringLiteral("environmentFailureMessage"), TextStyle::caption, this);
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(m_message);
    // Last, because it writes to all three labels.
    setFailure(failure);
}

void EnvironmentProcessingFailureRow::setFailure(const EnvironmentProcessingFailure& failure)
{
    m_failure = failure;
    static_cast<ElidedLabel*>(m_repository)->setFullText(failure.repositoryFullName);
    m_time->setText(shortTimeText(failure.occurredAt));
    setSecondaryTextColor(m_time);
    m_message->setText(failure.message);
    setTextColor(m_message, ViewStyle::warningText);
}

void EnvironmentProcessingFailureRow::paintEvent(QPaintEvent*)
{
    paintCard(this);
}

} // namespace tarnwhistle
