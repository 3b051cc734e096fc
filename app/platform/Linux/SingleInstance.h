#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;

namespace tarnwhistle {

// Keeps the program to one instance per user. The first launch takes a lock file and listens on
// a local socket, both in a private folder; a later launch finds the lock taken, hands its
// arguments (a sign-in callback URL, or nothing) to the first over the socket and ends.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Outcome {
        primary, // this process is the one instance and listens for later launches
        handedOver, // the running instance took this launch's arguments
        failed, // neither: see errorString()
    };

    // The lock file and the socket live in `folder`, which only the user may enter (the session's
    // runtime folder in production); it is created when missing.
    explicit SingleInstance(QString folder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // The session's runtime folder (XDG_RUNTIME_DIR).
    static QString defaultFolder();

    // Becomes the one instance, or hands `arguments` to the running one. A lock left behind by an
    // instance that no longer runs is taken over. Waits at most `timeoutMilliseconds` for a
    // running instance that is still starting to answer.
    Outcome claim(const QStringList& arguments, int timeoutMilliseconds = 5000);

    QString errorString() const { return m_errorString; }
    QString lockFilePath() const;
    QString socketPath() const;

signals:
    // A later launch's arguments (without the program name), on the primary instance.
    void argumentsReceived(const QStringList& arguments);

private:
    enum class HandOver { delivered, noAnswer, refused };

    bool listen();
    HandOver handOver(const QStringList& arguments, int timeoutMilliseconds);
    void accept();
    void readFrom(QLocalSocket* socket);

    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
    QString m_errorString;
};

} // namespace tarnwhistle
