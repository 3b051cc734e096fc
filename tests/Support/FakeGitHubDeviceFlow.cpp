// The fake GitHub's device flow, on GitHub's web host (which the tests put at the API's address):
// the device code, and the queued answers to the token requests.

#include "FakeGitHubService.h"

#include "FakeGitHubWire.h"

#include <algorithm>

namespace tarnwhistle::testing {

using namespace fakegithub;

// Built from the running server's own address, so a client that follows it comes back to this fake
// and not to the real site.
QUrl FakeGitHubService::verificationURL() const
{
    return m_server.url(QStringLiteral("/login/device"));
}

QByteArray FakeGitHubService::errorAnswer(const QString& code)
{
    return compact(QJsonObject{{QStringLiteral("error"), code}});
}

// Without an interval the member is left out altogether, so a client has to settle its own new
// polling pace.
QByteArray FakeGitHubService::slowDownAnswer(std::optional<double> interval)
{
    QJsonObject body{{QStringLiteral("error"), QStringLiteral("slow_down")}};
    if (interval) {
        body.insert(QStringLiteral("interval"), *interval);
    }
    return compact(body);
}

QByteArray FakeGitHubService::tokenAnswer(const QString& accessToken)
{
    return compact(QJsonObject{{QStringLiteral("access_token"), accessToken},
        {QStringLiteral("token_type"), QStringLiteral("bearer")}, {QStringLiteral("scope"), QString()}});
}

// Counts by path alone and ignores the method, so a GET to this path adds to the count as well.
qsizetype FakeGitHubService::deviceCodeRequestCount() const
{
    return std::count_if(m_server.requests().cbegin(), m_server.requests().cend(),
        [](const Request& request) { return request.path() == QLatin1String("/login/device/code"); });
}

qsizetype FakeGitHubService::tokenRequestCount() const
{
    return std::count_if(m_server.requests().cbegin(), m_server.requests().cend(),
        [](const Request& request) { return request.path() == QLatin1String("/login/oauth/access_token"); });
}

Reply FakeGitHubService::deviceFlowAnswer(const Request& request)
{
    // The device flow is POST only; any other method gets the not-found answer and leaves the
    // queued token answers untouched.
    if (request.method != "POST") {
        return notFound();
    }
    if (request.path() == QLatin1String("/login/device/code")) {
        return jsonAnswer(200,
            QJsonObject{{QStringLiteral("device_code"), m_deviceCode.deviceCode},
                {QStringLiteral("user_code"), m_deviceCode.userCode},
                {QStringLiteral("verification_uri"),
                    m_verificationURI.value_or(verificationURL()).toString()},
                {QStringLiteral("expires_in"), m_deviceCode.expiresIn},
                {QStringLiteral("interval"), m_deviceCode.interval}});
    }
    // GitHub answers the device flow's refusals with 200 and an "error" member.
    return Reply::json(200, m_tokenAnswers.isEmpty() ? pendingAnswer() : m_tokenAnswers.takeFirst());
}

} // namespace tarnwhistle::testing
