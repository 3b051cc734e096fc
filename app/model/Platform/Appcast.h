#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <optional>

namespace tarnwhistle {

// The namespace of the feed's own elements and attributes.
inline const QString appcastNamespace = QStringLiteral("https://tarnwhistle.app/xml/update");

// One release offered by an update feed: an RSS 2.0 item with the version, the build, the file
// (its address and size) and the Ed25519 signature of that file.
struct AppcastItem {
    QString title;
    QString version;
    std::optional<QString> build;
    // The page a user downloads the release from by hand; nothing when the item names none.
    std::optional<QUrl> downloadPage;
    QUrl fileURL;
    qint64 fileLength = 0;
    // The 64 bytes of the signature.
    QByteArray signature;

    // "0.2.0 (12)", or the version alone.
    QString displayVersion() const;

    bool operator==(const AppcastItem&) const = default;
};

// Reads a feed. Throws SoftwareUpdateError (invalidFeed) when the text is no RSS 2.0 document
// with a channel. Items that lack a version, a file address over http or https, a positive
// size or a well-formed signature are left out, so one broken entry does not hide the others.
QList<AppcastItem> parseAppcast(const QByteArray& xml);

// Orders dotted versions part by part: numbers by value ("1.10" after "1.9"), other parts by
// text; a missing part counts as "0". A part that mixes digits and other characters is compared
// run by run ("1a" after "1" and before "9" and "10"), a number before a text. Negative, zero or
// positive, like a comparison function; it is an order: zero exactly for versions that differ
// only in leading zeros of numbers, in trailing ".0" parts and in white space around them.
int compareVersions(QStringView left, QStringView right);

// The newest item that is newer than the running version; the build decides only between equal
// versions that both carry one. Among the newer items, an item without a build is older than the
// same version with one, and the choice does not depend on the order of the items.
std::optional<AppcastItem> newestUpdate(const QList<AppcastItem>& items, const QString& runningVersion,
    const std::optional<QString>& runningBuild);

} // namespace tarnwhistle
