// What the engine asks of a sound: one wave file, played once or in a loop.
// Sounds live in a module of their own (libtq7xx_sound.so beside the
// program), loaded with the first sound: Qt Multimedia and the twenty audio
// and network libraries it brings would otherwise be loaded and relocated
// before the first window can show, and a machine without them still runs
// everything in silence.
#pragma once

#include <QString>

namespace engine::sound {

class SoundEffect {
public:
    virtual ~SoundEffect() = default;
    // A local file; a new source stops what was playing.
    virtual void setSource(const QString &path) = 0;
    virtual void setLooping(bool loop) = 0;
    virtual void play() = 0;
    virtual void stop() = 0;
    virtual bool isPlaying() const = 0;
    // Whether the sample is still being decoded. The decoder's "ready" is
    // delivered first (and nothing else), so that no program callback runs.
    virtual bool stillLoading() = 0;
};

// The module's two entry points, looked up by name.
using CreateSoundEffectFn = SoundEffect *(*)();
// How many audio outputs the machine has.
using AudioOutputCountFn = int (*)();

inline constexpr const char kCreateSoundEffectSymbol[] = "tq7xx_create_sound_effect";
inline constexpr const char kAudioOutputCountSymbol[] = "tq7xx_audio_output_count";
inline constexpr const char kSoundModuleName[] = "libtq7xx_sound.so";

}  // namespace engine::sound
