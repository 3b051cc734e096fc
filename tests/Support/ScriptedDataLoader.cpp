/*
 * Plays back queued responses and transport errors in place of a network. The answer methods fill
 * one queue and `data` takes from its front, turning to the handler only when the queue is empty.
 * The form decoder is separate and keeps no state.
 */
#include "ScriptedDataLoader.h"

#include "Foundation/CancellationError.h"

namespace tarnwhistle::testing {

QCoro::Task<HTTPResponse> ScriptedDataLoader::data(HTTPRequest request, std::stop_token stop)
{
    // Recorded before the stop check, so a cancelled request still shows up in `requests()`, yet
    // it uses up no answer.
    m_requests.append(request);
    if (stop.stop_requested()) {
        throw CancellationError();
    }
    if (m_answers.isEmpty()) {
        if (m_handler) {
            co_return m_handler(request);
        }
        throw HTTPTransportError(HTTPTransportError::Kind::other,
            QStringLiteral("no scripted answer for ") + request.url.toString());
    }
    const Answer next = m_answers.takeFirst();
    if (const auto* error = std::get_if<HTTPTransportError>(&next)) {
        throw *error;
    }
    HTTPResponse response = std::get<HTTPResponse>(next);
    // An answer queued without a URL looks as if it came from the requested address, with no
    // redirect.
    if (response.url.isEmpty()) {
        response.url = request.url;
    }
    co_return response;
}

ScriptedDataLoader& ScriptedDataLoader::answer(int statusCode, QByteArray body, HTTPHeaderFields headers)
{
    HTTPResponse response;
    response.statusCode = statusCode;
    response.body = std::move(body);
    response.headers = std::move(headers);
    return answerResponse(std::move(response));
}

ScriptedDataLoader& ScriptedDataLoader::answerJSON(int statusCode, QByteArray json)
{
    return answer(statusCode, std::move(json), {{"Content-Type", "application/json"}});
}

ScriptedDataLoader& ScriptedDataLoader::answerResponse(HTTPResponse response)
{
    m_answers.append(std::move(response));
    return *this;
}

ScriptedDataLoader& ScriptedDataLoader::fail(HTTPTransportError error)
{
    m_answers.append(std::move(error));
    return *this;
}

QList<std::pair<QString, QString>> decodeFormBody(const QByteArray& body)
{
    QList<std::pair<QString, QString>> pairs;
    // Splitting an empty array yields one empty part, which would become a pair of empty strings.
    if (body.isEmpty()) {
        return pairs;
    }
    for (const QByteArray& pair : body.split('&')) {
        // Only the first "=" separates: "a=b=c" gives "a" and "b=c", and "a" alone gets an empty
        // value.
        const qsizetype equals = pair.indexOf('=');
        QByteArray name = equals < 0 ? pair : pair.left(equals);
        QByteArray value = equals < 0 ? QByteArray() : pair.mid(equals + 1);
        // Must come before percent decoding, or an escaped plus would turn into a space: "a%2Bb+c"
        // becomes "a+b c".
        name.replace('+', ' ');
        value.replace('+', ' ');
        pairs.append({QString::fromUtf8(QByteArray::fromPercentEncoding(name)),
            QString::fromUtf8(QByteArray::fromPercentEncoding(value))});
    }
    return pairs;
}

} // namespace tarnwhistle::testing
