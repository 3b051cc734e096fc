// The fake GitHub's GraphQL budget: the point cost GitHub publishes for an operation, charged
// against the hour's 5,000 points of the token, reported in the quota headers of every GraphQL
// answer and, when the operation selects it, in `rateLimit`; an operation the hour's points no
// longer cover is refused with a RATE_LIMITED error.

#include "FakeGitHubService.h"

#include "FakeGitHubWire.h"

#include "Support/ISO8601.h"

#include <QJsonDocument>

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
    const bool windowOpen = m_pointsWindowResetAt && now() < *m_pointsWindowResetAt;
    return graphQLPointLimit - (windowOpen ? m_pointsUsedInWindow : 0);
}

Timestamp FakeGitHubService::now() const
{
    return m_now ? m_now() : Timestamp::now();
}

Reply FakeGitHubService::chargedGraphQLAnswer(const Request& request)
{
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const QString query = body.value(QStringLiteral("query")).toString();
    const qint64 cost = graphQLPointCost(query, body.value(QStringLiteral("variables")).toObject());
    // The hour begins with the first operation after the last one ended.
    if (!m_pointsWindowResetAt || now() >= *m_pointsWindowResetAt) {
        m_pointsWindowResetAt = now() + 3600;
        m_pointsUsedInWindow = 0;
    }
    const auto withQuota = [this](Reply reply) {
        const qint64 remaining = graphQLPointLimit - m_pointsUsedInWindow;
        reply.headers.append({
            {"x-ratelimit-limit", QByteArray::number(graphQLPointLimit)},
            {"x-ratelimit-remaining", QByteArray::number(std::max<qint64>(remaining, 0))},
            {"x-ratelimit-used", QByteArray::number(m_pointsUsedInWindow)},
            {"x-ratelimit-reset",
                QByteArray::number(qint64(std::ceil(m_pointsWindowResetAt->unixSeconds())))},
            {"x-ratelimit-resource", "graphql"},
        });
        return reply;
    };
    if (m_pointsUsedInWindow + cost > graphQLPointLimit) {
        ++m_refusedGraphQLOperations;
        return withQuota(jsonAnswer(200,
            QJsonObject{{QStringLiteral("errors"),
                QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("RATE_LIMITED")},
                    {QStringLiteral("message"),
                        QStringLiteral("API rate limit exceeded for user ID %1.").arg(m_userID)}}}}}));
    }
    Reply reply = graphqlAnswer(request);
    if (reply.statusCode != 200) {
        return reply;
    }
    m_pointsUsedInWindow += cost;
    m_pointsCharged += cost;
    if (query.contains(QLatin1String("rateLimit"))) {
        QJsonObject answer = QJsonDocument::fromJson(reply.body).object();
        QJsonObject data = answer.value(QStringLiteral("data")).toObject();
        data.insert(QStringLiteral("rateLimit"),
            QJsonObject{{QStringLiteral("cost"), cost}, {QStringLiteral("limit"), graphQLPointLimit},
                {QStringLiteral("used"), m_pointsUsedInWindow},
                {QStringLiteral("remaining"), graphQLPointLimit - m_pointsUsedInWindow},
                {QStringLiteral("resetAt"), ISO8601::string(*m_pointsWindowResetAt)}});
        answer.insert(QStringLiteral("data"), data);
        reply.body = compact(answer);
    }
    return withQuota(std::move(reply));
}

} // namespace tarnwhistle::testing
