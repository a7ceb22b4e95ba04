/*
 * Measures a ClaudeConversationIndex over a made-up home folder of 150 transcripts and a
 * 100,000-line history. The folder is built once, on the first call to fixture(), and shared by
 * the three benchmarks, which call it ahead of their timed loops so that building is not measured.
 * Two of them make a new index in each iteration and so time a cold start; the third keeps one
 * index and times calls after the first. The calls are coroutines, run to their end with
 * QCoro::waitFor.
 */
#include "AgentKit/Claude/ClaudeConversationIndex.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace lindric;

namespace {

constexpr int historyLines = 100'000;
constexpr int conversations = 150;
// In milliseconds, and 64 bits wide because products such as 60 * day = 5,184,000,000 do not fit
// an int.
constexpr qint64 day = 24 * 3600 * 1000;

// The members' order matters: home is initialised from dir, so dir must be declared first.
struct Fixture {
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/lindric-bench-XXXXXX")};
    QString home = dir.filePath(QStringLiteral(".claude"));
    QDateTime since;

    Fixture()
    {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        since = QDateTime::fromMSecsSinceEpoch(now - 30 * day);
        QStringList folders;
        for (int f = 0; f < 15; ++f) {
            const QString folder = dir.filePath(QStringLiteral("work/project-%1").arg(f));
            QDir().mkpath(folder);
            folders << folder;
        }
        // Transcripts of about 400 KB: long assistant lines, a custom title in some.
        const QByteArray filler = QJsonDocument(QJsonObject{{"type", "assistant"},
                                                            {"message", QString(2000, u'x')}})
                                      .toJson(QJsonDocument::Compact)
            + '\n';
        for (int c = 0; c < conversations; ++c) {
            const QString folder = folders.at(c % folders.size());
            QString encoded = folder;
            // Turns "/tmp/a/work/project-3" into "-tmp-a-work-project-3", the one folder name
            // under projects that stands for the whole path.
            for (QChar &ch : encoded)
                if (!ch.isLetterOrNumber())
                    ch = u'-';
            const QString projectDir = home + QStringLiteral("/projects/") + encoded;
            QDir().mkpath(projectDir);
            QFile file(projectDir + QStringLiteral("/session-%1.jsonl").arg(c));
            file.open(QIODevice::WriteOnly);
            // 50 of the 150 conversations start with a title line.
            if (c % 3 == 0)
                file.write(R"({"type":"custom-title","customTitle":"A title"})" "\n");
            for (int i = 0; i < 200; ++i)
                file.write(filler);
        }
        // The history: every conversation gets many prompts, spread over 60 days.
        QFile history(home + QStringLiteral("/history.jsonl"));
        // Opening a file does not make its folder; .claude exists by now because the transcript
        // loop made the project folders below it.
        history.open(QIODevice::WriteOnly);
        QByteArray buffer;
        for (int i = 0; i < historyLines; ++i) {
            const int c = i % conversations;
            // Lines are 51,840 ms apart and go round the conversations in turn, so the last 150
            // lines, about the last 2.2 hours, name each conversation once. All 150 therefore have
            // prompts after since, which is more than the 100 asked for.
            const QJsonObject line{{"display", QStringLiteral("please look at the failing test number %1").arg(i)},
                                   {"pastedContents", QJsonObject()},
                                   {"timestamp", double(now - 60 * day + qint64(i) * (60 * day / historyLines))},
                                   {"project", folders.at(c % folders.size())},
                                   {"sessionId", QStringLiteral("session-%1").arg(c)}};
            buffer += QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
        }
        history.write(buffer);
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

void firstCall(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        ClaudeConversationIndex index(f.home);
        const auto found = QCoro::waitFor(index.recent(f.since, 100, {}));
        benchmark::DoNotOptimize(found.size());
        if (found.size() != 100)
            state.SkipWithError("expected 100 conversations");
    }
}

void repeatedCall(benchmark::State &state)
{
    Fixture &f = fixture();
    ClaudeConversationIndex index(f.home);
    // The first call on this index stays outside the loop, so the timed calls find whatever the
    // index keeps from it.
    QCoro::waitFor(index.recent(f.since, 100, {}));
    for (auto _ : state) {
        const auto found = QCoro::waitFor(index.recent(f.since, 100, {}));
        benchmark::DoNotOptimize(found.size());
    }
}

void historyFirstRead(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        ClaudeConversationIndex index(f.home);
        benchmark::DoNotOptimize(QCoro::waitFor(index.history()).size());
    }
}

} // namespace

BENCHMARK(historyFirstRead)->Unit(benchmark::kMillisecond);
BENCHMARK(firstCall)->Unit(benchmark::kMillisecond);
BENCHMARK(repeatedCall)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // QCoro::waitFor can spin an event loop, which needs an application object.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
