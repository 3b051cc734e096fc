#pragma once

#include "Models/NotificationSound.h"
#include "Platform/AlertPlaying.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

namespace tarnwhistle {

class SoundSink;

// Whether the bytes are a WAV file the audio output can play: a RIFF "WAVE" with a format chunk
// of PCM or floating-point samples and a data chunk that holds any.
bool isPlayableWAV(const QByteArray& bytes);
// Whether the bytes begin like an MP3 file: an ID3 tag or an MPEG audio frame header.
bool looksLikeMP3(const QByteArray& bytes);

// The alerts of the desktop. The sound files come with the application, in `soundsDirectory`:
// "Zere.mp3" is the default alert and "Cuckoo.wav" the other one. When "Zere.mp3" is missing,
// unreadable or of a kind the sink cannot decode, the player synthesises the zere sound and plays it from a
// private file in `privateDirectory` (created 0700 when missing), so the default alert never stays silent; a
// missing bundled WAV plays nothing. Each sound is found on its first play and kept; one that
// could not be found is looked for again on the next play. Every play stops the same sound's
// running play first, so two alerts in quick succession never overlap.
class SystemAlertPlayer final : public AlertPlaying {
public:
    static inline const QString zereFileName = QStringLiteral("Zere.mp3");
    static inline const QString fallbackZereFileName = QStringLiteral("Zere-synthesised.wav");

    SystemAlertPlayer(SoundSink& sink, QString soundsDirectory, QString privateDirectory);

    void playZere() override;
    void playBundledSound(const QString& name) override;
    // The file a notice names for its sound: what the alert itself would play, or nothing when the
    // sound is silent or cannot be had.
    std::optional<QString> soundFile(NotificationSound sound);

private:
    std::optional<QString> bundledZere() const;
    std::optional<QString> writtenFallbackZere() const;
    std::optional<QString> bundledWAV(const QString& name) const;
    void stopAndPlay(const QString& filePath);

    SoundSink& m_sink;
    QString m_soundsDirectory;
    QString m_privateDirectory;
    std::optional<QString> m_zereSound;
    QHash<QString, QString> m_bundledSounds;
};

} // namespace tarnwhistle
