/*
 * Checks and normalizes a GitHub App registration and moves it to and from JSON. toJson writes the
 * held members, while fromJson only type-checks the stored ones and takes its result from
 * BundledGitHubApp.
 */
#include "AuthSettings.h"

#include "BundledApps.h"
#include "Foundation/Json.h"
#include "Foundation/Text.h"

namespace tarnwhistle {

namespace {

const QString gitHubWebHost = QStringLiteral("github.com");

} // namespace

bool AuthSettings::isConfigured() const
{
    return !isBlank(clientID);
}

QString AuthSettings::normalizedAppSlug() const
{
    return lowercased(trimmed(appSlug));
}

std::optional<QUrl> AuthSettings::installURL() const
{
    // A blank slug normalizes to an empty one, which would leave a hole in the path, so no URL is
    // built from it.
    const QString slug = normalizedAppSlug();
    if (slug.isEmpty()) {
        return std::nullopt;
    }
    // Both values go in through one arg call, so a "%1" inside the slug is not expanded again.
    const QString text = QStringLiteral("https://%1/apps/%2/installations/new").arg(gitHubWebHost, slug);
    // Strict parsing rejects a slug with, say, a space inside it instead of repairing it.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) {
        return std::nullopt;
    }
    return url;
}

void AuthSettings::applyBundledDefaults()
{
    *this = BundledGitHubApp::authSettings();
}

AuthSettings AuthSettings::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    // Read only so that a member of the wrong type still fails the document.
    (void)reader.optional<QString>("clientID");
    (void)reader.optional<QString>("appSlug");
    return BundledGitHubApp::authSettings();
}

QJsonObject AuthSettings::toJson() const
{
    return JsonObjectWriter().set("clientID", clientID).set("appSlug", appSlug);
}

} // namespace tarnwhistle
