#pragma once
// Where SpeechRecognizer gets its sound: 16 kHz mono signed 16-bit samples,
// handed over in pieces of any length from whatever thread the feed uses. The
// microphone (MicrophoneFeed) is the real one; tests and benchmarks feed WAV
// files (WavFeed).
//
// A feed is owned by its recognizer and started and stopped on the thread that
// created it.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

class QAudioFormat;

namespace lindric {

class AudioFeed {
public:
    // Samples of 16 kHz mono audio; called from any thread.
    using Samples = std::function<void(std::span<const int16_t>)>;
    // The sound ended: `failed` when the device went away or broke, false when
    // a finite source (a file) is used up. Called at most once per start.
    using Ended = std::function<void(bool failed)>;

    static constexpr int sampleRate = 16000;

    virtual ~AudioFeed() = default;

    // Opens the source and starts delivering; false when it cannot (no device,
    // no audio server, unreadable file). A feed that is already open is not
    // opened twice: it keeps its source and takes the new handlers.
    virtual bool start(Samples samples, Ended ended) = 0;
    // Closes the source. Once it returns no handler is called any more.
    // Nothing when not open.
    virtual void stop() = 0;
    // Whether the source is open (the microphone is on).
    virtual bool isOpen() const = 0;
};

// Turns raw audio of any common sample format, channel count and rate into
// 16 kHz mono Int16: channels are averaged and the rate changed with a
// windowed-sinc filter that keeps its state between pieces, so a stream
// converts the same whether it arrives whole or in pieces.
class AudioConverter {
public:
    enum class Sample { uint8, int16, int32, float32 };

    AudioConverter(int rate, int channels, Sample sample);
    // The converter for a Qt audio format; nothing for an unknown sample format.
    static std::optional<AudioConverter> forFormat(const QAudioFormat &format);

    // Converts the next bytes of the stream (whole frames; a trailing part of a
    // frame is kept for the next call).
    std::vector<int16_t> convert(const QByteArray &bytes);
    // Converts samples of one channel already decoded to float in [-1, 1].
    std::vector<int16_t> resample(std::span<const float> mono);

private:
    int m_rate;
    int m_channels;
    Sample m_sample;
    QByteArray m_partial;
    std::vector<float> m_history; // input samples not yet used up by the filter
    double m_position = 0;        // of the next output sample, in input samples from m_history[0]
    int m_reach = 0;              // input samples the filter looks at on each side
    std::vector<float> m_kernel;  // the filter's taps for each of its fractional phases, row by row
};

} // namespace lindric
