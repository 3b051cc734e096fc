/*
 * Turns the JSON of the release notes into value types, from document to releases to sections, and
 * falls back to an empty document when the file cannot be used. The nested readers throw a
 * DecodingError on a fault, and each array level adds its place to that error as it climbs. `read`
 * catches it, logs it and returns the fallback, while `fromJsonData` lets it reach the caller.
 */
#include "ReleaseNotes.h"

#include "Foundation/Json.h"
#include "Platform/AppLogging.h"

#include <QFile>

namespace tarnwhistle {

namespace {

template <class T, class ReadOne>
QList<T> readArray(const JsonObjectReader& reader, const char* key, ReadOne readOne)
{
    const QJsonValue value = reader.object().value(QLatin1StringView(key));
    if (!value.isArray()) {
        // An absent key and an explicit null both count as missing; a string or an object under
        // the key is a type mismatch.
        DecodingError error = value.isUndefined() || value.isNull()
            ? DecodingError::missing(QStringLiteral("Array"))
            : DecodingError::typeMismatch(QStringLiteral("Array"));
        error.prependMember(key);
        throw error;
    }
    const QJsonArray array = value.toArray();
    QList<T> result;
    result.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        try {
            result.append(readOne(array.at(i)));
        } catch (DecodingError& error) {
            // The index goes in front first and the key before it, so a fault in the second
            // section adds "sections", then 1; the outer array then puts "releases" and its own
            // index before that.
            error.prependIndex(i);
            error.prependMember(key);
            throw;
        }
    }
    return result;
}

ReleaseNotesSection readSection(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return {reader.required<QString>("title"), reader.required<QList<QString>>("items")};
}

ReleaseNotesRelease readRelease(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return {reader.required<QString>("version"), reader.optional<QString>("releasedAt"),
        readArray<ReleaseNotesSection>(reader, "sections", readSection)};
}

} // namespace

QString ReleaseNotesRelease::id() const
{
    return version + QLatin1Char('-') + releasedAt.value_or(QStringLiteral("unreleased"));
}

ReleaseNotesDocument ReleaseNotesDocument::fromJsonData(const QByteArray& utf8)
{
    const JsonObjectReader reader(parseJson(utf8));
    ReleaseNotesDocument document;
    document.schemaVersion = reader.required<int>("schemaVersion");
    document.releases = readArray<ReleaseNotesRelease>(reader, "releases", readRelease);
    return document;
}

ReleaseNotesDocument ReleaseNotesDocument::read(const QString& path)
{
    if (path.isEmpty()) {
        return fallback();
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCDebug(lcApp) << "Release notes not readable:" << path << file.errorString();
        return fallback();
    }
    const QByteArray data = file.readAll();
    // `readAll` returns whatever it got, so a read that broke off shows only in `error`.
    if (file.error() != QFileDevice::NoError) {
        qCDebug(lcApp) << "Release notes not readable:" << path << file.errorString();
        return fallback();
    }
    try {
        return fromJsonData(data);
    } catch (const DecodingError& error) {
        qCDebug(lcApp).noquote() << "Release notes not valid:" << path << error.errorDescription();
        return fallback();
    }
}

} // namespace tarnwhistle
