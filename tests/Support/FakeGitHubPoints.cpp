// The fake GitHub's budgets, each the signed-in account's own: the point cost GitHub publishes for
// a GraphQL operation, charged against the hour's 5,000 points, reported in the quota headers of
// every GraphQL answer and, when the operation selects it, in `rateLimit`; an operation the hour's
// points no longer cover is refused with a RATE_LIMITED error. REST requests draw on the hour's
// 5,000 requests ("core"), 304 answers free, and once those are spent are refused with 403 "API
// rate limit exceeded".

#include "FakeGitHubService.h"

#include "FakeGitHubWire.h"

#include "Support/ISO8601.h"

#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace tarnwhistle::testing {

using namespace fakegithub;

namespace {

// A GraphQL document as far as its cost needs it: names, numbers, strings, variables and the
// punctuation that nests selections and arguments.
class Tokens {
public:
    explicit Tokens(const QString& text)
    {
        qsizetype i = 0;
        while (i < text.size()) {
            const QChar c = text.at(i);
            if (c.isSpace() || c == QLatin1Char(',')) {
                ++i;
            } else if (c == QLatin1Char('#')) {
                while (i < text.size() && text.at(i) != QLatin1Char('\n')) {
                    ++i;
                }
            } else if (c == QLatin1Char('"')) {
                const qsizetype start = i++;
                while (i < text.size() && text.at(i) != QLatin1Char('"')) {
                    i += text.at(i) == QLatin1Char('\\') ? 2 : 1;
                }
                m_tokens.append(text.mid(start, ++i - start));
            } else if (c == QLatin1Char('.') && text.mid(i, 3) == QLatin1String("...")) {
                m_tokens.append(QStringLiteral("..."));
                i += 3;
            } else if (c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$')
                || c == QLatin1Char('-')) {
                const qsizetype start = i++;
                while (i < text.size() && (text.at(i).isLetterOrNumber() || text.at(i) == QLatin1Char('_'))) {
                    ++i;
                }
                m_tokens.append(text.mid(start, i - start));
            } else {
                m_tokens.append(QString(c));
                ++i;
            }
        }
    }

    bool atEnd() const { return m_at >= m_tokens.size(); }
    QString peek(qsizetype ahead = 0) const { return m_tokens.value(m_at + ahead); }
    QString next() { return m_tokens.value(m_at++); }
    qsizetype position() const { return m_at; }
    void seek(qsizetype position) { m_at = position; }

    // Skips one balanced group opening at the current token ("(", "[" or "{").
    void skipGroup()
    {
        int depth = 0;
        do {
            const QString token = next();
            if (token == QLatin1String("(") || token == QLatin1String("[") || token == QLatin1String("{")) {
                ++depth;
            } else if (token == QLatin1String(")") || token == QLatin1String("]")
                || token == QLatin1String("}")) {
                --depth;
            }
        } while (depth > 0 && !atEnd());
    }

private:
    QList<QString> m_tokens;
    qsizetype m_at = 0;
};

// Adds up the requests each connection of a selection needs, as GitHub counts them: a
// connection (a field asked with `first` or `last`) needs one request for each node its
// enclosing connections may hand over.
class CostCounter {
public:
    CostCounter(const QString& query, const QJsonObject& variables)
        : m_tokens(query)
        , m_variables(variables)
    {
        // Fragments may be defined after their use: note where each one's selection begins.
        while (!m_tokens.atEnd()) {
            const QString token = m_tokens.next();
            if (token == QLatin1String("fragment")) {
                const QString name = m_tokens.next();
                while (!m_tokens.atEnd() && m_tokens.peek() != QLatin1String("{")) {
                    m_tokens.next();
                }
                m_fragments.insert(name, m_tokens.position());
                m_tokens.skipGroup();
            } else if (token == QLatin1String("{")) {
                m_operations.append(m_tokens.position() - 1);
                m_tokens.seek(m_tokens.position() - 1);
                m_tokens.skipGroup();
            } else if (token == QLatin1String("(")) {
                m_tokens.seek(m_tokens.position() - 1);
                m_tokens.skipGroup();
            }
        }
    }

    qint64 requests()
    {
        qint64 total = 0;
        for (const qsizetype operation : std::as_const(m_operations)) {
            m_tokens.seek(operation);
            total += selection(1, 0);
        }
        return total;
    }

private:
    // The selection set at the current "{", each of its connections reached `multiplier` times.
    qint64 selection(qint64 multiplier, int depth)
    {
        qint64 total = 0;
        m_tokens.next();
        while (!m_tokens.atEnd() && m_tokens.peek() != QLatin1String("}")) {
            if (m_tokens.peek() == QLatin1String("...")) {
                m_tokens.next();
                if (m_tokens.peek() == QLatin1String("on")) {
                    m_tokens.next();
                    m_tokens.next();
                    total += selection(multiplier, depth);
                } else {
                    total += fragment(m_tokens.next(), multiplier, depth);
                }
                continue;
            }
            QString name = m_tokens.next();
            if (m_tokens.peek() == QLatin1String(":")) {
                m_tokens.next();
                name = m_tokens.next();
            }
            const std::optional<qint64> pageSize
                = m_tokens.peek() == QLatin1String("(") ? arguments() : std::nullopt;
            if (m_tokens.peek() != QLatin1String("{")) {
                continue;
            }
            // The budget's own report costs nothing.
            if (name == QLatin1String("rateLimit")) {
                m_tokens.skipGroup();
                continue;
            }
            if (pageSize) {
                total += multiplier;
            }
            total += selection(pageSize ? multiplier * *pageSize : multiplier, depth);
        }
        m_tokens.next();
        return total;
    }

    qint64 fragment(const QString& name, qint64 multiplier, int depth)
    {
        const auto found = m_fragments.constFind(name);
        // A fragment that spreads itself would never end; GitHub refuses such a document.
        if (found == m_fragments.cend() || depth > 16) {
            return 0;
        }
        const qsizetype resume = m_tokens.position();
        m_tokens.seek(*found);
        const qint64 total = selection(multiplier, depth + 1);
        m_tokens.seek(resume);
        return total;
    }

    // Reads the arguments at the current "("; the page size `first` or `last` asks for, if any.
    std::optional<qint64> arguments()
    {
        std::optional<qint64> pageSize;
        m_tokens.next();
        while (!m_tokens.atEnd() && m_tokens.peek() != QLatin1String(")")) {
            const QString argument = m_tokens.next();
            m_tokens.next();
            if (m_tokens.peek() == QLatin1String("[") || m_tokens.peek() == QLatin1String("{")) {
                m_tokens.skipGroup();
                continue;
            }
            const QString value = m_tokens.next();
            if (argument != QLatin1String("first") && argument != QLatin1String("last")) {
                continue;
            }
            pageSize = value.startsWith(QLatin1Char('$')) ? m_variables.value(value.mid(1)).toInteger()
                                                          : value.toLongLong();
        }
        m_tokens.next();
        return pageSize;
    }

    Tokens m_tokens;
    QJsonObject m_variables;
    QHash<QString, qsizetype> m_fragments;
    QList<qsizetype> m_operations;
};

} // namespace

qint64 FakeGitHubService::graphQLPointCost(const QString& query, const QJsonObject& variables)
{
    const qint64 requests = CostCounter(query, variables).requests();
    return std::max<qint64>(1, std::llround(double(requests) / 100.0));
}

qint64 FakeGitHubService::graphQLPointsRemaining() const
{
    return graphQLPointLimit - usedInWindow(m_graphQLBudgets);
}

qint64 FakeGitHubService::restRequestsRemaining() const
{
    return restRequestLimit - usedInWindow(m_restBudgets);
}

qint64 FakeGitHubService::usedInWindow(const QHash<qint64, Budget>& budgets) const
{
    const Budget budget = budgets.value(m_userID);
    return budget.resetAt && now() < *budget.resetAt ? budget.used : 0;
}

FakeGitHubService::Budget& FakeGitHubService::openBudget(QHash<qint64, Budget>& budgets)
{
    // The budget is the signed-in account's; its hour begins with the first request after the last
    // hour ended.
    Budget& budget = budgets[m_userID];
    if (!budget.resetAt || now() >= *budget.resetAt) {
        budget.resetAt = now() + 3600;
        budget.used = 0;
    }
    return budget;
}

Timestamp FakeGitHubService::now() const
{
    return m_now ? m_now() : Timestamp::now();
}

namespace {

Reply withQuota(Reply reply, qint64 limit, qint64 used, Timestamp resetAt, const QByteArray& resource)
{
    reply.headers.append({
        {"x-ratelimit-limit", QByteArray::number(limit)},
        {"x-ratelimit-remaining", QByteArray::number(std::max<qint64>(limit - used, 0))},
        {"x-ratelimit-used", QByteArray::number(used)},
        {"x-ratelimit-reset", QByteArray::number(qint64(std::ceil(resetAt.unixSeconds())))},
        {"x-ratelimit-resource", resource},
    });
    return reply;
}

} // namespace

Reply FakeGitHubService::chargedRESTAnswer(const Request& request)
{
    Budget& budget = openBudget(m_restBudgets);
    if (budget.used >= restRequestLimit) {
        ++m_refusedRESTRequests;
        return withQuota(
            jsonAnswer(403,
                QJsonObject{{QStringLiteral("message"),
                                QStringLiteral("API rate limit exceeded for user ID %1.").arg(m_userID)},
                    {QStringLiteral("documentation_url"),
                        QStringLiteral(
                            "https://docs.github.com/rest/overview/rate-limits-for-the-rest-api")}}),
            restRequestLimit, budget.used, *budget.resetAt, "core");
    }
    Reply reply = restAnswer(request);
    // A refusal the test set states its own quota, as the other refusals it set do.
    const bool statesItsQuota = std::any_of(reply.headers.cbegin(), reply.headers.cend(),
        [](const auto& header) { return header.first == "x-ratelimit-remaining"; });
    if (statesItsQuota) {
        return reply;
    }
    // An answer to a matching If-None-Match costs nothing.
    if (reply.statusCode != 304) {
        ++budget.used;
    }
    return withQuota(std::move(reply), restRequestLimit, budget.used, *budget.resetAt, "core");
}

Reply FakeGitHubService::chargedGraphQLAnswer(const Request& request)
{
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const QString query = body.value(QStringLiteral("query")).toString();
    const qint64 cost = graphQLPointCost(query, body.value(QStringLiteral("variables")).toObject());
    Budget& budget = openBudget(m_graphQLBudgets);
    if (budget.used + cost > graphQLPointLimit) {
        ++m_refusedGraphQLOperations;
        return withQuota(
            jsonAnswer(200,
                QJsonObject{{QStringLiteral("errors"),
                    QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("RATE_LIMITED")},
                        {QStringLiteral("message"),
                            QStringLiteral("API rate limit exceeded for user ID %1.").arg(m_userID)}}}}}),
            graphQLPointLimit, budget.used, *budget.resetAt, "graphql");
    }
    Reply reply = graphqlAnswer(request);
    if (reply.statusCode != 200) {
        return reply;
    }
    budget.used += cost;
    m_pointsCharged += cost;
    if (query.contains(QLatin1String("rateLimit"))) {
        QJsonObject answer = QJsonDocument::fromJson(reply.body).object();
        QJsonObject data = answer.value(QStringLiteral("data")).toObject();
        data.insert(QStringLiteral("rateLimit"),
            QJsonObject{{QStringLiteral("cost"), cost}, {QStringLiteral("limit"), graphQLPointLimit},
                {QStringLiteral("used"), budget.used},
                {QStringLiteral("remaining"), graphQLPointLimit - budget.used},
                {QStringLiteral("resetAt"), ISO8601::string(*budget.resetAt)}});
        answer.insert(QStringLiteral("data"), data);
        reply.body = compact(answer);
    }
    return withQuota(std::move(reply), graphQLPointLimit, budget.used, *budget.resetAt, "graphql");
}

} // namespace tarnwhistle::testing
