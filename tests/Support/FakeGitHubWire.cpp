#include "FakeGitHubWire.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>

#include <cstring>
#include <tuple>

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

QString headCommitOf(const QString& repositoryFullName, qint64 number)
{
    const QString subjectID = repositoryFullName + QLatin1Char('#') + QString::number(number);
    return QString::fromLatin1(
        QCryptographicHash::hash(subjectID.toUtf8(), QCryptographicHash::Sha1).toHex());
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
    // Qt reads the date at the head of a moment as a date too: only a text without a time is one.
    const QDate date = text.contains(QLatin1Char('T')) ? QDate() : QDate::fromString(text, Qt::ISODate);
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

// The bounds of an "updated:" qualifier as GitHub reads them: ">=A", ">A", "<=B", "<B", or a
// range "A..B" whose ends are included and either of which may be "*"; each end a date or a
// moment. A bound made strict ("<", ">") leaves out the whole date or second it names.
bool updatedBounds(const QString& value, SearchTerms& terms)
{
    constexpr double tick = 0.001;
    const auto bound = [](const QString& text, bool endOfRange) -> std::optional<std::optional<Timestamp>> {
        if (text == QLatin1String("*")) {
            return std::optional<Timestamp>();
        }
        const std::optional<Timestamp> moment = searchMoment(text, endOfRange);
        return moment ? std::optional(moment) : std::nullopt;
    };
    if (value.contains(QLatin1String(".."))) {
        const auto since = bound(value.section(QLatin1String(".."), 0, 0), false);
        const auto until = bound(value.section(QLatin1String(".."), 1), true);
        if (!since || !until) {
            return false;
        }
        terms.updatedSince = *since;
        terms.updatedUntil = *until;
        return true;
    }
    for (const auto& [operation, after, strict] : {std::tuple(">=", true, false),
             std::tuple("<=", false, false), std::tuple(">", true, true), std::tuple("<", false, true)}) {
        if (!value.startsWith(QLatin1String(operation))) {
            continue;
        }
        const QString text = value.mid(qsizetype(std::strlen(operation)));
        const std::optional<Timestamp> first = searchMoment(text, false);
        if (!first) {
            return false;
        }
        // ">A" begins with the next date or second after A, "<B" ends before B's first moment.
        const double span = text.contains(QLatin1Char('T')) ? 1 : 86400;
        if (after) {
            terms.updatedSince = strict ? *first + span : *first;
        } else {
            terms.updatedUntil = strict ? *first - tick : *searchMoment(text, true);
        }
        return true;
    }
    return false;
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
        } else if (name == QLatin1String("updated")) {
            if (!updatedBounds(value, terms)) {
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
