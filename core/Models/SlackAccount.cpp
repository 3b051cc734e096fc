/*
 * Reads, writes and compares the identity of a Slack account. Both IDs are required, while the two
 * names may be absent.
 */
#include "SlackAccount.h"

#include "Foundation/Json.h"
#include "Foundation/Text.h"

namespace tarnwhistle {

SlackAccount SlackAccount::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return SlackAccount{reader.required<QString>("teamID"), reader.optional<QString>("teamName"),
        reader.required<QString>("userID"), reader.optional<QString>("userName")};
}

QJsonObject SlackAccount::toJson() const
{
    return JsonObjectWriter()
        .set("teamID", teamID)
        .set("teamName", teamName)
        .set("userID", userID)
        .set("userName", userName);
}

// All four fields must match, names included, so the same team and user IDs with a changed user
// name make a different account.
bool SlackAccount::operator==(const SlackAccount& other) const
{
    return sameCanonicalText(teamID, other.teamID) && sameCanonicalText(teamName, other.teamName)
        && sameCanonicalText(userID, other.userID) && sameCanonicalText(userName, other.userName);
}

} // namespace tarnwhistle
