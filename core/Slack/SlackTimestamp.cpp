#include "SlackTimestamp.h"

#include <QRegularExpression>

#include <cmath>
#include <cstdio>

namespace tarnwhistle::SlackTimestamp {

QString string(Timestamp time)
{
    // snprintf with "%f" uses the C locale's "." unless the process changed LC_NUMERIC, which
    // Qt applications never do; QString::asprintf ignores the locale altogether.
    return QString::asprintf("%.6f", time.unixSeconds());
}

Timestamp date(const QString& text, Timestamp now)
{
    // Only the plain decimal form counts; special spellings a C library would also accept
    // (inf, nan, 0x…) are not timestamps Slack writes.
    static const QRegularExpression decimal(
        QStringLiteral(R"(\A[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?\z)"));
    if (!decimal.match(text).hasMatch()) {
        return now;
    }
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    if (!ok || !std::isfinite(seconds)) {
        return now;
    }
    return Timestamp::fromUnixSeconds(seconds);
}

} // namespace tarnwhistle::SlackTimestamp
