#pragma once

#include "ServiceHosts.h"

#include <QIcon>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwhistle {

class SingleInstance;

// What a launch checks and settles before the program touches anything of the user's.

// The service host map the environment asks for. Read before anything else runs, so that a
// refused value stops the program before any setting, token or request is touched; a refused
// value is reported on stderr and gives nothing.
std::optional<ServiceHosts> readServiceHosts();

// Qt ends the process with an abort when it finds no display to draw on; this says whether there
// is one. An explicit platform (QT_QPA_PLATFORM or -platform, "offscreen" among them) is the
// user's choice.
bool hasDisplay(int argc, char* argv[]);
// Says on stderr that there is no display, and how to start the program instead.
void reportMissingDisplay();

// The icon of a PNG file, read as the PNG it is, without the image format plugins that Qt's reader
// would otherwise load to ask each whether it knows the file. Null when the file cannot be read as
// a PNG.
QIcon pngIcon(const QString& path);

// The application's names, version, desktop entry and icon; a tray application, which closing
// its last window does not end.
void describeApplication(const QString& version);

// Claims the single instance for this launch. A later launch only hands its arguments over, and
// must not re-arm the crash marker or open the store the running instance holds: the exit status
// it ends with (0 when handed over, 1 when the claim failed, said on stderr), or nothing when this
// launch is the program.
std::optional<int> claimInstance(SingleInstance& instance, const QStringList& launchArguments);

} // namespace tarnwhistle
