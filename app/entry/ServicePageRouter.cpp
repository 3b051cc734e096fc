/*
 * Registers one slot as the desktop's handler for web addresses, rewrites each address through the
 * host map and passes it to the opener.
 */
#include "ServicePageRouter.h"

#include "Platform/AppLogging.h"

#include <QDesktopServices>

#include <utility>

namespace tarnwhistle {

namespace {

const QString webSchemes[] = {QStringLiteral("http"), QStringLiteral("https")};

} // namespace

ServicePageRouter::ServicePageRouter(ServiceHosts hosts, PageOpener open, QObject* parent)
    : QObject(parent)
    , m_hosts(std::move(hosts))
    , m_open(
          open ? std::move(open) : PageOpener([](const QUrl& url) { return QDesktopServices::openUrl(url); }))
{
    if (m_hosts.isEmpty()) {
        return;
    }
    for (const QString& scheme : webSchemes) {
        // Qt finds the slot by this name at run time, so renaming openPage must change the string
        // too.
        QDesktopServices::setUrlHandler(scheme, this, "openPage");
    }
    m_active = true;
}

ServicePageRouter::~ServicePageRouter()
{
    // An inactive router registered nothing, and unsetting here would drop a handler set by other
    // code.
    if (!m_active) {
        return;
    }
    for (const QString& scheme : webSchemes) {
        QDesktopServices::unsetUrlHandler(scheme);
    }
}

void ServicePageRouter::openPage(const QUrl& url)
{
    const QUrl page = m_hosts.map(url);
    if (!m_open(page)) {
        // Only the host is logged, as a sign-in address can carry private values in its query.
        qCDebug(lcApp) << "no browser took a page on" << page.host();
    }
}

} // namespace tarnwhistle
