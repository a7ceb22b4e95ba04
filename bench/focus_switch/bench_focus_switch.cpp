// bench_focus_switch [switches]
//
// A 1400 × 900 window over a real Library shows the focus layout of one of
// three ideas whose results are a local page, a video and a 3D model, and
// switches among them (default 50 times), making a new layout each time, as
// the main area does. Prints the time from the switch to the new layout's first
// painted frame with its result shown (the page loaded, the video's first
// frame decoded, the model's first frame drawn), and resident memory after the
// 5th and the last switch. Then compares four ideas with local pages and prints
// the time until all four are painted. Needs a display (Xvfb) and ffmpeg.

#include "App/Model/Library/Library.h"
#include "App/Model/Library/SettingsKey.h"
#include "App/Model/Sessions/IdeaSession.h"
#include "App/Views/Compare/CompareCard.h"
#include "App/Views/Compare/CompareView.h"
#include "App/Views/Focus/FocusView.h"
#include "App/Views/Focus/ResultPane.h"
#include "LindricCore/LibraryFile.h"
#include "Platform/Defaults/Defaults.h"
#include "ResultKit/View/ResultView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMediaPlayer>
#include <QOpenGLWidget>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWebEngineView>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "BenchFiles.h"

using namespace lindric;

namespace {

// The VmRSS line holds kilobytes: "VmRSS:  204800 kB" is cut to "204800" and gives 200. The figure
// covers this process alone, not the helper processes Qt WebEngine starts. Without such a line the
// answer is 0.
double residentMB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toDouble() / 1024.0;
    return 0;
}

// Takes the nearest rank, with p from 0 to 1. For the 47 warm values of a default run, 0.5 gives
// index 23, 0.95 gives 43.7 + 0.5 cut to 44, and 1.0 gives 46, the largest. The values are passed
// by copy because they are sorted here.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

// Makes the parent folders first, since opening a file for writing does not. The file is closed,
// and its bytes flushed, when the function returns.
void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
}

// Whether the result view's content has drawn what it shows.
class Shown : public QObject {
public:
    bool ready = false;
    // Picks the sign of being shown by the kind of content, and clears ready first so that one
    // object can serve layout after layout. Its connections end with the content that sends the
    // signals, so a deleted layout cannot set ready for the next one.
    void watch(QWidget *content)
    {
        ready = false;
        if (auto *web = qobject_cast<QWebEngineView *>(content)) {
            connect(web, &QWebEngineView::loadFinished, this, [this] { ready = true; });
        } else if (auto *gl = qobject_cast<QOpenGLWidget *>(content)) {
            // Fires again with each later frame too, which changes nothing once ready is set.
            connect(gl, &QOpenGLWidget::frameSwapped, this, [this] { ready = true; });
        } else if (auto *player = content ? content->findChild<QMediaPlayer *>() : nullptr) {
            auto loaded = [this, player] {
                if (player->mediaStatus() == QMediaPlayer::LoadedMedia
                    || player->mediaStatus() == QMediaPlayer::BufferedMedia)
                    ready = true;
            };
            connect(player, &QMediaPlayer::mediaStatusChanged, this, loaded);
            // The player may have reached its status before the connection was made, and then no
            // signal would come, so the present status is checked as well.
            loaded();
        } else {
            // Other content, or none at all, has no signal to wait for and counts as shown at
            // once.
            ready = true;
        }
    }
};

// Waits for the window's next repaint.
bool painted(QWidget *window)
{
    window->update();
    QElapsedTimer t;
    t.start();
    bool done = false;
    QObject guard;
    window->installEventFilter(&guard);
    // A local class cannot use the function's own variables, so the flag is reached through a
    // pointer.
    struct Filter : QObject {
        bool *done;
        bool eventFilter(QObject *, QEvent *e) override
        {
            // The filter sees the event before the window handles it, but the loop below tests the
            // flag after processEvents returns, when the handling is over.
            if (e->type() == QEvent::UpdateRequest || e->type() == QEvent::Paint)
                *done = true;
            // Returning false passes the event on; the window would not paint otherwise.
            return false;
        }
    } filter;
    filter.done = &done;
    window->installEventFilter(&filter);
    // A window that is never repainted ends the wait after 5 s with false.
    while (!done && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    window->removeEventFilter(&filter);
    QCoreApplication::processEvents();
    return done;
}

} // namespace

int main(int argc, char *argv[])
{
    // At least 6, so that after the first round of three each kind still has a warm value, and the
    // fifth switch, where memory is read, takes place. An argument of 3, or one that is not a
    // number, gives 6.
    const int switches = argc > 1 ? std::max(6, atoi(argv[1])) : 50;
    // Chromium refuses to start its sandbox as root. The variable has to be set before the web
    // engine starts.
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QTemporaryDir dir;
    const QString home = bench::useHome(dir.path() + QStringLiteral("/home"));
    ResultView::prepareApplication();
    QApplication app(argc, argv);
    Defaults::setStandardFile(home + QStringLiteral("/.config/Ostrel/Ostrel.conf"));
    SettingsKey::registerDefaults();
    // Sessions of the codex agent find a small script of that name in the private home: it shows a
    // prompt and then stays idle. With exec, the sleep replaces the shell, leaving one process to
    // stop.
    write(home + QStringLiteral("/.local/bin/codex"), "#!/bin/sh\nprintf 'ready> '\nexec sleep 100000\n");
    // Set after writing, because the owner loses the right to write. A script must be readable as
    // well as executable, since its interpreter opens it.
    QFile(home + QStringLiteral("/.local/bin/codex")).setPermissions(QFile::ReadOwner | QFile::ExeOwner);

    const AppPaths paths(dir.path() + QStringLiteral("/data"));
    QDir().mkpath(paths.root());
    Project project;
    project.id = QUuid::createUuid();
    project.name = QStringLiteral("Bench");
    project.path = dir.path() + QStringLiteral("/bench");
    project.hue = QStringLiteral("teal");
    project.addedAt = QDateTime::currentDateTimeUtc();
    // Puts the idea in the project and returns a copy for the caller. "Page" with "index.html"
    // gets the folder bench/page and the result bench/page/index.html. The folder is made here,
    // which ffmpeg relies on later, as it does not create one for its output.
    auto addIdea = [&](const QString &name, const QString &result) {
        Idea idea;
        idea.id = QUuid::createUuid();
        idea.title = name;
        idea.slug = name.toLower();
        idea.copyPath = project.path + QLatin1Char('/') + idea.slug;
        idea.agent = AgentKind::codex;
        idea.createdAt = project.addedAt;
        idea.result = idea.copyPath + QLatin1Char('/') + result;
        QDir().mkpath(idea.copyPath);
        project.ideas.push_back(idea);
        return idea;
    };
    const Idea page = addIdea(QStringLiteral("Page"), QStringLiteral("index.html"));
    write(page.result.value(), "<html><body style='background:#eef'><h1>A page</h1><p>Served locally.</p></body></html>");
    const Idea video = addIdea(QStringLiteral("Video"), QStringLiteral("clip.mp4"));
    // Ten seconds at 25 frames a second. The result is also nonzero when ffmpeg cannot be started,
    // so the run stops here in both cases.
    if (QProcess::execute(QStringLiteral("ffmpeg"),
                          {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                           "testsrc=size=640x360:rate=25:duration=10", "-c:v", "libx264", "-preset", "ultrafast",
                           "-pix_fmt", "yuv420p", video.result.value()})
        != 0) {
        std::fprintf(stderr, "ffmpeg failed\n");
        return 1;
    }
    const Idea model = addIdea(QStringLiteral("Model"), QStringLiteral("part.stl"));
    // Two triangles that share the edge from 0 0 0 to 1 0 0, one in the plane z = 0 and one in y =
    // 0.
    write(model.result.value(), "solid part\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
                                "endloop\nendfacet\nfacet normal 0 1 0\nouter loop\nvertex 0 0 0\nvertex 0 0 1\n"
                                "vertex 1 0 0\nendloop\nendfacet\nendsolid part\n");
    std::vector<Idea> compared;
    for (int i = 0; i < 4; ++i) {
        const Idea idea = addIdea(QStringLiteral("Compared%1").arg(i), QStringLiteral("index.html"));
        write(idea.result.value(), QStringLiteral("<html><body><h1>Page %1</h1></body></html>").arg(i).toUtf8());
        compared.push_back(idea);
    }
    LibraryFile file;
    // Copies the project, so the ideas must all have been added by now; the file in turn must be
    // written before the Library below is made, which reads it.
    file.projects = {project};
    (void)file.write(paths.library());

    Library::Options options;
    // Finishes at once with an empty list, so no search for installed agents runs during the
    // measurements.
    options.detect = []() -> QCoro::Task<QList<AgentInstall>> { co_return QList<AgentInstall>{}; };
    Library library(paths, options);

    QWidget window;
    window.resize(1400, 900);
    auto *column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    // Shown and exposed before the loop, so that opening the window does not count towards the
    // first switch.
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);

    Shown shown;
    const std::vector<Idea> ideas{page, video, model};
    std::vector<double> times;     // ms, warm (after the first round)
    std::vector<double> coldTimes; // the first round
    std::vector<std::vector<double>> byKind(3);
    // Where a warm switch's time goes, per kind: the layout made, its result
    // shown (loaded, decoded or drawn), the window painted.
    std::vector<std::vector<double>> madeByKind(3), shownByKind(3);
    double memoryAt5 = 0;
    QWidget *current = nullptr;
    for (int i = 0; i < switches; ++i) {
        // Goes round page, video, model, so two switches in a row never show the same kind.
        const Idea &idea = ideas[size_t(i) % ideas.size()];
        QElapsedTimer timer;
        // Started before the old layout is deleted, so its removal is part of the switch.
        timer.start();
        delete current;
        auto *focus = new FocusView(&library, idea.id);
        current = focus;
        column->addWidget(focus);
        ResultView *result = focus->resultPane()->resultView();
        // Watched before the loop below handles events, so that a signal delivered through them is
        // not missed.
        shown.watch(result->content());
        // The three times of a switch all count from the same start and are not separate shares:
        // 12 made, 60 shown and 75 painted mean that the painting itself took 15 ms.
        const double madeMs = double(timer.nsecsElapsed()) / 1e6;
        QElapsedTimer wait;
        wait.start();
        // A result that never gets ready holds the run up for 10 s at most, and that time is then
        // recorded as it is.
        while (!shown.ready && wait.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double shownMs = double(timer.nsecsElapsed()) / 1e6;
        painted(&window);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        (i < int(ideas.size()) ? coldTimes : times).push_back(ms);
        // Switches 0 to 2 show each kind for the first time and stay out of the warm figures.
        if (i >= int(ideas.size())) {
            byKind[size_t(i) % ideas.size()].push_back(ms);
            madeByKind[size_t(i) % ideas.size()].push_back(madeMs);
            shownByKind[size_t(i) % ideas.size()].push_back(shownMs);
        }
        if (i == 4)
            memoryAt5 = residentMB();
    }
    delete current;
    current = nullptr;
    // Lets the work left over from deleting the layout run before memory is read.
    QCoreApplication::processEvents();
    const double memoryAtEnd = residentMB();

    std::printf("focus switches: %d among a page, a video and a 3D model (window 1400x900)\n", switches);
    // The three indexes exist because there are at least 6 switches.
    std::printf("first round (cold) ms: page %.1f  video %.1f  model %.1f\n", coldTimes[0], coldTimes[1], coldTimes[2]);
    std::printf("warm switch to first painted frame ms: median %.1f  p95 %.1f  max %.1f   (target: median <= 150)\n",
                percentile(times, 0.5), percentile(times, 0.95), percentile(times, 1.0));
    std::printf("warm medians ms: page %.1f  video %.1f  model %.1f\n", percentile(byKind[0], 0.5),
                percentile(byKind[1], 0.5), percentile(byKind[2], 0.5));
    for (size_t k = 0; k < ideas.size(); ++k)
        std::printf("  %-5s made %.1f  result shown %.1f  painted %.1f (medians, ms)\n",
                    qPrintable(ideas[k].title.toLower()), percentile(madeByKind[k], 0.5),
                    percentile(shownByKind[k], 0.5), percentile(byKind[k], 0.5));
    std::printf("resident MB: after switch 5 %.1f, after switch %d %.1f, growth %.1f   (target: <= 50)\n", memoryAt5,
                switches, memoryAtEnd, memoryAtEnd - memoryAt5);

    // Four pages side by side, warm.
    std::vector<double> compareTimes;
    // The first two rounds serve as warm-up: each prints its own line, but the last one alone is
    // held against the target.
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer timer;
        timer.start();
        auto *view = new CompareView(&library, project.id);
        column->addWidget(view);
        std::vector<std::unique_ptr<Shown>> pages;
        // Cards for other results, such as the video and the model, are not waited for. The count
        // printed for the round tells how many were.
        for (CompareCard *card : view->cards()) {
            if (!card->resultView()->target() || card->resultView()->target()->url().fileName() != "index.html")
                continue;
            // Each page needs its own flag. The objects are held by pointer because a QObject
            // cannot be copied or moved, and the connections keep its address.
            pages.push_back(std::make_unique<Shown>());
            pages.back()->watch(card->resultView()->content());
        }
        QElapsedTimer wait;
        wait.start();
        auto allReady = [&] {
            // Also true for an empty list, so a view without such cards goes straight on to
            // painting.
            return std::all_of(pages.begin(), pages.end(), [](const auto &p) { return p->ready; });
        };
        while (!allReady() && wait.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        painted(&window);
        compareTimes.push_back(double(timer.nsecsElapsed()) / 1e6);
        std::printf("compare round %d: %zu cards with pages painted in %.1f ms\n", round + 1, pages.size(),
                    compareTimes.back());
        delete view;
        QCoreApplication::processEvents();
    }
    std::printf("compare four pages, warm ms: %.1f   (target: <= 1000)\n", compareTimes.back());
    // A codex process would sleep on for 100,000 s, so the terminals are stopped while the library
    // and its sessions still exist.
    for (IdeaSession *session : library.sessions())
        session->terminal().stop();
    return 0;
}
