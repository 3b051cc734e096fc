/*
 * Turns launch at login on and off by writing, reading and deleting one desktop entry in an
 * autostart folder. Whether this copy may do so is settled at construction: without an executable,
 * status reports notFound, registering throws and unregistering returns early. Registering builds
 * the entry text in entryContents, which passes the path through desktopExecArgument and then
 * desktopEntryValue. Status is read from the file each time and not cached, so changes made by
 * other programs show up at the next call.
 */
#include "AutostartLoginItem.h"

#include "Linux/AppImageInstaller.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>

#include <optional>

namespace tarnwhistle {

namespace {

// A single one of these puts the whole argument in quotes. "%" is not among them, because
// desktopExecArgument doubles it whether or not it quotes.
const QString reservedExecCharacters = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");

QString reasonOf(const QFileDevice& file)
{
    const QString reason = file.errorString();
    return reason.isEmpty() ? QStringLiteral("unknown error") : reason;
}

// The values of the "[Desktop Entry]" group; nothing when the file cannot be read.
std::optional<QHash<QString, QString>> readDesktopEntry(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return std::nullopt;
    }
    QHash<QString, QString> values;
    bool inMainGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        if (line.startsWith(QLatin1Char('['))) {
            // Each header switches the flag anew, so keys of later groups such as "[Desktop Action
            // x]" are passed over.
            inMainGroup = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Position 0 is a line without a key and -1 a line without "=", and both are dropped. Only
        // the first "=" splits, so "Exec=a=b" gives the value "a=b"; a repeated key keeps its last
        // value.
        if (inMainGroup && equals > 0) {
            values.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
        }
    }
    return values;
}

// A missing key reads as an empty string and so matches neither "true" nor "false".
bool isSet(const QHash<QString, QString>& entry, const QString& key, const QString& value)
{
    return entry.value(key).compare(value, Qt::CaseInsensitive) == 0;
}

} // namespace

// The path /opt/My $App/100% first becomes /opt/My $App/100%%, then, for its space and "$",
// "/opt/My \$App/100%%" with the quotes included.
QString desktopExecArgument(const QString& argument)
{
    QString escaped = argument;
    escaped.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // An empty argument has to be quoted too, or it would vanish from the line instead of standing
    // there as "".
    const bool needsQuotes = argument.isEmpty()
        || std::any_of(argument.cbegin(), argument.cend(),
            [](QChar character) { return reservedExecCharacters.contains(character); });
    if (!needsQuotes) {
        return escaped;
    }
    QString quoted;
    quoted.reserve(escaped.size() + 2);
    quoted += QLatin1Char('"');
    for (const QChar character : escaped) {
        if (character == QLatin1Char('"') || character == QLatin1Char('`') || character == QLatin1Char('$')
            || character == QLatin1Char('\\')) {
            quoted += QLatin1Char('\\');
        }
        quoted += character;
    }
    quoted += QLatin1Char('"');
    return quoted;
}

QString desktopEntryValue(const QString& text)
{
    QString value;
    value.reserve(text.size());
    for (const QChar character : text) {
        switch (character.unicode()) {
        case '\\':
            value += QStringLiteral("\\\\");
            break;
        case '\n':
            value += QStringLiteral("\\n");
            break;
        case '\t':
            value += QStringLiteral("\\t");
            break;
        case '\r':
            value += QStringLiteral("\\r");
            break;
        default:
            value += character;
        }
    }
    return value;
}

AutostartLoginItem::AutostartLoginItem(QString autostartDirectory, std::optional<QString> executable)
    : m_autostartDirectory(std::move(autostartDirectory))
    , m_executable(std::move(executable))
{
}

QString AutostartLoginItem::defaultAutostartDirectory()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("autostart"));
}

std::optional<QString> AutostartLoginItem::installedExecutable(
    const QString& executablePath, const QString& appImagePath)
{
    // The AppImage wins over the executable path, whatever that path looks like.
    if (!appImagePath.isEmpty()) {
        return appImagePath;
    }
    if (executablePath.isEmpty()) {
        return std::nullopt;
    }
    const QFileInfo executable(executablePath);
    const QDir folder = executable.absoluteDir();
    // For /usr/bin/tarnwhistle the folder is "bin" and the path checked is /usr/share/tarnwhistle,
    // which must be a directory.
    if (folder.dirName() != QLatin1String("bin")
        || !QFileInfo(QDir::cleanPath(folder.filePath(QStringLiteral("../share/tarnwhistle")))).isDir()) {
        return std::nullopt;
    }
    return executable.absoluteFilePath();
}

std::optional<QString> AutostartLoginItem::defaultExecutable()
{
    return installedExecutable(
        QCoreApplication::applicationFilePath(), AppImageInstaller::runningAppImagePath());
}

QString AutostartLoginItem::filePath() const
{
    return QDir(m_autostartDirectory).filePath(fileName);
}

LoginItemStatus AutostartLoginItem::status() const
{
    if (!m_executable) {
        return LoginItemStatus::notFound;
    }
    const QFileInfo info(filePath());
    if (!info.exists()) {
        return LoginItemStatus::notRegistered;
    }
    const std::optional<QHash<QString, QString>> entry = readDesktopEntry(info.filePath());
    if (!entry) {
        // There, but unreadable: neither on nor off as far as the application can tell.
        return LoginItemStatus::other;
    }
    // Both keys are optional: an entry with neither counts as enabled.
    if (isSet(*entry, QStringLiteral("Hidden"), QStringLiteral("true"))
        || isSet(*entry, QStringLiteral("X-GNOME-Autostart-enabled"), QStringLiteral("false"))) {
        return LoginItemStatus::notRegistered;
    }
    return LoginItemStatus::enabled;
}

QByteArray AutostartLoginItem::entryContents() const
{
    if (!m_executable) {
        return {};
    }
    // The order matters: a reader undoes the value escaping first and the Exec quoting second. A
    // "$" in the path becomes \$ by quoting and \\$ in the file.
    const QString exec = desktopEntryValue(desktopExecArgument(*m_executable));
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Tarnwhistle\n"
                                        "Comment=Starts Tarnwhistle at login\n"
                                        "Exec=%1\n"
                                        "Icon=com.tarnwhistle.app\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(exec);
    return text.toUtf8();
}

void AutostartLoginItem::registerItem()
{
    if (!m_executable) {
        throw LoginItemError(QStringLiteral("This copy of Tarnwhistle is not installed, so it cannot start "
                                            "at login. Install it or run its AppImage to use launch at "
                                            "login."));
    }
    // A path that is set but empty would otherwise be written as Exec="", an entry that starts
    // nothing.
    if (m_executable->isEmpty()) {
        throw LoginItemError(QStringLiteral("Could not add Tarnwhistle to the autostart entries: the "
                                            "program's own path is unknown."));
    }
    if (!QDir().mkpath(m_autostartDirectory)) {
        throw LoginItemError(QStringLiteral("Could not create the autostart folder %1.")
                                 .arg(QDir::toNativeSeparators(m_autostartDirectory)));
    }
    QSaveFile file(filePath());
    const QByteArray contents = entryContents();
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failure at any of
    // these steps leaves an earlier entry as it was. The chain stops at the first failure, whose
    // reason the message then carries.
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size() || !file.commit()) {
        throw LoginItemError(QStringLiteral("Could not write the autostart entry %1: %2.")
                                 .arg(QDir::toNativeSeparators(filePath()), reasonOf(file)));
    }
}

void AutostartLoginItem::unregisterItem()
{
    // The entry, if there is one, starts an installed copy, not this one.
    if (!m_executable) {
        return;
    }
    QFile file(filePath());
    // With no entry there is nothing to undo, so this counts as success.
    if (!file.exists()) {
        return;
    }
    if (!file.remove()) {
        throw LoginItemError(QStringLiteral("Could not remove the autostart entry %1: %2.")
                                 .arg(QDir::toNativeSeparators(filePath()), reasonOf(file)));
    }
}

} // namespace tarnwhistle
