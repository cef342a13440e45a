// The sound module: SoundEffect on Qt Multimedia's QSoundEffect.

#include "toolbox/soundeffect.h"

#include <QAudioDevice>
#include <QCoreApplication>
#include <QEvent>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>

namespace {

// Wraps one QSoundEffect held by value, so each SoundEffect the module creates has its own player.
class QtSoundEffect final : public engine::sound::SoundEffect {
public:
    void setSource(const QString &path) override
    {
        // Stops first, so the old sample does not keep playing once the source is changed.
        m_effect.stop();
        m_effect.setSource(QUrl::fromLocalFile(path));
    }
    void setLooping(bool loop) override
    {
        m_effect.setLoopCount(loop ? int(QSoundEffect::Infinite) : 1);
    }
    void play() override { m_effect.play(); }
    void stop() override { m_effect.stop(); }
    bool isPlaying() const override { return m_effect.isPlaying(); }
    // While the sample is decoding, delivers only the queued meta-calls posted to the effect and
    // its children, then checks the status again.
    bool stillLoading() override
    {
        if (m_effect.status() != QSoundEffect::Loading)
            return false;
        // The sample's "ready" reaches the effect as a queued call.
        QCoreApplication::sendPostedEvents(&m_effect, QEvent::MetaCall);
        for (QObject *child : m_effect.findChildren<QObject *>())
            QCoreApplication::sendPostedEvents(child, QEvent::MetaCall);
        return m_effect.status() == QSoundEffect::Loading;
    }

private:
    QSoundEffect m_effect;
};

}  // namespace

// The C names match the symbols the engine resolves. The caller owns the object that is returned.
extern "C" Q_DECL_EXPORT engine::sound::SoundEffect *tq7xx_create_sound_effect()
{
    return new QtSoundEffect;
}

extern "C" Q_DECL_EXPORT int tq7xx_audio_output_count()
{
    return static_cast<int>(QMediaDevices::audioOutputs().size());
}
