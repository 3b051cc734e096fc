/*
 * Builds a whole WAV file in memory, header first and then one synthesized sample after another,
 * with no file read or other input. Each sample index becomes a time, the time a tone value, and
 * the value a 16-bit number appended low byte first. The sizes in the header are computed from the
 * sample count before any sample is made, so the loop must append exactly that many.
 */
#include "ZereSound.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tarnwhistle {

namespace {

constexpr int sampleRate = 44100;
constexpr int sampleCount = 37926;
constexpr double twoPi = 6.283185307179586;

// The same bytes on every machine need every multiplication and addition rounded on its own:
// each step is a statement of its own, and CMake builds this file with -ffp-contract=off so that
// no compiler fuses a multiply and an add.
double sampleValue(int index)
{
    // The tones cover samples 0 to 14111 and 20286 to 37925; those between are silent.
    const double t = static_cast<double>(index) / 44100.0;
    double frequency = 0.0;
    double attack = 0.0;
    double decay = 0.0;
    if (t < 0.32) {
        frequency = std::sin(t * 18.0) * 35.0 + 520.0;
        attack = std::min(t / 0.04, 1.0);
        decay = t / 0.36;
    } else if (t < 0.46) {
        return 0.0;
    } else {
        // The second tone's warble and envelope restart from zero at 0.46 s, while the sine phases
        // below go on using t.
        const double u = t + (-0.46);
        frequency = std::sin(u * 20.0) * 45.0 + 620.0;
        attack = std::min(u / 0.04, 1.0);
        decay = u / 0.42;
    }
    const double remaining = 1.0 - decay;
    const double envelope = attack * std::max(remaining, 0.0);
    const double angular = frequency * twoPi;
    const double fundamental = std::sin(t * angular);
    const double overtoneAngular = angular * 2.01;
    const double overtone = std::sin(t * overtoneAngular) * 0.35;
    const double mixed = overtone + fundamental;
    const double shaped = mixed * envelope;
    return shaped * 0.45;
}

qint16 toSample(double value)
{
    // A value of 1.0 or more gives 32767 and one of -1.0 or less gives -32767. The cast drops the
    // fraction towards zero: 0.5 gives 16383.5, stored as 16383.
    const double level = value < 1.0 ? std::max(value, -1.0) * 32767.0 : 32767.0;
    return static_cast<qint16>(level);
}

void appendLE32(QByteArray& bytes, quint32 value)
{
    char buffer[4];
    qToLittleEndian(value, buffer);
    bytes.append(buffer, 4);
}

void appendLE16(QByteArray& bytes, quint16 value)
{
    char buffer[2];
    qToLittleEndian(value, buffer);
    bytes.append(buffer, 2);
}

} // namespace

QByteArray fallbackZereWAVData()
{
    constexpr quint32 dataSize = 2 * sampleCount;
    QByteArray bytes;
    bytes.reserve(44 + static_cast<qsizetype>(dataSize));
    bytes.append("RIFF", 4);
    // This size leaves out the eight bytes up to its own end: 36 + 75852 = 75888 in a file of
    // 75896.
    appendLE32(bytes, 36 + dataSize);
    bytes.append("WAVE", 4);
    bytes.append("fmt ", 4);
    appendLE32(bytes, 16);
    appendLE16(bytes, 1); // PCM
    appendLE16(bytes, 1); // mono
    appendLE32(bytes, sampleRate);
    appendLE32(bytes, sampleRate * 2);
    appendLE16(bytes, 2);
    appendLE16(bytes, 16);
    bytes.append("data", 4);
    appendLE32(bytes, dataSize);
    for (int index = 0; index < sampleCount; ++index) {
        // The cast to unsigned keeps the bit pattern of negative samples: -1 is written as FF FF.
        appendLE16(bytes, static_cast<quint16>(toSample(sampleValue(index))));
    }
    return bytes;
}

} // namespace tarnwhistle
