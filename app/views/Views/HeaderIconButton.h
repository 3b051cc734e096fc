#pragma once

#include <QToolButton>

namespace tarnwhistle {

// The small borderless symbol buttons of a window's header: secondary at rest, primary under the
// pointer, faded while disabled; the pointing hand only while they can be pressed. Without a
// picture for the symbol the button shows its help text instead.
class HeaderIconButton : public QToolButton {
public:
    HeaderIconButton(const QString& objectName, const QString& symbol, const QString& help, QWidget* parent);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshLook();

    QString m_symbol;
    bool m_hovered = false;
};

} // namespace tarnwhistle
