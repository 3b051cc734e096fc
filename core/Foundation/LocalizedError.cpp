/*
 * Turns a thrown error into text, as bytes or a QString.
 */
#include "LocalizedError.h"

namespace tarnwhistle {

const char* LocalizedError::what() const noexcept
{
    try {
        // Kept in the member because the returned pointer must outlive this call; the next call
        // replaces it.
        m_what = errorDescription().toUtf8();
    } catch (...) {
        return "error";
    }
    return m_what.constData();
}

QString localizedDescription(const std::exception& error)
{
    if (const auto* localized = dynamic_cast<const LocalizedError*>(&error)) {
        return localized->errorDescription();
    }
    return QString::fromLocal8Bit(error.what());
}

} // namespace tarnwhistle
