// The process entry: prepares Qt for the result views, makes the application
// object and hands over to LindricApp's start-up.

#include "App/LindricApp.h"
#include "LindricCore/Shell.h"
#include "Platform/QuitSignals/QuitSignals.h"
#include "ResultKit/View/ResultView.h"

#include <QApplication>
#include <QDir>

using namespace lindric;

int main(int argc, char *argv[])
{
    // Before anything runs: a parent that ignored SIGCHLD passed that on, and
    // then no child process could be waited for.
    Shell::resetChildSignal();
    ResultView::prepareApplication();
    QApplication application(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("ostrel"));
    // From here SIGTERM, SIGINT and SIGHUP end the event loop (and a start-up
    // alert) the way quitting does.
    QuitSignals::install();

    LindricApp app;
    const QStringList folders = LindricApp::folderArguments(application.arguments().mid(1), QDir::currentPath());
    if (const std::optional<int> status = app.start(folders))
        return *status;
    return application.exec();
}
