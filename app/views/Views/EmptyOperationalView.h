#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace tarnwhistle {

// The centred empty state of the customers and environments panes: a symbol, a title, a short
// explanation and, when the pane can do something about it, an action. Without an action the view
// itself is the pane's stop for Tab (and where the focus goes when the last row of the pane went),
// so the keyboard and a screen reader still reach what it says.
class EmptyOperationalView : public QWidget {
    Q_OBJECT

public:
    // The view takes over `action` when one is given.
    EmptyOperationalView(const QString& systemImage, const QString& title, const QString& detail,
        QWidget* action = nullptr, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void applyStyle();

    QString m_systemImage;
    QLabel* m_symbol = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_detail = nullptr;
};

} // namespace tarnwhistle
