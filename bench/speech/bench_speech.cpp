// A small timing program: prints the time from start() to the first samples
// the recognizer takes, cold (first start in the process) and warm, and the
// decoding speed as a multiple of real time.

#include "Platform/Speech/SpeechRecognizer.h"
#include "Platform/Speech/WavFeed.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace lindric;

namespace {

// A WAV feed that notes when the first samples were taken.
class TimedFeed final : public AudioFeed {
public:
    explicit TimedFeed(const QString &file) : m_wav(file) {}
    // Wraps the recognizer's callback so that each block is timed and counted before being passed
    // on. The end callback goes to the WAV feed unchanged.
    bool start(Samples samples, Ended ended) override
    {
        return m_wav.start(
            [this, samples = std::move(samples)](std::span<const int16_t> s) {
                // exchange returns the previous value, so only the first block finds false and
                // stores its time.
                if (!m_first.exchange(true))
                    m_firstAt = m_clock.nsecsElapsed();
                // Counted before the block is handed on, so a final report raised while it is
                // being processed already includes it.
                m_delivered += qint64(s.size());
                samples(s);
            },
            std::move(ended));
    }
    void stop() override { m_wav.stop(); }
    bool isOpen() const override { return m_wav.isOpen(); }

    // The feed does not start this clock. run() must do so before the recognizer starts, since the
    // sample callback reads it.
    QElapsedTimer m_clock;
    std::atomic<bool> m_first = false;
    std::atomic<qint64> m_firstAt = 0;
    std::atomic<qint64> m_delivered = 0;

private:
    WavFeed m_wav;
};

// Eight realistic names followed by project-0 to project-91 make 100, so the recognizer is timed
// with a long list of names.
QStringList names()
{
    QStringList out{"video-editor", "website2", "shop", "notes", "photo_album", "budget", "recipes", "GardenPlanner"};
    for (int i = 0; out.size() < 100; ++i)
        out.append(QStringLiteral("project-%1").arg(i));
    return out;
}

const QStringList surrounding{"open", "add", "show", "load", "the", "a", "an", "my", "our", "this", "that",
                              "please", "can", "you", "repo", "repository", "project", "folder", "directory",
                              "codebase", "called", "named", "in"};

// Starts a recognizer over the file and waits for its final report.
void run(const QString &wav, double seconds, const char *label, bool reportSpeed)
{
    auto feed = std::make_unique<TimedFeed>(wav);
    // Ownership moves to the recognizer on the next line. This pointer keeps the counters
    // reachable and is good only while the recognizer holds the feed.
    TimedFeed *timed = feed.get();
    SpeechRecognizer recognizer(std::move(feed));
    std::atomic<bool> done = false;
    // Started after the recognizer is constructed, so the figures cover start() and what follows
    // but not construction.
    timed->m_clock.start();
    std::atomic<qint64> heardSamples = 0;
    const auto started = recognizer.start(names(), surrounding, [&](const QString &, bool isFinal) {
        if (isFinal) {
            // Stored before done is set, so the waiting loop cannot see done with the count still
            // missing.
            heardSamples = timed->m_delivered.load();
            done = true;
        }
    });
    const double startReturned = double(timed->m_clock.nsecsElapsed()) / 1e6;
    if (!started) {
        std::printf("%s: recognizer unavailable\n", label);
        return;
    }
    // This thread sleeps without turning an event loop, so the final report has to arrive on
    // another thread. Polling adds about a millisecond at most to the total.
    while (!done)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double total = double(timed->m_clock.nsecsElapsed()) / 1e9;
    const double first = double(timed->m_firstAt) / 1e6;
    std::printf("%-6s start to reading audio: %7.1f ms (target < 300 ms); start() returned after %.1f ms\n", label,
                first, startReturned);
    // Capped at the length of the recording, so extra samples fed after it do not count as speech.
    // If the final report comes early, only what was delivered by then counts.
    const double heard = std::min(seconds, double(heardSamples) / AudioFeed::sampleRate);
    // total is in seconds and startReturned in milliseconds, hence the division. With a total of
    // 1.10 s, a start of 100 ms and 6 s heard, the speed is 6.0x.
    if (reportSpeed)
        std::printf("%-6s decoding: %.1f s of speech in %.2f s = %.1fx real time (target >= 10x)\n", label, heard,
                    total - startReturned / 1000, heard / (total - startReturned / 1000));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString wav = dir.filePath("phrase.wav");
    QProcess espeak;
    espeak.start("espeak-ng", {"-v", "en-us", "-s", "150", "-w", wav,
                               "open my video editor folder please, the one called website two, or the shop folder"});
    // waitForFinished also returns false when the program could not be started, so a missing
    // espeak-ng ends here too.
    if (!espeak.waitForFinished(30'000) || espeak.exitCode() != 0) {
        std::printf("espeak-ng is needed\n");
        return 1;
    }
    const auto sound = WavFeed::read(wav);
    const double seconds = sound ? double(sound->size()) / AudioFeed::sampleRate : 0;
    // Must be the first run in the process, or the recognizer would no longer be cold.
    run(wav, seconds, "cold", true);
    for (int i = 0; i < 3; ++i)
        run(wav, seconds, "warm", i == 2);
    return 0;
}
