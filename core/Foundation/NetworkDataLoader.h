#pragma once

#include "HTTPDataLoading.h"

#include <QNetworkAccessManager>

#include <memory>

namespace tarnwhistle {

// The production transport: Qt's network stack. The application makes one and hands it to
// every client, so they all share one QNetworkAccessManager (connections, TLS sessions).
class NetworkDataLoader final : public HTTPDataLoading {
public:
    // No service answers with more than a few megabytes; a body beyond this is a fault or an
    // attack and would otherwise be held in memory whole.
    static constexpr qint64 defaultMaximumBodyBytes = qint64(32) * 1024 * 1024;

    // Works over `manager`, which must outlive the loader; without one it makes its own. A body
    // longer than `maximumBodyBytes` ends the transfer with HTTPTransportError
    // (responseTooLarge).
    explicit NetworkDataLoader(
        QNetworkAccessManager* manager = nullptr, qint64 maximumBodyBytes = defaultMaximumBodyBytes);
    ~NetworkDataLoader() override;

    NetworkDataLoader(const NetworkDataLoader&) = delete;
    NetworkDataLoader& operator=(const NetworkDataLoader&) = delete;

    QCoro::Task<HTTPResponse> data(HTTPRequest request, std::stop_token stop = {}) override;

    QNetworkAccessManager& manager() { return *m_manager; }

private:
    std::unique_ptr<QNetworkAccessManager> m_ownManager;
    QNetworkAccessManager* m_manager;
    qint64 m_maximumBodyBytes;
};

} // namespace tarnwhistle
