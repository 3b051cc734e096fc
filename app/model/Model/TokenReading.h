#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <stop_token>

namespace tarnwhistle {

class TokenStore;

// What reading a source's login slot found. A slot that cannot be read (the Secret Service does
// not answer, or its collection is locked) is not an empty one: the token may well be there, and
// the source becomes pollable once the keyring answers, without anyone signing in again.
struct TokenReading {
    enum class Kind {
        // A token with an access token.
        usable,
        // Nothing stored, or nothing a request could use (an empty access token, an item that is
        // no token): only a sign-in changes that.
        absent,
        // The keyring did not give an answer; reading again later may.
        unreadable,
        // The slot's first read has not ended yet: the token may well be there.
        reading,
    };

    Kind kind = Kind::absent;
    // Why the keyring gave no answer; empty unless `unreadable`.
    QString failure;

    bool isUsable() const { return kind == Kind::usable; }
    bool isUnreadable() const { return kind == Kind::unreadable; }
    bool isReading() const { return kind == Kind::reading; }
    // Whether a token may be stored: one is, or its read has not ended. What is shown of a
    // source goes by this, so that nothing says "signed out" while the keyring is still read.
    bool mayHoldToken() const { return kind == Kind::usable || kind == Kind::reading; }
};

// Says what the slot holds, without waiting on another process for a store read in the
// background: while its first read runs the slot is `reading`, and after a failed read it stays
// `unreadable` until a read finds it (see `TokenReads`). Never throws.
TokenReading readToken(TokenStore& store);

// The status line's words for a keyring that did not answer.
inline QString keyringUnreadableStatus()
{
    return QStringLiteral("Could not read the keyring");
}

// The background reads of the login slots. The model starts them as it is made, so nothing waits
// on the keyring on the main thread, and awaits them before its first poll; a slot whose read
// failed is read again when the keyring may have changed or a loop looks at its source again.
class TokenReads : public QObject {
    Q_OBJECT

public:
    explicit TokenReads(QList<TokenStore*> stores, QObject* parent = nullptr);
    ~TokenReads() override;

    TokenReads(const TokenReads&) = delete;
    TokenReads& operator=(const TokenReads&) = delete;

    // Starts the read of every slot that is neither known nor being read.
    void start();
    // Reads again every slot whose last read failed, unless its read runs.
    void retryFailedReads();
    // Some slot's read has not ended.
    bool isReading() const;
    // Completes when no slot's read runs any more, or when `stop` is stopped; on a later turn of
    // the event loop either way when it has to wait.
    QCoro::Task<> untilRead(std::stop_token stop);

signals:
    // A read ended, whatever it found.
    void readEnded();
    // A read found its slot (a token or none): what waited for the keyring can look again.
    void slotFound();

private:
    struct Slot;
    void watch(Slot& slot);

    QList<Slot*> m_slots;
};

} // namespace tarnwhistle
