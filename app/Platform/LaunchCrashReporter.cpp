/*
 * Detects an unexpected exit through a marker in the user defaults. The constructor reads what the
 * previous launch stored, turns a marker still set into a recovery message, and only then writes
 * this launch's values; the order matters because both use the same keys. markNormalTermination()
 * must run on a normal quit, or the next launch reports a recovery.
 */
#include "LaunchCrashReporter.h"

#include "Foundation/UserDefaults.h"

#include <QLocale>

namespace tarnwhistle {

namespace {

const QString trueValue = QStringLiteral("true");

} // namespace

LaunchCrashReporter::LaunchCrashReporter(UserDefaults& defaults, const QString& runningVersion, Timestamp now)
    : m_defaults(defaults)
{
    // An absent marker is not equal to "true", so a first launch reports nothing.
    const bool wasActive = m_defaults.string(activeLaunchKey) == trueValue;
    m_previousLaunchVersion = m_defaults.string(launchVersionKey);
    std::optional<Timestamp> startedAt;
    if (const std::optional<QString> stored = m_defaults.string(launchStartedAtKey)) {
        bool ok = false;
        const double seconds = stored->toDouble(&ok);
        // An unreadable start time only drops that sentence from the message.
        if (ok) {
            startedAt = Timestamp::fromReferenceSeconds(seconds);
        }
    }
    if (wasActive) {
        QString message = QStringLiteral("Tarnwhistle recovered from a previous unexpected exit.");
        if (m_previousLaunchVersion) {
            message += QStringLiteral(" Version ") + *m_previousLaunchVersion + QLatin1Char('.');
        }
        if (startedAt) {
            const QLocale locale;
            const QDateTime local = startedAt->toDateTime().toLocalTime();
            message += QStringLiteral(" The previous launch started ")
                + locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ')
                + locale.toString(local.time(), QLocale::ShortFormat) + QLatin1Char('.');
        }
        m_recoveryMessage = message;
    }

    m_defaults.setString(activeLaunchKey, trueValue);
    // Seventeen significant digits let the double be read back unchanged.
    m_defaults.setString(launchStartedAtKey, QString::number(now.referenceSeconds(), 'g', 17));
    if (runningVersion.isEmpty()) {
        m_defaults.remove(launchVersionKey);
    } else {
        m_defaults.setString(launchVersionKey, runningVersion);
    }
}

void LaunchCrashReporter::markNormalTermination()
{
    m_defaults.setString(activeLaunchKey, QStringLiteral("false"));
}

} // namespace tarnwhistle
