#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace tarnwhistle {

// Finds the application's resource files (sounds, images, the release notes): installed under
// <prefix>/share/tarnwhistle beside <prefix>/bin, or in the folder "resources" that the build
// copies next to the executable. Every caller has its own fallback for a file that is missing.
class AppResources {
public:
    AppResources() = delete;

    // The folders searched, in order, for an executable in `executableDirectory`; the installed
    // one comes first, so an installed program never reads a stray build tree.
    static QStringList candidateDirectories(const QString& executableDirectory);

    // The folders at `relativePaths` from `executableDirectory`, in their order, each cleaned and
    // each once; none without an executable directory.
    static QStringList foldersBesideProgram(
        const QString& executableDirectory, const QStringList& relativePaths);

    // The file `name`.`extension` (the extension without its dot) in the first of `directories`
    // that has it, or nothing.
    static std::optional<QUrl> url(
        const QString& name, const QString& extension, const QStringList& directories);
    // The same for the running executable's folders.
    static std::optional<QUrl> url(const QString& name, const QString& extension);

    // The subfolder `relativePath` (for example "sounds") of the first of `directories` that has
    // it, or nothing.
    static std::optional<QString> directory(const QString& relativePath, const QStringList& directories);
    // The same for the running executable's folders.
    static std::optional<QString> directory(const QString& relativePath);
};

} // namespace tarnwhistle
