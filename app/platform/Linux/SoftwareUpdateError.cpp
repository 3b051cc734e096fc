/*
 * Builds the sentence for a failed update from a fixed text for its kind, the detail if there is
 * one, and closing punctuation.
 */
#include "SoftwareUpdateError.h"

namespace tarnwhistle {

QString SoftwareUpdateError::errorDescription() const
{
    QString text;
    // Without a default, a compiler that checks enum switches can point here when a kind is added.
    switch (m_kind) {
    case Kind::feedUnavailable:
        text = QStringLiteral("Could not check for updates");
        break;
    case Kind::invalidFeed:
        text = QStringLiteral("The update feed could not be read");
        break;
    case Kind::downloadFailed:
        text = QStringLiteral("Could not download the update");
        break;
    case Kind::verificationFailed:
        text = QStringLiteral(
            "The update was rejected because it could not be verified; nothing was installed");
        break;
    case Kind::installationFailed:
        text = QStringLiteral("Could not install the update");
        break;
    }
    // feedUnavailable with the detail "Timed out" gives "Could not check for updates: Timed out."
    if (!m_detail.isEmpty()) {
        text += QStringLiteral(": ") + m_detail;
    }
    // A detail taken from elsewhere may end its own sentence already.
    if (!text.endsWith(QLatin1Char('.')) && !text.endsWith(QLatin1Char('!'))
        && !text.endsWith(QLatin1Char('?'))) {
        text += QLatin1Char('.');
    }
    return text;
}

} // namespace tarnwhistle
