#include "Model/SignOutForgetting.h"

#include "Cache/PollMetadataStore.h"
#include "Foundation/LocalizedError.h"
#include "Platform/AppLogging.h"

#include <exception>

namespace tarnwhistle {

namespace {

QString serviceName(NotificationSource source)
{
    switch (source) {
    case NotificationSource::github:
        return QStringLiteral("GitHub");
    case NotificationSource::slack:
        return QStringLiteral("Slack");
    case NotificationSource::googleChat:
        return QStringLiteral("Google Chat");
    }
    return QString();
}

QString unforgottenText(NotificationSource source, const std::exception& error)
{
    return QStringLiteral("What %1 read for the account that signed out could not be forgotten (%2); "
                          "the next poll forgets it first")
        .arg(serviceName(source), localizedDescription(error));
}

class UnforgottenReadsError final : public LocalizedError {
public:
    explicit UnforgottenReadsError(QString text)
        : m_text(std::move(text))
    {
    }
    QString errorDescription() const override { return m_text; }

private:
    QString m_text;
};

} // namespace

SignOutForgetting::SignOutForgetting(PollMetadataStore& store, NotificationSource source)
    : m_store(store)
    , m_source(source)
{
}

std::optional<QString> SignOutForgetting::forget()
{
    try {
        m_store.forgetReadsOf(m_source);
    } catch (const std::exception& error) {
        m_owed = true;
        qCDebug(lcApp) << "forgetting what the" << serviceName(m_source)
                       << "polls read failed:" << localizedDescription(error);
        return unforgottenText(m_source, error);
    }
    m_owed = false;
    return std::nullopt;
}

void SignOutForgetting::settleOwed()
{
    if (!m_owed) {
        return;
    }
    if (const std::optional<QString> failure = forget()) {
        throw UnforgottenReadsError(*failure);
    }
}

} // namespace tarnwhistle
