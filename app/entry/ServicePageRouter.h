#pragma once

#include "ServiceHosts.h"

#include <QObject>
#include <QUrl>

#include <functional>

namespace tarnwhistle {

// Sends every web page the program opens in the browser through the host map, so that a run
// against servers on this machine shows their pages too: a sign-in page, GitHub's device-code
// page, an item's link. It takes the desktop's opening of "http" and "https" addresses over for
// its lifetime, which catches every way a page is opened (the desktop actions, the windows, the
// sign-in prompt) at one place. With an empty map it takes nothing over.
class ServicePageRouter final : public QObject {
    Q_OBJECT

public:
    // Shows one page; false when nothing took it.
    using PageOpener = std::function<bool(const QUrl&)>;

    // `open` shows the mapped page; by default the desktop's own handler, which Qt calls when a
    // page is opened again from inside this one's handling.
    explicit ServicePageRouter(ServiceHosts hosts, PageOpener open = {}, QObject* parent = nullptr);
    ~ServicePageRouter() override;

    ServicePageRouter(const ServicePageRouter&) = delete;
    ServicePageRouter& operator=(const ServicePageRouter&) = delete;

    bool isActive() const { return m_active; }

private Q_SLOTS:
    // Called by the desktop services for each page opened while the router is active.
    void openPage(const QUrl& url);

private:
    ServiceHosts m_hosts;
    PageOpener m_open;
    bool m_active = false;
};

} // namespace tarnwhistle
