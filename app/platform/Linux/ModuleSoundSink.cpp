#include "Linux/ModuleSoundSink.h"

#include "Linux/AppResources.h"
#include "Linux/SoundModule.h"
#include "Platform/AppLogging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

namespace tarnwhistle {

namespace {

bool isWAV(const QString& filePath)
{
    return filePath.endsWith(QStringLiteral(".wav"), Qt::CaseInsensitive);
}

} // namespace

QStringList ModuleSoundSink::candidateDirectories(const QString& executableDirectory)
{
    return AppResources::foldersBesideProgram(executableDirectory,
        {QStringLiteral(TARNWHISTLE_INSTALLED_MODULE_DIRECTORY), QStringLiteral("../lib/tarnwhistle"),
            QStringLiteral(".")});
}

ModuleSoundSink::ModuleSoundSink() = default;

ModuleSoundSink::ModuleSoundSink(QStringList moduleDirectories)
    : m_directories(std::move(moduleDirectories))
{
}

// The module's sink goes first; the module itself stays loaded until the process ends.
ModuleSoundSink::~ModuleSoundSink() = default;

SoundSink* ModuleSoundSink::module() const
{
    if (m_looked) {
        return m_sink.get();
    }
    m_looked = true;
    const QStringList directories
        = m_directories.value_or(candidateDirectories(QCoreApplication::applicationDirPath()));
    QStringList failures;
    for (const QString& directory : directories) {
        const QString path = QDir(directory).filePath(moduleFileName);
        if (!QFileInfo(path).isFile()) {
            continue;
        }
        QLibrary library(path);
        const auto factory = reinterpret_cast<SoundModuleFactory>(library.resolve(soundModuleFactoryName));
        if (factory == nullptr) {
            failures.append(library.errorString());
            continue;
        }
        m_sink.reset(factory());
        qCDebug(lcApp).noquote() << "sound module loaded from" << path;
        return m_sink.get();
    }
    if (failures.isEmpty()) {
        qCWarning(lcApp).noquote() << "The sound module" << moduleFileName << "was not found in"
                                   << directories.join(QStringLiteral(", "))
                                   << "- alert sounds are not played.";
    } else {
        qCWarning(lcApp).noquote() << "The sound module could not be loaded ("
                + failures.join(QStringLiteral("; ")) + ") - alert sounds are not played.";
    }
    return nullptr;
}

bool ModuleSoundSink::canPlay(const QString& filePath) const
{
    // WAV files are read without the media framework's decoders: the module is not needed to say
    // so, and a start that only asks about them loads nothing.
    if (isWAV(filePath)) {
        return true;
    }
    const SoundSink* sink = module();
    return sink != nullptr && sink->canPlay(filePath);
}

void ModuleSoundSink::stop(const QString& filePath)
{
    // Before the module is loaded nothing plays that could be stopped.
    if (m_sink) {
        m_sink->stop(filePath);
    }
}

void ModuleSoundSink::play(const QString& filePath)
{
    if (SoundSink* sink = module()) {
        sink->play(filePath);
    }
}

} // namespace tarnwhistle
