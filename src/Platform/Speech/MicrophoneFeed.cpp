/*
 * Captures the default microphone by letting QAudioSource push its bytes into a small write-only
 * device, which converts them and calls the samples handler. start() builds the converter, source
 * and sink together and stop() takes them down, so an existing m_source means the feed is open. A
 * device error reaches stateChanged(), which closes the feed before reporting the end.
 */
#include "Platform/Speech/MicrophoneFeed.h"

#include <QAudioSource>
#include <QMediaDevices>

namespace lindric {

// The device QAudioSource writes into; hands every piece on converted.
class MicrophoneFeed::Sink final : public QIODevice {
public:
    explicit Sink(MicrophoneFeed &feed) : m_feed(feed) {}

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        if (m_feed.m_converter && m_feed.m_samples) {
            const std::vector<int16_t> samples = m_feed.m_converter->convert(QByteArray(data, size));
            if (!samples.empty())
                m_feed.m_samples(samples);
        }
        // The whole piece is reported as taken even when it yields no samples, since the converter
        // keeps any unfinished input itself.
        return size;
    }

private:
    MicrophoneFeed &m_feed;
};

MicrophoneFeed::MicrophoneFeed(QObject *parent) : QObject(parent) {}

MicrophoneFeed::~MicrophoneFeed()
{
    stop();
}

bool MicrophoneFeed::hasInput()
{
    return !QMediaDevices::audioInputs().isEmpty();
}

bool MicrophoneFeed::start(Samples samples, Ended ended)
{
    m_samples = std::move(samples);
    m_ended = std::move(ended);
    if (m_source)
        return true;

    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull())
        return false;
    QAudioFormat wanted;
    wanted.setSampleRate(sampleRate);
    wanted.setChannelCount(1);
    wanted.setSampleFormat(QAudioFormat::Int16);
    // An unsupported wish falls back to the device's own format, and the converter makes up the
    // difference.
    const QAudioFormat format = device.isFormatSupported(wanted) ? wanted : device.preferredFormat();
    m_converter = AudioConverter::forFormat(format);
    if (!m_converter)
        return false;

    m_source = std::make_unique<QAudioSource>(device, format);
    m_sink = std::make_unique<Sink>(*this);
    m_sink->open(QIODevice::WriteOnly);
    connect(m_source.get(), &QAudioSource::stateChanged, this, &MicrophoneFeed::stateChanged);
    m_source->start(m_sink.get());
    if (m_source->error() != QAudio::NoError) {
        stop();
        return false;
    }
    return true;
}

void MicrophoneFeed::stateChanged()
{
    // A device that goes away or breaks stops the source with an error.
    if (!m_source || m_source->state() != QAudio::StoppedState || m_source->error() == QAudio::NoError)
        return;
    // Taken out first because stop() clears m_ended. The handler runs last, when the feed is
    // closed, so it may call start() again.
    Ended ended = std::move(m_ended);
    stop();
    if (ended)
        ended(true);
}

void MicrophoneFeed::stop()
{
    if (!m_source)
        return;
    // With m_source already empty, a nested stop() returns at once. Disconnecting keeps this
    // deliberate stop from reaching stateChanged(). The source is destroyed before the sink it
    // writes into, and the converter and handlers that the sink uses go after both.
    std::unique_ptr<QAudioSource> source = std::move(m_source);
    source->disconnect(this);
    source->stop();
    source.reset();
    m_sink.reset();
    m_converter.reset();
    m_samples = {};
    m_ended = {};
}

} // namespace lindric
