#include "Platform/Appcast.h"

#include "Linux/Ed25519PublicKey.h"
#include "Linux/SoftwareUpdateError.h"
#include "Platform/AppLogging.h"

#include <QXmlStreamReader>

#include <algorithm>
#include <tuple>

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

bool isOwn(const QXmlStreamReader& reader, QLatin1StringView name)
{
    return reader.namespaceUri() == appcastNamespace && reader.name() == name;
}

bool isPlain(const QXmlStreamReader& reader, QLatin1StringView name)
{
    return reader.namespaceUri().isEmpty() && reader.name() == name;
}

ItemFields readItem(QXmlStreamReader& reader)
{
    ItemFields fields;
    while (reader.readNextStartElement()) {
        if (isPlain(reader, QLatin1StringView("title"))) {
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
    if (reader.hasError()) {
        throw invalid(QStringLiteral("its XML is malformed (line %1)").arg(reader.lineNumber()));
    }
    if (!sawChannel) {
        throw invalid(QStringLiteral("it has no channel"));
    }
    return items;
}

namespace {

QStringView versionPart(const QList<QStringView>& parts, qsizetype index)
{
    return index < parts.size() ? parts[index] : QStringView(u"0");
}

int signOf(int value)
{
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

bool isAsciiDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

// The run of digits, or of anything but digits, that starts at `at` in `part`; `at` moves past it.
QStringView takeRun(QStringView part, qsizetype& at)
{
    const qsizetype start = at;
    const bool digits = isAsciiDigit(part[at]);
    while (at < part.size() && isAsciiDigit(part[at]) == digits) {
        ++at;
    }
    return part.sliced(start, at - start);
}

// Two runs of digits by their value, compared as digit strings so that no run is too long.
int compareNumbers(QStringView left, QStringView right)
{
    while (left.size() > 1 && left.front() == u'0') {
        left = left.sliced(1);
    }
    while (right.size() > 1 && right.front() == u'0') {
        right = right.sliced(1);
    }
    if (left.size() != right.size()) {
        return left.size() < right.size() ? -1 : 1;
    }
    return signOf(left.compare(right));
}

// A part is read as runs of digits and runs of other characters, compared run by run: numbers
// by value, other runs by text, a number before a text; a part that is the other's beginning
// comes first ("0" before "0b"). Comparing a mixed part as a whole text instead would put "10"
// before "1a" and "1a" before "9", while "9" comes before "10": no order at all.
int comparePart(QStringView left, QStringView right)
{
    qsizetype leftAt = 0;
    qsizetype rightAt = 0;
    while (leftAt < left.size() && rightAt < right.size()) {
        const bool leftNumber = isAsciiDigit(left[leftAt]);
        const bool rightNumber = isAsciiDigit(right[rightAt]);
        const QStringView leftRun = takeRun(left, leftAt);
        const QStringView rightRun = takeRun(right, rightAt);
        if (leftNumber != rightNumber) {
            return leftNumber ? -1 : 1;
        }
        const int result = leftNumber ? compareNumbers(leftRun, rightRun) : signOf(leftRun.compare(rightRun));
        if (result != 0) {
            return result;
        }
    }
    return int(leftAt < left.size()) - int(rightAt < right.size());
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
    return item.build && build ? compareVersions(*item.build, *build) : 0;
}

// The order in which offered items are newer than one another. Unlike the comparison with the
// running build, it must be an order (an item without a build comes before the same version
// with one; otherwise "0.2 (7)", "0.2" and "0.2 (9)" would not be ordered), and two items it does
// not tell apart are ordered by what they hold, so that the item chosen is the same whatever the
// order of the feed.
bool isOlderOffer(const AppcastItem& left, const AppcastItem& right)
{
    if (const int result = compareVersions(left.version, right.version); result != 0) {
        return result < 0;
    }
    if (left.build.has_value() != right.build.has_value()) {
        return !left.build;
    }
    if (left.build) {
        if (const int result = compareVersions(*left.build, *right.build); result != 0) {
            return result < 0;
        }
    }
    const auto held = [](const AppcastItem& item) {
        return std::tuple(item.version, item.build.value_or(QString()), item.fileURL.toString(),
            item.fileLength, item.signature, item.title, item.downloadPage.value_or(QUrl()).toString());
    };
    return held(left) < held(right);
}

} // namespace

std::optional<AppcastItem> newestUpdate(const QList<AppcastItem>& items, const QString& runningVersion,
    const std::optional<QString>& runningBuild)
{
    std::optional<AppcastItem> newest;
    for (const AppcastItem& item : items) {
        if (compareRelease(item, runningVersion, runningBuild) <= 0) {
            continue;
        }
        if (!newest || isOlderOffer(*newest, item)) {
            newest = item;
        }
    }
    return newest;
}

} // namespace tarnwhistle
