#pragma once

#include "Model/ReleaseNotes.h"

#include <QScrollArea>

namespace tarnwhistle {

// The settings window's Release Notes tab: every release of the notes with its date, its titled
// sections and their bullets, releases set apart by lines; or a short note when the build has no
// release notes. It only shows what it is given and offers no action. It is a stop of the Tab
// chain all the same, so that the keys scroll it, and rings itself while it has the focus.
class ReleaseNotesPreferences final : public QScrollArea {
    Q_OBJECT

public:
    explicit ReleaseNotesPreferences(ReleaseNotesDocument notes, QWidget* parent = nullptr);

    const ReleaseNotesDocument& notes() const { return m_notes; }
    // Shows another document in place of the current one, as when the window rebuilds its tabs.
    void setNotes(ReleaseNotesDocument notes);

    // The text of the empty state.
    static QString emptyStateText();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();

    ReleaseNotesDocument m_notes;
    // Over the page and its bar, shown while the page has the focus.
    QWidget* m_focusRing = nullptr;
};

} // namespace tarnwhistle
