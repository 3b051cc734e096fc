#include "FakeGitHubWire.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>

namespace tarnwhistle::testing::fakegithub {

const QRegularExpression& searchField()
{
    static const QRegularExpression expression(QStringLiteral(
        R"((?:(\w+)\s*:\s*)?search\s*\(\s*query\s*:\s*\$(\w+)\s*,\s*type\s*:\s*ISSUE\s*,\s*first\s*:\s*(\d+)\s*(?:,\s*after\s*:\s*\$(\w+)\s*)?\))"));
    return expression;
}

QByteArray compact(const QJsonValue& value)
{
    return value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                           : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}

Reply jsonAnswer(int statusCode, const QJsonValue& value)
{
    return Reply::json(statusCode, compact(value));
}

Reply notFound()
{
    return jsonAnswer(404,
        QJsonObject{{QStringLiteral("message"), QStringLiteral("Not Found")},
            {QStringLiteral("documentation_url"), QStringLiteral("https://docs.github.com/rest")}});
}

QString lower(const QString& text)
{
    return text.toLower();
}

QString webURL(const QString& path)
{
    return QStringLiteral("https://github.com/") + path;
}

namespace {

// A date ("2024-05-01") or a moment to the second with its offset ("2024-05-01T10:00:00+00:00") of
// an "updated:" qualifier. A date alone ends a range at its last moment, and begins one at its
// first.
std::optional<Timestamp> searchMoment(const QString& text, bool endOfRange)
{
    const QDate date = QDate::fromString(text, Qt::ISODate);
    if (date.isValid()) {
        const Timestamp start = Timestamp::fromDateTime(QDateTime(date, QTime(0, 0), Qt::UTC));
        return endOfRange ? start + 86399.999 : start;
    }
    const QDateTime moment = QDateTime::fromString(text, Qt::ISODate);
    if (!moment.isValid() || !text.contains(QLatin1Char('T'))) {
        return std::nullopt;
    }
    const Timestamp second = Timestamp::fromDateTime(moment);
    return endOfRange ? second + 0.999 : second;
}

} // namespace

SearchTerms searchTerms(const QString& text, const QString& login)
{
    SearchTerms terms;
    const auto user
        = [&login](const QString& value) { return value == QLatin1String("@me") ? login : value; };
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const qsizetype colon = word.indexOf(QLatin1Char(':'));
        const QString name = word.left(colon);
        const QString value = colon < 0 ? QString() : word.mid(colon + 1);
        if (name == QLatin1String("repo")) {
            terms.repository = lower(value);
        } else if (word == QLatin1String("is:pr")) {
            terms.pullRequests = true;
        } else if (word == QLatin1String("is:issue")) {
            terms.pullRequests = false;
        } else if (word == QLatin1String("is:open")) {
            continue;
        } else if (word == QLatin1String("is:closed") || word == QLatin1String("is:merged")) {
            terms.matchesNothing = true;
        } else if (name == QLatin1String("draft")
            && (value == QLatin1String("true") || value == QLatin1String("false"))) {
            terms.draft = value == QLatin1String("true");
        } else if (name == QLatin1String("review-requested")) {
            terms.reviewRequestedOfViewer = true;
            terms.matchesNothing |= lower(user(value)) != lower(login);
        } else if (name == QLatin1String("assignee")) {
            terms.matchesNothing = true;
        } else if (name == QLatin1String("author")) {
            terms.author = lower(user(value));
        } else if (name == QLatin1String("updated") && value.startsWith(QLatin1String(">="))) {
            terms.updatedSince = searchMoment(value.mid(2), false);
            if (!terms.updatedSince) {
                terms.unsupported = word;
                return terms;
            }
        } else if (name == QLatin1String("updated") && value.startsWith(QLatin1String("<="))) {
            terms.updatedUntil = searchMoment(value.mid(2), true);
            if (!terms.updatedUntil) {
                terms.unsupported = word;
                return terms;
            }
        } else if (name == QLatin1String("updated") && value.contains(QLatin1String(".."))) {
            terms.updatedSince = searchMoment(value.section(QLatin1String(".."), 0, 0), false);
            terms.updatedUntil = searchMoment(value.section(QLatin1String(".."), 1), true);
            if (!terms.updatedSince || !terms.updatedUntil) {
                terms.unsupported = word;
                return terms;
            }
        } else if (word == QLatin1String("sort:updated-desc")) {
            // Results always come newest update first.
            continue;
        } else {
            terms.unsupported = word;
            return terms;
        }
    }
    return terms;
}

QJsonObject graphqlError(const QString& type, const QJsonArray& path, const QString& message)
{
    return {
        {QStringLiteral("type"), type}, {QStringLiteral("path"), path}, {QStringLiteral("message"), message}};
}

// Conditional requests as GitHub serves them: an ETag on every REST page, and 304 without a
// body when the client already holds that page.
Reply withETag(const Request& request, Reply reply)
{
    const QByteArray etag
        = '"' + QCryptographicHash::hash(reply.body, QCryptographicHash::Sha1).toHex() + '"';
    if (request.header("If-None-Match") == etag) {
        return {304, {{"ETag", etag}}, {}};
    }
    reply.headers.append({"ETag", etag});
    return reply;
}

} // namespace tarnwhistle::testing::fakegithub
