#pragma once

#include <QByteArray>
#include <QString>

namespace tarnwhistle {

// Replaces the AppImage the program runs from with a verified newer one. Anything else (a
// distribution package, a file the user may not write) is left alone: such installations are
// updated the way they were installed.
class AppImageInstaller {
public:
    // The AppImage this program was started from: the launcher names it in $APPIMAGE.
    static QString runningAppImagePath();

    // True when `path` is an existing regular file that the user may replace: the file and its
    // folder are writable.
    static bool canReplace(const QString& path);

    // Writes `contents` beside `path` with the file's permissions (executable in any case),
    // flushes it to disk and renames it over `path`, so the old program stays whole until the
    // new one is complete. Throws SoftwareUpdateError (installationFailed) and leaves `path`
    // untouched on any failure.
    static void replace(const QString& path, const QByteArray& contents);

    // Starts the program at `path` once this process has ended, so the new one does not find
    // the old one still holding the single-instance lock. False when nothing could be started;
    // the caller then quits (or not) as the user chose, and the next start runs the new program.
    static bool startAfterThisProcessExits(const QString& path);
    // The same, waiting for the process `processID`.
    static bool startAfterProcessExits(const QString& path, qint64 processID);
};

} // namespace tarnwhistle
