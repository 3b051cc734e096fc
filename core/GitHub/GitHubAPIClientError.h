#pragma once

#include "Foundation/LocalizedError.h"

#include <QList>
#include <QString>

namespace tarnwhistle {

// The failures the GitHub client detects itself; transport, store and JSON failures reach the
// caller as their own errors.
class GitHubAPIClientError : public LocalizedError {
public:
    enum class Kind { httpStatus, graphqlErrors, decoding, missingToken, invalidResponse };

    static GitHubAPIClientError httpStatus(int statusCode, QString message)
    {
        return GitHubAPIClientError(Kind::httpStatus, statusCode, {std::move(message)});
    }
    static GitHubAPIClientError graphqlErrors(QList<QString> messages)
    {
        return GitHubAPIClientError(Kind::graphqlErrors, 0, std::move(messages));
    }
    static GitHubAPIClientError decoding(QString path, QString message)
    {
        return GitHubAPIClientError(Kind::decoding, 0, {std::move(path), std::move(message)});
    }
    static GitHubAPIClientError missingToken() { return GitHubAPIClientError(Kind::missingToken, 0, {}); }
    static GitHubAPIClientError invalidResponse()
    {
        return GitHubAPIClientError(Kind::invalidResponse, 0, {});
    }

    Kind kind() const { return m_kind; }
    // The HTTP status of `httpStatus`; 0 for the other kinds.
    int statusCode() const { return m_statusCode; }
    // `httpStatus`: the message; `graphqlErrors`: the messages in answer order; `decoding`:
    // the path and the message.
    const QList<QString>& texts() const { return m_texts; }

    // For `httpStatus`, GitHub's own message when the answer's body is its JSON error document;
    // any other body (an HTML page, plain text) is shown whole.
    QString errorDescription() const override;

    // GitHub's message when `body` is a JSON object with a text member "message"; otherwise the
    // body itself, whole, so nothing the server said is lost.
    static QString serviceMessage(const QString& body);

private:
    GitHubAPIClientError(Kind kind, int statusCode, QList<QString> texts)
        : m_kind(kind)
        , m_statusCode(statusCode)
        , m_texts(std::move(texts))
    {
    }

    Kind m_kind;
    int m_statusCode;
    QList<QString> m_texts;
};

} // namespace tarnwhistle
