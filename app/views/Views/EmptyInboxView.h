#pragma once

#include "Views/InboxActions.h"
#include "Views/InboxRules.h"

#include <QMap>
#include <QWidget>

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tarnwhistle {

class AppModel;
class TintedPanel;

// What the inbox pane shows while the inbox is empty: why nothing is listed and the next step
// (connect a source, finish the GitHub sign-in with its code, allow notifications, refresh).
// It takes the whole model: whether any source is connected or any token unreadable is the
// model's question over all its sources, and its Refresh is the model's poll of every source.
class EmptyInboxView : public QWidget {
    Q_OBJECT
public:
    EmptyInboxView(AppModel& model, InboxWindowActions actions, QWidget* parent = nullptr);

    // Reads the model again; the window calls it when the model changed.
    void updateFromModel();

private:
    // The code of a GitHub sign-in that waits for the user, with the way to enter it.
    void buildDeviceCodeArea();
    // The state buttons and Enable Notifications, each connected to what it does.
    void buildButtons(QVBoxLayout* column);
    void showState(const EmptyState& state);
    QPushButton* addButton(const QString& objectName, const QString& symbol);

    AppModel& m_model;
    InboxWindowActions m_actions;
    QLabel* m_icon;
    QLabel* m_title;
    QLabel* m_detail;
    TintedPanel* m_codeBox;
    QLabel* m_code;
    QWidget* m_codeArea;
    QToolButton* m_copyButton;
    QMap<EmptyStateButtonRole, QPushButton*> m_stateButtons;
    QPushButton* m_enableNotifications;
    QString m_shownSymbol;
};

} // namespace tarnwhistle
