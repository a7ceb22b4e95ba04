#pragma once

// What the benchmark programs share: one scratch folder for the whole run and
// fixed points in time for the records they make.

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>

namespace lindric::bench {

inline QTemporaryDir &scratch()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/lindric-bench-XXXXXX"));
    return dir;
}

inline QDateTime at(int seconds)
{
    return QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC).addSecs(seconds);
}

} // namespace lindric::bench
