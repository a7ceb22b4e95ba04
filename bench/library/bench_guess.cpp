// Target: with 200 open projects and a 200-character draft, working out the
// draft's destination plus the library's part of its place hint takes under
// 1 ms per keystroke. ProjectMatcher::named() on its own over the same
// projects shows how much of that the guess itself takes. Each round types
// another last character, as the composer asks once per key.

#include "App/Model/Library/Library.h"
#include "App/Model/Library/SettingsKey.h"
#include "LindricCore/ProjectMatcher.h"

#include <QApplication>
#include <QDir>

#include <benchmark/benchmark.h>

#include "BenchFiles.h"
#include "BenchRun.h"
#include "LibraryTestAccess.h"

using namespace lindric;

namespace {

using bench::at;
using bench::scratch;

constexpr int projectCount = 200;

// Names of one and of several words, with folder names that differ from them,
// each project holding a few ideas as a used library does.
std::vector<Project> openProjects()
{
    std::vector<Project> projects;
    for (int p = 0; p < projectCount; ++p) {
        Project project;
        project.id = QUuid::createUuid();
        project.name = p % 2 ? QStringLiteral("Billing Portal %1").arg(p) : QStringLiteral("Notes%1").arg(p);
        project.path = scratch().filePath(QStringLiteral("code/client-web-%1").arg(p));
        project.kind = ProjectKind::folder;
        project.hue = QStringLiteral("blue");
        project.addedAt = at(p);
        for (int i = 0; i < 5; ++i) {
            Idea idea;
            idea.id = QUuid::createUuid();
            idea.title = QStringLiteral("Idea %1").arg(i);
            idea.task = QStringLiteral("Make the landing page faster on slow phones");
            idea.agent = AgentKind::claude;
            idea.slug = QStringLiteral("idea-%1").arg(i);
            idea.createdAt = at(p * 10 + i);
            project.ideas.push_back(idea);
        }
        projects.push_back(project);
    }
    return projects;
}

// 200 characters naming project 151 near the end; the last character varies.
QStringList drafts()
{
    const QString tail = QStringLiteral(" then do the same in billing portal 151 ok");
    QString text = QStringLiteral("Please tidy up the header so the menu lines up with the logo on narrow "
                                  "screens, keep the colours as they are, make sure the footer links still "
                                  "work and the page loads quickly on slow phones");
    text.truncate(199 - tail.size());
    text += tail;
    QStringList texts;
    for (char16_t c = u'a'; c <= u'z'; ++c)
        texts.append(text + QChar(c));
    return texts;
}

void matcherNamed(benchmark::State &state)
{
    const std::vector<Project> projects = openProjects();
    const QStringList texts = drafts();
    const std::optional<Project> preferred = projects[10];
    qsizetype key = 0;
    for (auto _ : state) {
        const std::optional<Project> named = ProjectMatcher::named(texts[key++ % texts.size()], projects, preferred);
        if (!named || named->id != projects[151].id) {
            state.SkipWithError("the draft's project was not found");
            break;
        }
    }
    state.counters["target_ms"] = 1;
}
BENCHMARK(matcherNamed)->Unit(benchmark::kMillisecond);

Library::Options benchOptions()
{
    Library::Options options;
    options.saveDelay = std::chrono::hours(1);
    options.detect = []() -> QCoro::Task<QList<AgentInstall>> { co_return QList<AgentInstall>{}; };
    return options;
}

void destinationAndHint(benchmark::State &state)
{
    Library library(AppPaths(scratch().filePath(QStringLiteral("guess-data"))), benchOptions());
    const std::vector<Project> projects = openProjects();
    for (const Project &project : projects)
        LibraryTestAccess::addProject(library, project);
    library.setScope(Scope::project(projects[10].id));
    const QStringList texts = drafts();
    SessionDraft draft;
    qsizetype key = 0;
    for (auto _ : state) {
        draft.text = texts[key++ % texts.size()];
        const std::optional<Project> destination = library.destination(draft);
        if (!destination || destination->id != projects[151].id) {
            state.SkipWithError("the draft's project was not found");
            break;
        }
        // What the place hint asks the library.
        if (library.usesCopy(destination, AgentKind::claude, false))
            benchmark::DoNotOptimize(library.occupant(*destination));
    }
    state.counters["target_ms"] = 1;
}
BENCHMARK(destinationAndHint)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    bench::useScratchHome();
    QApplication app(argc, argv);
    SettingsKey::registerDefaults();

    return bench::runBenchmarks(argc, argv);
}
