#pragma once

#include <QObject>

namespace tarnwhistle {

// When the desktop's keyring may have become readable: its service came up, or one of its
// collections changed (an unlock among them). A login slot that did not answer is then read again
// at once rather than at the end of its back-off. A plain instance never says anything, as on a
// desktop without a keyring to watch.
class KeyringWatching : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void keyringMayHaveChanged();
};

} // namespace tarnwhistle
