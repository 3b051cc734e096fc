/*
 * Assembles the address where a sign-in starts, the form fields of the two grants and the request
 * that takes them to the token endpoint. The page carries only the challenge made from the
 * verifier, while the code grant sends the verifier itself, so the caller has to keep it from the
 * first step to the second. No sign-in is remembered here; a call works from its arguments and the
 * bases given at construction.
 */
#include "OAuthCodeSignIn.h"

#include "Auth/OAuthSupport.h"
#include "Foundation/CancellationError.h"

namespace tarnwhistle {

OAuthCodeSignIn::OAuthCodeSignIn(HTTPDataLoading& dataLoader, Clock& clock, QUrl pageBase, QUrl tokenBase)
    : m_dataLoader(&dataLoader)
    , m_clock(&clock)
    , m_pageBase(std::move(pageBase))
    , m_tokenBase(std::move(tokenBase))
{
}

// Also supplies the state when `startAuthorization` is given none; a separate call makes it, so
// the state in the address does not give away the verifier.
QString OAuthCodeSignIn::newVerifier()
{
    return oauth::randomURLSafeString();
}

std::optional<QUrl> OAuthCodeSignIn::authorizationPage(
    const QString& path, FormFields parameters, const QString& state, const QString& verifier) const
{
    parameters.append({QStringLiteral("state"), state});
    parameters.append({QStringLiteral("code_challenge"), oauth::codeChallenge(verifier)});
    parameters.append({QStringLiteral("code_challenge_method"), QStringLiteral("S256")});
    return oauth::urlWithQuery(m_pageBase, path, parameters);
}

// `redirectURI` has to be the one the authorization page was opened with, because the service
// compares the two.
FormFields OAuthCodeSignIn::codeGrant(
    const QString& clientID, const QString& code, const QString& redirectURI, const QString& codeVerifier)
{
    return {
        {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
        {QStringLiteral("client_id"), clientID},
        {QStringLiteral("code"), code},
        {QStringLiteral("redirect_uri"), redirectURI},
        {QStringLiteral("code_verifier"), codeVerifier},
    };
}

FormFields OAuthCodeSignIn::refreshGrant(const QString& clientID, const QString& refreshToken)
{
    return {
        {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
        {QStringLiteral("client_id"), clientID},
        {QStringLiteral("refresh_token"), refreshToken},
    };
}

// The parameters are taken by value because the coroutine suspends at the request, and references
// could dangle by the time it resumes.
QCoro::Task<HTTPResponse> OAuthCodeSignIn::postToken(
    QString path, FormFields fields, std::stop_token stop) const
{
    HTTPRequest request = formPostRequest(endpointURL(m_tokenBase, path), fields);
    request.setHeader("User-Agent", "Tarnwhistle/0.1");
    HTTPResponse response = co_await m_dataLoader->data(request, stop);
    throwIfStopped(stop);
    co_return response;
}

} // namespace tarnwhistle
