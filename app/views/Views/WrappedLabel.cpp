#include "WrappedLabel.h"

namespace tarnwhistle {

WrappedLabel::WrappedLabel(int maximumWidth, QWidget* parent)
    : QLabel(parent)
    , m_maximumWidth(maximumWidth)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setMaximumWidth(maximumWidth);
}

QSize WrappedLabel::sizeHint() const
{
    const QMargins margins = contentsMargins();
    const int extra = margins.left() + margins.right() + 2 * margin();
    // The whole text on one line, when it fits; otherwise the widest the label may be.
    const int oneLine = fontMetrics().horizontalAdvance(text()) + extra + 1;
    const int width = qMin(m_maximumWidth, oneLine);
    return {width, heightForWidth(width)};
}

} // namespace tarnwhistle
