#pragma once

#include <QString>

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
    };

    Kind kind = Kind::absent;
    // Why the keyring gave no answer; empty unless `unreadable`.
    QString failure;

    bool isUsable() const { return kind == Kind::usable; }
    bool isUnreadable() const { return kind == Kind::unreadable; }
};

// Reads the slot and says what it found; never throws.
TokenReading readToken(TokenStore& store);

// The status line's words for a keyring that did not answer.
inline QString keyringUnreadableStatus()
{
    return QStringLiteral("Could not read the keyring");
}

} // namespace tarnwhistle
