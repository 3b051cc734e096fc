/*
 * Reads an RSS 2.0 update feed into typed items and picks the newest release above the running
 * one. parseAppcast() walks the XML once, gathers each item's raw texts with readItem() and lets
 * finish() check and convert them; an unusable item is left out, while a malformed document
 * throws. newestUpdate() then ranks the items by version and build. A signature is decoded and its
 * size checked here, but not matched against a file.
 */
#include "Appcast.h"

#include "Platform/AppLogging.h"
#include "Platform/Ed25519PublicKey.h"
#include "Platform/SoftwareUpdateError.h"

#include <QXmlStreamReader>

#include <algorithm>

namespace tarnwhistle {

namespace {

// An update file is the whole program; anything near this size is no release of it.
constexpr qint64 maximumFileLength = qint64(2) * 1024 * 1024 * 1024;

std::optional<QUrl> webAddress(const QString& text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()
        || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))) {
        return std::nullopt;
    }
    return url;
}

struct ItemFields {
    QString title;
    QString version;
    QString build;
    QString link;
    bool hasEnclosure = false;
    QString url;
    QString length;
    QString signature;
};

// Version, file address, length and signature are required, and a bad one rejects the item. Title,
// build and link are optional: an unusable link merely leaves the download page unset.
std::optional<AppcastItem> finish(const ItemFields& fields)
{
    AppcastItem item;
    item.title = fields.title.trimmed();
    item.version = fields.version.trimmed();
    if (item.version.isEmpty() || !fields.hasEnclosure) {
        return std::nullopt;
    }
    if (const QString build = fields.build.trimmed(); !build.isEmpty()) {
        item.build = build;
    }
    if (!fields.link.trimmed().isEmpty()) {
        item.downloadPage = webAddress(fields.link);
    }
    const std::optional<QUrl> file = webAddress(fields.url);
    bool lengthIsNumber = false;
    // A missing or non-numeric length leaves the flag false. Lengths from 1 byte up to exactly 2
    // GiB pass.
    item.fileLength = fields.length.trimmed().toLongLong(&lengthIsNumber);
    const std::optional<QByteArray> signature = decodeStrictBase64(fields.signature.trimmed());
    if (!file || !lengthIsNumber || item.fileLength <= 0 || item.fileLength > maximumFileLength || !signature
        || signature->size() != Ed25519PublicKey::signatureLength) {
        return std::nullopt;
    }
    item.fileURL = *file;
    item.signature = *signature;
    return item;
}

// Matches the namespace itself, so the prefix a feed chooses for it does not matter.
bool isOwn(const QXmlStreamReader& reader, QLatin1StringView name)
{
    return reader.namespaceUri() == appcastNamespace && reader.name() == name;
}

// Requires the absence of a namespace, so an "atom:link" is not taken for the RSS link.
bool isPlain(const QXmlStreamReader& reader, QLatin1StringView name)
{
    return reader.namespaceUri().isEmpty() && reader.name() == name;
}

// Expects the reader on the item's start element and leaves it on the matching end, so the
// caller's loop goes on with the next sibling. Each branch must consume its element, or the loop
// would descend into it. A repeated element overwrites the earlier one.
ItemFields readItem(QXmlStreamReader& reader)
{
    ItemFields fields;
    while (reader.readNextStartElement()) {
        if (isPlain(reader, QLatin1StringView("title"))) {
            // Child elements inside a text element raise a reader error here, which makes
            // parseAppcast() refuse the whole feed.
            fields.title = reader.readElementText();
        } else if (isPlain(reader, QLatin1StringView("link"))) {
            fields.link = reader.readElementText();
        } else if (isOwn(reader, QLatin1StringView("version"))) {
            fields.version = reader.readElementText();
        } else if (isOwn(reader, QLatin1StringView("build"))) {
            fields.build = reader.readElementText();
        } else if (isPlain(reader, QLatin1StringView("enclosure"))) {
            const QXmlStreamAttributes attributes = reader.attributes();
            fields.hasEnclosure = true;
            fields.url = attributes.value(QLatin1StringView("url")).toString();
            fields.length = attributes.value(QLatin1StringView("length")).toString();
            fields.signature = attributes.value(appcastNamespace, QLatin1StringView("signature")).toString();
            reader.skipCurrentElement();
        } else {
            reader.skipCurrentElement();
        }
    }
    return fields;
}

} // namespace

// Gives "2.1 (340)" with a build and "2.1" without.
QString AppcastItem::displayVersion() const
{
    return build ? version + QStringLiteral(" (") + *build + QLatin1Char(')') : version;
}

QList<AppcastItem> parseAppcast(const QByteArray& xml)
{
    QXmlStreamReader reader(xml);
    const auto invalid
        = [](const QString& why) { return SoftwareUpdateError(SoftwareUpdateError::Kind::invalidFeed, why); };
    if (!reader.readNextStartElement() || !isPlain(reader, QLatin1StringView("rss"))) {
        throw invalid(QStringLiteral("it is not an RSS document"));
    }
    if (reader.attributes().value(QLatin1StringView("version")) != QLatin1StringView("2.0")) {
        throw invalid(QStringLiteral("it is not RSS 2.0"));
    }
    QList<AppcastItem> items;
    bool sawChannel = false;
    while (reader.readNextStartElement()) {
        // Only the first channel is read; later ones are skipped whole.
        if (!isPlain(reader, QLatin1StringView("channel")) || sawChannel) {
            reader.skipCurrentElement();
            continue;
        }
        sawChannel = true;
        while (reader.readNextStartElement()) {
            if (!isPlain(reader, QLatin1StringView("item"))) {
                reader.skipCurrentElement();
                continue;
            }
            if (std::optional<AppcastItem> item = finish(readItem(reader))) {
                items.append(std::move(*item));
            } else {
                qCDebug(lcApp) << "Update feed item left out: it lacks a version, file, size or signature";
            }
        }
    }
    // readNextStartElement() returns false on an error as well as at an end, so the loops above
    // finish quietly on broken XML. This check keeps the items read before the break from being
    // returned.
    if (reader.hasError()) {
        throw invalid(QStringLiteral("its XML is malformed (line %1)").arg(reader.lineNumber()));
    }
    if (!sawChannel) {
        throw invalid(QStringLiteral("it has no channel"));
    }
    return items;
}

namespace {

// A missing part counts as zero, so "1.2" equals "1.2.0".
QStringView versionPart(const QList<QStringView>& parts, qsizetype index)
{
    return index < parts.size() ? parts[index] : QStringView(u"0");
}

// QChar::isDigit() also accepts digits of other scripts, which would not compare by value as text,
// hence the ASCII bound.
bool isNumber(QStringView part)
{
    return !part.isEmpty()
        && std::all_of(part.begin(), part.end(), [](QChar c) { return c.isDigit() && c.unicode() < 128; });
}

// Without leading zeros the longer number is the larger, so 10 beats 9; equal lengths compare as
// text. One digit is kept, so "000" equals "0". If either part is not a number, both compare as
// plain text.
int comparePart(QStringView left, QStringView right)
{
    if (isNumber(left) && isNumber(right)) {
        // Compared as digit strings, so no part is too long for a number.
        while (left.size() > 1 && left.front() == u'0') {
            left = left.mid(1);
        }
        while (right.size() > 1 && right.front() == u'0') {
            right = right.mid(1);
        }
        if (left.size() != right.size()) {
            return left.size() < right.size() ? -1 : 1;
        }
    }
    const int result = left.compare(right);
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

} // namespace

int compareVersions(QStringView left, QStringView right)
{
    const QList<QStringView> leftParts = left.trimmed().split(u'.');
    const QList<QStringView> rightParts = right.trimmed().split(u'.');
    const qsizetype count = std::max(leftParts.size(), rightParts.size());
    for (qsizetype i = 0; i < count; ++i) {
        if (const int result = comparePart(versionPart(leftParts, i), versionPart(rightParts, i));
            result != 0) {
            return result;
        }
    }
    return 0;
}

namespace {

// Positive when `item` is newer than the version and build given.
int compareRelease(const AppcastItem& item, const QString& version, const std::optional<QString>& build)
{
    if (const int result = compareVersions(item.version, version); result != 0) {
        return result;
    }
    // Builds break a tie only when both sides have one; otherwise the releases count as equal.
    return item.build && build ? compareVersions(*item.build, *build) : 0;
}

} // namespace

// Both tests are strict: a release equal to the running one is not offered, and of two equal items
// the first in the feed stays. With 1.0 running and 1.2, 1.10 and 0.9 in the feed, the result is
// 1.10.
std::optional<AppcastItem> newestUpdate(const QList<AppcastItem>& items, const QString& runningVersion,
    const std::optional<QString>& runningBuild)
{
    std::optional<AppcastItem> newest;
    for (const AppcastItem& item : items) {
        if (compareRelease(item, runningVersion, runningBuild) <= 0) {
            continue;
        }
        if (!newest || compareRelease(item, newest->version, newest->build) > 0) {
            newest = item;
        }
    }
    return newest;
}

} // namespace tarnwhistle
