#pragma once

#include "Platform/LoginItem.h"

#include <QString>

#include <optional>

namespace tarnwhistle {

// One argument of a desktop entry's "Exec" line: quoted when it holds a space or another
// character the line reserves, with the characters quoting requires escaped, and every "%"
// doubled so that no field code is read into it. The result still needs the general escaping of
// a desktop entry's values (desktopEntryValue) before it is written.
QString desktopExecArgument(const QString& argument);
// A text as the value of a desktop entry key: backslash, newline, tab and carriage return
// written as escape sequences.
QString desktopEntryValue(const QString& text);

// Starting at login on a Linux desktop: an XDG autostart entry,
// "<autostart folder>/com.tarnwhistle.app.desktop", which the session starts at login. It is
// enabled while the file exists and the user has not switched it off in it ("Hidden=true", or
// "X-GNOME-Autostart-enabled=false", which the desktops' start-up settings write).
//
// Only an installed program has a login item. A copy run from a build folder has none: its
// status is `notFound`, registering it is refused and writes nothing, and it never touches the
// entry, which belongs to the installed copy.
class AutostartLoginItem final : public LoginItem {
public:
    static inline const QString fileName = QStringLiteral("com.tarnwhistle.app.desktop");

    // `autostartDirectory` holds the entry; `executable` is the program it starts, or nothing
    // when the running copy is not installed.
    AutostartLoginItem(QString autostartDirectory, std::optional<QString> executable);

    // "autostart" in the user's configuration folder (XDG_CONFIG_HOME, usually ~/.config).
    static QString defaultAutostartDirectory();
    // The program a login should start, when the running copy is installed: the AppImage it runs
    // from (`appImagePath`, from $APPIMAGE), so the entry survives the AppImage's own unpacking
    // folder, which changes with every run; else `executablePath` when it lies in the "bin"
    // folder of a prefix whose "share/tarnwhistle" holds the program's files, as
    // "cmake --install" lays it out. A binary in a build folder is not installed: nothing.
    static std::optional<QString> installedExecutable(
        const QString& executablePath, const QString& appImagePath);
    // The same for the running program.
    static std::optional<QString> defaultExecutable();

    QString filePath() const;

    // `notFound` for a copy that is not installed, whatever the folder holds.
    LoginItemStatus status() const override;
    // Writes the entry atomically, replacing one the user switched off. Refused for a copy
    // that is not installed.
    void registerItem() override;
    // Removes the entry; a copy that is not installed leaves it alone.
    void unregisterItem() override;

    // The whole entry this item writes; empty for a copy that is not installed.
    QByteArray entryContents() const;

private:
    QString m_autostartDirectory;
    std::optional<QString> m_executable;
};

} // namespace tarnwhistle
