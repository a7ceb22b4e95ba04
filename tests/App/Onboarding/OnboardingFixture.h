#pragma once
// What the onboarding tests share, on top of the starting fixture's private
// home and fake agents: start-up files that put a folder of stub programs
// first on the login shell's PATH, stubs written there, a main window to show
// sheets on, and checks on processes the stubs leave.

#include "../Starting/StartingFixture.h"

#include <QWidget>

#include <csignal>
#include <sys/types.h>

namespace lindric::testing {

class OnboardingEnvironment : public StartingEnvironment {
public:
    void setUp()
    {
        StartingEnvironment::setUp();
        const QByteArray line = "export PATH=\"$HOME/stub-bin:$PATH\"\n";
        // bash reads the first; a POSIX login shell the second.
        writeFile(home() + QStringLiteral("/.bash_profile"), line);
        writeFile(home() + QStringLiteral("/.profile"), line);
        QDir().mkpath(stubBin());
    }

    QString stubBin() const { return home() + QStringLiteral("/stub-bin"); }
    QString file(const QString &name) const { return home() + u'/' + name; }

    // A program of the login shell's PATH, ahead of every other.
    void stub(const QString &name, const QByteArray &script) const
    {
        writeFile(stubBin() + u'/' + name, "#!/bin/sh\n" + script,
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    void removeStub(const QString &name) const { QFile::remove(stubBin() + u'/' + name); }

    // Waits until the stub wrote the file, then gives its first line.
    QString waitForLine(const QString &name, int timeoutMs = 20000) const
    {
        const QString path = file(name);
        if (!QTest::qWaitFor([&] { return !readFile(path).isEmpty() && readFile(path).endsWith('\n'); },
                             timeoutMs))
            return {};
        return QString::fromUtf8(readFile(path)).section(u'\n', 0, 0);
    }

    // A process that has ended but not been collected yet (its parent gone,
    // the container's first process slow to reap) counts as gone.
    static bool isAlive(pid_t pid)
    {
        if (pid <= 0 || ::kill(pid, 0) != 0)
            return false;
        const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
        const qsizetype close = stat.lastIndexOf(')');
        return close < 0 || stat.mid(close + 2, 1) != "Z";
    }
    static bool waitUntilGone(pid_t pid, int timeoutMs = 10000)
    {
        return QTest::qWaitFor([&] { return !isAlive(pid); }, timeoutMs);
    }
};

// A shown top-level widget that sheets belong to.
inline std::unique_ptr<QWidget> mainWindow()
{
    auto window = std::make_unique<QWidget>();
    window->resize(1000, 800);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
    return window;
}

} // namespace lindric::testing
