/*
 * Turns a marker kept in the user's defaults into a recovery text at launch. The constructor reads
 * what the previous run stored, builds the text if the marker still reads "true", and only then
 * overwrites the entries for the current run; writing first would make every launch look like a
 * recovery. A normal quit sets the marker to "false", which keeps the next launch silent.
 */
#include "LaunchCrashReporter.h"

#include "Foundation/UserDefaults.h"
#include "Support/ISO8601.h"

#include <QRegularExpression>

namespace tarnwhistle {

namespace {

const QString trueValue = QStringLiteral("true");
const QString falseValue = QStringLiteral("false");

// Qt knows no abbreviated date style, so it is made from the long one: without the weekday and
// with the month's short name ("dddd, MMMM d, yyyy" becomes "MMM d, yyyy").
QString abbreviatedDateFormat(const QLocale& locale)
{
    QString format = locale.dateFormat(QLocale::LongFormat);
    static const QRegularExpression leadingWeekday(QStringLiteral("^dddd[,\\s]*"));
    // A weekday further in takes the separators on both sides with it, so one space goes back in:
    // "d MMMM yyyy, dddd" becomes "d MMMM yyyy ", and trimmed() drops the end.
    static const QRegularExpression otherWeekday(QStringLiteral("[,\\s]*dddd[,\\s]*"));
    format.remove(leadingWeekday);
    format.replace(otherWeekday, QStringLiteral(" "));
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return format.trimmed();
}

QString dateAndTimeText(const QDateTime& time, const QLocale& locale)
{
    const QString date = locale.toString(time.date(), abbreviatedDateFormat(locale));
    const QString clock = locale.toString(time.time(), QLocale::ShortFormat);
    const bool english = locale.language() == QLocale::English;
    return date + (english ? QStringLiteral(" at ") : QStringLiteral(", ")) + clock;
}

} // namespace

QString launchRecoveryMessage(
    const std::optional<QString>& version, const std::optional<QDateTime>& startedAt, const QLocale& locale)
{
    QString message = QStringLiteral("Tarnwhistle recovered from a previous unexpected exit.");
    if (version) {
        message += QStringLiteral(" Version ") + *version + QLatin1Char('.');
    }
    if (startedAt) {
        message += QStringLiteral(" The previous launch started ") + dateAndTimeText(*startedAt, locale)
            + QLatin1Char('.');
    }
    return message;
}

LaunchCrashReporter::LaunchCrashReporter(
    UserDefaults& defaults, const QString& runningVersion, Timestamp now, const QLocale& locale)
    : m_defaults(defaults)
{
    // A missing or mistyped entry reads as absent and only shortens the recovery text.
    const bool wasActive = m_defaults.string(activeLaunchKey) == trueValue;
    // Set after a normal quit too; only the recovery text depends on the marker.
    m_previousLaunchVersion = m_defaults.string(launchVersionKey);
    const std::optional<Timestamp> startedAt = ISO8601::parse(m_defaults.string(launchStartedAtKey));
    if (wasActive) {
        std::optional<QDateTime> localStart;
        if (startedAt) {
            // launchRecoveryMessage() prints the time as given, so the stored UTC start is
            // converted here.
            localStart = startedAt->toDateTime().toLocalTime();
        }
        m_recoveryMessage = launchRecoveryMessage(m_previousLaunchVersion, localStart, locale);
    }

    m_defaults.setString(activeLaunchKey, trueValue);
    m_defaults.setString(launchStartedAtKey, ISO8601::string(now));
    if (runningVersion.isEmpty()) {
        // Otherwise an earlier run's version would stay and be reported as this run's.
        m_defaults.remove(launchVersionKey);
    } else {
        m_defaults.setString(launchVersionKey, runningVersion);
    }
}

void LaunchCrashReporter::markNormalTermination()
{
    m_defaults.setString(activeLaunchKey, falseValue);
}

} // namespace tarnwhistle
