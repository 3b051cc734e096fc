#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace tarnwhistle {

// Reading Slack's message mark-up: "<…>" tokens for user mentions ("<@U1>", "<@U1|dana>"),
// channels ("<#C1|general>"), special mentions ("<!here>", "<!subteam^S1>") and links
// ("<https://…|label>"). Texts are walked by user-perceived characters, so a "<" or ">" that
// carries a combining mark is an ordinary character.
namespace SlackMarkup {

// The user-perceived characters (grapheme clusters) of `text`, in order.
QStringList characters(const QString& text);

// The first `count` user-perceived characters of `text` (all of it when it is shorter).
QString prefix(const QString& text, qsizetype count);

// Whether the first user-perceived character of `text` is exactly `character`.
bool startsWithCharacter(const QString& text, const QString& character);

// Cuts `text` at `separator` (one user-perceived character), at most `maxSplits` times.
// Empty pieces are dropped and do not count as a cut; after the last cut the rest of the text,
// separators included, is the final piece. "|U2" cut at "|" once gives ["U2"]; "U1||x" gives
// ["U1", "|x"].
QStringList split(const QString& text, const QString& separator, int maxSplits);

// Replaces every token: a "<" opens a token when a ">" follows somewhere later; the token is
// everything strictly between them (possibly empty, possibly holding another "<") and is
// replaced, brackets included, by `transform(token)`. A "<" without a later ">" stays as it is.
QString replaceTokens(const QString& text, const std::function<QString(const QString&)>& transform);

// The user IDs the text mentions, in text order with repeats: every token that begins with "@"
// names the first non-empty piece of the rest cut at "|" ("<@U1>", "<@U1|dana>" and "<@|U1>"
// all name U1; "<@>" names nobody).
QStringList mentionedUserIDs(const QString& text);

} // namespace SlackMarkup

} // namespace tarnwhistle
