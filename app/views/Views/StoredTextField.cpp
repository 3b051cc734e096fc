#include "Views/StoredTextField.h"

#include <QFocusEvent>
#include <QTimer>

namespace tarnwhistle {

StoredTextField::StoredTextField(QWidget* parent)
    : QLineEdit(parent)
{
    connect(this, &QLineEdit::textEdited, this, &StoredTextField::edited);
    connect(this, &QLineEdit::returnPressed, this, &StoredTextField::showStoredLater);
}

void StoredTextField::setStoredText(const QString& text)
{
    m_stored = text;
    if (!hasFocus()) {
        showStored();
    }
}

void StoredTextField::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // The field's own context menu takes the focus only for a moment; the user is still editing.
    if (event->reason() != Qt::PopupFocusReason) {
        showStoredLater();
    }
}

void StoredTextField::showStoredLater()
{
    // The value of the last keystroke reaches this field on the next turn of the event loop (the
    // views show model changes once per turn); waiting a turn shows that value, not the one before.
    QTimer::singleShot(0, this, &StoredTextField::showStored);
}

void StoredTextField::showStored()
{
    if (text() != m_stored) {
        setText(m_stored);
    }
}

} // namespace tarnwhistle
