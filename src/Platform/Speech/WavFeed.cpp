/*
 * Decodes a WAV file into memory and plays it to callbacks from a worker thread. start() stores
 * the callbacks, has read() convert the whole file, and hands the samples to run(), which passes
 * them on piece by piece. run() holds m_mutex during each callback and stop() clears the callbacks
 * under the same lock, so nothing is delivered after that.
 */
#include "Platform/Speech/WavFeed.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>

namespace lindric {

namespace {

constexpr size_t pieceSamples = 1024;

quint32 le32(const char *p) { return qFromLittleEndian<quint32>(p); }
quint16 le16(const char *p) { return qFromLittleEndian<quint16>(p); }

} // namespace

WavFeed::WavFeed(QString file) : WavFeed(std::move(file), Options{}) {}

WavFeed::WavFeed(QString file, Options options) : m_file(std::move(file)), m_options(options) {}

WavFeed::~WavFeed()
{
    stop();
}

std::optional<std::vector<int16_t>> WavFeed::read(const QString &file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = in.readAll();
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return std::nullopt;

    std::optional<AudioConverter> converter;
    qsizetype at = 12;
    // A chunk is a 4 byte id, a 4 byte length and a body; fewer than 8 bytes left cannot hold
    // another header, so the walk ends.
    while (at + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(at, 4);
        // A writer that streamed the file may leave the length unset: take the rest.
        const qsizetype length = std::min<qsizetype>(le32(bytes.constData() + at + 4), bytes.size() - at - 8);
        const char *body = bytes.constData() + at + 8;
        // The fields read below end at byte 16, so a shorter chunk is passed over, and a data
        // chunk after it finds no converter.
        if (id == "fmt " && length >= 16) {
            const quint16 format = le16(body);
            const quint16 channels = le16(body + 2);
            const quint32 rate = le32(body + 4);
            const quint16 bits = le16(body + 14);
            using S = AudioConverter::Sample;
            std::optional<S> sample;
            if (format == 1 && bits == 8)
                sample = S::uint8;
            else if (format == 1 && bits == 16)
                sample = S::int16;
            else if (format == 1 && bits == 32)
                sample = S::int32;
            else if (format == 3 && bits == 32)
                sample = S::float32;
            if (!sample || channels == 0 || rate == 0)
                return std::nullopt;
            converter.emplace(int(rate), int(channels), *sample);
        } else if (id == "data") {
            if (!converter)
                return std::nullopt;
            std::vector<int16_t> sound = converter->convert(QByteArray(body, length));
            // Flush the filter: a little silence lets the last samples through.
            const std::vector<int16_t> tail = converter->convert(QByteArray(4096, 0));
            sound.insert(sound.end(), tail.begin(), tail.end());
            return sound;
        }
        // Chunks start at even offsets: a body of 15 bytes moves on by 8 + 15 + 1 = 24.
        at += 8 + length + (length & 1);
    }
    return std::nullopt;
}

bool WavFeed::start(Samples samples, Ended ended)
{
    {
        std::lock_guard lock(m_mutex);
        m_samples = std::move(samples);
        m_ended = std::move(ended);
        // A start while open only swaps in the new callbacks; a thread still delivering uses them
        // from its next piece.
        if (m_open)
            return true;
    }
    std::optional<std::vector<int16_t>> sound = read(m_file);
    if (!sound)
        return false;
    // At 16 kHz, 500 ms of trailing silence appends 8000 zero samples.
    sound->insert(sound->end(), size_t(m_options.trailingSilence.count()) * sampleRate / 1000, 0);
    if (m_thread.joinable())
        m_thread.join();
    // stop() leaves this set, and run() would deliver nothing if the new thread still found it so.
    m_stopping = false;
    m_open = true;
    ++m_opens;
    m_thread = std::thread([this, s = std::move(*sound)]() mutable { run(std::move(s)); });
    return true;
}

void WavFeed::run(std::vector<int16_t> sound)
{
    size_t end = sound.size();
    if (m_options.holdAfter)
        end = std::min(end, size_t(m_options.holdAfter->count()) * sampleRate / 1000);
    std::unique_lock lock(m_mutex);
    // With a hold of 100 ms, end is at most 1600 and the pieces are 1024 and 576 samples.
    for (size_t at = 0; at < end && !m_stopping; at += pieceSamples) {
        const size_t n = std::min(pieceSamples, end - at);
        if (m_samples)
            m_samples(std::span<const int16_t>(sound.data() + at, n));
        // Let stop() in between pieces.
        lock.unlock();
        std::this_thread::yield();
        lock.lock();
    }
    if (m_options.holdAfter) {
        // The predicate also covers a stop() that came before the wait. m_ended is not called on
        // this path.
        m_wake.wait(lock, [this] { return m_stopping; });
        return;
    }
    if (!m_stopping && m_ended)
        m_ended(false);
}

void WavFeed::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_samples = {};
        m_ended = {};
    }
    m_wake.notify_all();
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
    m_open = false;
}

} // namespace lindric
