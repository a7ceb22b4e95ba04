#pragma once
// A WAV file as an AudioFeed, for tests and benchmarks: the file's PCM samples
// (8, 16 or 32 bit integer or 32 bit float, any rate and channel count),
// converted and delivered from a thread of its own in pieces of 1024 samples,
// as fast as the receiver takes them. It can hold back the rest of the file
// after a given time of sound, as a speaker pausing, until stop().

#include "Platform/Speech/AudioFeed.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace lindric {

class WavFeed final : public AudioFeed {
public:
    struct Options {
        // Deliver only this much of the file, then wait for stop() without
        // ending; nothing: the whole file, then end.
        std::optional<std::chrono::milliseconds> holdAfter{};
        // Silence added after the file's sound, so that the end of speech can
        // be heard before the file ends.
        std::chrono::milliseconds trailingSilence{0};
    };

    explicit WavFeed(QString file);
    WavFeed(QString file, Options options);
    ~WavFeed() override;

    // The file's sound converted to 16 kHz mono; nothing for a file that is not
    // a PCM WAV file.
    static std::optional<std::vector<int16_t>> read(const QString &file);

    bool start(Samples samples, Ended ended) override;
    void stop() override;
    bool isOpen() const override { return m_open; }

    // How many times the feed was opened; tests check that no start opens a
    // second source over one still open.
    int opens() const { return m_opens; }

private:
    void run(std::vector<int16_t> sound);

    QString m_file;
    Options m_options;
    Samples m_samples;
    Ended m_ended;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::atomic<bool> m_open = false;
    int m_opens = 0;
};

} // namespace lindric
