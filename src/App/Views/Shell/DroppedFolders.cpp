/*
 * Filters URLs down to existing folders and has the Library open a list of folders one at a time.
 */
#include "App/Views/Shell/DroppedFolders.h"

#include "App/Model/Library/Library.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace lindric::DroppedFolders {

QStringList folders(const QList<QUrl> &urls)
{
    QStringList found;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;
        const QFileInfo info(url.toLocalFile());
        if (info.isAbsolute() && info.isDir())
            found << QDir::cleanPath(info.absoluteFilePath());
    }
    return found;
}

// The list is taken by value so the coroutine owns it across suspensions.
QCoro::Task<> open(Library *library, QStringList folders)
{
    QPointer<Library> guard(library);
    for (const QString &folder : folders) {
        // The Library can go during a co_await, so it is checked before each open.
        if (!guard)
            co_return;
        auto opening = guard->open(folder, true);
        co_await opening;
    }
}

} // namespace lindric::DroppedFolders
