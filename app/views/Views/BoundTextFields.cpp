/*
 * Binds line edits to settings through a pair of callbacks per field, one reading the stored value
 * and one writing it. Typing either writes at once or marks the field in a shared set of unstored
 * edits. Return, loss of focus and an explicit flush all end in the same finishing step, which
 * writes a marked edit and then shows what the setting holds.
 */
#include "Views/BoundTextFields.h"

#include <QEvent>
#include <QFocusEvent>
#include <QLineEdit>

namespace tarnwhistle {

BoundTextFields::~BoundTextFields()
{
    for (const Binding& binding : std::as_const(m_fields)) {
        binding.field->removeEventFilter(this);
        binding.field->disconnect(this);
    }
}

TitledTextField BoundTextFields::add(const QString& title, const QString& objectName,
    std::function<QString()> stored, std::function<void(const QString&)> store, StoreWhen when,
    QWidget* parent)
{
    const TitledTextField titled = titledTextField(title, objectName, parent);
    QLineEdit* field = titled.field;
    field->setText(stored());
    Binding binding{field, std::move(stored), {}};
    if (when == StoreWhen::eachKeystroke) {
        connect(field, &QLineEdit::textEdited, this, [store](const QString& text) { store(text); });
    } else {
        // textEdited fires for typing but not for setText(), so showing a stored value never marks
        // the field as edited.
        connect(field, &QLineEdit::textEdited, this, [this, field] { m_unstored.insert(field); });
        binding.storeWhenDone = std::move(store);
    }
    // The lambda keeps its own copy of the binding, so it stays valid when later additions
    // reallocate the list.
    connect(field, &QLineEdit::editingFinished, this, [this, binding] { finishEditing(binding); });
    field->installEventFilter(this);
    m_fields.append(binding);
    return titled;
}

void BoundTextFields::showStored()
{
    for (const Binding& binding : std::as_const(m_fields)) {
        if (!binding.field->hasFocus()) {
            showStoredText(binding);
        }
    }
}

void BoundTextFields::finishPendingEdits()
{
    for (const Binding& binding : std::as_const(m_fields)) {
        if (m_unstored.contains(binding.field)) {
            finishEditing(binding);
        }
    }
}

bool BoundTextFields::eventFilter(QObject* watched, QEvent* event)
{
    // Leaving the field ends the editing; the field's own menu taking the focus for a moment
    // does not.
    if (event->type() == QEvent::FocusOut
        && static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
        for (const Binding& binding : std::as_const(m_fields)) {
            if (binding.field == watched) {
                finishEditing(binding);
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

void BoundTextFields::finishEditing(const Binding& binding)
{
    // Removing the mark doubles as the test for it: when Return is followed by a loss of focus,
    // the second pass finds no mark and stores nothing.
    if (binding.storeWhenDone && m_unstored.remove(binding.field)) {
        binding.storeWhenDone(binding.field->text());
    }
    showStoredText(binding);
}

void BoundTextFields::showStoredText(const Binding& binding)
{
    const QString text = binding.stored();
    // setText() moves the cursor to the end and drops the undo history, so equal text is left
    // untouched.
    if (binding.field->text() != text) {
        binding.field->setText(text);
    }
}

} // namespace tarnwhistle
