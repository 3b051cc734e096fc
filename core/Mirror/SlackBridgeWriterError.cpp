#include "SlackBridgeWriterError.h"

namespace tarnwhistle {

QString SlackBridgeWriterError::errorDescription() const
{
    switch (m_kind) {
    case Kind::unsafeDestination:
        return QStringLiteral("Google Chat mirroring paused: ") + m_reason;
    case Kind::invalidCreatedChannel:
        return QStringLiteral("Slack did not confirm the requested public bridge channel.");
    }
    return {};
}

} // namespace tarnwhistle
