/*
 * Words each kind of token store failure; status 7 with the detail "Locked" reads "Keychain
 * operation failed with status 7. Locked".
 */
#include "TokenStore.h"

namespace tarnwhistle {

QString TokenStoreError::errorDescription() const
{
    switch (m_kind) {
    case Kind::keychainStatus: {
        QString text = QStringLiteral("Keychain operation failed with status ") + QString::number(m_status)
            + QLatin1Char('.');
        if (!m_detail.isEmpty()) {
            text += QLatin1Char(' ') + m_detail;
        }
        return text;
    }
    case Kind::encodingFailed:
        return QStringLiteral("Could not encode token data.");
    case Kind::decodingFailed:
        return QStringLiteral("Could not decode token data.");
    }
    // Reached only by a value outside the enumerators, since each named kind returns above.
    return {};
}

} // namespace tarnwhistle
