#pragma once

// Small file helpers shared by the test programs.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace lindric::testing {

// Writes bytes to a file, creating its folder first; ends the test program when it cannot,
// since every later check would be meaningless.
inline void writeFile(const QString &path, const QByteArray &bytes, QFile::Permissions permissions = {})
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(bytes);
    file.close();
    if (permissions)
        file.setPermissions(permissions);
}

// The whole file, or nothing when it cannot be read.
inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The failure's sentence of an expected-style result, empty on success (for QVERIFY2 messages).
template <class Result>
QString why(const Result &result)
{
    return result ? QString() : result.error().description();
}

// A temporary folder in memory (/dev/shm) when there is one, else in the usual
// place: trees of thousands of folders are made and removed there in a
// fraction of the time a loaded disk takes.
inline std::unique_ptr<QTemporaryDir> inMemoryTemporaryDir()
{
    const QFileInfo memory(QStringLiteral("/dev/shm"));
    if (memory.isDir() && memory.isWritable())
        return std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/lindric-test-XXXXXX"));
    return std::make_unique<QTemporaryDir>();
}

} // namespace lindric::testing
