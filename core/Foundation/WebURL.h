#pragma once

#include <QUrl>

namespace tarnwhistle {

// True for the addresses the program may hand to the desktop's browser: absolute http or https
// URLs with a host. Addresses come from the services and are never trusted to start anything else.
bool isOpenableWebURL(const QUrl& url);

} // namespace tarnwhistle
