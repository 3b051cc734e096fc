#pragma once

#include <QString>

namespace tarnwhistle {

// The tabs of the settings window; the model remembers the selected one so that any window can
// open the settings on a given tab.
enum class PreferencesTab { sources, alerts, releaseNotes, diagnostics };

inline QString rawValue(PreferencesTab tab)
{
    switch (tab) {
    case PreferencesTab::sources:
        return QStringLiteral("sources");
    case PreferencesTab::alerts:
        return QStringLiteral("alerts");
    case PreferencesTab::releaseNotes:
        return QStringLiteral("releaseNotes");
    case PreferencesTab::diagnostics:
        return QStringLiteral("diagnostics");
    }
    return QStringLiteral("sources");
}

} // namespace tarnwhistle
