#pragma once

#include "Platform/LoginItem.h"

#include <QString>

namespace tarnwhistle {

// The login item's state in the words the settings window shows.
QString launchAtLoginStatusText(LoginItemStatus status);

// Brings the login item in line with the user's setting. It only acts when the system's record
// disagrees, so aligning at every start costs nothing and never undoes an approval the user is
// still to give.
class LaunchAtLoginController {
public:
    explicit LaunchAtLoginController(LoginItem& item)
        : m_item(item)
    {
    }

    // Registers unless the item is enabled or waiting for approval. Throws LoginItemError.
    void enable();
    // Unregisters unless there is nothing registered. Throws LoginItemError.
    void disable();

private:
    LoginItem& m_item;
};

} // namespace tarnwhistle
