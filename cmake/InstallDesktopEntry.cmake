# Run by `cmake --install`: writes the menu entry with Exec naming the installed executable by its
# full path. A prefix such as ~/.local puts the executable in a folder the desktop session's PATH
# may not hold, and the browser's hand-over of the sign-in redirect would then start nothing.
# Expects TARNWHISTLE_DESKTOP_ENTRY (the source file), TARNWHISTLE_BINDIR and TARNWHISTLE_DATADIR.

file(READ "${TARNWHISTLE_DESKTOP_ENTRY}" entry)
set(program "${CMAKE_INSTALL_PREFIX}/${TARNWHISTLE_BINDIR}/tarnwhistle")

# The desktop-entry rules for a quoted argument of Exec: a backslash, double quote, backquote or
# dollar sign is escaped with a backslash, a percent sign is doubled, and then every backslash is
# doubled again because the key's value is itself an escaped string.
string(REPLACE "\\" "\\\\" quoted "${program}")
string(REPLACE "\"" "\\\"" quoted "${quoted}")
string(REPLACE "`" "\\`" quoted "${quoted}")
string(REPLACE "$" "\\$" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
string(REPLACE "\\" "\\\\" quoted "${quoted}")

string(REPLACE "Exec=tarnwhistle " "Exec=\"${quoted}\" " entry "${entry}")
set(destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${TARNWHISTLE_DATADIR}/applications")
message(STATUS "Installing: ${destination}/com.tarnwhistle.app.desktop")
file(MAKE_DIRECTORY "${destination}")
file(WRITE "${destination}/com.tarnwhistle.app.desktop" "${entry}")
