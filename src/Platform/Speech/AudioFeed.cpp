/*
 * Converts a stream of raw audio frames into 16-bit mono at the feed's rate. convert() joins the
 * new bytes to a leftover partial frame, averages the channels as floats and passes them to
 * resample(), which slides a precomputed filter over the input. The leftover bytes, the recent
 * input and the fractional read position carry over between calls, so one converter serves one
 * stream and its pieces must come in order.
 */
#include "Platform/Speech/AudioFeed.h"

#include <QAudioFormat>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace lindric {

namespace {

// Half the filter's length in output samples: enough to keep speech clean
// without making the conversion costly.
constexpr int filterHalfWidth = 16;
// Fractional positions between two input samples the filter is tabulated for.
constexpr int filterPhases = 256;

int bytesPerSample(AudioConverter::Sample sample)
{
    switch (sample) {
    case AudioConverter::Sample::uint8: return 1;
    case AudioConverter::Sample::int16: return 2;
    case AudioConverter::Sample::int32:
    case AudioConverter::Sample::float32: return 4;
    }
    return 2;
}

float decoded(const char *p, AudioConverter::Sample sample)
{
    switch (sample) {
    case AudioConverter::Sample::uint8:
        // Unsigned 8-bit audio has its silence at 128: 0 becomes -1, 128 becomes 0 and 255 about
        // 0.992.
        return (float(uint8_t(*p)) - 128.0f) / 128.0f;
    case AudioConverter::Sample::int16: {
        // Copied rather than cast, because a sample inside the byte buffer need not be aligned for
        // its type.
        int16_t v;
        std::memcpy(&v, p, sizeof v);
        return float(v) / 32768.0f;
    }
    case AudioConverter::Sample::int32: {
        int32_t v;
        std::memcpy(&v, p, sizeof v);
        return float(double(v) / 2147483648.0);
    }
    case AudioConverter::Sample::float32: {
        float v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    }
    return 0;
}

int16_t clipped(double v)
{
    // Full scale is asymmetric: 1.0 gives 32768 and is clamped to 32767, while -1.0 fits exactly
    // as -32768.
    return int16_t(std::clamp(std::lround(v * 32768.0), -32768L, 32767L));
}

} // namespace

AudioConverter::AudioConverter(int rate, int channels, Sample sample)
    : m_rate(std::max(rate, 1)), m_channels(std::max(channels, 1)), m_sample(sample)
{
    // The filter looks back half its width; the stream starts in silence.
    const double cutoff = std::min(1.0, double(AudioFeed::sampleRate) / m_rate);
    // A lower cutoff needs a longer filter. At 32000 Hz the cutoff is 0.5, so the reach is 32
    // input samples on each side; at 8000 Hz the cutoff stays 1 and the reach is 16. Starting
    // m_position at m_reach puts the first output on the first real sample, after the silence.
    m_reach = int(std::ceil(filterHalfWidth / cutoff));
    m_history.assign(size_t(m_reach), 0.0f);
    m_position = m_reach;
    if (m_rate == AudioFeed::sampleRate)
        return;
    // A windowed sinc low-pass at the lower Nyquist frequency, tabulated once:
    // row p holds the taps for an output sample p/filterPhases past an input one.
    const int taps = 2 * m_reach;
    // One row more than filterPhases, because a fraction just below 1 rounds up to phase 256.
    m_kernel.resize(size_t((filterPhases + 1) * taps));
    for (int p = 0; p <= filterPhases; ++p) {
        const double fraction = double(p) / filterPhases;
        for (int t = 0; t < taps; ++t) {
            // Distance from the tap's input sample to the output position; tap m_reach - 1 is the
            // sample at or just before it.
            const double x = fraction - double(t - m_reach + 1);
            const double arg = std::numbers::pi * x * cutoff;
            const double sinc = x == 0 ? 1.0 : std::sin(arg) / arg;
            // The window falls to zero at m_reach + 1, just beyond the outermost taps, so the
            // filter fades out without a step. The cutoff factor below keeps the overall gain near
            // one.
            const double window = 0.5 + 0.5 * std::cos(std::numbers::pi * x / (m_reach + 1));
            m_kernel[size_t(p * taps + t)] = float(sinc * window * cutoff);
        }
    }
}

std::optional<AudioConverter> AudioConverter::forFormat(const QAudioFormat &format)
{
    Sample sample;
    switch (format.sampleFormat()) {
    case QAudioFormat::UInt8: sample = Sample::uint8; break;
    case QAudioFormat::Int16: sample = Sample::int16; break;
    case QAudioFormat::Int32: sample = Sample::int32; break;
    case QAudioFormat::Float: sample = Sample::float32; break;
    default: return std::nullopt;
    }
    // Checked here because the constructor would raise such values to 1 and accept the format.
    if (format.sampleRate() <= 0 || format.channelCount() <= 0)
        return std::nullopt;
    return AudioConverter(format.sampleRate(), format.channelCount(), sample);
}

std::vector<int16_t> AudioConverter::convert(const QByteArray &bytes)
{
    const int frameBytes = bytesPerSample(m_sample) * m_channels;
    QByteArray data = m_partial + bytes;
    const qsizetype frames = data.size() / frameBytes;
    // With 16-bit stereo a frame is 4 bytes, so 10 bytes give 2 frames and the last 2 bytes wait
    // for the next call.
    m_partial = data.mid(frames * frameBytes);

    // The input already has the output format, so its samples are copied without a detour through
    // floats.
    if (m_rate == AudioFeed::sampleRate && m_channels == 1 && m_sample == Sample::int16) {
        std::vector<int16_t> out(static_cast<size_t>(frames));
        std::memcpy(out.data(), data.constData(), size_t(frames) * sizeof(int16_t));
        return out;
    }
    std::vector<float> mono(static_cast<size_t>(frames));
    const int step = bytesPerSample(m_sample);
    for (qsizetype f = 0; f < frames; ++f) {
        const char *p = data.constData() + f * frameBytes;
        float sum = 0;
        for (int c = 0; c < m_channels; ++c)
            sum += decoded(p + c * step, m_sample);
        mono[size_t(f)] = sum / float(m_channels);
    }
    return resample(mono);
}

std::vector<int16_t> AudioConverter::resample(std::span<const float> mono)
{
    std::vector<int16_t> out;
    if (m_rate == AudioFeed::sampleRate) {
        out.reserve(mono.size());
        for (float v : mono)
            out.push_back(clipped(v));
        return out;
    }
    m_history.insert(m_history.end(), mono.begin(), mono.end());
    const double step = double(m_rate) / AudioFeed::sampleRate;
    const int reach = m_reach;
    const int taps = 2 * reach;
    out.reserve(size_t(double(mono.size()) / step) + 1);
    // The last tap reads the input at centre + reach, so an output sample waits until that index
    // exists. The output therefore trails the input by the filter's reach.
    while (long(m_position) + reach < long(m_history.size())) {
        const long centre = long(m_position);
        const int phase = int(std::lround((m_position - double(centre)) * filterPhases));
        const float *kernel = m_kernel.data() + size_t(phase * taps);
        const float *input = m_history.data() + (centre - reach + 1);
        float sum = 0;
        for (int t = 0; t < taps; ++t)
            sum += input[t] * kernel[t];
        out.push_back(clipped(sum));
        m_position += step;
    }
    // Keep only what the next output samples still look back at.
    const long keepFrom = std::max(0L, long(m_position) - m_reach);
    // Position and history move by the same amount, so the position still names the same sample.
    // At 32000 Hz, 100 first samples make a history of 132 and yield 34 outputs; the position is
    // then 100, 68 samples are erased, and 64 remain with the position back at 32.
    m_history.erase(m_history.begin(), m_history.begin() + keepFrom);
    m_position -= double(keepFrom);
    return out;
}

} // namespace lindric
