#pragma once

// What the tests of the sound sinks share. Included only by tests that define
// TARNWHISTLE_SOURCE_DIR.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

namespace tarnwhistle::testing {

// The bundled WAV alert, which plays without the media framework's decoders.
inline const QString cuckooSoundFile = QStringLiteral(TARNWHISTLE_SOURCE_DIR "/resources/sounds/Cuckoo.wav");

struct LoggedMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};

// Every message that reaches the handler installed before it, which is what reaches the
// terminal outside the tests; passed on to that handler too.
class MessageRecorder {
public:
    MessageRecorder()
    {
        m_previous = qInstallMessageHandler(&MessageRecorder::record);
        current = this;
    }
    ~MessageRecorder()
    {
        qInstallMessageHandler(m_previous);
        current = nullptr;
    }
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    QList<LoggedMessage> messages;

private:
    static void record(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        current->messages.append({type, QByteArray(context.category ? context.category : "default"), text});
        current->m_previous(type, context, text);
    }

    static inline MessageRecorder* current = nullptr;
    QtMessageHandler m_previous = nullptr;
};

} // namespace tarnwhistle::testing
