#pragma once
// The default audio input as an AudioFeed: a QAudioSource at 16 kHz mono Int16
// when the device takes that, else in its preferred format, converted. Lives on
// the thread that made it (the main thread), which delivers the samples.

#include "Platform/Speech/AudioFeed.h"

#include <QAudioDevice>
#include <QIODevice>
#include <QObject>

#include <memory>
#include <optional>

class QAudioSource;

namespace lindric {

class MicrophoneFeed final : public QObject, public AudioFeed {
    Q_OBJECT
public:
    explicit MicrophoneFeed(QObject *parent = nullptr);
    ~MicrophoneFeed() override;

    // Whether the system has an audio input at all.
    static bool hasInput();

    bool start(Samples samples, Ended ended) override;
    void stop() override;
    bool isOpen() const override { return m_source != nullptr; }

private:
    class Sink;

    void stateChanged();

    Samples m_samples;
    Ended m_ended;
    std::unique_ptr<QAudioSource> m_source;
    std::unique_ptr<Sink> m_sink;
    std::optional<AudioConverter> m_converter;
};

} // namespace lindric
