#pragma once

#include <QObject>

namespace tarnwhistle {

// When the desktop's keyring may have become readable: its service came up, or one of its
// collections changed (an unlock among them). A login slot that did not answer is then read again
// at once rather than at the end of its back-off. A plain instance never says anything, as on a
// desktop without a keyring to watch.
//
// It also tells whether the desktop is known to have no keyring at all: nothing serves one and
// nothing would be started to. A slot is then not read again on a timer, as no read can answer
// until a keyring comes up, which says so. Until that is known a keyring may well be there, and a
// plain instance, which cannot tell, never says that there is none.
class KeyringWatching : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    bool isKeyringAbsent() const { return m_keyringAbsent; }

signals:
    void keyringMayHaveChanged();
    void keyringAbsenceChanged(bool absent);

protected:
    void setKeyringAbsent(bool absent)
    {
        if (absent == m_keyringAbsent) {
            return;
        }
        m_keyringAbsent = absent;
        emit keyringAbsenceChanged(absent);
    }

private:
    bool m_keyringAbsent = false;
};

} // namespace tarnwhistle
