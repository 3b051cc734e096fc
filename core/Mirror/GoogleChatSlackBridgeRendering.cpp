// How one Google Chat message looks on the Slack side of the mirror.

#include "GoogleChatSlackBridge.h"

#include "Support/ISO8601.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <algorithm>
#include <utility>

namespace tarnwhistle {

namespace {

const QString unnamedUser = QStringLiteral("Google Chat user");
const QString everyoneUser = QStringLiteral("users/all");

// Ordered by Unicode scalar values after canonical composition, so that the order does not
// depend on how a name happens to be encoded or how the map hands out its entries.
bool precedesByScalarValues(const QString& a, const QString& b)
{
    const QList<uint> left = a.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> right = b.normalized(QString::NormalizationForm_C).toUcs4();
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

QString mentionPairs(const QMap<QString, QString>& displayNames)
{
    QList<std::pair<QString, QString>> pairs;
    for (auto it = displayNames.begin(); it != displayNames.end(); ++it) {
        pairs.append({it.key(), it.value()});
    }
    std::stable_sort(pairs.begin(), pairs.end(),
        [](const auto& a, const auto& b) { return precedesByScalarValues(a.first, b.first); });
    QStringList joined;
    for (const auto& [userName, displayName] : pairs) {
        joined.append(userName + QLatin1Char('=') + displayName);
    }
    return joined.join(QChar(0x1E));
}

QString absoluteString(const std::optional<QUrl>& url)
{
    return url ? url->toString(QUrl::FullyEncoded) : QString();
}

// The body while mentions are resolved: pieces of the message's own text, which are escaped at
// the end, and the labels put in for mentions, which are escaped already and never searched
// again.
struct BodyPiece {
    QString text;
    bool isLabel = false;
};
using Body = QList<BodyPiece>;

// Replaces, in the text pieces only, every match that `find` reports (start and length of the
// next match at or after a position, or a negative start) with `replacement`.
template <class Find> Body replaced(const Body& body, const QString& replacement, Find find)
{
    Body result;
    for (const BodyPiece& piece : body) {
        if (piece.isLabel) {
            result.append(piece);
            continue;
        }
        qsizetype position = 0;
        while (true) {
            const auto [start, length] = find(piece.text, position);
            if (start < 0) {
                break;
            }
            if (start > position) {
                result.append({piece.text.mid(position, start - position), false});
            }
            result.append({replacement, true});
            position = start + length;
        }
        if (position < piece.text.size()) {
            result.append({piece.text.mid(position), false});
        }
    }
    return result;
}

Body replacedToken(const Body& body, const QString& token, const QString& replacement)
{
    return replaced(body, replacement, [&token](const QString& text, qsizetype from) {
        return std::pair<qsizetype, qsizetype>(text.indexOf(token, from), token.size());
    });
}

Body replacedMatches(const Body& body, const QRegularExpression& pattern, const QString& replacement)
{
    return replaced(body, replacement, [&pattern](const QString& text, qsizetype from) {
        const QRegularExpressionMatch match = pattern.match(text, from);
        return match.hasMatch()
            ? std::pair<qsizetype, qsizetype>(match.capturedStart(), match.capturedLength())
            : std::pair<qsizetype, qsizetype>(-1, 0);
    });
}

QString mentionLabel(const GoogleChatMessageSignal& message, const QString& userName)
{
    if (userName.compare(everyoneUser, Qt::CaseInsensitive) == 0) {
        return QStringLiteral("everyone");
    }
    const QString displayName
        = GoogleChatSlackBridge::singleLine(message.mentionedUserDisplayNames.value(userName));
    return displayName.isEmpty() ? unnamedUser : GoogleChatSlackBridge::escapedForSlack(displayName);
}

} // namespace

QString GoogleChatSlackBridge::singleLine(const QString& text)
{
    // Every character with the Unicode White_Space property lies in the Basic Multilingual
    // Plane, so looking at single UTF-16 units finds them all.
    QStringList pieces;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool isSpace = i == text.size() || text.at(i).isSpace();
        if (!isSpace && start < 0) {
            start = i;
        } else if (isSpace && start >= 0) {
            pieces.append(text.mid(start, i - start));
            start = -1;
        }
    }
    return pieces.join(QLatin1Char(' '));
}

QString GoogleChatSlackBridge::escapedForSlack(const QString& text)
{
    QString escaped = text;
    // The ampersand first, so the ampersands of the entities put in after it stay as they are.
    escaped.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    escaped.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    escaped.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return escaped;
}

QString GoogleChatSlackBridge::contentHash(const GoogleChatMessageSignal& message)
{
    const QChar unitSeparator(0x1F);
    const QString input = QStringList{QStringLiteral("google-chat-slack-render-v2"), message.senderName,
        message.senderDisplayName.value_or(QString()), message.text,
        mentionPairs(message.mentionedUserDisplayNames), absoluteString(message.url)}
                              .join(unitSeparator);
    return QString::fromLatin1(QCryptographicHash::hash(input.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QMap<QString, QString> GoogleChatSlackBridge::metadata(
    const GoogleChatMessageSignal& message, const QString& contentHash)
{
    return {
        {QStringLiteral("event_type"), QStringLiteral("tarnwhistle_google_chat_mirror_v1")},
        {QStringLiteral("google_space_id"), message.spaceID},
        {QStringLiteral("google_thread_id"), message.threadName},
        {QStringLiteral("google_message_id"), message.id},
        {QStringLiteral("source_updated_at"), ISO8601::string(message.updatedAt)},
        {QStringLiteral("content_hash"), contentHash},
    };
}

QString GoogleChatSlackBridge::senderLabel(const GoogleChatMessageSignal& message)
{
    QString label = singleLine(message.senderDisplayName.value_or(QString()));
    if (label.isEmpty()) {
        label = singleLine(message.senderName);
        // A bare resource name means nothing to a reader in Slack.
        if (label.isEmpty() || label.toLower().startsWith(QLatin1String("users/"))) {
            return unnamedUser;
        }
    }
    return escapedForSlack(label);
}

QString GoogleChatSlackBridge::renderedBody(const GoogleChatMessageSignal& message)
{
    Body body{{message.text, false}};
    QSet<QString> seen;
    for (const QString& userName : message.mentionedUserNames) {
        if (seen.contains(userName)) {
            continue;
        }
        seen.insert(userName);
        const QString token = QLatin1Char('<') + userName + QLatin1Char('>');
        body = replacedToken(body, token, QLatin1Char('@') + mentionLabel(message, userName));
    }
    body = replacedToken(body, QStringLiteral("<users/all>"), QStringLiteral("@everyone"));
    static const QRegularExpression unresolvedMention(QStringLiteral("<users/[^>]+>"));
    body = replacedMatches(body, unresolvedMention, QLatin1Char('@') + unnamedUser);

    // What the sender typed is shown as typed: escaped, nothing in it can reach Slack as a
    // mention, a broadcast such as <!channel>, or a link.
    QString rendered;
    for (const BodyPiece& piece : std::as_const(body)) {
        rendered += piece.isLabel ? piece.text : escapedForSlack(piece.text);
    }
    return rendered;
}

QString GoogleChatSlackBridge::renderedText(const GoogleChatMessageSignal& message)
{
    QString body = renderedBody(message).trimmed();
    if (body.isEmpty()) {
        body = QStringLiteral("(no text)");
    }
    QString text = QStringLiteral("Google Chat \u00B7 ") + senderLabel(message) + QLatin1Char('\n') + body;
    if (message.url) {
        text += QLatin1Char('\n') + absoluteString(message.url);
    }
    return text;
}

} // namespace tarnwhistle
