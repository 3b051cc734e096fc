#pragma once

#include "Platform/LoginItem.h"

#include <QString>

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
class AutostartLoginItem final : public LoginItem {
public:
    static inline const QString fileName = QStringLiteral("com.tarnwhistle.app.desktop");

    // `autostartDirectory` holds the entry; `executable` is the program it starts.
    AutostartLoginItem(QString autostartDirectory, QString executable);

    // "autostart" in the user's configuration folder (XDG_CONFIG_HOME, usually ~/.config).
    static QString defaultAutostartDirectory();
    // The AppImage the program runs from ($APPIMAGE), else the running binary, so the entry
    // survives the AppImage's own unpacking folder, which changes with every run.
    static QString defaultExecutable();

    QString filePath() const;

    LoginItemStatus status() const override;
    // Writes the entry atomically, replacing one the user switched off.
    void registerItem() override;
    void unregisterItem() override;

    // The whole entry this item writes.
    QByteArray entryContents() const;

private:
    QString m_autostartDirectory;
    QString m_executable;
};

} // namespace tarnwhistle
