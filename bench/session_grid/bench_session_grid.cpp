// bench_session_grid [scenario] [seconds] [pixel ratio]
//
// A 1600 × 1000 window holds a real Library's grid of nine in-place ideas,
// each running a fake agent in a real terminal. The agents read keys in raw
// mode and show how many they have read on their status line. Scenarios:
//
//   stream    each agent redraws a status line 30 times a second and writes
//             about 2,000 coloured characters a second; four count as
//             working, one needs the user. A key is typed into one terminal
//             after another: key-to-echo is the time until a window repaint
//             shows the agent's answer.
//   flood     the same, while the first agent writes 50 MB at once (`cat`).
//   drag      the window edge dragged 1600 → 1100 → 1600 px at 60 steps a
//             second: how many sizes each agent hears in any one second, and
//             whether the last it hears is the terminal's own.
//   idle      nine agents that print nothing: the process's CPU share.
//   composer  streaming, with 200 open projects and a draft open: a key in
//             the composer to its painted character, grid layouts per key,
//             and the draft's own work per key (destination and hint).
//
// Main-thread figures come twice: by the wall clock (what the user waits,
// which a loaded machine stretches) and by the thread's own CPU time.

#include "App/Model/Library/Library.h"
#include "App/Model/Library/SettingsKey.h"
#include "App/Model/Sessions/IdeaSession.h"
#include "App/Views/Composer/DraftControls.h"
#include "App/Views/Composer/DraftTile.h"
#include "App/Views/Composer/SessionComposer.h"
#include "App/Views/Grid/SessionGrid.h"
#include "LindricCore/LibraryFile.h"
#include "Platform/Defaults/Defaults.h"
#include "Platform/Terminal/TerminalSession.h"
#include "Platform/Terminal/TerminalView.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <sys/resource.h>
#include <vector>

#include "BenchFiles.h"

using namespace lindric;

namespace {

// Counts the calling thread only, from an arbitrary start, so only the difference between two
// readings on the same thread means anything.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// User plus system time of all threads of this process. The agents are child processes, and
// RUSAGE_SELF leaves them out.
double processCpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Times every event the main thread handles, and window repaints apart.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    QWidget *window = nullptr;
    // False through the warm-up, so that start-up work stays out of the figures; finish() clears
    // it again before it prints.
    bool measuring = false;
    std::vector<double> repaints, repaintsCpu;  // ms
    double busy = 0, busyCpu = 0;               // ms
    double longest = 0, longestCpu = 0;         // ms
    QString longestWhat;                        // event type and receiver class of the longest
    // Called after each window repaint (outside the timing).
    std::function<void()> afterRepaint;
    // Top-level events whose receiver this picks (asked before delivery: a
    // receiver may be gone after it) add their CPU time to trackedCpu.
    std::function<bool(QObject *, QEvent::Type)> tracks;
    double trackedCpu = 0;

    // Handling one event can send others, which come back through here before the first returns.
    // The depth tells the outermost call from the nested ones: only the outermost adds to the busy
    // time, or nested time would be counted twice. A window repaint is timed at any depth.
    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!measuring)
            return QApplication::notify(receiver, event);
        const bool outer = depth == 0;
        // Qt gathers the widgets' pending updates into one UpdateRequest to the top-level window,
        // so this one event covers the painting of the whole grid.
        const bool repaint = event->type() == QEvent::UpdateRequest && receiver == window;
        const bool tracked = outer && tracks && tracks(receiver, event->type());
        // Read before delivery, because the handler may delete the receiver. The name itself
        // belongs to the class's meta-object and outlives the instance.
        const char *receiverClass = outer ? receiver->metaObject()->className() : nullptr;
        const QEvent::Type type = event->type();
        QElapsedTimer timer;
        double cpu = 0;
        if (outer || repaint) {
            timer.start();
            cpu = threadCpuMs();
        }
        ++depth;
        const bool handled = QApplication::notify(receiver, event);
        --depth;
        if (outer || repaint) {
            const double ms = double(timer.nsecsElapsed()) / 1e6;
            const double cpuMs = threadCpuMs() - cpu;
            // Nested notifications are counted inside their outer event only.
            if (outer) {
                busy += ms;
                busyCpu += cpuMs;
                if (ms > longest) {
                    longest = ms;
                    longestWhat = QStringLiteral("%1 to %2").arg(int(type)).arg(QLatin1String(receiverClass));
                }
                // Kept apart from the wall-clock maximum: the two may come from different events,
                // and longestWhat names the wall-clock one.
                longestCpu = std::max(longestCpu, cpuMs);
                if (tracked)
                    trackedCpu += cpuMs;
            }
            if (repaint) {
                repaints.push_back(ms);
                repaintsCpu.push_back(cpuMs);
                if (afterRepaint)
                    afterRepaint();
            }
        }
        return handled;
    }

    int depth = 0;
};

// Nearest rank, without interpolation: with 4 values the median is index 0.5 * 3 + 0.5 = 2, the
// third smallest. The vector is taken by value because it is sorted here. No values give 0, so a
// printed 0 must be read together with its n.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

void printSpread(const char *what, const std::vector<double> &values, const char *target)
{
    std::printf("%-22s median %6.2f  p95 %6.2f  max %6.2f  (n %zu)  %s\n", what, percentile(values, 0.5),
                percentile(values, 0.95), percentile(values, 1.0), values.size(), target);
}

// The agent. Raw mode, so it sees each key at once and the terminal echoes
// nothing itself; the mode file in its folder says what it does; every size
// it hears goes into .bench-sizes.
const char *agentScript = R"SH(#!/bin/bash
stty raw -echo 2>/dev/null
# The trap only notes the signal; the loop writes the size down (a command
# substitution inside the trap itself loses signals that arrive meanwhile).
trap 'winch=1' WINCH
heard() { if [ -n "$winch" ]; then winch=; printf '%s %s\n' "$EPOCHREALTIME" "$(stty size)" >> .bench-sizes; fi; }
mode=$(cat .bench-mode 2>/dev/null)
keys=0
if [ "$mode" = idle ]; then
  while true; do
    heard
    if read -r -s -N 1 -t 0.05 key; then
      keys=$((keys+1))
      printf '\r\033[2Kready  keys %d |' "$keys"
    fi
  done
fi
if [ "$mode" = flood ]; then
  read -r -s -t 3.5 -N 1 key
  cat "$HOME/flood.txt"
  printf '\r\nflood done\r\n'
fi
i=0
while true; do
  heard
  i=$((i+1))
  printf '\r\033[2K\033[38;5;%dm● working\033[0m  step %d  \033[1;32m%(%T)T\033[0m  keys %d |' $((i % 200 + 16)) "$i" -1 "$keys"
  if [ $((i % 2)) -eq 0 ]; then
    printf '\r\n\033[33mcompiling\033[0m \033[36msrc/module_%d.cpp\033[0m \033[35m[%d/%d]\033[0m \033[2mlorem ipsum dolor sit amet\033[0m\r\n' "$i" "$i" 900
  fi
  if read -r -s -N 1 -t 0.033 key; then keys=$((keys+1)); fi
done
)SH";

// Builds a little over 1 MiB of whole lines once and writes it until 50 MiB is reached, so the
// file ends on a complete line, slightly above that size. The colour cycles through codes 31 to
// 37, which keeps the terminal's escape parsing busy as well.
void writeFlood(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QByteArray chunk;
    for (int i = 0; chunk.size() < (1 << 20); ++i)
        chunk += QStringLiteral("\033[3%1m%2\033[0m build output line %3 \033[1mwith\033[0m some words in it, like a log\r\n")
                     .arg(1 + i % 7)
                     .arg(i, 6)
                     .arg(i)
                     .toUtf8();
    for (qint64 written = 0; written < 50ll << 20; written += chunk.size())
        file.write(chunk);
}

// Null when the idea has no session or its view is of another class; callers test for it before
// they use the view.
TerminalView *viewOf(Library &library, const Idea &idea)
{
    IdeaSession *session = library.session(idea.id);
    return session ? qobject_cast<TerminalView *>(session->terminal().view()) : nullptr;
}

// Looks at one row at a time, so a needle that wraps onto the next row is not found. The view must
// not be null.
bool frameShows(const TerminalView *view, const QString &needle)
{
    for (const TerminalRow &row : view->frame().lines)
        if (row.text().contains(needle))
            return true;
    return false;
}

// Takes lowercase letters only, since the key code is counted from 'a': 'x' is 23 after it and
// gives Qt::Key_X. The events are posted, not sent, so they pass through the event loop and
// TimedApplication::notify as real typing would. Qt owns and deletes them.
void postKey(QWidget *to, char letter)
{
    const QString text(QLatin1Char{letter});
    const int key = Qt::Key_A + (letter - 'a');
    QCoreApplication::postEvent(to, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text));
    QCoreApplication::postEvent(to, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, text));
}

// Key-to-echo in the terminals: one key at a time into each terminal in turn.
struct EchoProbe {
    // At most one key is under way per tile. The count in sent therefore equals the number the
    // agent shows once it has read the latest key.
    struct Tile {
        TerminalView *view = nullptr;
        int sent = 0;
        bool waiting = false;
        QElapsedTimer since;
    };
    std::vector<Tile> tiles;
    // Kept between calls, so that the keys go round the tiles and do not all land in the first
    // one.
    size_t next = 0;
    std::vector<double> latencies;

    // Sends one key to the next tile that is free. A tile without a view, or one still waiting for
    // its echo, is passed over; after one full round without a free tile nothing is sent. With
    // nine free tiles and a key every 150 ms, each gets one about every 1.35 s.
    void type()
    {
        for (size_t tried = 0; tried < tiles.size(); ++tried) {
            Tile &t = tiles[next];
            next = (next + 1) % tiles.size();
            if (!t.view || t.waiting)
                continue;
            // The count, the flag and the clock are set before the key is posted, so check() has
            // the number to look for and the latency includes the time spent in the event queue.
            ++t.sent;
            t.waiting = true;
            t.since.start();
            postKey(t.view, 'x');
            return;
        }
    }
    // Runs after each window repaint, so a latency ends when the answer has been painted, not when
    // it arrived. The bar after the number keeps "keys 1 |" from matching "keys 12 |". Clearing
    // the flag counts each key once and frees the tile for the next.
    void check()
    {
        for (Tile &t : tiles)
            if (t.waiting && frameShows(t.view, QStringLiteral("keys %1 |").arg(t.sent))) {
                latencies.push_back(double(t.since.nsecsElapsed()) / 1e6);
                t.waiting = false;
            }
    }
};

// The sizes one agent heard: (epoch seconds, columns, rows).
struct Heard {
    double at;
    int columns, rows;
};
// A line holds the time, then the rows, then the columns, as stty prints them, so the last two
// change places here: "100.5 40 120" becomes 120 columns by 40 rows. Pieces without exactly three
// fields are dropped, such as the empty one after the last newline. A file that can't be opened
// counts as no sizes heard.
std::vector<Heard> readSizes(const QString &folder)
{
    std::vector<Heard> heard;
    QFile file(folder + QStringLiteral("/.bench-sizes"));
    if (!file.open(QIODevice::ReadOnly))
        return heard;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() == 3)
            heard.push_back({parts[0].toDouble(), parts[2].toInt(), parts[1].toInt()});
    }
    return heard;
}

} // namespace

// Prepares a temporary home, the fake agent and a library file, and then leaves the work to timers
// inside the event loop. After the warm-up one timer sets the statuses and starts the measuring;
// finish() prints the figures, stops the terminals and quits. The lambdas hold references to
// locals of this function, which stay alive until exec() returns.
int main(int argc, char *argv[])
{
    int arg = 1;
    QString scenario = QStringLiteral("stream");
    // An argument that starts with a digit is left for the seconds, so "30" alone runs the stream
    // scenario for 30 s. A name that matches no scenario also behaves as stream, since all four
    // flags below stay false.
    if (argc > arg && !QByteArray(argv[arg]).isEmpty() && !std::isdigit(uchar(argv[arg][0])))
        scenario = QString::fromLatin1(argv[arg++]);
    const int seconds = argc > arg ? std::max(1, atoi(argv[arg++])) : (scenario == QLatin1String("idle") ? 10 : 20);
    // Qt reads this variable when the application object is made, so it must be set before app.
    if (argc > arg)
        qputenv("QT_SCALE_FACTOR", argv[arg++]);
    const bool flood = scenario == QLatin1String("flood");
    const bool drag = scenario == QLatin1String("drag");
    const bool idle = scenario == QLatin1String("idle");
    const bool composer = scenario == QLatin1String("composer");

    // Declared before the application, the library and the window, so it is destroyed after them
    // and the folder is removed last.
    QTemporaryDir dir;
    const QString home = bench::useHome(dir.path() + QStringLiteral("/home"));
    TimedApplication app(argc, argv);
    Defaults::setStandardFile(home + QStringLiteral("/.config/Ostrel/Ostrel.conf"));
    SettingsKey::registerDefaults();

    const QString agent = home + QStringLiteral("/.local/bin/codex");
    {
        QFile script(agent);
        script.open(QIODevice::WriteOnly);
        script.write(agentScript);
        // Closing writes out what is buffered, so the script is complete before a session can run
        // it.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    if (flood)
        writeFlood(home + QStringLiteral("/flood.txt"));

    const AppPaths paths(dir.path() + QStringLiteral("/data"));
    QDir().mkpath(paths.root());
    // Also makes the folder on disk, so each project in the library file points at one that
    // exists.
    auto makeProject = [&](const QString &name) {
        Project project;
        project.id = QUuid::createUuid();
        project.name = name;
        project.path = dir.path() + QStringLiteral("/projects/") + name;
        project.hue = QStringLiteral("blue");
        project.addedAt = QDateTime::currentDateTimeUtc();
        QDir().mkpath(project.path);
        return project;
    };
    Project project = makeProject(QStringLiteral("Bench"));
    for (int i = 0; i < 9; ++i) {
        Idea idea;
        idea.id = QUuid::createUuid();
        idea.title = QStringLiteral("Idea %1").arg(i + 1);
        idea.slug = QStringLiteral("idea-%1").arg(i + 1);
        idea.copyPath = project.path + QStringLiteral("/idea-%1").arg(i + 1);
        // The same kind that the detect option below reports, so the sessions find the fake script
        // as their agent.
        idea.agent = AgentKind::codex;
        idea.inPlace = true;
        // One second apart, so the nine ideas have distinct times in the order of their numbers.
        idea.createdAt = project.addedAt.addSecs(i);
        QDir().mkpath(idea.copyPath);
        // The agent reads this file once, when it starts. The QFile goes out of scope at the end
        // of each round, which writes the mode out well before the Library is made.
        QFile mode(idea.copyPath + QStringLiteral("/.bench-mode"));
        mode.open(QIODevice::WriteOnly);
        mode.write(idle ? "idle" : (flood && i == 0) ? "flood" : "stream");
        project.ideas.push_back(idea);
    }
    // The file must be on disk before the Library below is built on the same paths. The composer
    // scenario adds 199 projects without ideas to the first one, which makes 200.
    LibraryFile file;
    file.projects = {project};
    if (composer)
        for (int i = 1; i < 200; ++i)
            file.projects.push_back(makeProject(QStringLiteral("Project %1").arg(i)));
    (void)file.write(paths.library());

    Library::Options options;
    // Reports the fake script as a signed-in codex, so the run does not depend on which agents the
    // machine has installed.
    options.detect = [agent]() -> QCoro::Task<QList<AgentInstall>> {
        AgentInstall codex;
        codex.agent = AgentKind::codex;
        codex.path = agent;
        codex.isSignedIn = true;
        co_return QList<AgentInstall>{codex};
    };
    Library library(paths, options);

    QWidget window;
    window.resize(1600, 1000);
    auto *grid = new SessionGrid(&library, &window);
    // No layout manages the grid, so its size is set by hand here and again at each step of a
    // drag.
    grid->resize(window.size());
    grid->setIdeas(project.ideas, false);
    window.show();
    // notify() recognises a repaint by this pointer; it has to be set before measuring begins.
    app.window = &window;

    // Milliseconds for the terminals and agents to come up. The flood agent waits up to 3.5 s for
    // a key before it writes, which is longer than this, so that its output falls into the
    // measured time.
    constexpr int warmup = 3000;
    EchoProbe echo;
    QTimer echoTimer;
    echoTimer.setInterval(idle ? 500 : 150);
    QObject::connect(&echoTimer, &QTimer::timeout, &app, [&] { echo.type(); });

    // The composer's key in the field to its painted character.
    QPlainTextEdit *field = nullptr;
    // Null until the composer scenario has found the draft's tile in the grid; app.tracks tests it
    // for that reason.
    DraftTile *draftTile = nullptr;
    std::vector<double> composerEcho, draftWork, destinationHint;
    QElapsedTimer composerSince;
    // composerWaiting lasts from a posted key to the repaint that shows it. fieldPainted covers a
    // single repaint: PaintWatch sets it and afterRepaint clears it.
    bool composerWaiting = false, fieldPainted = false;
    int composerKeys = 0, layoutsBefore = 0;
    QTimer composerTimer;
    composerTimer.setInterval(100);
    // Posts one key per tick, unless the one before is still unpainted. A slow key thus delays the
    // next and its latency is not mixed with another's.
    QObject::connect(&composerTimer, &QTimer::timeout, &app, [&] {
        if (!field || composerWaiting)
            return;
        // The CPU time gathered since the last tick that sent a key belongs to that key, so it is
        // booked before the counter is reset. The first tick has no earlier key, which leaves
        // draftWork with one value fewer than there were keys.
        if (composerKeys > 0)
            draftWork.push_back(app.trackedCpu);
        app.trackedCpu = 0;
        // Calls the lookup and the hint directly, to time them apart from the rest of the work a
        // key causes.
        if (const auto &draft = library.draft()) {
            QElapsedTimer t;
            t.start();
            const std::optional<Project> destination = library.destination(*draft);
            const auto place = draftTile->controls()->place(destination, draft->agent.value_or(AgentKind::codex),
                                                            draft->inCopy);
            (void)place;
            destinationHint.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        // Raised before the key is posted: afterRepaint compares it with the length of the text.
        // The first letter typed is 'b', and key 26 gives 'a'.
        ++composerKeys;
        composerWaiting = true;
        fieldPainted = false;
        composerSince.start();
        postKey(field, char('a' + composerKeys % 26));
    });
    // Picks events sent to the draft tile or to a widget inside it. Paint events are left out, as
    // painting is measured by the repaint figures. Receivers that are not widgets, such as timers,
    // fail the cast and are not counted.
    app.tracks = [&](QObject *receiver, QEvent::Type type) {
        auto *widget = qobject_cast<QWidget *>(receiver);
        return draftTile && widget && (widget == draftTile || draftTile->isAncestorOf(widget)) && type != QEvent::Paint;
    };

    app.afterRepaint = [&] {
        echo.check();
        // Both conditions are needed. A repaint may touch other tiles only, and the field may be
        // painted, for a blinking cursor for instance, before the key has arrived. Each key adds
        // one character, so a text at least composerKeys long holds the latest one.
        if (composerWaiting && fieldPainted && field->toPlainText().size() >= composerKeys) {
            composerEcho.push_back(double(composerSince.nsecsElapsed()) / 1e6);
            composerWaiting = false;
        }
        // Cleared after each repaint, whether or not a key was waiting, so that an old paint can't
        // count for a later key.
        fieldPainted = false;
    };
    // Whether the field's text was painted in this repaint.
    class PaintWatch : public QObject {
    public:
        bool *painted = nullptr;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                *painted = true;
            // False passes the event on; true would keep the field from being painted.
            return false;
        }
    } paintWatch;
    // Must be set before the filter is installed, because the filter writes through the pointer
    // without a test.
    paintWatch.painted = &fieldPainted;

    // Statuses once every terminal runs: four working, one needing the user.
    bool floodDone = false;
    double floodDoneAt = 0;
    QElapsedTimer wall;
    double cpuAtStart = 0;
    // Seconds since the epoch, to compare with the times the agents write. Durations use dragClock
    // instead, which does not jump when the system clock is set.
    double dragStartEpoch = 0;
    std::function<void()> dragDone;
    QElapsedTimer dragClock;
    double dragSeconds = 0;
    // Seconds from the last step until every agent had heard its terminal's size; negative means
    // that this did not happen in time.
    double settledAfter = -1;
    QTimer::singleShot(warmup, &app, [&] {
        for (int i = 0; i < 9; ++i) {
            const Idea &idea = project.ideas[size_t(i)];
            IdeaSession *session = library.session(idea.id);
            // Without a session there is nothing to type into, so no tile is added and the echo
            // round is shorter.
            if (!session)
                continue;
            if (idle)
                session->set(IdeaStatus::idle, std::nullopt);
            else if (i < 4)
                session->set(IdeaStatus::working, std::nullopt);
            else if (i == 4)
                session->set(IdeaStatus::needsYou, QStringLiteral("Codex is asking something."));
            else
                session->set(IdeaStatus::done, std::nullopt);
            // The flooding agent's tile keeps a null view, so type() passes it over. A key would
            // end its wait early, and its echo would be stuck behind 50 MB of output.
            EchoProbe::Tile tile;
            if (!(flood && i == 0))
                tile.view = viewOf(library, idea);
            echo.tiles.push_back(tile);
        }
        if (composer) {
            library.setDraft(SessionDraft{});
            // Gives the event loop half a second to put the draft's tile into the grid before it
            // is looked up.
            QTimer::singleShot(500, &app, [&] {
                draftTile = qobject_cast<DraftTile *>(grid->draftCell());
                // Without the tile the composer timer never starts; the run still goes to its end
                // and prints its figures with no composer keys.
                if (!draftTile) {
                    std::printf("no draft tile in the grid\n");
                    return;
                }
                field = draftTile->composer()->field();
                // A scroll area such as QPlainTextEdit paints its text on its viewport, so the
                // paint events arrive there and not at the field.
                field->viewport()->installEventFilter(&paintWatch);
                // Taken after the draft's tile is in place, so the layouts its arrival caused are
                // not charged to the keys.
                layoutsBefore = grid->layoutCount();
                composerTimer.start();
            });
        }
        if (drag) {
            dragStartEpoch = double(QDateTime::currentMSecsSinceEpoch()) / 1e3;
            dragClock.start();
            auto *steps = new QTimer(&app);
            steps->setTimerType(Qt::PreciseTimer);
            // Whole milliseconds: 1000 / 60 gives 16, so 120 steps take about 1.92 s when none is
            // late.
            steps->setInterval(1000 / 60);
            // Shared with the lambda below, which outlives this handler.
            auto step = std::make_shared<int>(0);
            // dragDone is taken by reference because it is assigned further down, after this
            // lambda is written but before the event loop can run it.
            QObject::connect(steps, &QTimer::timeout, &app, [&window, grid, steps, step, &dragDone] {
                const int i = ++*step;
                // Integer steps that still meet the ends exactly: step 1 gives 1592, step 60 gives
                // 1100, step 61 gives 1108 and step 120 gives 1600 again.
                const int width = i <= 60 ? 1600 - (500 * i) / 60 : 1100 + (500 * (i - 60)) / 60;
                window.resize(width, 1000);
                grid->resize(window.size());
                if (i >= 120) {
                    // Stopped before dragDone runs, so the end of the drag is handled once.
                    steps->stop();
                    dragDone();
                }
            });
            steps->start();
        }
        if (!composer && !idle)
            echoTimer.start();
        // Switched on last, with the clocks started right after it, so the set-up above is not
        // measured.
        app.measuring = true;
        wall.start();
        cpuAtStart = processCpuMs();
    });
    if (flood) {
        auto *watch = new QTimer(&app);
        watch->setInterval(50);
        // Polls what the view shows, so the time found is when the end was parsed into the frame,
        // to within about one interval. The agent goes on writing afterwards and may scroll the
        // line away, which is why the interval is short.
        QObject::connect(watch, &QTimer::timeout, &app, [&, watch] {
            if (TerminalView *view = viewOf(library, project.ideas[0]); view && frameShows(view, QStringLiteral("flood done"))) {
                floodDone = true;
                // The clock is not valid until the warm-up is over; a flood seen before that is
                // put at 0.
                floodDoneAt = wall.isValid() ? double(wall.elapsed()) / 1e3 : 0;
                watch->stop();
            }
        });
        watch->start();
    }

    // Whole seconds for the headline. A drag has no fixed length and replaces the value before
    // finish() prints it.
    int measured = seconds;
    std::function<void()> finish = [&] {
        // Measuring and typing stop before the clocks are read, so the report's own work stays out
        // of the figures.
        app.measuring = false;
        echoTimer.stop();
        composerTimer.stop();
        const double elapsed = double(wall.nsecsElapsed()) / 1e6;
        const double cpu = processCpuMs() - cpuAtStart;
        std::printf("%s: window %dx1000, pixel ratio %.1f, %d s, %zu window repaints\n", qPrintable(scenario), window.width(),
                    window.devicePixelRatioF(), measured, app.repaints.size());
        const char *repaintTarget = (flood || window.devicePixelRatioF() > 1.5) ? "(target: p95 <= 16)" : "(target: p95 <= 10)";
        printSpread("repaint ms (wall)", app.repaints, repaintTarget);
        printSpread("repaint ms (cpu)", app.repaintsCpu, repaintTarget);
        std::printf("main thread busy %.1f %% wall, %.1f %% cpu (target <= 40 %%); longest event %.1f ms wall, %.1f ms cpu "
                    "(target <= 50; event %s)\n",
                    100.0 * app.busy / elapsed, 100.0 * app.busyCpu / elapsed, app.longest, app.longestCpu,
                    qPrintable(app.longestWhat));
        // The time of all threads is set against the wall clock, so the figure can pass 100 % when
        // several threads are busy.
        std::printf("process cpu %.2f %% of one core%s\n", 100.0 * cpu / elapsed, idle ? "  (target < 1 %)" : "");
        if (!composer)
            printSpread("key-to-echo ms", echo.latencies, flood ? "(target: p95 <= 100 in the other tiles)" : "(target: p95 <= 50)");
        if (flood) {
            if (floodDone)
                std::printf("the 50 MB flood was drawn to its end after %.1f s\n", floodDoneAt);
            else
                std::printf("the 50 MB flood was still running at the end (%d bytes waiting to be parsed)\n",
                            library.session(project.ideas[0].id)->terminal().pendingOutputBytes());
        }
        if (composer) {
            printSpread("composer key ms", composerEcho, "(key to painted character; target: p95 <= 16)");
            std::printf("grid layouts per key: %.2f (target 0) over %d keys\n",
                        composerKeys ? double(grid->layoutCount() - layoutsBefore) / composerKeys : 0.0, composerKeys);
            printSpread("destination+hint ms", destinationHint, "(200 open projects; target <= 1)");
            printSpread("draft work/key ms cpu", draftWork, "(the draft tile's own events per key)");
        }
        if (drag) {
            int worst = 0;
            int exact = 0;
            int total = 0;
            for (const Idea &idea : project.ideas) {
                std::vector<Heard> heard = readSizes(idea.copyPath);
                // Drops the sizes heard while the terminals were starting, which are no part of
                // the drag.
                std::erase_if(heard, [&](const Heard &h) { return h.at < dragStartEpoch; });
                total += int(heard.size());
                // Starts a one-second span at each size heard and counts what falls inside it. The
                // agent appends in time order, so the inner loop can stop at the first later time.
                // Sizes heard at 0.0, 0.4, 0.9 and 1.2 s give 3 in the first span.
                for (size_t i = 0; i < heard.size(); ++i) {
                    int inSecond = 0;
                    for (size_t j = i; j < heard.size() && heard[j].at < heard[i].at + 1.0; ++j)
                        ++inSecond;
                    worst = std::max(worst, inSecond);
                }
                const TerminalView *view = viewOf(library, idea);
                const PtySize size = view && view->session() ? view->session()->size() : PtySize{};
                // Compares the last size heard with the one the terminal has now; sizes skipped on
                // the way do not matter.
                if (!heard.empty() && heard.back().columns == size.columns && heard.back().rows == size.rows)
                    ++exact;
                if (qEnvironmentVariableIsSet("BENCH_VERBOSE"))
                    std::printf("  %s: heard %zu, last %d x %d, terminal %d x %d\n", qPrintable(idea.title), heard.size(),
                                heard.empty() ? 0 : heard.back().columns, heard.empty() ? 0 : heard.back().rows,
                                size.columns, size.rows);
            }
            std::printf("drag: 120 steps took %.1f s (2.0 at 60 steps a second)\n", dragSeconds);
            std::printf("drag: agents heard %.1f sizes each; at most %d in any second (target <= 10); "
                        "%d of 9 heard their terminal's last size (target 9)",
                        double(total) / 9.0, worst, exact);
            if (settledAfter >= 0)
                std::printf(", all of them %.1f s after the last step\n", settledAfter);
            else
                std::printf(", not all within 10 s of the last step\n");
        }
        std::fflush(stdout);
        // The agents loop without end, so each is stopped before the application quits.
        for (const Idea &idea : project.ideas)
            if (IdeaSession *session = library.session(idea.id))
                session->terminal().stop();
        app.quit();
    };
    // A drag ends 1.5 s after its last step (the agents hear the last size
    // by then); the others after their seconds.
    if (drag)
        dragDone = [&] {
            dragSeconds = double(dragClock.elapsed()) / 1e3;
            // Until every agent heard its terminal's size (at most 10 s).
            auto *poll = new QTimer(&app);
            // Both this clock and the poll timer are captured by value below, because dragDone has
            // returned by the time the timer fires.
            auto since = std::make_shared<QElapsedTimer>();
            since->start();
            poll->setInterval(100);
            QObject::connect(poll, &QTimer::timeout, &app, [&, poll, since] {
                const bool all = std::all_of(project.ideas.begin(), project.ideas.end(), [&](const Idea &idea) {
                    // Read afresh from disk at each poll, since the agents append to their files
                    // in the meantime.
                    const std::vector<Heard> heard = readSizes(idea.copyPath);
                    const TerminalView *view = viewOf(library, idea);
                    const PtySize size = view && view->session() ? view->session()->size() : PtySize{};
                    return !heard.empty() && heard.back().columns == size.columns && heard.back().rows == size.rows;
                });
                if (!all && since->elapsed() < 10000)
                    return;
                // Stopped first, so that finish() is not called a second time.
                poll->stop();
                // After a timeout settledAfter stays negative, and the report says that not all
                // agents had heard the size.
                if (all)
                    settledAfter = double(since->elapsed()) / 1e3;
                measured = int(std::lround(double(wall.elapsed()) / 1e3));
                finish();
            });
            poll->start();
        };
    else
        QTimer::singleShot(warmup + seconds * 1000, &app, [&] { finish(); });
    return app.exec();
}
