/*
 * Starts a web sign-in by passing its URL to an opener function and reporting that function's
 * answer. A session keeps neither the callback scheme nor the completion, so it does not announce
 * a result itself.
 */
#include "BrowserWebAuthenticationPrompt.h"

#include <QDesktopServices>

namespace tarnwhistle {

namespace {

class BrowserSession final : public WebAuthenticationSession {
public:
    BrowserSession(QUrl url, BrowserWebAuthenticationPrompt::URLOpener openURL)
        : m_url(std::move(url))
        , m_openURL(std::move(openURL))
    {
    }

    bool start() override { return m_openURL(m_url); }
    void cancel() override { }

private:
    QUrl m_url;
    BrowserWebAuthenticationPrompt::URLOpener m_openURL;
};

} // namespace

// Calling an empty std::function throws, so an empty opener is replaced here, once for every
// session.
BrowserWebAuthenticationPrompt::BrowserWebAuthenticationPrompt(URLOpener openURL)
    : m_openURL(openURL ? std::move(openURL)
                        : URLOpener([](const QUrl& url) { return QDesktopServices::openUrl(url); }))
{
}

std::unique_ptr<WebAuthenticationSession> BrowserWebAuthenticationPrompt::makeSession(
    const QUrl& authorizationURL, const QString&, WebAuthenticationSession::Completion)
{
    return std::make_unique<BrowserSession>(authorizationURL, m_openURL);
}

} // namespace tarnwhistle
