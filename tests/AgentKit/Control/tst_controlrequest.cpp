/*
 * Checks an exchange of commands and answers through files. ControlRequest::take reads a request
 * file and removes it, drawing the caller and reply ID from the file name and the directory and
 * arguments from the body. The reply method writes a status line and text to a file named after
 * that reply ID. SmallFile::read is tested on its own for its size limit and for entries that are
 * not regular files. The init method empties the shared temporary folder first, so checks on what
 * is left there see only the current row's files.
 */
#include "AgentKit/Control/ControlRequest.h"
#include "AgentKit/Control/SmallFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>
#include "TestFiles.h"

using namespace lindric;
using namespace lindric::testing;

Q_DECLARE_METATYPE(std::optional<lindric::ControlRequest>)
Q_DECLARE_METATYPE(lindric::SmallFile::Read)

namespace {

// Kept as text too, because QUuid::toString would give lower case and braces, while the file names
// here use this bare form.
const QString callerText = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
const QUuid caller = QUuid::fromString(callerText);
// Digits and hyphens, 23 characters long, which is within the 8 to 64 allowed for a reply ID.
const QString replyText = QStringLiteral("1734567890-4242-1234567");

// Ends each piece with a NUL, the last one included. So {"/d", "new", ""} becomes "/d\0new\0\0",
// and an empty last argument stays distinct from no argument.
QByteArray fields(const QStringList &pieces)
{
    QByteArray body;
    for (const QString &piece : pieces)
        body += piece.toUtf8() + '\0';
    return body;
}

// A body of exactly `size` bytes: a directory, "new" and one argument filling the rest.
QByteArray bodyOfSize(qsizetype size)
{
    // QByteArrayLiteral keeps the embedded NULs, so head is 7 bytes long. With the final NUL that
    // leaves size - 8 for the argument, for example 65528 of 65536.
    const QByteArray head = QByteArrayLiteral("/w\0new\0");
    return head + QByteArray(size - head.size() - 1, 'x') + '\0';
}

// Builds the expected request. The posting time stays unset because it is only known once the file
// has been written; the take test fills it in.
ControlRequest request(QString directory, QStringList arguments, std::optional<QString> problem = {},
                       QUuid id = caller)
{
    return ControlRequest{id, replyText, std::move(directory), std::move(arguments), std::move(problem), {}};
}

} // namespace

class ControlRequestTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        testing::writeFile(path, bytes);
        return path;
    }

    // Gives an empty array if the file can't be opened. The callers expect non-empty contents, so
    // a missing file still fails their comparison.
    QByteArray readAll(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    // QtTest runs this before each test function and again before each data row.
    void init()
    {
        QDir dir(m_dir.path());
        // Hidden brings in dot files, and System brings in FIFOs and broken links, which would
        // otherwise stay behind. A link to a folder is removed as a file, so its target's contents
        // are not deleted.
        for (const QFileInfo &entry : dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            entry.isDir() && !entry.isSymLink() ? QDir(entry.filePath()).removeRecursively() : QFile::remove(entry.filePath());
    }

    void take_data()
    {
        // An empty expected value means take returns nothing; remains tells whether the file
        // should still be there afterwards.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<std::optional<ControlRequest>>("expected");
        QTest::addColumn<bool>("remains");

        const QString good = callerText + QLatin1Char('.') + replyText + QStringLiteral(".request");
        QStringList sixtyFour;
        for (int i = 0; i < 64; ++i)
            sixtyFour << QStringLiteral("w");

        QTest::newRow("plain request") << good << fields({"/home/u/site", "new", "fix the header"})
                                       << std::optional(request("/home/u/site", {"new", "fix the header"})) << false;
        // The ID is compared as a UUID, so letter case in the file name makes no difference.
        QTest::newRow("lower-case caller") << callerText.toLower() + "." + replyText + ".request"
                                           << fields({"/", "sessions"})
                                           << std::optional(request("/", {"sessions"})) << false;
        QTest::newRow("empty argument kept") << good << fields({"/d", "new", ""})
                                             << std::optional(request("/d", {"new", ""})) << false;
        QTest::newRow("directory only") << good << fields({"/d"}) << std::optional(request("/d", {})) << false;
        // The explicit length of 11 keeps the embedded NULs. The literal is split after \xff
        // because the following b is a hex digit and would be read as part of the escape.
        QTest::newRow("bad UTF-8 is replaced") << good << QByteArray("/d\0new\0a\xff" "b\0", 11)
                                               << std::optional(request("/d", {"new", QStringLiteral("a\uFFFDb")})) << false;
        QTest::newRow("64 arguments") << good << fields(QStringList{"/d"} + sixtyFour)
                                      << std::optional(request("/d", sixtyFour)) << false;
        // Going over the word limit still yields a request, with the directory kept, the arguments
        // dropped and the problem set, so there is something to answer.
        QTest::newRow("65 arguments") << good << fields(QStringList{"/d"} + sixtyFour + QStringList{"w"})
                                      << std::optional(request("/d", {}, QStringLiteral("That command has more than 64 words. Put the task in quotes.")))
                                      << false;
        QTest::newRow("exactly 65536 bytes") << good << bodyOfSize(65536)
                                             << std::optional(request("/w", {"new", QString(65536 - 8, u'x')})) << false;
        // One byte over the limit. Here the directory is empty as well, unlike in the case of too
        // many words.
        QTest::newRow("65537 bytes") << good << bodyOfSize(65537)
                                     << std::optional(request("", {}, QStringLiteral("That command is too long: keep it under 64 KB.")))
                                     << false;

        const std::optional<ControlRequest> none;
        // The only row whose file stays; the refused files below are removed even though nothing
        // is returned for them.
        QTest::newRow("hidden name is left alone") << "." + good << fields({"/d", "sessions"}) << none << true;
        // The length of 11 stops before the literal's own terminator, so "sessions" has no closing
        // NUL and the whole body is refused.
        QTest::newRow("no final NUL") << good << QByteArray("/d\0sessions", 11) << none << false;
        QTest::newRow("empty body") << good << QByteArray() << none << false;
        // The last group has 11 hex digits instead of 12.
        QTest::newRow("invalid UUID") << "6F9619FF-8B86-D011-B42D-00C04FC964F." + replyText + ".request"
                                      << fields({"/d", "sessions"}) << none << false;
        // QUuid::fromString accepts braces, so parsing the ID alone would not refuse this name.
        QTest::newRow("UUID in braces") << "{" + callerText + "}." + replyText + ".request"
                                        << fields({"/d", "sessions"}) << none << false;
        QTest::newRow("two parts") << callerText + ".request" << fields({"/d", "sessions"}) << none << false;
        QTest::newRow("ends in .req") << callerText + "." + replyText + ".req" << fields({"/d", "sessions"}) << none << false;
        QTest::newRow("four parts") << callerText + ".1234.5678.request" << fields({"/d", "sessions"}) << none << false;
        // This row and the next lie just outside the allowed length of 8 to 64.
        QTest::newRow("reply id of 7") << callerText + ".1234567.request" << fields({"/d", "sessions"}) << none << false;
        QTest::newRow("reply id of 65") << callerText + "." + QString(65, u'a') + ".request"
                                        << fields({"/d", "sessions"}) << none << false;
        QTest::newRow("reply id with _") << callerText + ".1234_5678.request" << fields({"/d", "sessions"}) << none << false;
        // Eight characters long, so only the limit to ASCII can refuse it.
        QTest::newRow("reply id non-ASCII") << callerText + QStringLiteral(".1234567\u00E9.request")
                                            << fields({"/d", "sessions"}) << none << false;
    }

    void take()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, body);
        QFETCH(std::optional<ControlRequest>, expected);
        QFETCH(bool, remains);

        const QString path = write(name, body);
        // Read before take, which removes the file.
        const QDateTime written = QFileInfo(path).lastModified().toUTC();
        const std::optional<ControlRequest> got = ControlRequest::take(path);
        QCOMPARE(got.has_value(), expected.has_value());
        if (got) {
            QCOMPARE(got->callerID, expected->callerID);
            QCOMPARE(got->replyID, expected->replyID);
            QCOMPARE(got->directory, expected->directory);
            QCOMPARE(got->arguments, expected->arguments);
            QCOMPARE(got->problem, expected->problem);
            QCOMPARE(got->postedAt, written);
            // The fields are compared one by one first for a readable failure. This comparison of
            // whole objects then covers whatever operator== looks at beyond them.
            ControlRequest posted = *expected;
            posted.postedAt = written;
            QVERIFY(*got == posted);
        }
        QCOMPARE(QFileInfo::exists(path), remains);
    }

    void take_symbolicLinkIsRemovedNotItsTarget()
    {
        QTemporaryDir elsewhere;
        // The target holds a valid body and the link has a valid name, so the link itself is the
        // only reason to refuse.
        const QString target = elsewhere.filePath("real");
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(fields({"/d", "sessions"}));
        file.close();

        const QString link = m_dir.filePath(callerText + "." + replyText + ".request");
        QVERIFY(QFile::link(target, link));
        QVERIFY(!ControlRequest::take(link));
        // QFileInfo::exists follows links, so isSymLink is asked as well to see whether the link
        // itself is still there.
        QVERIFY(!QFileInfo(link).isSymLink() && !QFileInfo::exists(link));
        QCOMPARE(readAll(target), fields({"/d", "sessions"}));
    }

    void take_fifoAndFolderGiveNothingWithoutBlocking()
    {
        const QString fifo = m_dir.filePath(callerText + "." + replyText + ".request");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QVERIFY(!ControlRequest::take(fifo)); // would hang if opened blocking
        QVERIFY(!QFileInfo::exists(fifo));

        // The reply ID "abcdefgh" has the minimum length, so the name is valid and the folder is
        // refused for what it is. It is removed all the same.
        const QString folder = m_dir.filePath(callerText + ".abcdefgh.request");
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(!ControlRequest::take(folder));
        QVERIFY(!QFileInfo::exists(folder));
    }

    void smallFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<SmallFile::Read>("expected");

        // The limit is inclusive: four bytes pass with a limit of 4, and five give tooLarge
        // without any content.
        QTest::newRow("under the limit") << QByteArray("abc") << qint64(4) << SmallFile::Read::data("abc");
        QTest::newRow("at the limit") << QByteArray("abcd") << qint64(4) << SmallFile::Read::data("abcd");
        QTest::newRow("over the limit") << QByteArray("abcde") << qint64(4) << SmallFile::Read::tooLarge();
        // An empty file is a successful read of no bytes, not an unreadable one.
        QTest::newRow("empty") << QByteArray() << qint64(4) << SmallFile::Read::data({});
        QTest::newRow("larger than the first buffer") << QByteArray(100000, 'z') << qint64(100000)
                                                      << SmallFile::Read::data(QByteArray(100000, 'z'));
    }

    void smallFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(qint64, limit);
        QFETCH(SmallFile::Read, expected);
        const QString path = write(QStringLiteral("small"), content);
        QVERIFY(SmallFile::read(path, limit) == expected);
    }

    void smallFile_unreadableEntries()
    {
        QCOMPARE(SmallFile::read(m_dir.filePath("missing"), 10).kind, SmallFile::Read::Kind::unreadable);
        QCOMPARE(SmallFile::read(m_dir.path(), 10).kind, SmallFile::Read::Kind::unreadable);
        // The target is an ordinary readable file, so the result shows that links are not
        // followed.
        const QString target = write(QStringLiteral("target"), "x");
        QVERIFY(QFile::link(target, m_dir.filePath("link")));
        QCOMPARE(SmallFile::read(m_dir.filePath("link"), 10).kind, SmallFile::Read::Kind::unreadable);
        const QString fifo = m_dir.filePath("fifo");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QCOMPARE(SmallFile::read(fifo, 10).kind, SmallFile::Read::Kind::unreadable);
        // This device opens without blocking and never ends. Reading it would pass the limit of 10
        // and give tooLarge, so unreadable means it was refused for its kind.
        QCOMPARE(SmallFile::read(QStringLiteral("/dev/zero"), 10).kind, SmallFile::Read::Kind::unreadable);
    }

    void reply_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<QByteArray>("expected");

        // The first line is 0 for success or 1 for failure. The text follows and gets a newline
        // only if it is not empty and does not already end in one.
        QTest::newRow("empty success") << QString() << false << QByteArray("0\n");
        QTest::newRow("failure gets a newline") << QStringLiteral("done") << true << QByteArray("1\ndone\n");
        QTest::newRow("text ending in a newline") << QStringLiteral("a\nb\n") << false << QByteArray("0\na\nb\n");
        QTest::newRow("UTF-8 text") << QStringLiteral("\u201Cx\u201D") << false << QByteArray("0\n\xE2\x80\x9Cx\xE2\x80\x9D\n");
    }

    void reply()
    {
        QFETCH(QString, text);
        QFETCH(bool, failed);
        QFETCH(QByteArray, expected);

        write(replyText, "stale"); // an earlier reply of that name is replaced
        request("/d", {"sessions"}).reply(text, failed, m_dir.path());
        QCOMPARE(readAll(m_dir.filePath(replyText)), expected);
        // Listing hidden files too shows that writing the reply leaves no temporary file beside
        // it.
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{replyText});
    }

    void reply_intoMissingFolderOrWithBadNameWritesNothing()
    {
        // The folder must not be created just to hold a reply.
        request("/d", {}).reply(QStringLiteral("x"), false, m_dir.filePath("gone"));
        QVERIFY(!QFileInfo::exists(m_dir.filePath("gone")));

        ControlRequest forged = request("/d", {});
        // Joined to "sub", this name would point back into the temporary folder itself, so the
        // check below lists that folder and expects nothing at all.
        forged.replyID = QStringLiteral("../escaped");
        forged.reply(QStringLiteral("x"), false, m_dir.filePath("sub"));
        QVERIFY(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    }

    void isReplyID_data()
    {
        QTest::addColumn<QString>("piece");
        QTest::addColumn<bool>("valid");
        QTest::newRow("8 characters") << "abcdefgh" << true;
        QTest::newRow("64 characters") << QString(64, u'9') << true;
        QTest::newRow("helper form") << "1734567890-4242-1234567" << true;
        QTest::newRow("7 characters") << "abcdefg" << false;
        QTest::newRow("65 characters") << QString(65, u'9') << false;
        QTest::newRow("underscore") << "abcd_efgh" << false;
        QTest::newRow("slash") << "abcd/efgh" << false;
        // U+0663 is a digit to QChar::isDigit, and the length of 8 is allowed, so the test for
        // digits has to be limited to ASCII.
        QTest::newRow("non-ASCII digit") << QStringLiteral("abcdefg\u0663") << false;
    }

    void isReplyID()
    {
        QFETCH(QString, piece);
        QFETCH(bool, valid);
        QCOMPARE(ControlRequest::isReplyID(piece), valid);
    }
};

QTEST_GUILESS_MAIN(ControlRequestTest)
#include "tst_controlrequest.moc"
