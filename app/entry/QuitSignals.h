#pragma once

#include <functional>
#include <memory>

class QObject;
class QSocketNotifier;

namespace tarnwhistle {

// SIGINT, SIGTERM and SIGHUP as a request to quit, handled on the event loop. SIGHUP too: the
// session ending (a closed terminal, a logout) is a normal quit, not a crash.
namespace QuitSignals {

// Installs the handlers; false when that failed.
bool install();

// Calls `quit` on the event loop for each signal that came, for as long as the returned notifier
// lives. Needs `install()` first.
std::unique_ptr<QSocketNotifier> follow(QObject* context, std::function<void()> quit);

} // namespace QuitSignals

} // namespace tarnwhistle
