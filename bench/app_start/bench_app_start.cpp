// From the start-up steps to the main window's first paint, with a library of
// 1,000 ideas (10 projects of 100): the sibling check, the instance lock and
// channel, the settings, the Library reading its file and making a session for
// every idea, the Updater, the menus and the window. Target: under 1 s.
//
// Runs offscreen in a private home; each iteration is a fresh LindricApp over
// the same prepared library file. libraryLoad shows the Library's own share.

#include "App/LindricApp.h"
#include "App/Model/Library/Library.h"
#include "LindricCore/AppPaths.h"
#include "LindricCore/LibraryFile.h"
#include "Platform/Defaults/Defaults.h"
#include "ResultKit/View/ResultView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QMainWindow>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace lindric;

namespace {

QTemporaryDir *home = nullptr;

// Notes the first paint of any widget of the main window.
class FirstPaint : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

void prepareLibrary(int projects, int ideasEach)
{
    const QString data = home->path() + QStringLiteral("/data");
    const QString root = data + QStringLiteral("/Ostrel");
    QDir().mkpath(root);
    std::vector<Project> list;
    for (int p = 0; p < projects; ++p) {
        const QString folder = home->path() + QStringLiteral("/projects/p%1").arg(p);
        QDir().mkpath(folder);
        Project project{.id = QUuid::createUuid(), .name = QStringLiteral("Project %1").arg(p), .path = folder,
                        .hue = QStringLiteral("blue"), .addedAt = QDateTime::currentDateTimeUtc()};
        for (int i = 0; i < ideasEach; ++i)
            project.ideas.push_back(Idea{.id = QUuid::createUuid(),
                                         .title = QStringLiteral("Idea %1 of %2").arg(i).arg(p),
                                         .slug = QStringLiteral("idea-%1").arg(i),
                                         .copyPath = folder + QStringLiteral(".ideas/idea-%1").arg(i),
                                         .createdAt = QDateTime::currentDateTimeUtc()});
        list.push_back(project);
    }
    if (!LibraryFile::make(list, {}).write(root + QStringLiteral("/library.json")))
        qFatal("cannot write the library");
}

void startToFirstPaint(benchmark::State &state)
{
    prepareLibrary(10, int(state.range(0)) / 10);
    for (auto _ : state) {
        FirstPaint paint;
        QElapsedTimer clock;
        clock.start();
        LindricApp app(LindricApp::Options{.alert = [](const QString &, const QString &) {},
                                           .quit = [] {}});
        if (app.start({})) {
            state.SkipWithError("start-up stopped");
            return;
        }
        app.mainWindow()->installEventFilter(&paint);
        for (QWidget *child : app.mainWindow()->findChildren<QWidget *>())
            child->installEventFilter(&paint);
        while (!paint.painted && clock.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        if (!paint.painted)
            state.SkipWithError("no paint");
        state.counters["ideas"] = double(app.library()->sessions().size());
    }
}
BENCHMARK(startToFirstPaint)->Arg(10)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The Library's share of the start: reading the file and making every idea's
// session, without any window.
void libraryLoad(benchmark::State &state)
{
    prepareLibrary(10, int(state.range(0)) / 10);
    const AppPaths paths = AppPaths::resolve();
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        Library library(paths);
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        state.counters["ideas"] = double(library.sessions().size());
    }
}
BENCHMARK(libraryLoad)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    home = &dir;
    for (const char *sub : {"/home/bin", "/run"})
        QDir().mkpath(dir.path() + QLatin1String(sub));
    qputenv("HOME", (dir.path() + QStringLiteral("/home")).toUtf8());
    qputenv("XDG_DATA_HOME", (dir.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (dir.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_CACHE_HOME", (dir.path() + QStringLiteral("/cache")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", (dir.path() + QStringLiteral("/run")).toUtf8());
    qputenv("PATH", (dir.path() + QStringLiteral("/home/bin:/usr/bin:/bin")).toUtf8());
    ResultView::prepareApplication();
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
