#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace tarnwhistle {

// Files only the user may read (0600), whatever the process umask is: they are created with
// that mode, so no byte of their content is ever readable by anyone else, not even for a
// moment.
class PrivateFile {
public:
    PrivateFile() = delete;

    enum class Stage {
        created, // the temporary file exists and is still empty
        written, // every byte is in the temporary file; it has not replaced the target yet
    };
    // Lets a caller look at the temporary file while the write is under way.
    using Observer = std::function<void(const QString& temporaryPath, Stage stage)>;

    // Writes `bytes` to a new temporary file beside `path` and renames it over `path`, so a
    // reader sees either the old content or the whole new one. The folder must exist. On any
    // failure the temporary file is removed, the old file stays and FileSystemError is thrown.
    static void writeAtomically(const QString& path, const QByteArray& bytes, const Observer& observer = {});

    // Creates an empty file with mode 0600 when nothing exists at `path`; an existing file is
    // left alone. Throws FileSystemError when the file cannot be made.
    static void createIfMissing(const QString& path);
};

} // namespace tarnwhistle
