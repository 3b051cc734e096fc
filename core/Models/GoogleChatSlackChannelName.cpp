/*
 * Composes, checks and reads the Slack channel name of a Google Chat space. The public constructor
 * joins the prefix, normalize() and spaceHash(), while the JSON reader accepts text only through
 * fromRawValue(). The name follows from the space ID and display name alone, so renaming a space
 * can change the middle part but not the hash at the end.
 */
#include "GoogleChatSlackChannelName.h"

#include <QCryptographicHash>
#include <QRegularExpression>

namespace tarnwhistle {

const QString GoogleChatSlackChannelName::prefix = QStringLiteral("ext-google-chat-");

namespace {

// The mirror marker in GoogleChatSlackMappings.cpp uses the same hash, so another length changes
// channel names and markers alike.
constexpr qsizetype spaceHashLength = 8;

bool isKeptCodePoint(char32_t codePoint)
{
    return (codePoint >= U'a' && codePoint <= U'z') || (codePoint >= U'0' && codePoint <= U'9');
}

QString trimmedHyphens(QString text)
{
    while (text.startsWith(QLatin1Char('-'))) {
        text.remove(0, 1);
    }
    while (text.endsWith(QLatin1Char('-'))) {
        text.chop(1);
    }
    return text;
}

} // namespace

GoogleChatSlackChannelName::GoogleChatSlackChannelName(const QString& spaceID, const QString& displayName)
{
    const QString suffix = QLatin1Char('-') + spaceHash(spaceID);
    // 80 - 16 - 9 leaves 55 characters for the display name, so a long name is cut and the hash
    // stays whole.
    const qsizetype room = maximumLength - prefix.size() - suffix.size();
    // The cut can fall right after a hyphen; trimming it keeps a double hyphen from forming before
    // the hash.
    QString base = trimmedHyphens(normalize(displayName).left(std::max<qsizetype>(1, room)));
    if (base.isEmpty()) {
        // Reached when the display name holds no ASCII letter or digit after lower-casing.
        base = QStringLiteral("space");
    }
    m_rawValue = prefix + base + suffix;
}

std::optional<GoogleChatSlackChannelName> GoogleChatSlackChannelName::fromRawValue(const QString& rawValue)
{
    // The prefix is spelled out again here and must change together with `prefix`. "\z", unlike
    // "$", also refuses a trailing line break.
    static const QRegularExpression rule(QStringLiteral("\\Aext-google-chat-[a-z0-9][a-z0-9-]*\\z"));
    // The rule admits ASCII only, so counting UTF-16 code units counts characters here.
    if (rawValue.size() > maximumLength || !rule.match(rawValue).hasMatch()) {
        return std::nullopt;
    }
    return GoogleChatSlackChannelName(Validated{}, rawValue);
}

QString GoogleChatSlackChannelName::spaceHash(const QString& spaceID)
{
    const QByteArray digest = QCryptographicHash::hash(spaceID.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex().left(spaceHashLength));
}

QString GoogleChatSlackChannelName::normalize(const QString& displayName)
{
    QString replaced;
    for (const char32_t codePoint : displayName.toLower().toUcs4()) {
        // "Ops & QA!" becomes "ops---qa-" here, and the split and join below turn that into
        // "ops-qa".
        replaced += isKeptCodePoint(codePoint) ? QChar(static_cast<char16_t>(codePoint)) : QLatin1Char('-');
    }
    return replaced.split(QLatin1Char('-'), Qt::SkipEmptyParts).join(QLatin1Char('-'));
}

GoogleChatSlackChannelName JsonTraits<GoogleChatSlackChannelName>::read(const QJsonValue& value)
{
    const QString text = JsonTraits<QString>::read(value);
    if (auto channelName = GoogleChatSlackChannelName::fromRawValue(text)) {
        return *channelName;
    }
    throw DecodingError::invalidValue(QString::fromLatin1(name));
}

} // namespace tarnwhistle
