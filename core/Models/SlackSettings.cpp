/*
 * Reads and writes the Slack settings as JSON and supplies the texts shown for a channel mode.
 * Reading is lenient at the top level and strict below it: a missing settings or sign-in member
 * takes its default, while a channel and its selection must have every member. Blank sign-in
 * values survive reading and are replaced only once applyBundledDefaults runs. The hash functions
 * cover the same fields as the defaulted comparisons, so equal values hash alike.
 */
#include "SlackSettings.h"

#include "Foundation/Json.h"
#include "Foundation/Text.h"

#include <QUrl>

namespace tarnwhistle {

bool SlackAuthSettings::isOAuthConfigured() const
{
    if (isBlank(clientID) || redirectURI.isEmpty()) {
        return false;
    }
    // Strict parsing refuses text that the default tolerant mode would repair, such as a redirect
    // with a space in it.
    return QUrl(redirectURI, QUrl::StrictMode).isValid();
}

void SlackAuthSettings::applyBundledDefaults()
{
    if (isBlank(clientID)) {
        clientID = BundledSlackApp::clientID;
    }
    if (isBlank(redirectURI)) {
        redirectURI = BundledSlackApp::redirectURI;
    }
}

SlackAuthSettings SlackAuthSettings::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return SlackAuthSettings{reader.value<QString>("clientID", BundledSlackApp::clientID),
        reader.value<QString>("redirectURI", BundledSlackApp::redirectURI)};
}

QJsonObject SlackAuthSettings::toJson() const
{
    return JsonObjectWriter().set("clientID", clientID).set("redirectURI", redirectURI);
}

// The hash of a mode is taken from this text. The switch has no default case, so a compiler can
// warn about a mode added without a text; a value outside the enumerators gives a null string.
QString rawValue(SlackChannelMode mode)
{
    switch (mode) {
    case SlackChannelMode::customerChannel:
        return QStringLiteral("customerChannel");
    case SlackChannelMode::customerQuestions:
        return QStringLiteral("customerQuestions");
    }
    return {};
}

QString displayName(SlackChannelMode mode)
{
    switch (mode) {
    case SlackChannelMode::customerChannel:
        return QStringLiteral("Customer channel");
    case SlackChannelMode::customerQuestions:
        return QStringLiteral("Team channel");
    }
    return {};
}

QString shortDisplayName(SlackChannelMode mode)
{
    switch (mode) {
    case SlackChannelMode::customerChannel:
        return QStringLiteral("Customer");
    case SlackChannelMode::customerQuestions:
        return QStringLiteral("Team");
    }
    return {};
}

QString behaviorDescription(SlackChannelMode mode)
{
    switch (mode) {
    case SlackChannelMode::customerChannel:
        return QStringLiteral("Creates a notification when an external Slack Connect customer starts a "
                              "top-level thread. Clears it when someone from your workspace replies.");
    case SlackChannelMode::customerQuestions:
        return QStringLiteral("Creates a notification when anyone except you posts in the team channel. "
                              "Clears it when a different person replies.");
    }
    return {};
}

QString SlackChannel::displayName() const
{
    return QStringLiteral("#") + name;
}

// No member has a fallback here, so a record without "isShared" fails to read instead of passing
// as an unshared channel.
SlackChannel SlackChannel::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return SlackChannel{reader.required<QString>("id"), reader.required<QString>("name"),
        reader.required<bool>("isPrivate"), reader.required<bool>("isShared")};
}

QJsonObject SlackChannel::toJson() const
{
    return JsonObjectWriter()
        .set("id", id)
        .set("name", name)
        .set("isPrivate", isPrivate)
        .set("isShared", isShared);
}

// Uses every field and not just the ID, so a renamed channel counts as a different key, just as it
// does for the comparison.
size_t qHash(const SlackChannel& channel, size_t seed) noexcept
{
    return qHashMulti(seed, channel.id, channel.name, channel.isPrivate, channel.isShared);
}

SlackChannelSelection SlackChannelSelection::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return SlackChannelSelection{reader.required<SlackChannel>("channel"),
        reader.required<bool>("isMonitored"), reader.required<SlackChannelMode>("mode")};
}

QJsonObject SlackChannelSelection::toJson() const
{
    return JsonObjectWriter().set("channel", channel).set("isMonitored", isMonitored).set("mode", mode);
}

size_t qHash(const SlackChannelSelection& selection, size_t seed) noexcept
{
    return qHashMulti(seed, selection.channel, selection.isMonitored, selection.mode);
}

SlackSettings SlackSettings::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    // The fallbacks come from a default-made value, so they are kept in one place, the member
    // initializers. A record holding only "directMentionsEnabled": false keeps a lookback of
    // 259200 seconds.
    const SlackSettings defaults;
    // Filled by position, so this order must follow the member order; the two neighbouring flags
    // would swap without a compile error.
    return SlackSettings{
        reader.value<SlackAuthSettings>("auth", defaults.auth),
        reader.value<QList<SlackChannelSelection>>("channels", defaults.channels),
        reader.value<QString>("teamChannelName", defaults.teamChannelName),
        reader.value<bool>("autoMonitorSlackConnectChannels", defaults.autoMonitorSlackConnectChannels),
        reader.value<bool>("directMentionsEnabled", defaults.directMentionsEnabled),
        reader.value<double>("backfillLookbackSeconds", defaults.backfillLookbackSeconds),
    };
}

QJsonObject SlackSettings::toJson() const
{
    return JsonObjectWriter()
        .set("auth", auth)
        .set("channels", channels)
        .set("teamChannelName", teamChannelName)
        .set("autoMonitorSlackConnectChannels", autoMonitorSlackConnectChannels)
        .set("directMentionsEnabled", directMentionsEnabled)
        .set("backfillLookbackSeconds", backfillLookbackSeconds);
}

} // namespace tarnwhistle
