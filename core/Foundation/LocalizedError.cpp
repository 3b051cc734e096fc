#include "LocalizedError.h"

namespace tarnwhistle {

const char* LocalizedError::what() const noexcept
{
    try {
        m_what = errorDescription().toUtf8();
    } catch (...) {
        return "error";
    }
    return m_what.constData();
}

} // namespace tarnwhistle
