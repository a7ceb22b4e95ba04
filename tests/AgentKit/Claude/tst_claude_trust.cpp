/*
 * Checks how ClaudeTrust decides, from a JSON config, whether a folder counts as trusted. The
 * tests write a config into a temporary folder, pass its path and the folder in question to
 * isTrusted, and compare the answer. The table-driven tests cover the walk from a folder up
 * through its parents, the JSON shape that is accepted, and folders reached through a link. The
 * rest cover an absent config, a config that changes between calls, and the default config
 * location. The config helper reuses one file name, so each write replaces what an earlier row
 * left there.
 */
#include "AgentKit/Claude/ClaudeTrust.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace lindric;

class TestClaudeTrust : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // Truncates and rewrites the same claude.json on each call. The QFile is closed when the
    // function returns, so the bytes are on disk before the caller uses the path. A failed open
    // gives an empty path.
    QString config(const QByteArray &json)
    {
        const QString path = m_dir.filePath(QStringLiteral("claude.json"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        file.write(json);
        return path;
    }

private slots:
    void walksUpTheFolders_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("trusted");

        const QByteArray projects = R"({"numStartups":3,"projects":{
            "/home/me/Projects":{"hasTrustDialogAccepted":true,"allowedTools":[]},
            "/home/me/App/Data":{"hasTrustDialogAccepted":false},
            "/home/me":{"hasTrustDialogAccepted":true},
            "/srv/web":{"hasTrustDialogAccepted":"true"},
            "/srv/api":{"allowedTools":[]}}})";
        QTest::newRow("the folder itself") << projects << "/home/me/Projects" << true;
        QTest::newRow("a folder below an accepted one") << projects << "/home/me/Projects/app/sub" << true;
        // The walk passes /home/me/App/Data, whose flag is false, and goes on to /home/me, whose
        // flag is true. A false entry therefore does not end the search.
        QTest::newRow("a false entry below an accepted one") << projects << "/home/me/App/Data/x" << true;
        QTest::newRow("a trailing slash") << projects << "/home/me/Projects/" << true;
        // Reduces to /home/me/Projects, which has its own entry.
        QTest::newRow("dot dot components") << projects << "/srv/../home/./me/Projects/app/.." << true;
        // The flag has to be the JSON boolean true; the string "true" does not count. Neither /srv
        // nor / has an entry here that could accept the folder instead.
        QTest::newRow("a text true is not accepted") << projects << "/srv/web/site" << false;
        QTest::newRow("an entry without the flag") << projects << "/srv/api" << false;
        QTest::newRow("outside every entry") << projects << "/opt/tool" << false;

        // Leaves out the /home/me entry of the larger config, because it would accept both folders
        // below and hide what these rows check.
        const QByteArray sibling = R"({"projects":{"/home/me/Projects":{"hasTrustDialogAccepted":true}}})";
        // The text starts with /home/me/Projects, but the folder is not below it, so matching must
        // go by whole path components.
        QTest::newRow("a sibling sharing a prefix") << sibling << "/home/me/Projects-old" << false;
        QTest::newRow("the parent of an accepted folder") << sibling << "/home/me" << false;

        // The walk has to look up / itself as its last step, not stop just before it.
        QTest::newRow("root trusts everything")
            << QByteArray(R"({"projects":{"/":{"hasTrustDialogAccepted":true}}})") << "/var/lib/x" << true;
        QTest::newRow("no projects") << QByteArray(R"({"userID":"x"})") << "/home/me" << false;
        QTest::newRow("projects as a list")
            << QByteArray(R"({"projects":[{"/home/me":{"hasTrustDialogAccepted":true}}]})") << "/home/me" << false;
        // Text that does not parse as JSON must give a plain "not trusted".
        QTest::newRow("half-written") << QByteArray("{\"projects\":") << "/home/me" << false;
        QTest::newRow("empty") << QByteArray() << "/home/me" << false;
        QTest::newRow("not an object") << QByteArray(R"([{"projects":{"/":{"hasTrustDialogAccepted":true}}}])")
                                       << "/home/me" << false;
    }

    void walksUpTheFolders()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, path);
        QFETCH(bool, trusted);
        QCOMPARE(ClaudeTrust::isTrusted(path, config(json)), trusted);
    }

    void missingConfigIsNotTrusted()
    {
        QVERIFY(!ClaudeTrust::isTrusted(QStringLiteral("/"), m_dir.filePath(QStringLiteral("none.json"))));
    }

    // The file's contents are kept between calls; a rewrite of the same size must
    // still be read again, whether in place or by replacing the file.
    void aRewrittenConfigIsReadAgain()
    {
        const QString folder = QStringLiteral("/home/me/Worktrees/app-1234/idea");
        const QByteArray refused = R"({"projects":{"/home/me":{"hasTrustDialogAccepted":false}}})";
        // The space after true makes up for the shorter word ("true " and "false" are both five
        // characters), so the file size can't reveal the rewrite.
        const QByteArray accepted = R"({"projects":{"/home/me":{"hasTrustDialogAccepted":true }}})";
        QCOMPARE(refused.size(), accepted.size());
        const QString path = config(refused);
        // ReadWrite without Truncate opens the file for setFileTime while keeping its contents.
        const auto setAge = [&](int secondsAgo) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-secondsAgo),
                                     QFileDevice::FileModificationTime));
        };
        setAge(3600);
        QVERIFY(!ClaudeTrust::isTrusted(folder, path));
        // Asked again with nothing changed, so kept contents must give the same answer.
        QVERIFY(!ClaudeTrust::isTrusted(folder, path));

        config(accepted);
        // The size is the same as before, but the modification time moves from 3600 to 3000
        // seconds ago.
        setAge(3000);
        QVERIFY(ClaudeTrust::isTrusted(folder, path));

        const QString replacement = m_dir.filePath(QStringLiteral("replacement.json"));
        QFile::remove(replacement);
        QVERIFY(QFile::copy(path, replacement));
        QFile(path).remove();
        {
            // Opened without Truncate, yet no old bytes remain, because refused is exactly as long
            // as the copied text.
            QFile file(replacement);
            QVERIFY(file.open(QIODevice::ReadWrite));
            file.write(refused);
        }
        // QFile::rename does not overwrite an existing file, which is why the old config is
        // removed first.
        QVERIFY(QFile::rename(replacement, path));
        setAge(3000);
        QVERIFY(!ClaudeTrust::isTrusted(folder, path));
    }

    // Claude Code records the physical path of the folder it runs in; a home
    // reached through a link must still count as trusted, whether the folder
    // asked about exists yet or not, and the walk up stays on the physical side.
    void aFolderReachedThroughALinkIsTrustedByItsPhysicalPath_data()
    {
        QTest::addColumn<QString>("below");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("the data folder itself") << "data" << true << true;
        QTest::newRow("a copy that exists") << "data/Worktrees/app/idea" << true << true;
        // QFileInfo::canonicalFilePath is empty for a path that does not exist, so the link has to
        // be resolved from a parent that does.
        QTest::newRow("a copy not made yet") << "data/Worktrees/app/later" << false << true;
        QTest::newRow("a sibling of the data folder") << "other" << true << false;
    }

    void aFolderReachedThroughALinkIsTrustedByItsPhysicalPath()
    {
        QFETCH(QString, below);
        QFETCH(bool, exists);
        QFETCH(bool, trusted);
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("disk/home/data"))));
        // Taken in canonical form because the temporary folder may itself lie behind a link.
        const QString physicalHome = QFileInfo(m_dir.filePath(QStringLiteral("disk/home"))).canonicalFilePath();
        const QString linkedHome = m_dir.filePath(QStringLiteral("linked-home"));
        // The folder is shared by all rows, so the link may be there from an earlier one, and
        // QFile::link fails on an existing name.
        if (!QFileInfo(linkedHome).isSymLink())
            QVERIFY(QFile::link(physicalHome, linkedHome));
        if (exists)
            QVERIFY(QDir().mkpath(physicalHome + u'/' + below));
        const QString json =
            QStringLiteral(R"({"projects":{"%1/data":{"hasTrustDialogAccepted":true}}})").arg(physicalHome);
        // The question goes through the link while the config names only the physical path.
        const QString asked = linkedHome + u'/' + below;
        QCOMPARE(ClaudeTrust::isTrusted(asked, config(json.toUtf8())), trusted);
    }

    void configFileIsInTheHomeFolder()
    {
        QCOMPARE(ClaudeTrust::configFile(), QDir::homePath() + QStringLiteral("/.claude.json"));
    }
};

QTEST_GUILESS_MAIN(TestClaudeTrust)
#include "tst_claude_trust.moc"
