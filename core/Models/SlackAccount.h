#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace tarnwhistle {

// The signed-in Slack identity, as auth.test describes it. `teamID` is the first part of every
// message and thread key a scan builds; `userID` is the viewer the rules compare authors and
// reacting users with.
struct SlackAccount {
    QString teamID;
    std::optional<QString> teamName;
    QString userID;
    std::optional<QString> userName;

    // Absent optionals are left out; reading fails on a missing or mistyped required member.
    static SlackAccount fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    // Every field counts: an account that differs only in its names is another account, so
    // observers hear about a renamed workspace or user.
    bool operator==(const SlackAccount& other) const;
};

} // namespace tarnwhistle
