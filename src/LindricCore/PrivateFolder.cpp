/*
 * Walks up from the wanted folder to the nearest ancestor that exists, then creates what is
 * missing from the outermost folder down, stopping at the first failure with its path and errno.
 */
#include "LindricCore/PrivateFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace lindric {

QString FolderError::description() const
{
    return QStringLiteral("The folder “%1” couldn't be created: %2.")
        .arg(path, QString::fromLocal8Bit(std::strerror(code)));
}

std::expected<void, FolderError> makePrivateFolders(const QString &path)
{
    const QString folder = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QStringList missing;
    QString current = folder;
    struct stat st;
    while (::stat(QFile::encodeName(current).constData(), &st) != 0) {
        if (errno != ENOENT)
            return std::unexpected(FolderError{current, errno});
        // Parents end up first, as mkdir needs: for /a/b/c with only /a present, the list is /a/b,
        // /a/b/c.
        missing.prepend(current);
        const QString parent = QFileInfo(current).path();
        if (parent == current)
            break;
        current = parent;
    }
    for (const QString &f : missing) {
        if (::mkdir(QFile::encodeName(f).constData(), 0700) != 0 && errno != EEXIST)
            return std::unexpected(FolderError{f, errno});
    }
    // Catches a plain file at the path, which both the walk and the EEXIST exception let through.
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0)
        return std::unexpected(FolderError{folder, errno});
    if (!S_ISDIR(st.st_mode))
        return std::unexpected(FolderError{folder, ENOTDIR});
    return {};
}

} // namespace lindric
