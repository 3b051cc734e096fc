#pragma once

#include "Foundation/LocalizedError.h"

#include <QString>

namespace tarnwhistle {

// Where the desktop stands on starting the application at login. `requiresApproval` is an item
// the user still has to allow in the system's settings; `other` is any answer the application
// does not know.
enum class LoginItemStatus { notRegistered, enabled, requiresApproval, notFound, other };

// The system's refusal to register or unregister the item, in its own words.
class LoginItemError : public LocalizedError {
public:
    explicit LoginItemError(QString description)
        : m_description(std::move(description))
    {
    }
    QString errorDescription() const override { return m_description; }

private:
    QString m_description;
};

// The desktop's record of the application as a login item. It is kept by the system and
// survives the application, so every call reads it afresh instead of trusting a copy. The
// decisions of when to register live in LaunchAtLoginController, over this seam.
class LoginItem {
public:
    virtual ~LoginItem() = default;

    virtual LoginItemStatus status() const = 0;
    // Both throw LoginItemError when the system refuses.
    virtual void registerItem() = 0;
    virtual void unregisterItem() = 0;
};

} // namespace tarnwhistle
