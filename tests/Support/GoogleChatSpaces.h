#pragma once

#include "Models/GoogleChatSettings.h"

#include <QString>

namespace tarnwhistle::testing {

// A space as the space list names it, its name doubling as its display name.
inline GoogleChatSpace space(const QString& name, const QString& type = QStringLiteral("SPACE"))
{
    GoogleChatSpace result;
    result.name = name;
    result.displayName = name;
    result.spaceType = type;
    return result;
}

} // namespace tarnwhistle::testing
