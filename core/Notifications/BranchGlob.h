#pragma once

#include <QList>
#include <QString>

namespace tarnwhistle {

// Matches branch and environment names against the globs the user types in the settings.
// "*" stands for any run of characters (none included, "/" included), "?" for exactly one
// character; every other character stands for itself. Letters match without regard to case and
// a glob always covers the whole name.
namespace BranchGlob {

// A glob that is blank after trimming matches nothing, not even the empty name.
bool matches(const QString& name, const QString& glob);
// True when the name matches at least one glob of the list; an empty list matches nothing.
bool matches(const QString& name, const QList<QString>& globs);

} // namespace BranchGlob

} // namespace tarnwhistle
