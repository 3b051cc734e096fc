#pragma once

#include "Foundation/Timestamp.h"

#include <QString>

#include <optional>

namespace tarnwhistle {

// Slack's message timestamp ("ts"): seconds since 1970 as a decimal text such as "12.000100".
// A ts is kept exactly as Slack sent it and never re-formatted; these two conversions exist for
// the times we send (the lower bound of a history request) and the times we show.
namespace SlackTimestamp {

// Seconds since 1970 with exactly six decimals, "." as decimal point, no grouping.
QString string(Timestamp time);

// The whole text read as a C-locale decimal number of seconds since 1970. A text that is not
// exactly such a number (empty, white space around it, trailing characters, infinity, NaN,
// hexadecimal) reads as `now`: a message whose ts cannot be read counts as posted just now.
Timestamp date(const QString& text, Timestamp now = Timestamp::now());

// The number a plain decimal text names (optional sign, digits with "." as decimal point,
// optional exponent), finite; nothing for any other text, white space around it included.
std::optional<double> seconds(const QString& text);

} // namespace SlackTimestamp

} // namespace tarnwhistle
