// Starting an idea: the part of startIdea() the window waits for, in a project of
// 200 ideas and 50 closed ideas whose slugs collide with the new one (the
// session's terminal is made there too, so its cost is measured apart); the
// quick title of an 8,000-character task; and nine Claude trust checks against a
// 5 MB ~/.claude.json, cold (the file just changed) and warm.
#include "App/Model/Ideas/IdeaNamer.h"
#include "App/Model/Library/Library.h"
#include "App/Model/Library/SettingsKey.h"
#include "App/Model/Sessions/IdeaSession.h"

#include "AgentKit/Claude/ClaudeTrust.h"
#include "Platform/Defaults/Defaults.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "LibraryTestAccess.h"

#include <sys/stat.h>
#include <utime.h>

using namespace lindric;

namespace {

QTemporaryDir *scratch = nullptr;

Idea storedIdea(const QString &slug, const QString &folder)
{
    Idea idea;
    idea.id = QUuid::createUuid();
    idea.title = slug;
    idea.task = QStringLiteral("Make a landing page");
    idea.agent = AgentKind::codex;
    idea.slug = slug;
    idea.copyPath = folder;
    idea.createdAt = QDateTime::currentDateTimeUtc();
    return idea;
}

// A git project whose 200 ideas and 50 closed ideas hold "landing-page",
// "landing-page-2" … so planning a new copy steps past all 250 slugs.
Project crowdedProject(Library &library)
{
    Project project;
    project.id = QUuid::createUuid();
    project.name = QStringLiteral("shop");
    project.path = scratch->filePath(QStringLiteral("shop"));
    project.kind = ProjectKind::website;
    project.hue = QStringLiteral("blue");
    project.baseBranch = QStringLiteral("main");
    project.addedAt = QDateTime::currentDateTimeUtc();
    QDir().mkpath(project.path);
    auto slug = [](int n) { return n == 1 ? QStringLiteral("landing-page") : QStringLiteral("landing-page-%1").arg(n); };
    for (int n = 1; n <= 200; ++n)
        project.ideas.push_back(storedIdea(slug(n), library.paths().worktree(project, slug(n))));
    std::vector<ClosedIdea> closed;
    for (int n = 201; n <= 250; ++n)
        closed.push_back(ClosedIdea{storedIdea(slug(n), library.paths().worktree(project, slug(n))), project.id,
                                    std::nullopt, QDateTime::currentDateTimeUtc()});
    LibraryTestAccess::addProject(library, project);
    LibraryTestAccess::setClosedIdeas(library, std::move(closed));
    return project;
}

Library::Options quietOptions()
{
    Library::Options options;
    options.claudeHome = scratch->filePath(QStringLiteral("claude"));
    options.detect = []() -> QCoro::Task<QList<AgentInstall>> { co_return QList<AgentInstall>{}; };
    return options;
}

void startIdeaInACrowdedProject(benchmark::State &state)
{
    Library library(AppPaths(scratch->filePath(QStringLiteral("data"))), quietOptions());
    const Project project = crowdedProject(library);
    for (auto _ : state) {
        const auto started = library.startIdea(QStringLiteral("Make a landing page with a dark theme"),
                                               AgentKind::codex, project, std::nullopt, true, false);
        state.PauseTiming();
        if (!started || started->slug != QStringLiteral("landing-page-251")) {
            state.SkipWithError("the start was refused or planned the wrong slug");
        } else {
            // Take the idea out again, so every round starts from the same library.
            LibraryTestAccess::removeIdea(library, started->id);
            LibraryTestAccess::dropSession(library, started->id);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}
BENCHMARK(startIdeaInACrowdedProject)->Unit(benchmark::kMillisecond);

// What startIdea() spends on the session's terminal alone.
void makeASessionWithItsTerminal(benchmark::State &state)
{
    const Idea idea = storedIdea(QStringLiteral("landing-page"), scratch->filePath(QStringLiteral("shop")));
    for (auto _ : state) {
        auto *session = new IdeaSession(idea);
        state.PauseTiming();
        delete session;
        state.ResumeTiming();
    }
}
BENCHMARK(makeASessionWithItsTerminal)->Unit(benchmark::kMillisecond);

// 8,000 characters in three shapes: ordinary words, one word without a blank
// (all of it becomes the title), and leading fillers only (every word is read).
void quickTitleOfALongTask(benchmark::State &state)
{
    const QString piece = state.range(0) == 0 ? QStringLiteral("landing-page, hero; ")
        : state.range(0) == 1                 ? QStringLiteral("x")
                                              : QStringLiteral("the ");
    QString task = QStringLiteral("Please make ");
    while (task.size() < 8000)
        task += piece;
    task.truncate(8000);
    for (auto _ : state)
        benchmark::DoNotOptimize(IdeaNamer::quickTitle(task));
}
BENCHMARK(quickTitleOfALongTask)->ArgName("shape")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

QString claudeJson;

// About 5 MB of projects, as a long-used ~/.claude.json holds.
void writeClaudeJson()
{
    claudeJson = scratch->filePath(QStringLiteral(".claude.json"));
    QJsonObject projects;
    QByteArray size;
    for (int i = 0; size.size() < 5'000'000; ++i) {
        QJsonObject entry{{QStringLiteral("hasTrustDialogAccepted"), i % 3 == 0},
                          {QStringLiteral("lastPrompt"), QString(300, QLatin1Char('p'))},
                          {QStringLiteral("allowedTools"), QJsonArray{}}};
        projects.insert(QStringLiteral("/home/me/work/project-%1/src").arg(i), entry);
        if (i % 1000 == 999)
            size = QJsonDocument(QJsonObject{{QStringLiteral("projects"), projects}}).toJson();
    }
    QFile file(claudeJson);
    if (file.open(QIODevice::WriteOnly))
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("projects"), projects}}).toJson());
}

// Changes the file's time, as Claude Code's own writes do.
void touch(int secondsAgo)
{
    const time_t when = time(nullptr) - secondsAgo;
    const utimbuf times{when, when};
    utime(QFile::encodeName(claudeJson).constData(), &times);
}

void nineWorktreeLaunches(benchmark::State &state)
{
    const bool cold = state.range(0) != 0;
    const QString copy = scratch->filePath(QStringLiteral("data/Worktrees/shop-ABCD/landing-page"));
    int age = 100000;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            touch(--age);
            state.ResumeTiming();
        }
        for (int i = 0; i < 9; ++i)
            benchmark::DoNotOptimize(ClaudeTrust::isTrusted(copy, claudeJson));
    }
}
BENCHMARK(nineWorktreeLaunches)->Arg(1)->Arg(0)->ArgName("cold")->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    scratch = &dir;
    qputenv("HOME", dir.filePath(QStringLiteral("home")).toUtf8());
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    QDir().mkpath(dir.filePath(QStringLiteral("home")));
    QApplication app(argc, argv);
    Defaults::setStandardFile(dir.filePath(QStringLiteral("config/Ostrel.conf")));
    SettingsKey::registerDefaults();
    writeClaudeJson();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
