/*
 * Turns an errno value and its path into text for the user.
 */
#include "Platform/Trash/FileError.h"

#include <cerrno>
#include <cstring>

namespace lindric {

QString FileError::reason() const
{
    char buffer[256];
    // GNU strerror_r returns the text (possibly not in buffer).
    const char *text = strerror_r(code, buffer, sizeof buffer);
    QString result = QString::fromLocal8Bit(text);
    if (code <= 0 || result.startsWith(QLatin1String("Unknown error"))) {
        text = strerror_r(EIO, buffer, sizeof buffer);
        result = QString::fromLocal8Bit(text);
    }
    return result;
}

QString FileError::description() const
{
    if (path.isEmpty())
        return reason() + QLatin1Char('.');
    // The two-argument arg() fills both places in one pass, so a "%2" inside the path stays as it
    // is.
    return QStringLiteral("\u201C%1\u201D: %2.").arg(path, reason());
}

FileError FileError::fromErrno(const QString &path)
{
    // Call it right after the failed call, before anything else can change errno.
    return FileError{errno, path};
}

} // namespace lindric
