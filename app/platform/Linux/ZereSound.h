#pragma once

#include <QByteArray>

namespace tarnwhistle {

// The zere alert made from nothing: two warbling tones with a short gap, 0.86 s of 16-bit mono
// PCM at 44,100 Hz, as the bytes of a complete WAV file (75,896 bytes). The default alert plays
// this when its sound file is missing or unreadable, so it never stays silent. Every platform
// computes the same bytes.
QByteArray fallbackZereWAVData();

} // namespace tarnwhistle
