#pragma once

// A small file system of a chosen kind mounted in a temporary folder, for tests
// that need another mount (a second Trash) or one that makes clones (Btrfs).
// Mounting needs root and the file system's tools; where that is not possible
// `path()` is empty and `why()` says what was missing.

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <unistd.h>

namespace lindric::test {

class ScratchMount {
public:
    enum class Kind { tmpfs, btrfs, bind }; // bind: a folder of this file system bound elsewhere

    explicit ScratchMount(Kind kind)
    {
        if (!m_holder.isValid()) {
            m_why = QStringLiteral("no temporary folder");
            return;
        }
        if (geteuid() != 0) {
            m_why = QStringLiteral("mounting needs root");
            return;
        }
        const QString point = m_holder.filePath(QStringLiteral("mnt"));
        QDir().mkpath(point);
        QStringList args;
        if (kind == Kind::bind) {
            const QString source = m_holder.filePath(QStringLiteral("source"));
            QDir().mkpath(source);
            args = {QStringLiteral("--bind"), source, point};
        } else if (kind == Kind::tmpfs) {
            args = {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                    QStringLiteral("size=64m"), QStringLiteral("tmpfs"), point};
        } else {
            const QString mkfs = QStandardPaths::findExecutable(QStringLiteral("mkfs.btrfs"),
                {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin")});
            if (mkfs.isEmpty()) {
                m_why = QStringLiteral("mkfs.btrfs is not installed");
                return;
            }
            const QString image = m_holder.filePath(QStringLiteral("image"));
            if (!run(QStringLiteral("/usr/bin/truncate"), {QStringLiteral("-s"), QStringLiteral("160M"), image})
                || !run(mkfs, {QStringLiteral("-q"), image})) {
                m_why = QStringLiteral("could not make a Btrfs image");
                return;
            }
            args = {QStringLiteral("-o"), QStringLiteral("loop"), image, point};
        }
        if (!run(QStringLiteral("/usr/bin/mount"), args)) {
            m_why = QStringLiteral("mount refused: ") + m_output;
            return;
        }
        m_path = point;
    }

    ~ScratchMount()
    {
        if (!m_path.isEmpty())
            run(QStringLiteral("/usr/bin/umount"), {QStringLiteral("-l"), m_path});
    }

    ScratchMount(const ScratchMount &) = delete;
    ScratchMount &operator=(const ScratchMount &) = delete;

    QString path() const { return m_path; }
    QString why() const { return m_why; }

private:
    bool run(const QString &program, const QStringList &args)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, args);
        if (!process.waitForFinished(60000))
            return false;
        m_output = QString::fromLocal8Bit(process.readAll()).trimmed();
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    QTemporaryDir m_holder;
    QString m_path;
    QString m_why;
    QString m_output;
};

} // namespace lindric::test
