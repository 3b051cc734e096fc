#include "Model/SourceAccounts.h"

#include "Foundation/UserDefaults.h"

#include <QUuid>

namespace tarnwhistle {

namespace {

QString currentKey(NotificationSource source)
{
    return QStringLiteral("accounts/") + rawValue(source) + QStringLiteral("/current");
}

// The account whose start the store's forgetting last caught up with.
QString forgottenBeforeKey(NotificationSource source)
{
    return QStringLiteral("accounts/") + rawValue(source) + QStringLiteral("/forgottenBefore");
}

} // namespace

SourceAccounts::SourceAccounts(UserDefaults& defaults)
    : m_defaults(defaults)
{
}

QString SourceAccounts::current(NotificationSource source) const
{
    return m_defaults.string(currentKey(source)).value_or(QString());
}

void SourceAccounts::endCurrent(NotificationSource source)
{
    // Never one used before, not even before a reset cleared the defaults: an answer that comes
    // late for an account that is gone is never taken for the next one's.
    m_defaults.setString(currentKey(source), QUuid::createUuid().toString(QUuid::WithoutBraces));
}

bool SourceAccounts::owesForgetting(NotificationSource source) const
{
    return m_defaults.string(forgottenBeforeKey(source)).value_or(QString()) != current(source);
}

void SourceAccounts::settleForgetting(NotificationSource source)
{
    m_defaults.setString(forgottenBeforeKey(source), current(source));
}

} // namespace tarnwhistle
