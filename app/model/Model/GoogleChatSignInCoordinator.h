#pragma once

#include "Auth/AuthToken.h"
#include "GoogleChat/GoogleChatOAuthAuthenticator.h"
#include "Platform/WebAuthenticationPrompt.h"

#include <QCoroTask>
#include <QObject>
#include <QUrl>

#include <memory>
#include <stop_token>

namespace tarnwhistle {

class SignInWait;

// Runs the whole Google sign-in: builds the authorization, shows Google's page through the
// web-authentication prompt, waits for the custom-scheme callback and exchanges it for a
// token. Every waiting sign-in resumes exactly once; closing the prompt, cancel(), a newer
// sign-in and a caller that stops waiting all end it with a CancellationError.
class GoogleChatSignInCoordinator : public QObject {
    Q_OBJECT

public:
    // The prompt must outlive the coordinator; the authenticator's loader must outlive every
    // sign-in.
    GoogleChatSignInCoordinator(GoogleChatOAuthAuthenticator authenticator, WebAuthenticationPrompt& prompt,
        QObject* parent = nullptr);
    ~GoogleChatSignInCoordinator() override;

    // Throws CancellationError when cancelled (see above), GoogleChatAPIClientError and the
    // errors of the exchange otherwise.
    QCoro::Task<AuthToken> signIn(GoogleChatAuthSettings settings, std::stop_token stop = {});

    // Takes the prompt down and ends a waiting sign-in as cancelled; harmless when none waits.
    void cancel();

    // The custom-scheme URL the running program received from the browser. It ends the waiting
    // sign-in only when its scheme is the one awaited and its "state" is the waiting
    // authorization's; anything else (a late callback of a cancelled sign-in, a stray link) is
    // ignored. Returns whether it was taken.
    bool handleCallbackURL(const QUrl& url);

    bool isWaiting() const { return m_wait != nullptr; }

private:
    QCoro::Task<QUrl> callbackURL(
        QUrl authorizationURL, QString callbackScheme, QString expectedState, std::stop_token stop);
    WebAuthenticationSession::Completion authenticationCompletion(quint64 generation);
    // Ends the wait of `generation` with a URL or an error; a finish for any other wait does
    // nothing.
    void finish(quint64 generation, std::optional<QUrl> url, std::exception_ptr error);

    GoogleChatOAuthAuthenticator m_authenticator;
    WebAuthenticationPrompt& m_prompt;
    std::unique_ptr<WebAuthenticationSession> m_session;
    std::shared_ptr<SignInWait> m_wait;
    quint64 m_generation = 0;
};

} // namespace tarnwhistle
