// The executable of a fixture bundle for the install test. Every run appends
// its bundle's version to the file named by OSTREL_TEST_MARKER. Version 1.0
// then starts an updater on the data folder OSTREL_TEST_DATA and, once an
// update is staged, does what OSTREL_TEST_THEN says: "quit", "restart" (Restart
// to Update) or "signal" (append "staged" and wait to be sent SIGTERM).

#include "App/Model/Updates/Updater.h"
#include "LindricCore/AppInfo.h"
#include "LindricCore/AppPaths.h"

#include <QCoreApplication>
#include <QFile>

using namespace lindric;

namespace {

void mark(const QString &line)
{
    QFile marker(qEnvironmentVariable("OSTREL_TEST_MARKER"));
    if (marker.open(QIODevice::Append))
        marker.write(line.toUtf8() + '\n');
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    mark(AppInfo::version());
    if (AppInfo::version() != u"1.0")
        return 0;

    Updater updater(AppPaths(qEnvironmentVariable("OSTREL_TEST_DATA")));
    const QString then = qEnvironmentVariable("OSTREL_TEST_THEN");
    QObject::connect(&updater, &Updater::stateChanged, &app, [&] {
        if (updater.state() == Updater::State::idle()) {
            mark(QStringLiteral("failed"));
            QCoreApplication::exit(3);
        } else if (updater.state().isReady()) {
            if (then == u"restart")
                updater.restartToUpdate();
            else if (then == u"signal")
                mark(QStringLiteral("staged"));
            else
                QCoreApplication::quit();
        }
    });
    updater.start();
    return app.exec();
}
