// The trust sheet asks ClaudeTrust::isTrusted about the data folder every 0.4 s
// while Claude Code's configuration file, often several MB, mostly stays the
// same. Targets: an unchanged file answers in under 0.1 ms; a changed one (new
// size, time or inode) is read again in under 30 ms.

#include "AgentKit/Claude/ClaudeTrust.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <utime.h>

using namespace lindric;

namespace {

constexpr int projectCount = 2000;
constexpr qint64 targetBytes = 5 * 1024 * 1024;

struct Fixture {
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/lindric-bench-XXXXXX")};
    QString config = dir.filePath(QStringLiteral(".claude.json"));
    // Asked about by the poll: below the home folder, trusted by nothing, so
    // every ancestor is looked up (the slowest answer).
    QString dataFolder = dir.filePath(QStringLiteral("home/.local/share/Ostrel"));

    Fixture()
    {
        QDir().mkpath(dataFolder);
        // Entries shaped as Claude Code writes them, padded with prompt
        // history until the file is about 5 MB.
        const int padding = int(targetBytes / projectCount) - 400;
        QJsonObject projects;
        for (int p = 0; p < projectCount; ++p) {
            QJsonArray history;
            for (int used = 0; used < padding; used += 230)
                history.append(QJsonObject{{"display", QString(100, QChar(u'a' + p % 26))}, {"pastedContents", QJsonObject{}}});
            projects.insert(QStringLiteral("/home/me/work/project-%1").arg(p),
                            QJsonObject{{"allowedTools", QJsonArray{}},
                                        {"history", history},
                                        {"mcpContextUris", QJsonArray{}},
                                        {"mcpServers", QJsonObject{}},
                                        {"hasTrustDialogAccepted", p % 3 == 0},
                                        {"projectOnboardingSeenCount", 1},
                                        {"lastSessionId", QStringLiteral("4b3c1f0e-93f2-4a38-a0a4-%1").arg(p, 12, 10, QChar(u'0'))}});
        }
        QJsonObject root{{"numStartups", 812}, {"userID", QString(64, u'f')}, {"projects", projects}};
        QFile file(config);
        file.open(QIODevice::WriteOnly);
        file.write(QJsonDocument(root).toJson(QJsonDocument::Indented));
        file.close();
        touch(3600);
    }

    // Changes the file's time, as Claude Code's own writes do.
    void touch(int secondsAgo) const
    {
        const time_t when = time(nullptr) - secondsAgo;
        const utimbuf times{when, when};
        utime(QFile::encodeName(config).constData(), &times);
    }
};

std::unique_ptr<Fixture> fixture;

void unchangedPoll(benchmark::State &state)
{
    benchmark::DoNotOptimize(ClaudeTrust::isTrusted(fixture->dataFolder, fixture->config));
    for (auto _ : state)
        benchmark::DoNotOptimize(ClaudeTrust::isTrusted(fixture->dataFolder, fixture->config));
    state.counters["bytes"] = double(QFileInfo(fixture->config).size());
}
BENCHMARK(unchangedPoll)->Unit(benchmark::kMicrosecond);

void changedFile(benchmark::State &state)
{
    int age = 100000;
    for (auto _ : state) {
        state.PauseTiming();
        fixture->touch(--age);
        state.ResumeTiming();
        benchmark::DoNotOptimize(ClaudeTrust::isTrusted(fixture->dataFolder, fixture->config));
    }
}
BENCHMARK(changedFile)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    fixture = std::make_unique<Fixture>();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fixture.reset();
    return 0;
}
