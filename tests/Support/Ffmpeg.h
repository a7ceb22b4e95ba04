#pragma once

// Runs the ffmpeg command-line tool quietly, for tests that make their own
// clips and pictures; false (with ffmpeg's complaint logged) when it fails.

#include <QProcess>
#include <QStringList>
#include <QtGlobal>

namespace lindric::testing {

inline bool ffmpeg(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), QStringList{"-hide_banner", "-loglevel", "error", "-y"} + arguments);
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        qWarning("%s", process.readAllStandardError().constData());
        return false;
    }
    return true;
}

} // namespace lindric::testing
