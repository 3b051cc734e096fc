#pragma once

#include "Foundation/LocalizedError.h"

#include <QString>
#include <QUrl>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace tarnwhistle {

// Failures a web-authentication prompt reports through its completion.
class WebAuthenticationError : public LocalizedError {
public:
    enum class Kind {
        // The user closed or cancelled the prompt.
        canceledLogin,
        failed,
    };

    explicit WebAuthenticationError(Kind kind, QString detail = {})
        : m_kind(kind)
        , m_detail(std::move(detail))
    {
    }

    Kind kind() const { return m_kind; }
    QString errorDescription() const override;

private:
    Kind m_kind;
    QString m_detail;
};

// One showing of a sign-in page whose end is a redirect to a custom URL scheme.
class WebAuthenticationSession {
public:
    // Called at most once, with the callback URL or with why there is none. It may be called
    // from inside start() or cancel(), so it must not act on the spot.
    using Completion = std::function<void(std::optional<QUrl> callbackURL, std::exception_ptr error)>;

    virtual ~WebAuthenticationSession() = default;

    // Shows the page; false when the prompt cannot be shown.
    virtual bool start() = 0;
    // Takes the prompt down.
    virtual void cancel() = 0;
};

// Makes the sessions: the seam between the sign-in coordinator and the desktop.
class WebAuthenticationPrompt {
public:
    virtual ~WebAuthenticationPrompt() = default;

    virtual std::unique_ptr<WebAuthenticationSession> makeSession(const QUrl& authorizationURL,
        const QString& callbackScheme, WebAuthenticationSession::Completion completion)
        = 0;
};

} // namespace tarnwhistle
