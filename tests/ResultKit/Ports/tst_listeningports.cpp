/*
 * Checks the order in which ListeningPorts gives ports and which processes it looks at. The table
 * test feeds it plain pairs of pid and port, while the other two tests run real processes. The
 * live test starts port_listener as a process tree, learns pids and ports from the report files,
 * and compares them with what is found under the root.
 */
#include "ResultKit/Ports/ListeningPorts.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

using namespace lindric;
using Pairs = QList<std::pair<qint32, int>>;

class TestListeningPorts : public QObject {
    Q_OBJECT
private slots:
    void ordering_data()
    {
        QTest::addColumn<Pairs>("pairs");
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("empty") << Pairs{} << QList<int>{};
        QTest::newRow("higher pid first") << Pairs{{100, 3000}, {200, 5173}} << QList<int>{5173, 3000};
        QTest::newRow("one process keeps its order") << Pairs{{100, 9000}, {100, 8000}, {50, 7000}}
                                                     << QList<int>{9000, 8000, 7000};
        QTest::newRow("same port on v4 and v6 once") << Pairs{{100, 5173}, {100, 5173}} << QList<int>{5173};
        // With the higher pid first, 20 brings 8080, the 8080 of pid 10 is dropped as a repeat,
        // and 9090 follows.
        QTest::newRow("shared socket: first place wins") << Pairs{{10, 8080}, {20, 8080}, {10, 9090}}
                                                         << QList<int>{8080, 9090};
    }
    void ordering()
    {
        QFETCH(Pairs, pairs);
        QFETCH(QList<int>, expected);
        QCOMPARE(ListeningPorts::ports(pairs), expected);
    }

    void noChildren()
    {
        QProcess sleeper;
        sleeper.start("/bin/sleep", {"30"});
        QVERIFY(sleeper.waitForStarted());
        QCOMPARE(ListeningPorts::under(qint32(sleeper.processId())).result(), QList<int>{});
        sleeper.kill();
        sleeper.waitForFinished();
        // A pid as high as 2147483632 stands for a process that does not exist; the answer is an
        // empty list.
        QCOMPARE(ListeningPorts::listUnder(0x7ffffff0), QList<int>{});
    }

    // A root process that listens itself and, through a shell, starts two
    // servers: one on 127.0.0.1 and ::1, one on 127.0.0.1 only.
    void liveTree()
    {
        QTemporaryDir dir;
        const QString listener = QStringLiteral(PORT_LISTENER);
        // Both servers run in the background and wait keeps the shell alive. If the shell left,
        // they would get another parent and drop out of the root's tree.
        const QString command = QStringLiteral("'%1' dual '%2/a' & '%1' v4 '%2/b' & wait")
                                    .arg(listener, dir.path());
        QProcess root;
        root.start(listener, {"root", dir.path(), command});
        QVERIFY(root.waitForStarted());

        auto readReport = [&](const QString& name) -> std::pair<qint32, int> {
            QFile file(dir.path() + u'/' + name);
            if (!file.open(QIODevice::ReadOnly))
                return {0, 0};
            const QList<QByteArray> parts = file.readAll().trimmed().split(' ');
            return parts.size() == 2 ? std::pair{qint32(parts[0].toInt()), parts[1].toInt()} : std::pair{0, 0};
        };
        std::pair<qint32, int> r, a, b;
        // Each try reads the files again; a port of 0 means that a report is not there yet.
        QTRY_VERIFY_WITH_TIMEOUT((r = readReport("root")).second && (a = readReport("a")).second
                                     && (b = readReport("b")).second,
                                 20000);
        // Set up once the pids are known: killing the root does not end the servers, so they are
        // killed by pid.
        auto cleanup = qScopeGuard([&] {
            ::kill(a.first, SIGKILL);
            ::kill(b.first, SIGKILL);
            root.kill();
            root.waitForFinished();
        });

        const QList<int> found = ListeningPorts::under(qint32(root.processId())).result();
        // Pids need not follow the start order, so the expected order is worked out from them. The
        // dual server counts once although it listens on two sockets.
        const QList<int> expected = a.first > b.first ? QList<int>{a.second, b.second}
                                                      : QList<int>{b.second, a.second};
        QCOMPARE(found, expected);
        QVERIFY(!found.contains(r.second));

        // The root's own port is found from its parent.
        QVERIFY(ListeningPorts::listUnder(::getpid()).contains(r.second));
    }
};

QTEST_GUILESS_MAIN(TestListeningPorts)
#include "tst_listeningports.moc"
