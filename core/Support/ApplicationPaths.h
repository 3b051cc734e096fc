#pragma once

#include <QString>

namespace tarnwhistle {

// Whether a path names a file or a folder; the folder a path needs depends on it.
enum class PathKind { file, directory };

// Where the application keeps its files. Every member is computed on each use, so a test
// that points XDG_DATA_HOME elsewhere sees the change at once. When the system knows no data
// directory for the user, the three locations are empty and ensureParentDirectory refuses
// them, so nothing is ever written relative to the working directory.
class ApplicationPaths {
public:
    ApplicationPaths() = delete;

    // "Tarnwhistle" in the user's data directory (XDG_DATA_HOME, usually ~/.local/share).
    static QString applicationSupportDirectory();
    // The database file "Cache.sqlite" in that folder.
    static QString cacheDatabaseURL();
    // The folder "DebugAuth" of the file token stores.
    static QString debugAuthDirectory();

    // Creates the folder that `path` needs (the path itself for a folder, its parent for a
    // file) with every missing folder above it, all 0700, and tightens an existing one to
    // 0700 (best effort). Throws FileSystemError when the folder cannot be made.
    static void ensureParentDirectory(const QString& path, PathKind kind = PathKind::file);
};

} // namespace tarnwhistle
