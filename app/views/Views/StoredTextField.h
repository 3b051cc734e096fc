#pragma once

#include <QLineEdit>

namespace tarnwhistle {

// A text field over a value the model keeps and normalises (a glob list, say). Each keystroke goes
// out through `edited` at once; the field shows what the model stored again when the user is done
// with it (Return, or focus leaving), and takes a change from elsewhere right away only while the
// user is not typing in it, so the cursor and the half-typed text are never pulled away.
class StoredTextField : public QLineEdit {
    Q_OBJECT

public:
    explicit StoredTextField(QWidget* parent = nullptr);

    // The value as the model now holds it.
    void setStoredText(const QString& text);
    const QString& storedText() const { return m_stored; }

signals:
    void edited(const QString& text);

protected:
    void focusOutEvent(QFocusEvent* event) override;

private:
    void showStored();
    void showStoredLater();

    QString m_stored;
};

} // namespace tarnwhistle
