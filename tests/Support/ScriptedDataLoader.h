#pragma once

#include "Foundation/HTTPDataLoading.h"

#include <QList>

#include <exception>
#include <functional>
#include <variant>

namespace tarnwhistle::testing {

// An HTTPDataLoading that answers from a script, in order, and records every request it was
// given. A request beyond the script fails the call with a transport error that says so, so a
// test that sends more than it expected fails visibly.
class ScriptedDataLoader final : public HTTPDataLoading {
public:
    using Answer = std::variant<HTTPResponse, HTTPTransportError>;
    using Handler = std::function<HTTPResponse(const HTTPRequest&)>;

    QCoro::Task<HTTPResponse> data(HTTPRequest request, std::stop_token stop = {}) override;

    // Queues one answer.
    ScriptedDataLoader& answer(int statusCode, QByteArray body, HTTPHeaderFields headers = {});
    ScriptedDataLoader& answerJSON(int statusCode, QByteArray json);
    ScriptedDataLoader& answerResponse(HTTPResponse response);
    ScriptedDataLoader& fail(HTTPTransportError error);
    // Answers every request beyond the script.
    void setHandler(Handler handler) { m_handler = std::move(handler); }

    const QList<HTTPRequest>& requests() const { return m_requests; }
    qsizetype remainingAnswers() const { return m_answers.size(); }

private:
    QList<Answer> m_answers;
    QList<HTTPRequest> m_requests;
    Handler m_handler;
};

// Reads a form body back into its pairs the way form receivers do: "+" is a space, then the
// percent escapes are decoded.
QList<std::pair<QString, QString>> decodeFormBody(const QByteArray& body);

} // namespace tarnwhistle::testing
