#pragma once

#include "Foundation/LocalizedError.h"

#include <QString>

namespace tarnwhistle {

// Why the guarded writer refused to touch a Slack channel.
class SlackBridgeWriterError : public LocalizedError {
public:
    enum class Kind { unsafeDestination, invalidCreatedChannel };

    // One of the fixed reasons of the writer's safety checks.
    static SlackBridgeWriterError unsafeDestination(QString reason)
    {
        return SlackBridgeWriterError(Kind::unsafeDestination, std::move(reason));
    }
    static SlackBridgeWriterError invalidCreatedChannel()
    {
        return SlackBridgeWriterError(Kind::invalidCreatedChannel, {});
    }

    Kind kind() const { return m_kind; }
    const QString& reason() const { return m_reason; }

    QString errorDescription() const override;

    bool operator==(const SlackBridgeWriterError& other) const
    {
        return m_kind == other.m_kind && m_reason == other.m_reason;
    }

private:
    SlackBridgeWriterError(Kind kind, QString reason)
        : m_kind(kind)
        , m_reason(std::move(reason))
    {
    }

    Kind m_kind;
    QString m_reason;
};

} // namespace tarnwhistle
