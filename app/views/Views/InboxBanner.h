#pragma once

#include "Models/RateLimit.h"
#include "Views/InboxRules.h"

#include <QWidget>

#include <functional>

namespace tarnwhistle {

// A quota that blocks polling: which API, and when polling may go on.
class RateLimitBanner : public QWidget {
    Q_OBJECT
public:
    explicit RateLimitBanner(const RateLimitBucket& bucket, QWidget* parent = nullptr);
};

// Environment data that could not be processed, with the way to the diagnostics that say why.
class EnvironmentFailureBanner : public QWidget {
    Q_OBJECT
public:
    EnvironmentFailureBanner(int count, std::function<void()> openDiagnostics, QWidget* parent = nullptr);
};

// The last error (or the crash-recovery message) in orange, selectable so it can be copied.
class WarningLine : public QWidget {
    Q_OBJECT
public:
    explicit WarningLine(const QString& message, QWidget* parent = nullptr);
};

// The widget of `banner`, padded for its place above the pane; nothing when no banner shows.
QWidget* makeTopBanner(const TopBanner& banner, std::function<void()> openDiagnostics, QWidget* parent);

} // namespace tarnwhistle
