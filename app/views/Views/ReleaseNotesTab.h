#pragma once

#include "Model/ReleaseNotes.h"

#include <QScrollArea>

namespace tarnwhistle {

// The settings window's Release Notes tab: every release of the notes with its date, its titled
// sections and their bullets, releases set apart by lines; or a short note when the build has no
// release notes. It only shows what it is given and offers no action.
class ReleaseNotesPreferences final : public QScrollArea {
    Q_OBJECT

public:
    explicit ReleaseNotesPreferences(ReleaseNotesDocument notes, QWidget* parent = nullptr);

    const ReleaseNotesDocument& notes() const { return m_notes; }
    // Shows another document in place of the current one, as when the window rebuilds its tabs.
    void setNotes(ReleaseNotesDocument notes);

    // The text of the empty state.
    static QString emptyStateText();

private:
    void rebuild();

    ReleaseNotesDocument m_notes;
};

} // namespace tarnwhistle
