#pragma once

#include "Platform/SoundSink.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tarnwhistle {

// The desktop's audio output as the program has it: the sound module (see SoundModule.h), loaded
// on the first play or the first question only the media framework can answer, and kept for
// the life of the process. Until then the program has loaded nothing of the media framework. A
// module that is missing or cannot be loaded is said once in the log; the sink then plays
// nothing and decodes no MP3, so the alert player chooses the synthesised sound, which it also
// cannot play. Nothing ever fails louder than that.
class ModuleSoundSink final : public SoundSink {
public:
    static inline const QString moduleFileName = QStringLiteral("tarnwhistle-sound.so");

    // The folders searched, in order, for the module of a program in `executableDirectory`: the
    // library folder of the installed layout (and of a packaged one with its "lib" folder), then
    // the program's own folder, where the build puts it. The installed one comes first, so an
    // installed program never loads a stray build tree's module.
    static QStringList candidateDirectories(const QString& executableDirectory);

    // Looks in the running program's folders.
    ModuleSoundSink();
    // Looks in `moduleDirectories`, in order.
    explicit ModuleSoundSink(QStringList moduleDirectories);
    ~ModuleSoundSink() override;

    ModuleSoundSink(const ModuleSoundSink&) = delete;
    ModuleSoundSink& operator=(const ModuleSoundSink&) = delete;

    bool canPlay(const QString& filePath) const override;
    void stop(const QString& filePath) override;
    void play(const QString& filePath) override;

    // Whether the module was looked for yet, and whether that found it.
    bool hasLookedForModule() const { return m_looked; }
    bool hasLoadedModule() const { return m_sink != nullptr; }

private:
    SoundSink* module() const;

    std::optional<QStringList> m_directories;
    mutable bool m_looked = false;
    mutable std::unique_ptr<SoundSink> m_sink;
};

} // namespace tarnwhistle
