/*
 * Holds the Google Chat sign-in values, the account and the spaces a user has chosen, with their
 * JSON forms. Spaces found by a listing enter through mergeDiscoveredSpaces, which keeps the
 * choices already stored, gives new spaces their starting choice and sorts the result by label.
 * monitoredSpaces then derives the list to watch from those selections and the direct message
 * setting, without changing what is stored. Settings, selections and spaces nest, and each level
 * reads and writes its own part.
 */
#include "GoogleChatSettings.h"

#include "Foundation/Json.h"
#include "Foundation/Text.h"

#include <QCollator>
#include <QHash>
#include <QLocale>

#include <algorithm>

namespace tarnwhistle {

// Only the client ID counts; a blank redirect URI does not change the answer.
bool GoogleChatAuthSettings::isOAuthConfigured() const
{
    return !isBlank(clientID);
}

// Each value is filled on its own, so a custom client ID survives next to a blank redirect URI.
// Calling it again changes nothing that is already filled.
void GoogleChatAuthSettings::applyBundledDefaults()
{
    if (isBlank(clientID)) {
        clientID = BundledGoogleChatApp::clientID;
    }
    if (isBlank(redirectURI)) {
        redirectURI = BundledGoogleChatApp::redirectURI;
    }
}

GoogleChatAuthSettings GoogleChatAuthSettings::fromJson(const QJsonValue& value)
{
    // The bundled values stand in for missing keys only; a blank text that was stored is left to
    // applyBundledDefaults.
    const JsonObjectReader reader(value);
    return GoogleChatAuthSettings{reader.value<QString>("clientID", BundledGoogleChatApp::clientID),
        reader.value<QString>("redirectURI", BundledGoogleChatApp::redirectURI)};
}

QJsonObject GoogleChatAuthSettings::toJson() const
{
    return JsonObjectWriter().set("clientID", clientID).set("redirectURI", redirectURI);
}

QString GoogleChatAccount::displayLabel() const
{
    // The label falls through from the email to the display name to a fixed text, skipping
    // whatever is empty after trimming, so it is never empty. An email of two spaces with the name
    // " Ada " gives "Ada".
    const QString trimmedEmail = trimmed(email);
    if (!trimmedEmail.isEmpty()) {
        return trimmedEmail;
    }
    if (displayName) {
        const QString trimmedName = trimmed(*displayName);
        if (!trimmedName.isEmpty()) {
            return trimmedName;
        }
    }
    return QStringLiteral("Google Chat");
}

GoogleChatAccount GoogleChatAccount::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return GoogleChatAccount{reader.required<QString>("email"), reader.optional<QString>("displayName"),
        reader.optional<QString>("userID")};
}

QJsonObject GoogleChatAccount::toJson() const
{
    return JsonObjectWriter().set("email", email).set("displayName", displayName).set("userID", userID);
}

QString GoogleChatSpace::label() const
{
    // `name` is the key mergeDiscoveredSpaces matches by; it is shown only when the display name
    // is blank. A display name that is used is returned untrimmed.
    return isBlank(displayName) ? name : displayName;
}

bool GoogleChatSpace::isDirectMessage() const
{
    return spaceType.compare(QLatin1String("DIRECT_MESSAGE"), Qt::CaseInsensitive) == 0;
}

GoogleChatSpace GoogleChatSpace::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return GoogleChatSpace{reader.required<QString>("name"), reader.required<QString>("displayName"),
        reader.required<QString>("spaceType"), reader.required<bool>("externalUserAllowed"),
        reader.optional<QUrl>("spaceURI")};
}

QJsonObject GoogleChatSpace::toJson() const
{
    return JsonObjectWriter()
        .set("name", name)
        .set("displayName", displayName)
        .set("spaceType", spaceType)
        .set("externalUserAllowed", externalUserAllowed)
        .set("spaceURI", spaceURI);
}

size_t qHash(const GoogleChatSpace& space, size_t seed) noexcept
{
    // The has_value() flag keeps an absent URI apart from a present but empty one.
    return qHashMulti(seed, space.name, space.displayName, space.spaceType, space.externalUserAllowed,
        space.spaceURI.has_value(), space.spaceURI.value_or(QUrl()));
}

GoogleChatSpaceSelection GoogleChatSpaceSelection::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return GoogleChatSpaceSelection{reader.required<GoogleChatSpace>("space"),
        reader.value<bool>("isMonitored", false), reader.value<bool>("isMirrored", false)};
}

QJsonObject GoogleChatSpaceSelection::toJson() const
{
    return JsonObjectWriter()
        .set("space", space)
        .set("isMonitored", isMonitored)
        .set("isMirrored", isMirrored);
}

size_t qHash(const GoogleChatSpaceSelection& selection, size_t seed) noexcept
{
    // The space is hashed through its own qHash above, so a renamed space changes the hash of its
    // selection too. Do not change a selection while it serves as a key in a hash container.
    return qHashMulti(seed, selection.space, selection.isMonitored, selection.isMirrored);
}

QList<GoogleChatSpaceSelection> GoogleChatSettings::monitoredSpaces() const
{
    QList<GoogleChatSpaceSelection> result;
    for (const GoogleChatSpaceSelection& selection : spaces) {
        // The setting adds direct messages to the result but removes none: with it off, one whose
        // own `isMonitored` is set still passes.
        const bool subscribed = subscribeToAllDirectMessages && selection.space.isDirectMessage();
        if (!selection.isMonitored && !subscribed) {
            continue;
        }
        // The flag is raised on a copy, so callers see every returned selection as monitored while
        // the stored choice stays as it was. A direct message stored with false comes back with
        // true while the setting is on, and drops out once it is off.
        GoogleChatSpaceSelection monitored = selection;
        monitored.isMonitored = true;
        result.append(monitored);
    }
    return result;
}

// Stored spaces that `listed` does not name are kept, so an incomplete or empty listing loses no
// choices.
void GoogleChatSettings::mergeDiscoveredSpaces(const QList<GoogleChatSpace>& listed)
{
    // The selections in the order they entered, with an index by space name. A record written
    // elsewhere may hold a name twice; the first selection of a name wins and later ones are
    // dropped, which is also the selection the editing actions change.
    QList<GoogleChatSpaceSelection> merged;
    QHash<QString, qsizetype> indexByName;
    // as_const keeps the loop from detaching the shared list, which would copy it just to read it.
    for (const GoogleChatSpaceSelection& selection : std::as_const(spaces)) {
        if (indexByName.contains(selection.space.name)) {
            continue;
        }
        indexByName.insert(selection.space.name, merged.size());
        merged.append(selection);
    }

    for (const GoogleChatSpace& space : listed) {
        const auto known = indexByName.constFind(space.name);
        if (known != indexByName.cend()) {
            // Only the space's details are refreshed; the monitored and mirrored choices stay. A
            // name listed twice also ends here the second time, so the later details win and no
            // second selection appears.
            merged[*known].space = space;
            continue;
        }
        // The two settings do not mix: with autoMonitorNewSpaces on and
        // subscribeToAllDirectMessages off, a new room starts monitored and a new direct message
        // does not. The result is stored, so changing a setting later does not alter selections
        // already made.
        const bool monitored = space.isDirectMessage() ? subscribeToAllDirectMessages : autoMonitorNewSpaces;
        // The index is taken before the append, when size() is the position the new entry will
        // get. These positions hold only until the sort below, so all lookups must come before it.
        indexByName.insert(space.name, merged.size());
        merged.append(GoogleChatSpaceSelection{space, monitored, false});
    }

    // Equal labels keep the order above: stored selections first, then new ones as listed.
    QCollator collator{QLocale()};
    // Labels follow the default locale's order and ignore case, so "alpha" comes before "Beta".
    // The order can differ under another locale.
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(merged.begin(), merged.end(),
        [&collator](const GoogleChatSpaceSelection& left, const GoogleChatSpaceSelection& right) {
            return collator.compare(left.space.label(), right.space.label()) < 0;
        });
    spaces = merged;
}

GoogleChatSettings GoogleChatSettings::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    // Missing keys take their values from a default-built object, so the defaults are set in one
    // place, the struct itself. The values below are matched by position and must follow the order
    // of its members.
    const GoogleChatSettings defaults;
    return GoogleChatSettings{
        reader.value<GoogleChatAuthSettings>("auth", defaults.auth),
        reader.value<QList<GoogleChatSpaceSelection>>("spaces", defaults.spaces),
        reader.value<bool>("autoMonitorNewSpaces", defaults.autoMonitorNewSpaces),
        reader.value<bool>("subscribeToAllDirectMessages", defaults.subscribeToAllDirectMessages),
        reader.value<bool>("directMentionsEnabled", defaults.directMentionsEnabled),
        reader.value<double>("backfillLookbackSeconds", defaults.backfillLookbackSeconds),
    };
}

QJsonObject GoogleChatSettings::toJson() const
{
    return JsonObjectWriter()
        .set("auth", auth)
        .set("spaces", spaces)
        .set("autoMonitorNewSpaces", autoMonitorNewSpaces)
        .set("subscribeToAllDirectMessages", subscribeToAllDirectMessages)
        .set("directMentionsEnabled", directMentionsEnabled)
        .set("backfillLookbackSeconds", backfillLookbackSeconds);
}

} // namespace tarnwhistle
