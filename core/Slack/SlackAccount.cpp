/*
 * Converts a Slack account to and from JSON under the same four keys and compares accounts field
 * by field; both IDs are required, both names optional.
 */
#include "SlackAccount.h"

#include "Foundation/Json.h"
#include "Slack/SlackMarkup.h"

namespace tarnwhistle {

namespace {

bool sameOptionalText(const std::optional<QString>& a, const std::optional<QString>& b)
{
    if (a.has_value() != b.has_value()) {
        return false;
    }
    // Here both are set or both are empty, so an empty a means equal and b is dereferenced only
    // when set.
    return !a || SlackMarkup::sameText(*a, *b);
}

} // namespace

SlackAccount SlackAccount::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    // Values fill the members by position, so this order must match their declaration.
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

bool SlackAccount::operator==(const SlackAccount& other) const
{
    return SlackMarkup::sameText(teamID, other.teamID) && sameOptionalText(teamName, other.teamName)
        && SlackMarkup::sameText(userID, other.userID) && sameOptionalText(userName, other.userName);
}

} // namespace tarnwhistle
