#pragma once

#include "Views/UpdatePrompts.h"

#include <QApplication>

namespace tarnwhistle::testing {

// The update offered in the prompts' tests: version 0.2.0, build 12.
inline AppcastItem offeredUpdate()
{
    AppcastItem item;
    item.version = QStringLiteral("0.2.0");
    item.build = QStringLiteral("12");
    return item;
}

// The update prompt on screen, if one is.
inline UpdatePromptDialog* shownUpdatePrompt()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* prompt = qobject_cast<UpdatePromptDialog*>(widget); prompt && prompt->isVisible()) {
            return prompt;
        }
    }
    return nullptr;
}

} // namespace tarnwhistle::testing
