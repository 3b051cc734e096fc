/*
 * A line edit that shows a stored text and returns to it on Return or focus loss, after typing
 * went out through edited.
 */
#include "Views/StoredTextField.h"

namespace tarnwhistle {

StoredTextField::StoredTextField(QWidget* parent)
    : QLineEdit(parent)
{
    connect(this, &QLineEdit::textEdited, this, &StoredTextField::edited);
    connect(this, &QLineEdit::returnPressed, this, &StoredTextField::showStored);
}

void StoredTextField::setStoredText(const QString& text)
{
    m_stored = text;
    // While the field has focus, only m_stored changes, so typing is not overwritten.
    if (!hasFocus()) {
        showStored();
    }
}

void StoredTextField::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    showStored();
}

void StoredTextField::showStored()
{
    if (text() != m_stored) {
        setText(m_stored);
    }
}

} // namespace tarnwhistle
