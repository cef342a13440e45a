// The sound module's pieces that the engine and the tests use.
#pragma once

#include <QByteArray>

#include <cstdint>
#include <vector>

namespace engine::detail {

// The generated tone: one second of a `hertz` sine, 16-bit mono PCM at
// `sampleRate`, and the same as a complete WAV file.
std::vector<int16_t> toneSamples(unsigned hertz, int sampleRate = 44100);
QByteArray toneWav(unsigned hertz, int sampleRate = 44100);
// Stops and releases the sound objects (a close hook of the engine).
void closeSound();

}  // namespace engine::detail
