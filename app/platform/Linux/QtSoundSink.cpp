#include "QtSoundSink.h"

#include "Platform/AppLogging.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QCoreApplication>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QMediaPlayer>
#include <QSoundEffect>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <cstdio>

namespace tarnwhistle {

namespace {

// While the sink calls into the media framework, the framework's uncategorised messages of the
// main thread (the sound server it could not reach, the audio device it did not find) become
// debug lines of the application's category. Everything else, from other threads or under a
// category of its own, goes on to the handler that was installed before.
class MediaFrameworkMessages {
public:
    MediaFrameworkMessages()
    {
        if (depth++ > 0) {
            return;
        }
        m_previous = qInstallMessageHandler(&MediaFrameworkMessages::handle);
        previous.store(m_previous);
    }
    ~MediaFrameworkMessages()
    {
        if (--depth > 0) {
            return;
        }
        qInstallMessageHandler(m_previous);
    }

    MediaFrameworkMessages(const MediaFrameworkMessages&) = delete;
    MediaFrameworkMessages& operator=(const MediaFrameworkMessages&) = delete;

private:
    static bool isFromTheSink(QtMsgType type, const QMessageLogContext& context)
    {
        const QCoreApplication* application = QCoreApplication::instance();
        const bool onMainThread = application && QThread::currentThread() == application->thread();
        const bool uncategorised = context.category == nullptr || qstrcmp(context.category, "default") == 0;
        return onMainThread && uncategorised
            && (type == QtDebugMsg || type == QtInfoMsg || type == QtWarningMsg);
    }

    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (!isFromTheSink(type, context)) {
            forward(type, context, message);
            return;
        }
        // Handed on directly: a message logged from inside a handler would bypass them all.
        if (lcApp().isDebugEnabled()) {
            const QMessageLogContext ours(
                context.file, context.line, context.function, lcApp().categoryName());
            forward(QtDebugMsg, ours, QStringLiteral("audio output: ") + message);
        }
    }

    static void forward(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (const QtMessageHandler handler = previous.load()) {
            handler(type, context, message);
            return;
        }
        // Another thread's message in the instant before the previous handler was noted.
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    }

    // Nesting depth; only the main thread, where the sink runs, touches it.
    static inline int depth = 0;
    static inline std::atomic<QtMessageHandler> previous = nullptr;
    QtMessageHandler m_previous = nullptr;
};

bool isWAV(const QString& filePath)
{
    return filePath.endsWith(QStringLiteral(".wav"), Qt::CaseInsensitive);
}

bool isMP3(const QString& filePath)
{
    return filePath.endsWith(QStringLiteral(".mp3"), Qt::CaseInsensitive);
}

} // namespace

QtSoundSink::QtSoundSink() = default;

QtSoundSink::~QtSoundSink() = default;

bool QtSoundSink::hasOpenedAudioOutput() const
{
    return !m_effects.isEmpty() || !m_mediaPlayers.isEmpty();
}

QSoundEffect* QtSoundSink::effect(const QString& filePath)
{
    QSoundEffect*& effect = m_effects[filePath];
    if (effect == nullptr) {
        effect = new QSoundEffect(&m_owner);
        effect->setSource(QUrl::fromLocalFile(filePath));
    }
    return effect;
}

QtSoundSink::MediaPlayer QtSoundSink::mediaPlayer(const QString& filePath)
{
    MediaPlayer& entry = m_mediaPlayers[filePath];
    if (entry.player == nullptr) {
        entry.player = new QMediaPlayer(&m_owner);
        entry.output = new QAudioOutput(&m_owner);
        entry.player->setAudioOutput(entry.output);
        entry.player->setSource(QUrl::fromLocalFile(filePath));
    }
    return entry;
}

bool QtSoundSink::canPlay(const QString& filePath) const
{
    // QSoundEffect reads WAV files itself, whatever the media framework offers.
    if (isWAV(filePath)) {
        return true;
    }
    return isMP3(filePath) && QMediaFormat(QMediaFormat::MP3).isSupported(QMediaFormat::Decode);
}

void QtSoundSink::stop(const QString& filePath)
{
    const MediaFrameworkMessages messages;
    if (isWAV(filePath)) {
        if (QSoundEffect* found = m_effects.value(filePath)) {
            found->stop();
        }
        return;
    }
    if (const auto found = m_mediaPlayers.constFind(filePath); found != m_mediaPlayers.constEnd()) {
        found->player->stop();
    }
}

void QtSoundSink::play(const QString& filePath)
{
    const MediaFrameworkMessages messages;
    // Without an output device a player would only complain later, outside this call, while it
    // loads the sound; there is nothing to hear anyway.
    if (QMediaDevices::audioOutputs().isEmpty()) {
        qCDebug(lcApp) << "no audio output device: the alert sound is not played";
        return;
    }
    if (isWAV(filePath)) {
        // A sound that is still loading plays as soon as it is ready.
        effect(filePath)->play();
        return;
    }
    if (canPlay(filePath)) {
        mediaPlayer(filePath).player->play();
    }
}

} // namespace tarnwhistle
