// The one-instance guard's parts: the lock and the channel a second start
// talks through.

#include "Platform/SingleInstance/InstanceChannel.h"
#include "Platform/SingleInstance/InstanceLock.h"

#include "TestFiles.h"

#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace lindric;
using namespace lindric::testing;

class SingleInstanceTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

    // A listening channel that notes what it is handed.
    struct Listening {
        InstanceChannel channel;
        QList<QStringList> handed;

        explicit Listening(const QString &path) : channel(path)
        {
            channel.onFolders = [this](const QStringList &folders) { handed.append(folders); };
            channel.setStallTimeout(std::chrono::milliseconds(200));
        }
    };

    QString socketPath(const QString &name) const { return dir.path() + u'/' + name + QStringLiteral(".socket"); }

private slots:
    void theLockIsTakenOnceAndTakenOverFromTheGone()
    {
        const QString file = InstanceLock::file(dir.path(), QStringLiteral("org.example.App"));
        QCOMPARE(file, dir.path() + QStringLiteral("/.org.example.App.lock"));
        {
            InstanceLock first(file);
            QCOMPARE(first.take(), InstanceLock::Outcome::taken);
            QVERIFY(InstanceLock::isHeldByLiveProcess(file));
            InstanceLock second(file);
            QCOMPARE(second.take(), InstanceLock::Outcome::held);
        }
        QVERIFY(!InstanceLock::isHeldByLiveProcess(file));

        // Left behind by a process that has ended.
        QProcess gone;
        gone.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo $$")});
        QVERIFY(gone.waitForFinished());
        writeFile(file, gone.readAllStandardOutput().trimmed() + "\ntst_singleinstance\n"
                            + QSysInfo::machineHostName().toUtf8() + "\n");
        QVERIFY(!InstanceLock::isHeldByLiveProcess(file));
        InstanceLock after(file);
        QCOMPARE(after.take(), InstanceLock::Outcome::taken);

        // Another host's lock is not ours to judge: never counted as running here.
        writeFile(dir.path() + QStringLiteral("/.other.lock"), QByteArray::number(::getpid()) + "\nx\nsome-other-host\n");
        QVERIFY(!InstanceLock::isHeldByLiveProcess(dir.path() + QStringLiteral("/.other.lock")));
        QVERIFY(!InstanceLock::isHeldByLiveProcess(dir.path() + QStringLiteral("/.missing.lock")));
    }

    // A folder the lock cannot be written into (here: one that is not there).
    void aLockThatCannotBeWrittenLeavesTheStartUnguarded()
    {
        InstanceLock lock(InstanceLock::file(dir.path() + QStringLiteral("/missing"), QStringLiteral("org.example.App")));
        QCOMPARE(lock.take(), InstanceLock::Outcome::unguarded);
        QVERIFY(!lock.isHeld());
    }

    void theSocketIsNamedFromTheDataFolderAndOpenToTheUserAlone()
    {
        qputenv("XDG_RUNTIME_DIR", dir.path().toUtf8());
        const QString a = InstanceChannel::socketPath(QStringLiteral("/home/u/.local/share/Ostrel"));
        QVERIFY(a.startsWith(dir.path() + QStringLiteral("/ostrel-")));
        QCOMPARE(InstanceChannel::socketPath(QStringLiteral("/home/u/.local/share/Ostrel/")), a);
        QVERIFY(InstanceChannel::socketPath(QStringLiteral("/home/u/.local/share/Lindric Next")) != a);

        Listening server(socketPath(QStringLiteral("mode")));
        QVERIFY(server.channel.listen());
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(server.channel.path()).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0077, 0u);
    }

    // The well-formed message is answered and handed on; the rest are dropped
    // without an answer, and the channel keeps serving.
    void connections_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<bool>("answered");
        QTest::newRow("folders") << QByteArray("[\"/a\",\"/b c\"]\n") << true;
        QTest::newRow("none") << QByteArray("[]\n") << true;
        QTest::newRow("not json") << QByteArray("open /a\n") << false;
        QTest::newRow("not an array") << QByteArray("{\"folders\":[\"/a\"]}\n") << false;
        QTest::newRow("not texts") << QByteArray("[\"/a\",1]\n") << false;
        QTest::newRow("oversized") << QByteArray("[\"") + QByteArray(70 * 1024, 'a') + QByteArray("\"]\n") << false;
        QTest::newRow("stalled") << QByteArray("[\"/a\"") << false;
    }

    void connections()
    {
        QFETCH(QByteArray, sent);
        QFETCH(bool, answered);
        Listening server(socketPath(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-')));
        QVERIFY(server.channel.listen());

        QLocalSocket peer;
        peer.connectToServer(server.channel.path());
        QVERIFY(peer.waitForConnected(1000));
        peer.write(sent);
        QTRY_VERIFY(peer.state() == QLocalSocket::UnconnectedState || peer.bytesAvailable() > 0);
        if (answered) {
            QCOMPARE(peer.readAll(), QByteArray("ok\n"));
            QCOMPARE(server.handed.size(), 1);
            QCOMPARE(server.handed[0], *InstanceChannel::decode(sent));
        } else {
            QTRY_COMPARE(peer.state(), QLocalSocket::UnconnectedState);
            QCOMPARE(peer.readAll(), QByteArray());
            QVERIFY(server.handed.isEmpty());
        }

        // Still listening for the next start.
        QLocalSocket next;
        next.connectToServer(server.channel.path());
        QVERIFY(next.waitForConnected(1000));
    }

    // A second start's side: delivered when answered; with a socket that is
    // there but never answers, no answer once its time is up.
    void sending()
    {
        Listening server(socketPath(QStringLiteral("send")));
        QVERIFY(server.channel.listen());
        QCOMPARE(InstanceChannel::encode({QStringLiteral("/a\nb")}), QByteArray("[\"/a\\nb\"]\n"));

        // The answer comes from this thread's event loop, so the sender runs on another.
        auto delivery = std::async(std::launch::async, [&] {
            return InstanceChannel::send(server.channel.path(), {QStringLiteral("/x")}, std::chrono::seconds(5));
        });
        QTRY_COMPARE(server.handed.size(), 1);
        QCOMPARE(delivery.get(), InstanceChannel::Delivery::delivered);
        QCOMPARE(server.handed[0], QStringList{QStringLiteral("/x")});

        QCOMPARE(InstanceChannel::send(socketPath(QStringLiteral("nobody")), {}, std::chrono::milliseconds(150)),
                 InstanceChannel::Delivery::noAnswer);
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "tst_singleinstance.moc"
