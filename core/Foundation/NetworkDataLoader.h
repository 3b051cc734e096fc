#pragma once

#include "HTTPDataLoading.h"

#include <QNetworkAccessManager>

#include <memory>

namespace tarnwhistle {

// The production transport: Qt's network stack. The application makes one and hands it to
// every client, so they all share one QNetworkAccessManager (connections, TLS sessions).
class NetworkDataLoader final : public HTTPDataLoading {
public:
    // Works over `manager`, which must outlive the loader; without one it makes its own.
    explicit NetworkDataLoader(QNetworkAccessManager* manager = nullptr);
    ~NetworkDataLoader() override;

    NetworkDataLoader(const NetworkDataLoader&) = delete;
    NetworkDataLoader& operator=(const NetworkDataLoader&) = delete;

    QCoro::Task<HTTPResponse> data(HTTPRequest request, std::stop_token stop = {}) override;

    QNetworkAccessManager& manager() { return *m_manager; }

private:
    std::unique_ptr<QNetworkAccessManager> m_ownManager;
    QNetworkAccessManager* m_manager;
};

} // namespace tarnwhistle
