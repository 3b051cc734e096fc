/*
 * Builds the sentence shown to the user from the error's kind. The stored reason is read
 * differently by kind: as a failed safety check for an unsafe destination, as the channel name for
 * a taken name.
 */
#include "SlackBridgeWriterError.h"

namespace tarnwhistle {

QString SlackBridgeWriterError::errorDescription() const
{
    switch (m_kind) {
    case Kind::unsafeDestination:
        return QStringLiteral("Google Chat mirroring paused: ") + m_reason;
    case Kind::invalidCreatedChannel:
        return QStringLiteral("Slack did not confirm the requested public bridge channel.");
    case Kind::nameTaken:
        return nameTakenDescription();
    }
    return {};
}

QString SlackBridgeWriterError::nameTakenDescription() const
{
    // The sentence is assembled from shared parts. For a private channel named
    // ext-google-chat-team it names #ext-google-chat-team, says a private channel has it, and ends
    // with the advice to rename.
    const QString taken = QStringLiteral("Not mirrored into Slack: the channel name #") + m_reason
        + QStringLiteral(" is taken by ");
    const QString refused = QStringLiteral(", which the mirror does not write into. ");
    const QString rename = QStringLiteral("Rename that channel in Slack to free the name.");
    switch (m_takenBy) {
    case TakenBy::archivedChannel:
        // Only this case offers a second way out, since an archived channel may be the mirror's
        // own.
        return taken + QStringLiteral("an archived channel") + refused
            + QStringLiteral("Unarchive that channel in Slack if the mirror made it, or rename it to free "
                             "the name.");
    case TakenBy::privateChannel:
        return taken + QStringLiteral("a private channel (or one hidden from you)") + refused + rename;
    case TakenBy::foreignChannel:
        return taken + QStringLiteral("a channel the mirror did not make (its topic is another's)") + refused
            + rename;
    }
    return taken + QStringLiteral("another channel") + refused + rename;
}

} // namespace tarnwhistle
