#pragma once

#include "BundledApps.h"
#include "Foundation/RawValueEnum.h"

#include <QHashFunctions>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

namespace tarnwhistle {

// The Slack OAuth registration to sign in with.
struct SlackAuthSettings {
    QString clientID;
    QString redirectURI;

    // A client ID with something left after trimming and a redirect that parses as a URL.
    bool isOAuthConfigured() const;
    // Fills a blank client ID and a blank redirect, each on its own, with the built-in values;
    // a field that is not blank keeps its exact text.
    void applyBundledDefaults();

    // An absent or null member reads as the built-in value; a present one is kept as it is,
    // blank or not.
    static SlackAuthSettings fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const SlackAuthSettings&) const = default;
};

// How a monitored channel's messages become inbox items.
enum class SlackChannelMode { customerChannel, customerQuestions };

template <> struct EnumCases<SlackChannelMode> {
    static constexpr std::array values{
        SlackChannelMode::customerChannel, SlackChannelMode::customerQuestions};
    static constexpr const char* typeName = "SlackChannelMode";
};

QString rawValue(SlackChannelMode mode);
QString displayName(SlackChannelMode mode);
QString shortDisplayName(SlackChannelMode mode);
QString behaviorDescription(SlackChannelMode mode);

inline size_t qHash(SlackChannelMode mode, size_t seed = 0) noexcept
{
    return ::qHash(rawValue(mode), seed);
}

// A channel the signed-in user can see; `id` is the Slack channel ID and its identity.
struct SlackChannel {
    QString id;
    QString name;
    bool isPrivate = false;
    bool isShared = false;

    // "#" and the name, as Slack shows it.
    QString displayName() const;

    static SlackChannel fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const SlackChannel&) const = default;
};

size_t qHash(const SlackChannel& channel, size_t seed = 0) noexcept;

// The user's choice for one channel.
struct SlackChannelSelection {
    SlackChannel channel;
    bool isMonitored = false;
    SlackChannelMode mode = SlackChannelMode::customerChannel;

    QString id() const { return channel.id; }

    static SlackChannelSelection fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const SlackChannelSelection&) const = default;
};

size_t qHash(const SlackChannelSelection& selection, size_t seed = 0) noexcept;

// The Slack part of the settings. A default-made value holds the defaults of a record that
// lacks every member.
struct SlackSettings {
    static inline const QString defaultTeamChannelName = QStringLiteral("customer-questions");
    // Three days.
    static constexpr double defaultBackfillLookbackSeconds = 259200;

    SlackAuthSettings auth = BundledSlackApp::authSettings();
    QList<SlackChannelSelection> channels;
    QString teamChannelName = defaultTeamChannelName;
    bool autoMonitorSlackConnectChannels = true;
    bool directMentionsEnabled = true;
    double backfillLookbackSeconds = defaultBackfillLookbackSeconds;

    void applyBundledDefaults() { auth.applyBundledDefaults(); }

    static SlackSettings fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const SlackSettings&) const = default;
};

} // namespace tarnwhistle
