#include "Platform/SingleInstance/SystemFolders.h"

#include <QDir>
#include <QFileInfo>

namespace lindric::SystemFolders {

namespace {

// A path that names a folder, cleaned; empty otherwise.
QString folder(const QString &absolute)
{
    if (absolute.isEmpty() || !QDir::isAbsolutePath(absolute) || !QFileInfo(absolute).isDir())
        return {};
    return QDir::cleanPath(absolute);
}

void add(QStringList &folders, const QString &path)
{
    if (!path.isEmpty())
        folders.append(path);
}

} // namespace

QStringList fromArguments(const QStringList &arguments, const QString &startingFolder)
{
    QStringList folders;
    for (const QString &argument : arguments) {
        // An empty argument would name the starting folder itself.
        if (argument.isEmpty())
            continue;
        if (argument.startsWith(QLatin1String("file:"))) {
            add(folders, folder(QUrl(argument).toLocalFile()));
            continue;
        }
        // Anything else is a path; another scheme's URL ("https://…") names no
        // folder on disk and falls out here.
        add(folders, folder(QDir(startingFolder).absoluteFilePath(argument)));
    }
    return folders;
}

QStringList fromUrls(const QList<QUrl> &urls)
{
    QStringList folders;
    for (const QUrl &url : urls)
        if (url.isLocalFile())
            add(folders, folder(url.toLocalFile()));
    return folders;
}

} // namespace lindric::SystemFolders
