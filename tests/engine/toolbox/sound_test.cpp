// The generated tone and playing sounds.
#include "engine_fixture.h"

#include "engine/toolbox.h"
#include "toolbox/sound.h"
#include "ui/ui_internal.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdlib>

using namespace engine::testing;

// ---- the generated tone -------------------------------------------------------------------

class Tone : public ::testing::TestWithParam<unsigned> {};

TEST_P(Tone, OneSecondHoldsTheFrequencyInZeroCrossings)
{
    const unsigned hz = GetParam();
    const auto s = engine::detail::toneSamples(hz, 44100);
    // One second at 44100 samples per second is 44100 samples, whatever the frequency.
    ASSERT_EQ(s.size(), 44100u);
    int crossings = 0;
    // A crossing is counted wherever the sign differs between neighbours. A sine of hz cycles
    // crosses zero twice per cycle, so 2500 Hz should give about 5000, give or take 2 for the
    // ends.
    for (size_t i = 1; i < s.size(); ++i)
        crossings += (s[i - 1] < 0) != (s[i] < 0);
    EXPECT_NEAR(crossings, 2.0 * hz, 2.0);
    // Looped end to start without a jump: the last sample leads into the first.
    EXPECT_LT(std::abs(int(s.front()) - int(s.back())), 32767 * 2 * 3.1416 * hz / 44100 + 1);
}

INSTANTIATE_TEST_SUITE_P(Frequencies, Tone, ::testing::Values(2500u, 440u, 1000u));

TEST(Tone, TheWavFileIsReadBySoxAtThatFrequency)
{
    const QString sox = QStandardPaths::findExecutable(QStringLiteral("sox"));
    if (sox.isEmpty())
        GTEST_SKIP() << "sox is not installed";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tone.wav"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(engine::detail::toneWav(2500));
    f.close();
    QProcess p;
    // sox writes the statistics of stat to standard error, not to its output, which is why
    // standard error is read below.
    p.start(sox, {path, QStringLiteral("-n"), QStringLiteral("stat")});
    ASSERT_TRUE(p.waitForFinished(10000));
    const QString out = QString::fromLocal8Bit(p.readAllStandardError());
    const auto m = QRegularExpression(QStringLiteral("Rough\\s+frequency:\\s+(\\d+)")).match(out);
    ASSERT_TRUE(m.hasMatch()) << out.toStdString();
    // 25 Hz is one percent of the tone, room for an estimate sox itself calls rough.
    EXPECT_NEAR(m.captured(1).toDouble(), 2500.0, 25.0);
    const auto len = QRegularExpression(QStringLiteral("Length \\(seconds\\):\\s+([0-9.]+)")).match(out);
    ASSERT_TRUE(len.hasMatch());
    // The file must hold one second of sound, to within a millisecond.
    EXPECT_NEAR(len.captured(1).toDouble(), 1.0, 0.001);
}

TEST(Sound, PlayingWithoutADeviceIsNoError)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("start.wav"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(engine::detail::toneWav(440));
    f.close();
    // A missing file gives 0 and a readable one 1, even where no audio device exists, so this
    // passes on machines without sound.
    EXPECT_EQ(sndPlaySound(dir.filePath(QStringLiteral("missing.wav")).toLocal8Bit().constData(),
                           SND_ASYNC | SND_NODEFAULT),
              0);
    EXPECT_EQ(sndPlaySound(path.toLocal8Bit().constData(), SND_ASYNC | SND_NODEFAULT), 1);
    StartPCSound(2500);
    StopPCSound();
    // Called with a null name and no flags, it also returns 1.
    EXPECT_EQ(sndPlaySound(nullptr, 0), 1);
    // Processes events for 20 ms so that work posted by the asynchronous calls runs before the
    // test ends.
    RunEventLoopFor(20);
}
