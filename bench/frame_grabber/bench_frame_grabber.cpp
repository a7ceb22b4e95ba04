// One exact frame and a 24-frame contact sheet of a 1080p clip.
#include "ResultKit/Frames/FrameGrabber.h"

#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

QTemporaryDir* folder = nullptr;
QString clip;  // 1080p, 30 frames a second, a keyframe every 2 s, 30 s
QString longClip; // the same for 2 minutes: 24 frames on its sheet
QString frames;

// Makes a 1080p test clip with a keyframe every 60 frames, which is 2 s at 30 frames a second.
// Waits without a time limit; false means that ffmpeg did not start or reported an error.
bool makeClip(const QString& path, int seconds)
{
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            QStringLiteral("testsrc2=s=1920x1080:r=30:d=%1").arg(seconds), "-c:v", "libx264",
                            "-preset", "ultrafast", "-g", "60", "-pix_fmt", "yuv420p", path});
    return ffmpeg.waitForFinished(-1) && ffmpeg.exitCode() == 0;
}

void frame(benchmark::State& state)
{
    double t = 1.7;
    for (auto _ : state) {
        auto saved = lindric::FrameGrabber::saveFrameNow(clip, t, frames);
        if (!saved)
            state.SkipWithError(saved.error().description().toUtf8().constData());
        // Steps through 1.7, 4.8, 7.9 and so on to 26.5, then back to 1.7, and so stays inside the
        // 30 s clip. The nine times lie between 0.1 and 1.9 s after a keyframe, so the decoding
        // needed to reach the frame varies.
        t = t > 25 ? 1.7 : t + 3.1;
    }
}

void sheet(benchmark::State& state)
{
    for (auto _ : state) {
        auto made = lindric::FrameGrabber::saveContactSheetNow(longClip, frames);
        // A sheet with another number of frames would not be the same work, so it counts as a
        // failure.
        if (!made || made->frames != 24)
            state.SkipWithError("no sheet");
    }
}

} // namespace

BENCHMARK(frame)->Unit(benchmark::kMillisecond);
BENCHMARK(sheet)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    folder = &dir;
    clip = dir.path() + "/clip.mp4";
    longClip = dir.path() + "/long.mp4";
    // The benchmarks read these paths from the globals, so the clips must be ready before they
    // run.
    if (!makeClip(clip, 30) || !makeClip(longClip, 120))
        return 1;
    frames = *lindric::FrameGrabber::folder(dir.path());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
