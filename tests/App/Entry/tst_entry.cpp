// The application entry as a user meets it: the real ostrel from the bundle,
// offscreen, in a private home with stub agents on PATH. Two processes show the
// one-instance guard and the hand-over of folders; a lock held by this test
// program stands in for the older sibling application.

#include "LindricCore/LibraryFile.h"
#include "Platform/SingleInstance/InstanceChannel.h"
#include "Platform/SingleInstance/InstanceLock.h"

#include "TestFiles.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace lindric;
using namespace lindric::testing;

class EntryTest : public QObject {
    Q_OBJECT

    // A private home: data, settings and runtime folders, stub agents.
    struct Home {
        QTemporaryDir dir;
        QString path() const { return dir.path(); }
        QString data() const { return path() + QStringLiteral("/data"); }
        QString config() const { return path() + QStringLiteral("/config"); }
        QString runtime() const { return path() + QStringLiteral("/run"); }
        QString root(const QString &folder = QStringLiteral("Ostrel")) const { return data() + u'/' + folder; }
        QString socket(const QString &folder = QStringLiteral("Ostrel")) const
        {
            qputenv("XDG_RUNTIME_DIR", runtime().toUtf8());
            return InstanceChannel::socketPath(root(folder));
        }

        Home()
        {
            QDir().mkpath(runtime());
            QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            for (const char *agent : {"claude", "codex", "deepseek"})
                writeFile(path() + QStringLiteral("/bin/") + QLatin1String(agent),
                          "#!/bin/sh\necho 1.0.0\n", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }

        QProcessEnvironment environment() const
        {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("HOME", path());
            env.insert("XDG_DATA_HOME", data());
            env.insert("XDG_CONFIG_HOME", config());
            env.insert("XDG_CACHE_HOME", path() + QStringLiteral("/cache"));
            env.insert("XDG_RUNTIME_DIR", runtime());
            env.insert("PATH", path() + QStringLiteral("/bin:/usr/bin:/bin"));
            env.insert("QT_QPA_PLATFORM", "offscreen");
            return env;
        }

        // The projects' paths in the library file, in order.
        QStringList projects(const QString &folder = QStringLiteral("Ostrel")) const
        {
            const auto file = LibraryFile::decode(readFile(root(folder) + QStringLiteral("/library.json")));
            QStringList paths;
            if (file)
                for (const Project &project : file->projects)
                    paths.append(project.path);
            return paths;
        }
    };

    // One running ostrel, ended by SIGTERM when the test lets it go.
    struct Ostrel {
        std::unique_ptr<QProcess> process = std::make_unique<QProcess>();

        Ostrel(const Home &home, const QStringList &arguments, const QString &workingFolder = {})
        {
            process->setProcessEnvironment(home.environment());
            process->setWorkingDirectory(workingFolder.isEmpty() ? home.path() : workingFolder);
            process->start(QStringLiteral(OSTREL_EXECUTABLE), arguments);
        }
        ~Ostrel()
        {
            if (process->state() == QProcess::NotRunning)
                return;
            ::kill(pid_t(process->processId()), SIGTERM);
            if (!process->waitForFinished(10000))
                process->kill();
            process->waitForFinished();
        }
        // Ends it as logging out or `kill` would.
        int terminate()
        {
            ::kill(pid_t(process->processId()), SIGTERM);
            return process->waitForFinished(10000) && process->exitStatus() == QProcess::NormalExit
                       ? process->exitCode()
                       : -1;
        }
        QString errors() { return QString::fromUtf8(process->readAllStandardError()); }
    };

    static bool isAnswering(const QString &socketPath)
    {
        QLocalSocket socket;
        socket.connectToServer(socketPath);
        return socket.waitForConnected(200);
    }

    // A start that hands its folders over: its exit status and how long it took.
    static std::pair<int, qint64> handOver(const Home &home, const QStringList &arguments, const QString &workingFolder)
    {
        QElapsedTimer clock;
        clock.start();
        Ostrel second(home, arguments, workingFolder);
        if (!second.process->waitForFinished(15000))
            return {-1, clock.elapsed()};
        return {second.process->exitCode(), clock.elapsed()};
    }

    static void leaveStaleSocket(const QString &path)
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray bytes = path.toUtf8();
        std::memcpy(address.sun_path, bytes.constData(), size_t(std::min<qsizetype>(bytes.size(), sizeof address.sun_path - 1)));
        ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::close(fd);
    }

    // A lock file naming a process that has ended.
    static void leaveStaleLock(const QString &file)
    {
        QProcess gone;
        gone.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo $$")});
        gone.waitForFinished();
        writeFile(file, gone.readAllStandardOutput().trimmed() + "\nostrel\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    }

private slots:
    // A second start hands its folders to the first, which opens them in
    // order and shows the last; files, missing paths and web addresses are
    // left out. After a crash the first start takes the lock and the socket over.
    void aSecondStartHandsItsFoldersToTheFirst_data()
    {
        QTest::addColumn<bool>("afterCrash");
        QTest::newRow("fresh") << false;
        QTest::newRow("after a crash") << true;
    }

    void aSecondStartHandsItsFoldersToTheFirst()
    {
        QFETCH(bool, afterCrash);
        Home home;
        const QString shop = home.path() + QStringLiteral("/projects/shop");
        const QString video = home.path() + QStringLiteral("/projects/video clip");
        const QString relative = home.path() + QStringLiteral("/projects/deck");
        for (const QString &folder : {shop, video, relative})
            QDir().mkpath(folder);
        writeFile(home.path() + QStringLiteral("/projects/notes.txt"), "notes");
        if (afterCrash) {
            QDir().mkpath(home.root());
            leaveStaleLock(InstanceLock::file(home.root(), QStringLiteral(OSTREL_BUNDLE_IDENTIFIER)));
            leaveStaleSocket(home.socket());
            QVERIFY(QFileInfo::exists(home.socket()));
        }

        Ostrel first(home, {shop});
        QTRY_VERIFY_WITH_TIMEOUT(isAnswering(home.socket()), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(home.projects(), QStringList{shop}, 20000);

        const auto [status, took] = handOver(
            home,
            {home.path() + QStringLiteral("/projects/notes.txt"), QUrl::fromLocalFile(video).toString(),
             home.path() + QStringLiteral("/missing"), QStringLiteral("https://example.com/"), QStringLiteral("deck")},
            home.path() + QStringLiteral("/projects"));
        QCOMPARE(status, 0);
        qInfo("the second start handed over and ended in %lld ms", took);
        QVERIFY2(took < 5000, qPrintable(QString::number(took)));
        QTRY_COMPARE_WITH_TIMEOUT(home.projects(), (QStringList{shop, video, relative}), 10000);

        // The same folder again adds nothing.
        QCOMPARE(handOver(home, {shop}, home.path()).first, 0);
        QCOMPARE(first.process->state(), QProcess::Running);
        QTest::qWait(500);
        QCOMPARE(home.projects(), (QStringList{shop, video, relative}));

        // SIGTERM quits through the event loop: a normal exit with status 0.
        QCOMPARE(first.terminate(), 0);
    }

    // The legacy data folder with the sibling's lock held by a live process:
    // the alert, exit 0, nothing of the folder or the settings touched. The
    // alert waits for its dismissal; SIGTERM dismisses it here.
    void theSiblingsLockInItsFolderStopsTheStart_data()
    {
        QTest::addColumn<bool>("ownFolder");
        QTest::addColumn<bool>("siblingRuns");
        QTest::addColumn<bool>("refused");
        QTest::newRow("legacy folder, sibling running") << false << true << true;
        QTest::newRow("legacy folder, sibling gone") << false << false << false;
        QTest::newRow("own folder, sibling running") << true << true << false;
    }

    void theSiblingsLockInItsFolderStopsTheStart()
    {
        QFETCH(bool, ownFolder);
        QFETCH(bool, siblingRuns);
        QFETCH(bool, refused);
        Home home;
        const QString legacy = home.root(QStringLiteral("Lindric Next"));
        writeFile(legacy + QStringLiteral("/library.json"), R"({"projects":[],"closed":[],"schemaVersion":1})");
        if (ownFolder)
            QDir().mkpath(home.root());
        const QString siblingLock = InstanceLock::file(legacy, QStringLiteral(OSTREL_SIBLING_BUNDLE_ID));
        QLockFile sibling(siblingLock);
        if (siblingRuns)
            QVERIFY(sibling.tryLock(0));
        else
            leaveStaleLock(siblingLock);
        const auto listing = [&legacy] {
            QStringList names;
            QDirIterator it(legacy, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
            while (it.hasNext())
                names.append(it.next());
            names.sort();
            return names;
        };
        const QStringList before = listing();

        Ostrel ostrel(home, {});
        const QString folder = ownFolder ? QStringLiteral("Ostrel") : QStringLiteral("Lindric Next");
        if (refused) {
            QString errors;
            QTRY_VERIFY_WITH_TIMEOUT((errors += ostrel.errors()).contains(QStringLiteral("Quit Lindric Next first")), 20000);
            QVERIFY2(errors.contains(QStringLiteral(
                         "Ostrel opens the same sessions as Lindric Next, and both can't have them at once. "
                         "Quit Lindric Next, then open Ostrel again.")),
                     qPrintable(errors));
            QCOMPARE(ostrel.terminate(), 0);
            QCOMPARE(listing(), before);
            QVERIFY(!QFileInfo::exists(home.config()));
            QVERIFY(!QFileInfo::exists(home.root()));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(isAnswering(home.socket(folder)), 20000);
            QVERIFY(QFileInfo::exists(InstanceLock::file(home.root(folder), QStringLiteral(OSTREL_BUNDLE_IDENTIFIER))));
            QCOMPARE(ostrel.terminate(), 0);
        }
    }
};

QTEST_GUILESS_MAIN(EntryTest)
#include "tst_entry.moc"
