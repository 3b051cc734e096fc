#pragma once

#include "Foundation/LocalizedError.h"

#include <QString>

namespace tarnwhistle {

// Why the guarded writer refused to touch a Slack channel.
class SlackBridgeWriterError : public LocalizedError {
public:
    enum class Kind { unsafeDestination, invalidCreatedChannel, nameTaken };
    // Why a channel that has the mirror channel's name is not the mirror's to write into.
    enum class TakenBy { archivedChannel, privateChannel, foreignChannel };

    // One of the fixed reasons of the writer's safety checks.
    static SlackBridgeWriterError unsafeDestination(QString reason)
    {
        return SlackBridgeWriterError(Kind::unsafeDestination, std::move(reason));
    }
    static SlackBridgeWriterError invalidCreatedChannel()
    {
        return SlackBridgeWriterError(Kind::invalidCreatedChannel, {});
    }
    // The workspace has a channel named `channelName` that the mirror will not use.
    static SlackBridgeWriterError nameTaken(QString channelName, TakenBy takenBy)
    {
        SlackBridgeWriterError error(Kind::nameTaken, std::move(channelName));
        error.m_takenBy = takenBy;
        return error;
    }

    Kind kind() const { return m_kind; }
    // The reason of an unsafe destination, or the channel name that is taken.
    const QString& reason() const { return m_reason; }
    TakenBy takenBy() const { return m_takenBy; }

    QString errorDescription() const override;

    bool operator==(const SlackBridgeWriterError& other) const
    {
        return m_kind == other.m_kind && m_reason == other.m_reason && m_takenBy == other.m_takenBy;
    }

private:
    QString nameTakenDescription() const;

    SlackBridgeWriterError(Kind kind, QString reason)
        : m_kind(kind)
        , m_reason(std::move(reason))
    {
    }

    Kind m_kind;
    QString m_reason;
    TakenBy m_takenBy = TakenBy::foreignChannel;
};

} // namespace tarnwhistle
