// Until the application entry exists: resolve the data folder, read the
// library file if there is one, and say what was found.

#include "LindricCore/AppPaths.h"
#include "LindricCore/LibraryFile.h"
#include "LindricCore/Shell.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

using namespace lindric;

int main(int argc, char *argv[])
{
    // Before anything runs: a parent that ignored SIGCHLD passed that on, and
    // then no child process could be waited for.
    Shell::resetChildSignal();
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);

    const AppPaths paths = AppPaths::resolve();
    out << "Data folder: " << paths.root() << '\n';

    QFile file(paths.library());
    if (!file.exists()) {
        out << "No library file yet (" << paths.library() << ").\n";
        return 0;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        err << "Couldn't read your library. " << file.errorString() << '\n';
        return 1;
    }
    const auto library = LibraryFile::decode(file.readAll());
    if (!library) {
        err << "Couldn't read your library. " << library.error().description() << '\n';
        return 1;
    }
    qsizetype ideas = 0;
    for (const Project &project : library->projects)
        ideas += qsizetype(project.ideas.size());
    out << "Projects: " << library->projects.size() << '\n'
        << "Ideas: " << ideas << '\n'
        << "Closed ideas: " << library->closed.size() << '\n';
    return 0;
}
