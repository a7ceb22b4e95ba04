/*
 * Checks how ClaudeTranscript finds the newest title and remote control state in a file of JSON
 * lines. The central call reads from a given offset and answers what it found together with the
 * end, the offset after the last complete line, from which the next read goes on. Tests write
 * sample records to one path, read, often change the file and read again from the earlier end.
 * Further cases cover sources that cannot be read, very long lines and very large files.
 */
#include "AgentKit/Claude/ClaudeTranscript.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <sys/stat.h>

using namespace lindric;

namespace {

// The sample records carry no line break, so offsets computed from their sizes add 1 for each
// line.
const QByteArray title1 = R"({"type":"custom-title","customTitle":"First name","sessionId":"s"})";
// In a raw string "\n" stays a JSON escape. The record is still one line, and the break appears in
// the parsed title, where trimming has to remove it.
const QByteArray title2 = R"({"type":"custom-title","customTitle":"  Second name \n","sessionId":"s"})";
const QByteArray blankTitle = R"({"type":"custom-title","customTitle":"   ","sessionId":"s"})";
// The bytes contain both marker words, but as quoted text in a user record. A plain search for the
// words hits this line, so the parsed type has to decide.
const QByteArray userQuotingMarker =
    "{\"type\":\"user\",\"message\":{\"content\":\"call it \\\"custom-title\\\" and \\\"bridge-session\\\" please\"}}";
const QByteArray rcOn = R"({"type":"system","subtype":"bridge_status","content":"connected"})";
const QByteArray rcOff = R"({"type":"bridge-session","bridgeSessionId":""})";
const QByteArray rcSession = R"({"type":"bridge-session","bridgeSessionId":"abc"})";
const QByteArray rcNoId = R"({"type":"bridge-session"})";
const QByteArray assistant = R"({"type":"assistant","message":{"content":"hello"}})";

// Ends each record with a line break, so the size of the result is also the offset after its last
// line.
QByteArray lines(const QList<QByteArray> &records)
{
    QByteArray out;
    for (const QByteArray &record : records)
        out += record + '\n';
    return out;
}

} // namespace

class TestClaudeTranscript : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // All tests share this path in one temporary folder that lasts for the whole run, so init()
    // removes the file each time.
    QString m_path;

    // Replaces the file by default; tests pass Append to continue a half-written line. The file is
    // closed on return, so the bytes are there for the read that follows.
    void write(const QByteArray &bytes, QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Truncate)
    {
        QFile file(m_path);
        QVERIFY(file.open(mode));
        QCOMPARE(file.write(bytes), bytes.size());
    }

private slots:
    void init()
    {
        m_path = m_dir.filePath(QStringLiteral("transcript.jsonl"));
        QFile::remove(m_path);
    }

    void changesFindNewestDecidingRecords_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("from");
        QTest::addColumn<QString>("title"); // empty: no title
        QTest::addColumn<int>("remote");    // -1 none, 0 off, 1 on
        QTest::addColumn<qint64>("end");

        const QByteArray two = lines({title1, assistant, title2});
        QTest::newRow("empty file") << QByteArray() << qint64(0) << QString() << -1 << qint64(0);
        // The record is complete JSON, but without a line break it may still be growing. It is not
        // read, and the end stays 0.
        QTest::newRow("no line break yet") << title1 << qint64(0) << QString() << -1 << qint64(0);
        QTest::newRow("later title wins, trimmed") << two << qint64(0) << "Second name" << -1 << qint64(two.size());
        QTest::newRow("blank later title is skipped")
            << lines({title1, blankTitle}) << qint64(0) << "First name" << -1 << qint64(lines({title1, blankTitle}).size());
        QTest::newRow("marker inside user text is skipped")
            << lines({title1, rcOn, userQuotingMarker}) << qint64(0) << "First name" << 1
            << qint64(lines({title1, rcOn, userQuotingMarker}).size());
        QTest::newRow("on then off is off") << lines({rcOn, assistant, rcOff}) << qint64(0) << QString() << 0
                                            << qint64(lines({rcOn, assistant, rcOff}).size());
        QTest::newRow("off then on is on") << lines({rcOff, rcOn}) << qint64(0) << QString() << 1
                                           << qint64(lines({rcOff, rcOn}).size());
        QTest::newRow("bridge session with an id decides nothing")
            << lines({rcOn, rcSession}) << qint64(0) << QString() << 1 << qint64(lines({rcOn, rcSession}).size());
        QTest::newRow("bridge session without id decides nothing")
            << lines({rcNoId}) << qint64(0) << QString() << -1 << qint64(lines({rcNoId}).size());
        // The end stops after the first line, at title1.size() + 1, so the next read starts where
        // the partial line begins.
        QTest::newRow("partial last line is left for later")
            << lines({title1}) + title2.left(20) << qint64(0) << "First name" << -1 << qint64(title1.size() + 1);
        QTest::newRow("negative offset reads from the start")
            << lines({title1, rcOff}) << qint64(-5) << "First name" << 0 << qint64(lines({title1, rcOff}).size());
        // The end falls back from 1000 to the last line break in the file, so a caller who takes
        // it over is within the file again.
        QTest::newRow("offset past the last line break finds nothing")
            << lines({title1}) << qint64(1000) << QString() << -1 << qint64(title1.size() + 1);
        QTest::newRow("offset skips earlier lines")
            << lines({title1, rcOn, assistant}) << qint64(title1.size() + 1) << QString() << 1
            << qint64(lines({title1, rcOn, assistant}).size());
        // Starting at byte 3 cuts off the beginning of title1. What is left is no JSON, so the
        // title is not found although its marker is still there.
        QTest::newRow("offset inside a line makes it unparseable")
            << lines({title1, assistant}) << qint64(3) << QString() << -1 << qint64(lines({title1, assistant}).size());
        QTest::newRow("broken json with a marker is skipped")
            << lines({title1, R"({"type":"custom-title","customTitle":"x")"}) << qint64(0) << "First name" << -1
            << qint64(lines({title1, R"({"type":"custom-title","customTitle":"x")"}).size());
    }

    void changesFindNewestDecidingRecords()
    {
        QFETCH(QByteArray, content);
        QFETCH(qint64, from);
        QFETCH(QString, title);
        QFETCH(int, remote);
        QFETCH(qint64, end);
        write(content);

        const auto found = ClaudeTranscript::changes(m_path, from);
        QCOMPARE(found.title, title.isEmpty() ? std::nullopt : std::optional<QString>(title));
        QCOMPARE(found.remoteControl, remote < 0 ? std::nullopt : std::optional<bool>(remote == 1));
        QCOMPARE(found.end, end);

        // The halves agree with the whole.
        QCOMPARE(ClaudeTranscript::customTitle(m_path, from), (ClaudeTranscript::TitleRead{found.title, end}));
        QCOMPARE(ClaudeTranscript::remoteControl(m_path, from),
                 (ClaudeTranscript::RemoteControlRead{found.remoteControl, end}));
    }

    void lineCompletedLaterIsFoundFromThePreviousEnd()
    {
        // Leaves the title record cut after 25 bytes, as if it were still being written.
        write(lines({assistant}) + title1.left(25));
        const auto first = ClaudeTranscript::changes(m_path, 0);
        QCOMPARE(first.title, std::nullopt);
        QCOMPARE(first.end, qint64(assistant.size() + 1));

        write(title1.mid(25) + '\n', QIODevice::WriteOnly | QIODevice::Append);
        // The first end lies before the cut line, so this read sees the line whole. Had the end
        // included the 25 bytes, the title would be lost.
        const auto second = ClaudeTranscript::changes(m_path, first.end);
        QCOMPARE(second.title, QStringLiteral("First name"));
        QCOMPARE(second.end, qint64(assistant.size() + 1 + title1.size() + 1));

        // Nothing new since: no results, same end.
        const auto third = ClaudeTranscript::changes(m_path, second.end);
        QCOMPARE(third, (ClaudeTranscript::Changes{std::nullopt, std::nullopt, second.end}));
    }

    void truncatedFileGivesNothingAndTheSmallerEnd()
    {
        write(lines({assistant, assistant, title1, rcOn}));
        const auto first = ClaudeTranscript::changes(m_path, 0);
        QCOMPARE(first.remoteControl, true);

        write(lines({rcOff}));
        // The old end now lies beyond the shorter file. The new record is not reported in this
        // round, but the smaller end shows the caller that the file shrank.
        const auto second = ClaudeTranscript::changes(m_path, first.end);
        QCOMPARE(second, (ClaudeTranscript::Changes{std::nullopt, std::nullopt, qint64(rcOff.size() + 1)}));
        // Reading the new file from its start sees its content.
        QCOMPARE(ClaudeTranscript::changes(m_path, 0).remoteControl, false);
    }

    void replacedFileIsReadAfresh()
    {
        write(lines({title1}));
        const auto first = ClaudeTranscript::changes(m_path, 0);
        const QString replacement = m_path + QStringLiteral(".new");
        {
            QFile file(replacement);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Same first line, so the old end still falls on a line start.
            file.write(lines({title1, assistant, title2, rcOn}));
        }
        // The C function replaces an existing file in one step, while QFile::rename refuses when
        // the target exists.
        QVERIFY(::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(m_path).constData()) == 0);
        const auto second = ClaudeTranscript::changes(m_path, first.end);
        // Title and state come from the part after the old end, so the read must have opened the
        // file now at the path.
        QCOMPARE(second.title, QStringLiteral("Second name"));
        QCOMPARE(second.remoteControl, true);
    }

    void failedReadKeepsTheOffset()
    {
        const QString missing = m_dir.filePath(QStringLiteral("missing.jsonl"));
        // The given offset comes back unchanged, so a caller can store the answer and try again
        // later without losing its place.
        QCOMPARE(ClaudeTranscript::changes(missing, 42), (ClaudeTranscript::Changes{std::nullopt, std::nullopt, 42}));
        QCOMPARE(ClaudeTranscript::customTitle(m_dir.path(), 7).end, 7); // a folder cannot be read
    }

    void recordsBeyondLongLinesAreFound_data()
    {
        QTest::addColumn<int>("longLine");
        QTest::addColumn<int>("fillerLines");
        // 3 MiB in a single line. The next row reaches about 2 MB with 40,000 lines of 51 bytes,
        // and the last one combines 2.5 MiB with 20,000 lines.
        QTest::newRow("a line longer than the read window") << (3 << 20) << 0;
        QTest::newRow("many lines across several windows") << 0 << 40000;
        QTest::newRow("both") << (5 << 20) / 2 << 20000;
    }

    void recordsBeyondLongLinesAreFound()
    {
        QFETCH(int, longLine);
        QFETCH(int, fillerLines);
        // The deciding records stand at the very start, so the search has to get past all the
        // filler to reach them.
        QByteArray content = lines({rcOff, title1});
        if (longLine > 0)
            content += "{\"type\":\"user\",\"message\":\"" + QByteArray(longLine, 'a') + "\"}\n";
        for (int i = 0; i < fillerLines; ++i)
            content += assistant + '\n';
        content += title2.left(10); // still being written
        write(content);

        const auto found = ClaudeTranscript::changes(m_path, 0);
        QCOMPARE(found.title, QStringLiteral("First name"));
        QCOMPARE(found.remoteControl, false);
        // The 10 bytes of the unfinished title are not part of the end.
        QCOMPARE(found.end, qint64(content.size() - 10));
        // From an offset past the records nothing is decided.
        QCOMPARE(ClaudeTranscript::changes(m_path, lines({rcOff, title1}).size()).title, std::nullopt);
    }

    // Paths come from event files any process of the user can write: none of
    // these may block, read without bound or give a result.
    void unreadableSourcesGiveNothingAndKeepTheOffset_data()
    {
        QTest::addColumn<QString>("path");
        const QString fifo = m_dir.filePath(QStringLiteral("fifo.jsonl"));
        // mkfifo fails if the name is taken, so a leftover has to go first.
        QFile::remove(fifo);
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QTest::newRow("a FIFO with no writer") << fifo;
        QTest::newRow("an endless device") << QStringLiteral("/dev/zero");
        QTest::newRow("a folder") << m_dir.path();
        QTest::newRow("a relative path") << QStringLiteral("transcript.jsonl");
        QTest::newRow("a missing file") << m_dir.filePath(QStringLiteral("missing.jsonl"));
    }

    void unreadableSourcesGiveNothingAndKeepTheOffset()
    {
        QFETCH(QString, path);
        // A readable transcript of that name in the current folder must not be found.
        write(lines({title1, rcOn}));
        const QString previous = QDir::currentPath();
        // Makes the relative row point at the readable transcript just written. A result would
        // show that the path was resolved against the current folder.
        QDir::setCurrent(m_dir.path());
        const auto found = ClaudeTranscript::changes(path, 42);
        const qint64 end = ClaudeTranscript::end(path);
        // Put back before the comparisons, because a failing QCOMPARE returns at once and would
        // leave the other tests in the wrong folder.
        QDir::setCurrent(previous);
        QCOMPARE(found, (ClaudeTranscript::Changes{std::nullopt, std::nullopt, 42}));
        QCOMPARE(end, 0);
    }

    void overlongLinesArePassedOverUnread()
    {
        // The newest title sits on a 40 MiB line: too long to hold, so the one before it counts.
        const QByteArray hugeTitle =
            "{\"type\":\"custom-title\",\"customTitle\":\"" + QByteArray(40 << 20, 'x') + "\"}";
        const QByteArray content = lines({rcOff, title1, hugeTitle, assistant});
        write(content);
        const auto found = ClaudeTranscript::changes(m_path, 0);
        QCOMPARE(found.title, QStringLiteral("First name"));
        QCOMPARE(found.remoteControl, false);
        // The end still covers the skipped line, so a later read does not have to pass over its 40
        // MiB again.
        QCOMPARE(found.end, qint64(content.size()));
        QCOMPARE(ClaudeTranscript::end(m_path), qint64(content.size()));
    }

    void onlyTheNewest256MiBAreSearched()
    {
        // A sparse file: a title, then 300 MiB of zero bytes, then one more line.
        write(lines({title1}));
        {
            QFile file(m_path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            // Growing the file this way fills it with zero bytes without writing them. 300 MiB is
            // enough to put the title outside the 256 MiB searched.
            QVERIFY(file.resize(file.size() + (qint64(300) << 20)));
            QVERIFY(file.seek(file.size()));
            // The leading line break closes the long run of zeros, so the assistant record is a
            // line of its own.
            file.write("\n" + lines({assistant}));
        }
        const qint64 size = QFileInfo(m_path).size();
        const auto found = ClaudeTranscript::changes(m_path, 0);
        QCOMPARE(found.title, std::nullopt);
        // The limit applies to the search alone; the end still reaches the last line break, here
        // the end of the file.
        QCOMPARE(found.end, size);
    }

    void endIsTheOffsetAfterTheLastLineBreak_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("end");
        QTest::newRow("empty") << QByteArray() << qint64(0);
        QTest::newRow("no line break yet") << title1 << qint64(0);
        QTest::newRow("whole lines") << lines({title1, rcOn}) << qint64(lines({title1, rcOn}).size());
        QTest::newRow("a line being written") << lines({title1}) + rcOn.left(9) << qint64(title1.size() + 1);
    }

    void endIsTheOffsetAfterTheLastLineBreak()
    {
        QFETCH(QByteArray, content);
        QFETCH(qint64, end);
        write(content);
        QCOMPARE(ClaudeTranscript::end(m_path), end);
        // Both functions must agree, so that an offset taken from end() can be handed to changes()
        // as a starting point.
        QCOMPARE(ClaudeTranscript::changes(m_path, 0).end, end);
    }

    void inMemorySearchHonoursItsRange()
    {
        const QByteArray data = lines({title1, rcOn, title2, rcOff});
        // Where title2 begins. As a range end it is exclusive: the range from 0 to here holds
        // title1 and rcOn and nothing of title2.
        const qsizetype secondStart = title1.size() + 1 + rcOn.size() + 1;
        QCOMPARE(ClaudeTranscript::lastTitle(data, 0, data.size()), QStringLiteral("Second name"));
        QCOMPARE(ClaudeTranscript::lastTitle(data, 0, secondStart), QStringLiteral("First name"));
        QCOMPARE(ClaudeTranscript::lastRemoteControl(data, 0, secondStart), true);
        QCOMPARE(ClaudeTranscript::lastRemoteControl(data, secondStart, data.size()), false);
        // Starts after title2, where just rcOff is left, so there is no title although the data
        // before the range has two.
        QCOMPARE(ClaudeTranscript::lastTitle(data, secondStart + title2.size() + 1, data.size()), std::nullopt);
    }
};

// No windows are needed, so a plain core application runs the tests. The class is declared in this
// source file, hence the .moc include below.
QTEST_GUILESS_MAIN(TestClaudeTranscript)
#include "tst_claude_transcript.moc"
