/*
 * Checks the reading of Linux process and socket information, first on fixed text and tables, then
 * on the running test process. Parsed stat lines give process and parent ids, from which the
 * descendants of a process are worked out. Socket tables map the inode of a listening socket to
 * its port, and matching those inodes with the ones a process holds open tells which ports it
 * serves.
 */
#include "Platform/ProcFs/ProcFs.h"

#include <QTcpServer>
#include <QTest>

#include <unistd.h>

using namespace lindric;
using ProcFs::ProcessEntry;

class TestProcFs : public QObject {
    Q_OBJECT
private slots:
    void parseStat_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("pid"); // 0 when refused
        QTest::addColumn<int>("parent");
        QTest::newRow("plain") << QByteArray("1234 (bash) S 1200 1234 1234 34816 ...") << 1234 << 1200;
        QTest::newRow("spaces in name") << QByteArray("77 (Web Content) R 5 77 77 0") << 77 << 5;
        // The name itself contains parentheses, so it ends at the last closing one: here it is "a)
        // b (c)", and the parent is 3.
        QTest::newRow("parentheses in name") << QByteArray("9 (a) b (c)) S 3 9 9 0") << 9 << 3;
        // Parent 0 is valid, which is why a refused line is marked by pid 0 instead.
        QTest::newRow("init") << QByteArray("1 (systemd) S 0 1 1 0") << 1 << 0;
        QTest::newRow("empty") << QByteArray() << 0 << 0;
        QTest::newRow("no name") << QByteArray("12 S 3") << 0 << 0;
        QTest::newRow("bad parent") << QByteArray("12 (x) S abc 4") << 0 << 0;
        QTest::newRow("cut short") << QByteArray("12 (x) S") << 0 << 0;
    }
    void parseStat()
    {
        QFETCH(QByteArray, line);
        QFETCH(int, pid);
        QFETCH(int, parent);
        const auto entry = ProcFs::parseStat(line);
        QCOMPARE(entry.has_value(), pid != 0);
        if (entry)
            QCOMPARE(*entry, (ProcessEntry{pid, parent}));
    }

    void descendants_data()
    {
        QTest::addColumn<QList<ProcessEntry>>("table");
        QTest::addColumn<int>("root");
        QTest::addColumn<QList<qint32>>("expected");
        const QList<ProcessEntry> tree{{1, 0}, {10, 1}, {11, 10}, {12, 10}, {13, 11}, {20, 1}, {14, 12}};
        // 10 has the children 11 and 12. The later one, 12, comes first, followed by its child 14,
        // then 11 and its child 13.
        QTest::newRow("depth first, last child first") << tree << 10 << QList<qint32>{12, 14, 11, 13};
        QTest::newRow("leaf") << tree << 13 << QList<qint32>{};
        QTest::newRow("unknown root") << tree << 99 << QList<qint32>{};
        // 5 and 6 are each other's parents. The walk must end, and the root must not be listed as
        // its own descendant.
        QTest::newRow("parent loop") << QList<ProcessEntry>{{5, 6}, {6, 5}, {7, 6}} << 5 << QList<qint32>{6, 7};
        // 6 appears twice, once as its own parent, and must still be listed once.
        QTest::newRow("own parent") << QList<ProcessEntry>{{5, 1}, {6, 5}, {6, 6}} << 5 << QList<qint32>{6};
    }
    void descendants()
    {
        QFETCH(QList<ProcessEntry>, table);
        QFETCH(int, root);
        QFETCH(QList<qint32>, expected);
        QCOMPARE(ProcFs::descendants(root, table), expected);
    }

    void parseNetTcp()
    {
        // Ports are hexadecimal: 1F90 is 8080. State 0A means listening, so the second row, an
        // established connection, is left out. The third row listens but has inode 0, which cannot
        // be matched to a process, and the last line is not a row at all.
        const QByteArray v4 =
            "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
            "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 4242 1 0\n"
            "   1: 0100007F:1F91 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1000        0 4343 1 0\n"
            "   2: 00000000:0050 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 0 1 0\n"
            "garbage\n";
        // Port 1435 is 5173 in decimal. The text ends without a newline, so the last row must be
        // read all the same.
        const QByteArray v6 =
            "  sl  local_address                         remote_address                        st ...\n"
            "   0: 00000000000000000000000001000000:1435 00000000000000000000000000000000:0000 0A "
            "00000000:00000000 00:00000000 00000000  1000        0 5151 1 0";
        QHash<quint64, int> sockets;
        ProcFs::parseNetTcp(v4, sockets);
        // Adds to the same table, so the IPv4 entries must survive the second call.
        ProcFs::parseNetTcp(v6, sockets);
        QCOMPARE(sockets, (QHash<quint64, int>{{4242, 8080}, {5151, 5173}}));
    }

    void liveProcess()
    {
        const QList<ProcessEntry> table = ProcFs::processes();
        const auto self = std::find_if(table.begin(), table.end(),
                                       [](const ProcessEntry& e) { return e.pid == ::getpid(); });
        QVERIFY(self != table.end());
        QCOMPARE(self->parent, ::getppid());
        QVERIFY(std::is_sorted(table.begin(), table.end(),
                               [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; }));

        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        // Both sources: the kernel's socket diagnostics, and the net/tcp tables
        // (read when /proc is given by another name).
        for (const QString& proc : {QStringLiteral("/proc"), QStringLiteral("/proc/self/..")}) {
            const QHash<quint64, int> listening = ProcFs::listeningTcpSockets(proc);
            bool found = false;
            // An inode that is not listening gives 0 from value(), which never equals the port of
            // a server that is listening.
            for (quint64 inode : ProcFs::socketInodes(::getpid()))
                found = found || listening.value(inode) == server.serverPort();
            QVERIFY2(found, qPrintable(proc));
        }

        // Far above the highest process id Linux hands out, so no such process can exist.
        QVERIFY(ProcFs::socketInodes(0x7ffffff0).isEmpty());
        QVERIFY(ProcFs::processes("/nonexistent").isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestProcFs)
#include "tst_procfs.moc"
