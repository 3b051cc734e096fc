#include "GoogleChatSignInCoordinator.h"

#include "Auth/OAuthSupport.h"
#include "Foundation/CancellationError.h"
#include "Platform/AppLogging.h"

#include <QCoroSignal>
#include <QPointer>

namespace tarnwhistle {

// One waiting sign-in: what it waits for, and its result once finished.
class SignInWait : public QObject {
    Q_OBJECT

public:
    quint64 generation = 0;
    QString callbackScheme;
    QString expectedState;
    bool done = false;
    std::optional<QUrl> url;
    std::exception_ptr error;

signals:
    void finished();
};

namespace {

std::exception_ptr cancellation()
{
    return std::make_exception_ptr(CancellationError());
}

std::exception_ptr invalidResponse()
{
    return std::make_exception_ptr(GoogleChatAPIClientError(GoogleChatAPIClientError::Kind::invalidResponse));
}

// A prompt's own "the user cancelled" becomes a cancellation; other failures, a cancellation
// among them, pass unchanged: the catch-all only looks at the error and hands it back.
std::exception_ptr mappedPromptError(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const WebAuthenticationError& promptError) {
        if (promptError.kind() == WebAuthenticationError::Kind::canceledLogin) {
            return cancellation();
        }
    } catch (...) {
    }
    return error;
}

} // namespace

GoogleChatSignInCoordinator::GoogleChatSignInCoordinator(
    GoogleChatOAuthAuthenticator authenticator, WebAuthenticationPrompt& prompt, QObject* parent)
    : QObject(parent)
    , m_authenticator(std::move(authenticator))
    , m_prompt(prompt)
{
}

GoogleChatSignInCoordinator::~GoogleChatSignInCoordinator()
{
    // A sign-in still waiting must not wait forever for a coordinator that is gone.
    cancel();
}

QCoro::Task<AuthToken> GoogleChatSignInCoordinator::signIn(
    GoogleChatAuthSettings settings, std::stop_token stop)
{
    // The frame keeps its own authenticator, so the exchange does not depend on the
    // coordinator outliving it.
    const GoogleChatOAuthAuthenticator authenticator = m_authenticator;
    const GoogleChatOAuthAuthorization authorization = authenticator.authorization(settings);
    const QString callbackScheme = QUrl(settings.redirectURI).scheme();
    if (settings.redirectURI.isEmpty() || callbackScheme.isEmpty()) {
        throw GoogleChatAPIClientError(GoogleChatAPIClientError::Kind::invalidResponse);
    }
    const QUrl callback
        = co_await callbackURL(authorization.authorizationURL, callbackScheme, authorization.state, stop);
    // A caller that stopped as the callback arrived gets no token exchanged for it.
    if (stop.stop_requested()) {
        throw CancellationError();
    }
    co_return co_await authenticator.exchange(
        callback.toString(QUrl::FullyEncoded), authorization, settings, stop);
}

QCoro::Task<QUrl> GoogleChatSignInCoordinator::callbackURL(
    QUrl authorizationURL, QString callbackScheme, QString expectedState, std::stop_token stop)
{
    // An earlier sign-in still waiting ends as cancelled; only one waits at a time.
    cancel();

    auto wait = std::make_shared<SignInWait>();
    wait->generation = ++m_generation;
    wait->callbackScheme = callbackScheme;
    wait->expectedState = expectedState;
    m_wait = wait;

    // Stopping runs on a later turn of the event loop, never inside the caller of request_stop().
    const QPointer<GoogleChatSignInCoordinator> self(this);
    const quint64 generation = wait->generation;
    std::stop_callback onStop(stop, [self, generation] {
        if (self) {
            QMetaObject::invokeMethod(
                self.data(),
                [self, generation] {
                    if (self && self->m_wait && self->m_wait->generation == generation) {
                        self->cancel();
                    }
                },
                Qt::QueuedConnection);
        }
    });

    m_session = m_prompt.makeSession(authorizationURL, callbackScheme, authenticationCompletion(generation));
    if (!m_session->start()) {
        finish(generation, std::nullopt, invalidResponse());
    }
    if (!wait->done) {
        co_await qCoro(wait.get(), &SignInWait::finished);
    }
    if (wait->error) {
        std::rethrow_exception(wait->error);
    }
    co_return *wait->url;
}

WebAuthenticationSession::Completion GoogleChatSignInCoordinator::authenticationCompletion(quint64 generation)
{
    const QPointer<GoogleChatSignInCoordinator> self(this);
    return [self, generation](std::optional<QUrl> url, std::exception_ptr error) {
        if (!self) {
            return;
        }
        std::exception_ptr failure;
        if (error) {
            failure = mappedPromptError(error);
        } else if (!url) {
            failure = invalidResponse();
        }
        // Tied to its own wait: a late completion of a cancelled prompt finds another
        // generation waiting, or none, and changes nothing.
        QMetaObject::invokeMethod(
            self.data(),
            [self, generation, url, failure] {
                if (self) {
                    self->finish(generation, failure ? std::nullopt : url, failure);
                }
            },
            Qt::QueuedConnection);
    };
}

bool GoogleChatSignInCoordinator::handleCallbackURL(const QUrl& url)
{
    if (!m_wait || url.scheme().compare(m_wait->callbackScheme, Qt::CaseInsensitive) != 0) {
        return false;
    }
    const auto state = oauth::firstQueryItem(oauth::queryItems(url), QStringLiteral("state"));
    if (!state || !state->value
        || !oauth::constantTimeEquals(state->value->toUtf8(), m_wait->expectedState.toUtf8())) {
        return false;
    }
    if (m_session) {
        m_session->cancel();
    }
    finish(m_wait->generation, url, nullptr);
    return true;
}

void GoogleChatSignInCoordinator::cancel()
{
    if (m_session) {
        m_session->cancel();
    }
    if (m_wait) {
        finish(m_wait->generation, std::nullopt, cancellation());
    }
    m_session.reset();
}

void GoogleChatSignInCoordinator::finish(
    quint64 generation, std::optional<QUrl> url, std::exception_ptr error)
{
    if (!m_wait || m_wait->generation != generation) {
        // A prompt of a sign-in that has already ended reported late; its result has no taker.
        qCDebug(lcApp) << "Google sign-in: a late prompt result was dropped"
                       << (error ? "(a failure)" : "(a callback)");
        return;
    }
    m_session.reset();
    // Taken out before it is resumed, so a second finish finds nothing waiting.
    const std::shared_ptr<SignInWait> wait = std::move(m_wait);
    m_wait.reset();
    wait->done = true;
    wait->url = std::move(url);
    wait->error = error;
    emit wait->finished();
}

} // namespace tarnwhistle

#include "GoogleChatSignInCoordinator.moc"
