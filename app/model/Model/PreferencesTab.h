#pragma once

#include "Foundation/RawValueEnum.h"

#include <QHashFunctions>
#include <QString>

namespace tarnwhistle {

// The tabs of the settings window; the model remembers the selected one so that any window can
// open the settings on a given tab. The raw value is also the tab's identity, and the declared
// order is the order of the tabs. The General tab's case is `alerts`: "General" is only its label.
enum class PreferencesTab { sources, alerts, releaseNotes, diagnostics };

template <> struct EnumCases<PreferencesTab> {
    static constexpr std::array values{PreferencesTab::sources, PreferencesTab::alerts,
        PreferencesTab::releaseNotes, PreferencesTab::diagnostics};
    static constexpr const char* typeName = "PreferencesTab";
};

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

inline size_t qHash(PreferencesTab tab, size_t seed = 0) noexcept
{
    return ::qHash(rawValue(tab), seed);
}

} // namespace tarnwhistle
