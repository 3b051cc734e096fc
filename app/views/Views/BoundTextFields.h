#pragma once

#include "Views/SourceBuildingBlocks.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

class QLineEdit;
class QWidget;

namespace tarnwhistle {

// The text fields of a pane that are bound to settings. Each shows the stored value; an edit
// reaches the setting at every keystroke, or once the user is done with the field (Return, the
// focus leaving it, or the pane going away) for a value whose every intermediate state would take
// effect (a team channel name on its way to a longer one). What the setting made of the text shows
// once the user leaves the field, so trimming never fights the cursor (a blank typed between two
// words stays).
//
// Held by value in its pane, so it lets go of the fields before the pane's widgets go: a focused
// field reports the end of its editing as it goes, and by then nothing is to be stored.
class BoundTextFields : public QObject {
    Q_OBJECT

public:
    enum class StoreWhen { eachKeystroke, editingEnds };

    BoundTextFields() = default;
    ~BoundTextFields() override;

    BoundTextFields(const BoundTextFields&) = delete;
    BoundTextFields& operator=(const BoundTextFields&) = delete;

    // A titled field under `parent` showing `stored()`, whose edits go to `store`.
    TitledTextField add(const QString& title, const QString& objectName, std::function<QString()> stored,
        std::function<void(const QString&)> store, StoreWhen when, QWidget* parent);

    // Shows the stored values again; the user's typing is never rewritten, the stored value shows
    // when they leave the field.
    void showStored();
    // Stores the edits still waiting for the user to be done (the pane is going away).
    void finishPendingEdits();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Binding {
        QLineEdit* field = nullptr;
        std::function<QString()> stored;
        // Only for a field stored when editing ends.
        std::function<void(const QString&)> storeWhenDone;
    };

    void finishEditing(const Binding& binding);
    static void showStoredText(const Binding& binding);

    QList<Binding> m_fields;
    // Fields stored when editing ends that hold an edit not stored yet.
    QSet<QLineEdit*> m_unstored;
};

} // namespace tarnwhistle
