#pragma once

#include "Platform/WebAuthenticationPrompt.h"

#include <functional>

namespace tarnwhistle {

// The desktop's prompt: opens the sign-in page in the user's web browser. The browser hands
// the custom-scheme redirect to the running program, which passes it to the sign-in
// coordinator; the page itself cannot be closed from here, so cancelling only stops waiting.
class BrowserWebAuthenticationPrompt final : public WebAuthenticationPrompt {
public:
    using URLOpener = std::function<bool(const QUrl&)>;

    // Opens pages with `openURL`; by default the desktop's URL handler.
    explicit BrowserWebAuthenticationPrompt(URLOpener openURL = {});

    std::unique_ptr<WebAuthenticationSession> makeSession(const QUrl& authorizationURL,
        const QString& callbackScheme, WebAuthenticationSession::Completion completion) override;

private:
    URLOpener m_openURL;
};

} // namespace tarnwhistle
