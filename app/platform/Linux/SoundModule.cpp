#include "Linux/SoundModule.h"
#include "Linux/QtSoundSink.h"

#include <QtGlobal>

// The module's one entry point; its name is soundModuleFactoryName.
extern "C" Q_DECL_EXPORT tarnwhistle::SoundSink* tarnwhistle_make_sound_sink_v1()
{
    return new tarnwhistle::QtSoundSink();
}
