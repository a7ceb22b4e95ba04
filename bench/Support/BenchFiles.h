#pragma once

// What the benchmark programs share: one scratch folder for the whole run, a
// private home inside it, and fixed points in time for the records they make.

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <QtGlobal>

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

// Points HOME and the XDG folders at a fresh home (made, with its .local/bin)
// for the programs the benchmark starts; call before the application object.
inline QString useHome(const QString &home)
{
    QDir().mkpath(home + QStringLiteral("/.local/bin"));
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/.cache")).toUtf8());
    return home;
}

// A home in the scratch folder, with windows offscreen.
inline QString useScratchHome()
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return useHome(scratch().filePath(QStringLiteral("home")));
}

} // namespace lindric::bench
