// Times the shell's reaction to the two things that happen most: a session's
// status changing (the sidebar's row, the tab and the count follow) and the
// user switching scope. Each sample is the change plus the event-loop turns
// that refresh and repaint; prints the median and p95 against the targets and
// how many refreshes one status change caused.

#include "App/Model/Library/Library.h"
#include "App/Model/Library/SettingsKey.h"
#include "App/Model/Sessions/IdeaSession.h"
#include "App/Views/Shell/MainArea.h"
#include "App/Views/Shell/RootView.h"
#include "App/Views/Shell/SidebarModel.h"
#include "App/Views/Shell/Sidebar.h"
#include "LindricCore/LibraryFile.h"
#include "Platform/Defaults/Defaults.h"

#include <QCoro/QCoroTimer>

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace lindric;

namespace {

// The library holds 100 x 10 = 1000 ideas. main takes the projects at index 0 and projectCount / 2
// for the scope switches, so the count must be at least 2 for those to differ.
constexpr int projectCount = 100;
// main changes the status of ideas[3], so this must stay at 4 or more.
constexpr int ideasPerProject = 10;
// Used in full by both status loops and divided by 8 for the scope switches, which gives 50 per
// layout. Below 8 the scope vectors would stay empty, and summarise cannot take an empty one.
constexpr int samples = 400;

// Builds the library in memory only. The paths are composed as text under the folder, and nothing
// is created on disk here. Ideas in a project are one second apart, starting a day ago, so their
// creation times are distinct and lie in the past.
LibraryFile makeLibrary(const QString &folder)
{
    LibraryFile file;
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-1);
    for (int p = 0; p < projectCount; ++p) {
        Project project;
        project.id = QUuid::createUuid();
        project.name = QStringLiteral("Project %1").arg(p);
        project.path = QStringLiteral("%1/project-%2").arg(folder).arg(p);
        project.hue = QStringLiteral("blue");
        project.addedAt = start;
        for (int i = 0; i < ideasPerProject; ++i) {
            Idea idea;
            idea.id = QUuid::createUuid();
            idea.title = QStringLiteral("Idea %1 of project %2").arg(i).arg(p);
            idea.task = QStringLiteral("Try the idea numbered %1").arg(i);
            idea.agent = AgentKind::codex;
            idea.slug = QStringLiteral("idea-%1").arg(i);
            idea.copyPath = QStringLiteral("%1/idea-%2").arg(project.path).arg(i);
            idea.inPlace = false;
            idea.createdAt = start.addSecs(i);
            project.ideas.push_back(idea);
        }
        file.projects.push_back(project);
    }
    return file;
}

struct Timing {
    double median;
    double p95;
};

// Takes the vector by value, so sorting leaves the caller's samples in order. The indexes are cut
// to whole numbers: 400 samples read positions 200 and 380, and 50 samples read 25 and 47. With an
// even count the median is the upper of the two middle values, not their mean.
Timing summarise(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[size_t(double(ms.size()) * 0.95)]};
}

// Wall-clock time and the calling thread's own processor time since it was made.
class Stopwatch {
public:
    // The processor clock belongs to the calling thread, so a stopwatch must be read on the thread
    // that made it, or cpuMs subtracts two unrelated clocks.
    Stopwatch() : m_cpu(cpuNow()) { m_wall.start(); }
    double wallMs() const { return double(m_wall.nsecsElapsed()) / 1e6; }
    double cpuMs() const { return double(cpuNow() - m_cpu) / 1e6; }

private:
    // This clock advances only while the thread is running, so time spent waiting, and work done
    // on other threads, shows up in wallMs but not in cpuMs.
    static qint64 cpuNow()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        // Widened before multiplying so that the product cannot overflow a narrow time_t. For
        // example, 2 s and 500 ns become 2'000'000'500.
        return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    }
    QElapsedTimer m_wall;
    qint64 m_cpu;
};

// Runs the turns a change needs: the posted refreshes, then the repaints they asked for.
void settle()
{
    // processEvents handles what is pending and returns without waiting, so work that a timer or
    // another thread delivers later is not part of the sample.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

} // namespace

int main(int argc, char *argv[])
{
    // Has to come before QApplication, which picks its platform plugin when constructed. A
    // platform already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Declared before the application and the library, so it is destroyed after them and the
    // folder outlasts everything that works in it.
    QTemporaryDir dir;
    const QString home = dir.path() + QStringLiteral("/home");
    QDir().mkpath(home);
    // The home and XDG folders are redirected before the application and settings exist, so that
    // standard locations resolve inside the temporary folder rather than the user's own.
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/.cache")).toUtf8());
    QApplication app(argc, argv);
    Defaults::setStandardFile(home + QStringLiteral("/.config/Ostrel/Ostrel.conf"));
    SettingsKey::registerDefaults();

    const AppPaths paths(dir.path() + QStringLiteral("/data"));
    QDir().mkpath(paths.root());
    const LibraryFile file = makeLibrary(dir.path());
    // Library is given paths and options but no projects, so the generated ones reach it through
    // this file. The projects().front() call below relies on them being there.
    if (!file.write(paths.library())) {
        std::fprintf(stderr, "cannot write the library file\n");
        return 1;
    }
    Library::Options options;
    // Agent detection never ends: nothing here needs it.
    options.detect = []() -> QCoro::Task<QList<AgentInstall>> {
        // The coroutine suspends on this timer and the run is over long before it fires. The
        // co_return after it is still needed, because a task with a result must not run off its
        // end.
        QCoro::Task<> aDay = QCoro::sleepFor(std::chrono::hours(24));
        co_await aDay;
        co_return QList<AgentInstall>{};
    };
    Library library(paths, options);

    // These are references and are used until the last scope switch, so the list of projects must
    // not change while the benchmark runs.
    const Project &first = library.projects().front();
    const Project &second = library.projects()[projectCount / 2];
    library.setScope(Scope::project(first.id));
    library.setLayout(Layout::focus);

    // The model's own share of a status change (dock badge, waiting list), without views.
    IdeaSession *session = library.session(first.ideas[3].id);
    std::vector<double> model;
    // Runs before RootView is built, so no view reacts to the changes. Moving it below the window
    // would add the views' work to the model's figure.
    for (int i = 0; i < samples; ++i) {
        const Stopwatch watch;
        // Even passes set working and odd ones done, so each call after the first changes the
        // status. The loop ends on done, so the next status loop also opens with a real change.
        session->set(i % 2 ? IdeaStatus::done : IdeaStatus::working, std::nullopt);
        settle();
        model.push_back(watch.cpuMs());
    }

    RootView root(library);
    root.resize(1280, 800);
    root.show();
    // Finishes the window's first layout and paint before the row handler and counters below
    // start, so that building it is not charged to the first sample.
    settle();

    // One status change, toggling between working and done.
    int sidebarRows = 0;
    // Both ends of the announced range are inclusive: rows 4 to 6 count as 3. A row announced
    // twice counts twice, which exposes redundant updates.
    QObject::connect(root.sidebar()->model(), &QAbstractItemModel::dataChanged, &root,
                     [&](const QModelIndex &top, const QModelIndex &bottom) { sidebarRows += bottom.row() - top.row() + 1; });
    std::vector<double> status;
    // The counters already include the work of showing the window, so only their growth over the
    // loop is used.
    const int refreshesBefore = root.mainArea()->refreshCount();
    const int summariesBefore = root.mainArea()->summaryCount();
    std::vector<double> statusCpu;
    for (int i = 0; i < samples; ++i) {
        const Stopwatch watch;
        session->set(i % 2 ? IdeaStatus::done : IdeaStatus::working, std::nullopt);
        settle();
        status.push_back(watch.wallMs());
        statusCpu.push_back(watch.cpuMs());
    }
    // Averages per change: 600 more refreshes over 400 changes would print as 1.50.
    const double refreshes = double(root.mainArea()->refreshCount() - refreshesBefore) / samples;
    const double summaries = double(root.mainArea()->summaryCount() - summariesBefore) / samples;
    // Computed before the scope switches because the handler stays connected and would add their
    // rows to the sum.
    const double rows = double(sidebarRows) / samples;

    // A switch of scope between two projects, in the focus layout (tabs rebuilt,
    // a new focus view) and in the grid (ten tiles each).
    const auto switchScope = [&](Layout layout, std::vector<double> &wall, std::vector<double> &cpu) {
        // The layout change is settled before the first stopwatch starts, so only scope changes
        // are timed.
        library.setLayout(layout);
        settle();
        for (int i = 0; i < samples / 8; ++i) {
            const Stopwatch watch;
            // The scope begins at the first project, so pass 0 moves to the second and each pass
            // is a real switch. The 50th pass returns to the first, which lets the next layout
            // start the same way.
            library.setScope(Scope::project((i % 2 ? first : second).id));
            settle();
            wall.push_back(watch.wallMs());
            cpu.push_back(watch.cpuMs());
        }
    };
    std::vector<double> scope, scopeCpu, gridScope, gridScopeCpu;
    switchScope(Layout::focus, scope, scopeCpu);
    switchScope(Layout::grid, gridScope, gridScopeCpu);

    const Timing m = summarise(model);
    const Timing s = summarise(status);
    const Timing sc = summarise(statusCpu);
    const Timing c = summarise(scope);
    const Timing cc = summarise(scopeCpu);
    const Timing g = summarise(gridScope);
    const Timing gc = summarise(gridScopeCpu);
    std::printf("%d projects x %d ideas, focus layout, 1280 x 800 offscreen\n", projectCount, ideasPerProject);
    std::printf("(cpu: the main thread's own time, which other load on the machine does not inflate)\n");
    std::printf("status change, model alone: cpu median %.3f ms\n", m.median);
    // The ratio divides the median processor time by the target, so 0.25 ms prints as 0.50 and a
    // value below 1 meets it.
    std::printf("status change: cpu median %.3f ms, p95 %.3f ms; wall median %.3f ms, p95 %.3f ms "
                "(target < 0.5 ms; cpu ratio %.2f)\n",
                sc.median, sc.p95, s.median, s.p95, sc.median / 0.5);
    std::printf("  per change: %.2f content refreshes, %.2f count refreshes, %.2f sidebar rows announced\n",
                refreshes, summaries, rows);
    std::printf("scope switch, grid: cpu median %.3f ms, p95 %.3f ms; wall median %.3f ms, p95 %.3f ms "
                "(target < 20 ms; cpu ratio %.3f)\n",
                gc.median, gc.p95, g.median, g.p95, gc.median / 20);
    std::printf("scope switch, focus: cpu median %.3f ms, p95 %.3f ms; wall median %.3f ms, p95 %.3f ms "
                "(target < 20 ms; cpu ratio %.3f)\n",
                cc.median, cc.p95, c.median, c.p95, cc.median / 20);
    return 0;
}
