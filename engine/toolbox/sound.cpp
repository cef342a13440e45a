// The speaker tone (a generated, looping sine wave) and wave-file playback,
// both through the sound module's effects. No sound device, or no module,
// only means silence.

#include "core/resourcedir.h"
#include "files/localpath.h"
#include "engine/toolbox.h"
#include "testing/testing.h"
#include "toolbox/sound.h"
#include "toolbox/soundeffect.h"
#include "ui/ui_internal.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QTemporaryFile>
#include <QtEndian>

#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <numbers>

using namespace engine::detail;

namespace engine::detail {

std::vector<int16_t> toneSamples(unsigned hertz, int sampleRate)
{
    // One second holds a whole number of cycles of an integral frequency, so
    // the looped buffer joins without a click.
    std::vector<int16_t> samples(size_t(std::max(1, sampleRate)));
    const double step = 2.0 * std::numbers::pi * double(hertz) / double(sampleRate);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(std::lround(0.5 * 32767.0 * std::sin(step * double(i))));
    return samples;
}

QByteArray toneWav(unsigned hertz, int sampleRate)
{
    const std::vector<int16_t> samples = toneSamples(hertz, sampleRate);
    const quint32 dataBytes = quint32(samples.size() * 2);
    QByteArray wav;
    wav.reserve(44 + int(dataBytes));
    auto u32 = [&](quint32 v) { char b[4]; qToLittleEndian(v, b); wav.append(b, 4); };
    auto u16 = [&](quint16 v) { char b[2]; qToLittleEndian(v, b); wav.append(b, 2); };
    wav.append("RIFF", 4);
    u32(36 + dataBytes);
    wav.append("WAVEfmt ", 8);
    u32(16);
    u16(1);                       // PCM
    u16(1);                       // mono
    u32(quint32(sampleRate));
    u32(quint32(sampleRate) * 2); // byte rate
    u16(2);                       // block align
    u16(16);                      // bits per sample
    wav.append("data", 4);
    u32(dataBytes);
    for (int16_t s : samples)
        u16(quint16(s));
    return wav;
}

}  // namespace engine::detail

namespace {

using engine::sound::SoundEffect;

// The module's entry points, resolved once; null when it cannot be loaded.
struct SoundModule {
    engine::sound::CreateSoundEffectFn create = nullptr;
    engine::sound::AudioOutputCountFn outputs = nullptr;
};

// Loaded with the first sound and never unloaded (Qt Multimedia keeps
// threads of its own). GUI thread.
const SoundModule &soundModule()
{
    static const SoundModule module = [] {
        SoundModule m;
        QLibrary library(engine::detail::moduleDir() + QLatin1Char('/')
                         + QLatin1String(engine::sound::kSoundModuleName));
        if (!library.load())
            return m;
        auto create = reinterpret_cast<engine::sound::CreateSoundEffectFn>(
            library.resolve(engine::sound::kCreateSoundEffectSymbol));
        auto outputs = reinterpret_cast<engine::sound::AudioOutputCountFn>(
            library.resolve(engine::sound::kAudioOutputCountSymbol));
        if (create && outputs) {
            m.create = create;
            m.outputs = outputs;
        }
        return m;
    }();
    return module;
}

std::unique_ptr<SoundEffect> newEffect()
{
    const SoundModule &m = soundModule();
    return std::unique_ptr<SoundEffect>(m.create ? m.create() : nullptr);
}

struct SoundState {
    std::unique_ptr<SoundEffect> tone;
    std::map<unsigned, std::unique_ptr<QTemporaryFile>> toneFiles;
    unsigned toneHertz = 0;
    std::unique_ptr<SoundEffect> wave;
};

// Lives from the first sound to the engine's close, never into static
// destruction: a process ended by exit() without the close (Qt's X11 plugin
// when the display goes) would destroy the effects after Qt Multimedia's
// sample cache, which then waits for ever. Such an end leaves them to the
// system.
std::unique_ptr<SoundState> g_sound;
struct LeaveSoundAtExit {
    ~LeaveSoundAtExit() { (void)g_sound.release(); }
} g_leaveSoundAtExit;

SoundState &sound()
{
    if (!g_sound) {
        engine::detail::addCloseHook(20, engine::detail::closeSound);
        g_sound = std::make_unique<SoundState>();
    }
    return *g_sound;
}

QString toneFile(unsigned hertz)
{
    auto &files = sound().toneFiles;
    auto it = files.find(hertz);
    if (it == files.end()) {
        auto f = std::make_unique<QTemporaryFile>(QDir::tempPath()
                                                  + QStringLiteral("/tq7xx-tone-XXXXXX.wav"));
        if (!f->open())
            return {};
        f->write(toneWav(hertz));
        f->flush();
        it = files.emplace(hertz, std::move(f)).first;
    }
    return it->second->fileName();
}

}  // namespace

namespace {

bool stillLoading(const std::unique_ptr<SoundEffect> &effect)
{
    return effect && effect->stillLoading();
}

}  // namespace

void engine::detail::closeSound()
{
    // Qt's sample cache ends its loader thread at exit while holding the lock
    // that a sample still being decoded asks for, and the process never ends.
    // A sample is decoded in milliseconds: wait for it, within a bound.
    if (g_sound) {
        const QDeadlineTimer bound(2000);
        while ((stillLoading(g_sound->tone) || stillLoading(g_sound->wave)) && !bound.hasExpired())
            QThread::msleep(5);
    }
    g_sound.reset();
}

namespace {
std::atomic<unsigned int> g_requestedTone{0};
}

unsigned int engine::testing::RequestedToneHertz()
{
    return g_requestedTone;
}

void StartPCSound(unsigned int hertz)
{
    if (!hasApplication() || hertz == 0)
        return;
    g_requestedTone = hertz;
    changeOnGui([hertz] {
        SoundState &s = sound();
        if (s.tone && s.toneHertz == hertz && s.tone->isPlaying())
            return;
        const QString file = toneFile(hertz);
        if (file.isEmpty())
            return;
        if (!s.tone)
            s.tone = newEffect();
        if (!s.tone)
            return;
        if (s.toneHertz != hertz) {
            s.tone->setSource(file);
            s.toneHertz = hertz;
        }
        s.tone->setLooping(true);
        s.tone->play();
    });
}

void StopPCSound(void)
{
    g_requestedTone = 0;
    if (!hasApplication())
        return;
    changeOnGui([] {
        if (sound().tone)
            sound().tone->stop();
    });
}

namespace {
std::atomic<int> g_forcedOutput{-1};
}

void engine::testing::SetSoundOutputAvailable(int available)
{
    g_forcedOutput = available;
}

int SoundOutputAvailable(void)
{
    if (const int forced = g_forcedOutput; forced >= 0)
        return forced ? 1 : 0;
    if (!hasApplication())
        return 0;
    return askOnGui([]() -> int {
        const auto outputs = soundModule().outputs;
        return outputs && outputs() > 0 ? 1 : 0;
    });
}

int sndPlaySound(const char *file, unsigned int flags)
{
    // Without the engine there is no sound to play: 0, as for a file that
    // cannot be played.
    if (!hasApplication())
        return 0;
    return askOnGui([=, file = HeldString(file)]() -> int {
        SoundState &s = sound();
        if (!file) {
            if (s.wave)
                s.wave->stop();
            return 1;
        }
        QString path = engine::fromLocalPath(file);
        if (!QFileInfo(path).isFile() && QDir::isRelativePath(path))
            path = QDir(engine::detail::dataDir()).filePath(path);
        if (!QFileInfo(path).isFile())
            return 0;
        if ((flags & SND_NOSTOP) && s.wave && s.wave->isPlaying())
            return 0;
        if (!s.wave)
            s.wave = newEffect();
        if (!s.wave)
            return 0;
        s.wave->setSource(QFileInfo(path).absoluteFilePath());
        s.wave->setLooping((flags & SND_LOOP) != 0);
        s.wave->play();
        return 1;
    });
}
