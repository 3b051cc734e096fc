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

std::optional<double> seconds(const QString& text)
{
    // Only the plain decimal form counts; special spellings a C library would also accept
    // (inf, nan, 0x…) are neither timestamps Slack writes nor sensible waits.
    static const QRegularExpression decimal(
        QStringLiteral(R"(\A[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?\z)"));
    if (!decimal.match(text).hasMatch()) {
        return std::nullopt;
    }
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

Timestamp date(const QString& text, Timestamp now)
{
    const std::optional<double> unixSeconds = seconds(text);
    return unixSeconds ? Timestamp::fromUnixSeconds(*unixSeconds) : now;
}

} // namespace tarnwhistle::SlackTimestamp
