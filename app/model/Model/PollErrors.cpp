/*
 * Holds standing errors in a list whose end is the newest.
 */
#include "PollErrors.h"

namespace tarnwhistle {

void PollErrors::record(PollErrorArea area, QString text)
{
    // Removing first moves a repeated area to the end: recording A over A, B leaves B, A.
    clear(area);
    m_entries.append({area, std::move(text)});
}

void PollErrors::clear(PollErrorArea area)
{
    m_entries.removeIf([area](const Entry& entry) { return entry.area == area; });
}

void PollErrors::clearAll()
{
    m_entries.clear();
}

std::optional<QString> PollErrors::latest() const
{
    if (m_entries.isEmpty()) {
        return std::nullopt;
    }
    // Once the newest is cleared, the one recorded before it shows again.
    return m_entries.constLast().text;
}

} // namespace tarnwhistle
