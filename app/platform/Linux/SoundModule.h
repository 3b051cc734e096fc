#pragma once

#include "Platform/SoundSink.h"

namespace tarnwhistle {

// The sound module: the desktop's audio output through Qt Multimedia (QtSoundSink), built as a
// module of its own so that the media framework and its decoders are loaded only when a sound
// is first needed. The module exports one function under this name, which makes a sink the
// caller owns. The name carries the version of this interface, so that a module of another
// build with a different interface is refused rather than called.
inline constexpr char soundModuleFactoryName[] = "tarnwhistle_make_sound_sink_v1";
using SoundModuleFactory = SoundSink* (*)();

} // namespace tarnwhistle
