// bench_session_grid [seconds] [pixel ratio]
//
// A 1600 × 1000 window holds a real Library's grid of nine ideas. Each fake
// agent redraws a status line 30 times a second and writes about 2,000
// coloured characters a second; four count as working, one needs the user.
// Prints the main thread's time per window repaint (median, p95, max), how
// busy the main thread was, and its longest single event.

#include "App/Model/Library/Library.h"
#include "App/Model/Library/SettingsKey.h"
#include "App/Model/Sessions/IdeaSession.h"
#include "App/Views/Grid/SessionGrid.h"
#include "LindricCore/LibraryFile.h"
#include "Platform/Defaults/Defaults.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace lindric;

namespace {

// Times every event the main thread handles, and window repaints apart.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    QWidget *window = nullptr;
    bool measuring = false;
    std::vector<double> repaints; // ms
    double busy = 0;              // ms
    double longest = 0;           // ms

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!measuring)
            return QApplication::notify(receiver, event);
        QElapsedTimer timer;
        timer.start();
        ++depth;
        const bool handled = QApplication::notify(receiver, event);
        --depth;
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        // Nested notifications are counted inside their outer event only.
        if (depth == 0) {
            busy += ms;
            longest = std::max(longest, ms);
        }
        if (event->type() == QEvent::UpdateRequest && receiver == window)
            repaints.push_back(ms);
        return handled;
    }

    int depth = 0;
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

const char *agentScript = R"SH(#!/bin/bash
# A status line redrawn 30 times a second and a coloured line now and then,
# without a process per line (read's time-out paces it; printf formats the time).
exec 9< <(exec sleep 100000)
i=0
while true; do
  i=$((i+1))
  printf '\r\033[2K\033[38;5;%dm● working\033[0m  step %d  \033[1;32m%(%T)T\033[0m' $((i % 200 + 16)) "$i" -1
  if [ $((i % 2)) -eq 0 ]; then
    printf '\r\n\033[33mcompiling\033[0m \033[36msrc/module_%d.cpp\033[0m \033[35m[%d/%d]\033[0m \033[2mlorem ipsum dolor sit amet\033[0m\r\n' "$i" "$i" 900
  fi
  read -r -t 0.033 -u 9
done
)SH";

} // namespace

int main(int argc, char *argv[])
{
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    if (argc > 2)
        qputenv("QT_SCALE_FACTOR", argv[2]);
    QTemporaryDir dir;
    const QString home = dir.path() + QStringLiteral("/home");
    QDir().mkpath(home + QStringLiteral("/.local/bin"));
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
    TimedApplication app(argc, argv);
    Defaults::setStandardFile(home + QStringLiteral("/.config/Ostrel/Ostrel.conf"));
    SettingsKey::registerDefaults();

    QFile script(home + QStringLiteral("/.local/bin/codex"));
    script.open(QIODevice::WriteOnly);
    script.write(agentScript);
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const AppPaths paths(dir.path() + QStringLiteral("/data"));
    QDir().mkpath(paths.root());
    Project project;
    project.id = QUuid::createUuid();
    project.name = QStringLiteral("Bench");
    project.path = dir.path() + QStringLiteral("/bench");
    project.hue = QStringLiteral("blue");
    project.addedAt = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 9; ++i) {
        Idea idea;
        idea.id = QUuid::createUuid();
        idea.title = QStringLiteral("Idea %1").arg(i + 1);
        idea.slug = QStringLiteral("idea-%1").arg(i + 1);
        idea.copyPath = project.path + QStringLiteral("/idea-%1").arg(i + 1);
        idea.agent = AgentKind::codex;
        idea.createdAt = project.addedAt.addSecs(i);
        QDir().mkpath(idea.copyPath);
        project.ideas.push_back(idea);
    }
    LibraryFile file;
    file.projects = {project};
    (void)file.write(paths.library());

    Library::Options options;
    options.detect = []() -> QCoro::Task<QList<AgentInstall>> { co_return QList<AgentInstall>{}; };
    Library library(paths, options);

    QWidget window;
    window.resize(1600, 1000);
    auto *grid = new SessionGrid(&library, &window);
    grid->resize(window.size());
    grid->setIdeas(project.ideas, false);
    window.show();
    app.window = &window;

    // Statuses once every terminal runs: four working, one needing the user.
    QTimer::singleShot(3000, &app, [&] {
        for (int i = 0; i < 9; ++i) {
            IdeaSession *session = library.session(project.ideas[size_t(i)].id);
            if (!session)
                continue;
            if (i < 4)
                session->set(IdeaStatus::working, std::nullopt);
            else if (i == 4)
                session->set(IdeaStatus::needsYou, QStringLiteral("Codex is asking something."));
            else
                session->set(IdeaStatus::done, std::nullopt);
        }
        app.measuring = true;
    });
    QElapsedTimer wall;
    QTimer::singleShot(3000, &app, [&] { wall.start(); });
    QTimer::singleShot(3000 + seconds * 1000, &app, [&] {
        app.measuring = false;
        const double elapsed = double(wall.nsecsElapsed()) / 1e6;
        std::printf("window 1600x1000, pixel ratio %.1f, %d s, %zu repaints\n", window.devicePixelRatioF(), seconds,
                    app.repaints.size());
        std::printf("repaint ms: median %.2f  p95 %.2f  max %.2f   (targets: p95 <= 10 at ratio 1, <= 16 at 2)\n",
                    percentile(app.repaints, 0.5), percentile(app.repaints, 0.95), percentile(app.repaints, 1.0));
        std::printf("main thread busy %.1f %% (target <= 40 %%), longest event %.1f ms (target <= 50)\n",
                    100.0 * app.busy / elapsed, app.longest);
        for (const Idea &idea : project.ideas)
            if (IdeaSession *session = library.session(idea.id))
                session->terminal().stop();
        app.quit();
    });
    return app.exec();
}
