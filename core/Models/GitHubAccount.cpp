/*
 * Reads and writes an account as a flat JSON object keyed by the member names; the login is
 * required, the other members may be absent.
 */
#include "GitHubAccount.h"

#include "Foundation/Json.h"

namespace tarnwhistle {

GitHubAccount GitHubAccount::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return {reader.required<QString>("login"), reader.optional<QString>("name"),
        reader.optional<QUrl>("avatarURL"), reader.optional<QUrl>("htmlURL")};
}

QJsonObject GitHubAccount::toJson() const
{
    return JsonObjectWriter()
        .set("login", login)
        .set("name", name)
        .set("avatarURL", avatarURL)
        .set("htmlURL", htmlURL);
}

} // namespace tarnwhistle
