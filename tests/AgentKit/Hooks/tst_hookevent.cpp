/*
 * Checks how a hook file becomes an event and how a prompt is recognised as a slash command. The
 * rows pair a file name and body with the expected result. The test writes that file into a shared
 * temporary folder, passes its path to HookEvent::take, then compares the event and whether the
 * file is still there. The name supplies the idea and the kind, while the body supplies the
 * details. Separate tests cover the size limit and symbolic links, which the table cannot express.
 */
#include "AgentKit/Hooks/HookEvent.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>
#include "TestFiles.h"

using namespace lindric;
using namespace lindric::testing;

// Table columns store their values as QVariant, so addColumn and QFETCH need these optional types
// declared as metatypes.
Q_DECLARE_METATYPE(std::optional<lindric::HookEvent>)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

const QString ideaText = QStringLiteral("0E984725-C51C-4BF4-9960-E1C80E27ABA0");
// QUuid keeps the value and not the spelling, so a file name with lower-case hex digits must still
// compare equal to this one.
const QUuid idea = QUuid::fromString(ideaText);

// Builds the long form of a name: idea, kind, three numeric parts, then json. The shorter names in
// the table show that take doesn't need the numbers.
QString named(const QString &kind) { return ideaText + QLatin1Char('.') + kind + QStringLiteral(".1734567890.4242.17.json"); }

// Returns an optional so that rows and comparisons get the exact type take returns. Trailing
// arguments left out mean the event must lack that field, which is not the same as holding an
// empty string.
std::optional<HookEvent> hookEvent(HookEvent::Kind kind, std::optional<QString> prompt = {},
                               std::optional<QString> session = {}, std::optional<QString> transcript = {})
{
    return HookEvent{idea, std::move(kind), std::move(prompt), std::move(session), std::move(transcript)};
}

QString describe(const std::optional<HookEvent> &e)
{
    if (!e)
        return QStringLiteral("no event");
    QString text = QStringLiteral("kind #%1").arg(e->kind.index());
    if (const auto *n = std::get_if<HookEvent::NeedsYou>(&e->kind))
        text += QStringLiteral(" message=%1 atPrompt=%2").arg(n->message.value_or("<none>")).arg(n->atPrompt);
    if (const auto *s = std::get_if<HookEvent::Session>(&e->kind))
        text += QStringLiteral(" id=") + s->id;
    if (const auto *s = std::get_if<HookEvent::Show>(&e->kind))
        text += QStringLiteral(" target=") + s->target;
    // The four-argument form of arg substitutes in one pass, so a percent sign inside a prompt is
    // not taken for another placeholder. It applies to this literal alone, not to the text
    // gathered before it.
    return text + QStringLiteral(" prompt=%1 session=%2 transcript=%3 idea=%4")
                      .arg(e->prompt.value_or("<none>"), e->sessionID.value_or("<none>"),
                           e->transcriptPath.value_or("<none>"), e->ideaID.toString());
}

} // namespace

// One folder serves the whole class and many rows reuse the same file name, so a file left behind
// by one row could disturb a later one.
class HookEventTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        testing::writeFile(path, bytes);
        return path;
    }

private slots:
    void take_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<std::optional<HookEvent>>("expected");
        // True when take must leave the file on disk. A file that gives no event is still deleted
        // if its name marks it as a hook file.
        QTest::addColumn<bool>("remains");

        using H = HookEvent;
        // A typed empty value, so that streaming it into a row matches the column's type.
        const std::optional<HookEvent> none;

        QTest::newRow("prompt with everything")
            << named("prompt") << QByteArray(R"({"prompt":"fix the header","session_id":"s-1","transcript_path":"/t/1.jsonl"})")
            << hookEvent(H::Working{}, "fix the header", "s-1", "/t/1.jsonl") << false;
        QTest::newRow("three-part name") << ideaText + ".prompt.json" << QByteArray(R"({"prompt":"p"})")
                                         << hookEvent(H::Working{}, "p") << false;
        QTest::newRow("lower-case idea") << ideaText.toLower() + ".tool.json" << QByteArray("{}") << hookEvent(H::Working{}) << false;
        // Splitting this name gives idea, empty, stop, empty, json. Skipping the empty parts
        // leaves the same three as a short name.
        QTest::newRow("empty parts dropped") << ideaText + "..stop..json" << QByteArray("{}") << hookEvent(H::Done{}) << false;
        // A slash command still counts as work and keeps its session, but its text is not reported
        // as a prompt. Leading blanks don't hide the slash.
        QTest::newRow("slash command prompt") << named("prompt") << QByteArray(R"({"prompt":"  /compact","session_id":"s-1"})")
                                              << hookEvent(H::Working{}, {}, "s-1") << false;
        // The second slash directly after the first word makes this a path and not a command, so
        // the prompt survives whole.
        QTest::newRow("prompt starting with a path") << named("prompt") << QByteArray(R"({"prompt":"/Users/me/notes.txt read"})")
                                                     << hookEvent(H::Working{}, "/Users/me/notes.txt read") << false;
        QTest::newRow("empty prompt and session") << named("prompt") << QByteArray(R"({"prompt":"","session_id":""})")
                                                  << hookEvent(H::Working{}) << false;
        // A value of the wrong JSON type is treated as missing and doesn't spoil the event.
        QTest::newRow("prompt of the wrong type") << named("prompt") << QByteArray(R"({"prompt":5,"session_id":["x"]})")
                                                  << hookEvent(H::Working{}) << false;
        // For this kind the body's prompt and session are ignored, even though both are valid
        // strings.
        QTest::newRow("tool") << named("tool") << QByteArray(R"({"prompt":"ignored","session_id":"x"})")
                              << hookEvent(H::Working{}) << false;
        QTest::newRow("notification with message") << named("notification") << QByteArray(R"({"message":"Claude needs permission"})")
                                                   << hookEvent(H::NeedsYou{"Claude needs permission", false}) << false;
        // The second member becomes true for idle_prompt. A missing or non-string type leaves it
        // false, as the rows around this one show.
        QTest::newRow("notification idle") << named("notification") << QByteArray(R"({"notification_type":"idle_prompt"})")
                                           << hookEvent(H::NeedsYou{{}, true}) << false;
        QTest::newRow("notification type a number") << named("notification") << QByteArray(R"({"notification_type":3,"message":"m"})")
                                                    << hookEvent(H::NeedsYou{"m", false}) << false;
        // The name alone is enough for a stop, so an unreadable body costs the details and not the
        // event.
        QTest::newRow("stop not JSON") << named("stop") << QByteArray("not json at all") << hookEvent(H::Done{}) << false;
        QTest::newRow("stop JSON array") << named("stop") << QByteArray(R"([{"transcript_path":"/t"}])") << hookEvent(H::Done{}) << false;
        QTest::newRow("stop with transcript") << named("stop") << QByteArray(R"({"transcript_path":"/t/2.jsonl"})")
                                              << hookEvent(H::Done{}, {}, {}, "/t/2.jsonl") << false;
        QTest::newRow("empty transcript path") << named("stop") << QByteArray(R"({"transcript_path":""})") << hookEvent(H::Done{}) << false;
        QTest::newRow("session startup") << named("session") << QByteArray(R"({"source":"startup","session_id":"s"})")
                                         << hookEvent(H::Started{}) << false;
        QTest::newRow("session clear") << named("session") << QByteArray(R"({"source":"clear"})") << hookEvent(H::Started{}) << false;
        // The id travels inside the kind here, and the event's own session field stays empty. A
        // missing source is handled like resume, whereas startup and clear give Started and drop
        // the id.
        QTest::newRow("session resume") << named("session") << QByteArray(R"({"source":"resume","session_id":"s-9"})")
                                        << hookEvent(H::Session{"s-9"}) << false;
        QTest::newRow("session without source") << named("session") << QByteArray(R"({"session_id":"s-9"})")
                                                << hookEvent(H::Session{"s-9"}) << false;
        QTest::newRow("session resume without id") << named("session") << QByteArray(R"({"source":"resume"})") << none << false;
        QTest::newRow("show") << named("show") << QByteArray("/Users/u/site/index.html")
                              << hookEvent(H::Show{"/Users/u/site/index.html"}) << false;
        // The body is used twice: the raw text is the target, and because it also parses as an
        // object, its transcript path is picked up.
        QTest::newRow("show JSON-looking body") << named("show") << QByteArray(R"({"transcript_path":"/t"})")
                                                << hookEvent(H::Show{R"({"transcript_path":"/t"})"}, {}, {}, "/t") << false;
        // The byte FF can't occur in UTF-8, so the body is refused instead of being decoded with a
        // replacement character.
        QTest::newRow("show invalid UTF-8") << named("show") << QByteArray("/a\xff") << none << false;
        // Codex uses its own keys: thread-id fills the session, and the first input message, "a"
        // here, becomes the prompt.
        QTest::newRow("codex turn") << named("codex")
                                    << QByteArray(R"({"type":"agent-turn-complete","thread-id":"th-1","input-messages":["a","b"]})")
                                    << hookEvent(H::Done{}, "a", "th-1") << false;
        QTest::newRow("codex empty messages") << named("codex") << QByteArray(R"({"type":"agent-turn-complete","input-messages":[]})")
                                              << hookEvent(H::Done{}) << false;
        // One element that isn't a string discards the whole list, so even the valid "a" before it
        // is not used.
        QTest::newRow("codex mixed messages") << named("codex") << QByteArray(R"({"type":"agent-turn-complete","input-messages":["a",1]})")
                                              << hookEvent(H::Done{}) << false;
        QTest::newRow("codex other type") << named("codex") << QByteArray(R"({"type":"something-else","thread-id":"t"})") << none << false;
        QTest::newRow("unknown kind") << named("bogus") << QByteArray("{}") << none << false;
        QTest::newRow("two parts") << ideaText + ".json" << QByteArray("{}") << none << false;
        QTest::newRow("bad UUID") << "not-a-uuid.stop.json" << QByteArray("{}") << none << false;
        // These last two rows are the ones take must not touch: a name without the .json ending,
        // and one that starts with a dot.
        QTest::newRow("not .json stays") << "notes.txt" << QByteArray("{}") << none << true;
        QTest::newRow("hidden stays") << "." + named("stop") << QByteArray("{}") << none << true;
    }

    void take()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, body);
        QFETCH(std::optional<HookEvent>, expected);
        QFETCH(bool, remains);

        const QString path = write(name, body);
        const std::optional<HookEvent> got = HookEvent::take(path);
        // Compared by hand so that a failure prints the fields of both events through describe.
        if (got != expected)
            QFAIL(qPrintable(QStringLiteral("got %1, expected %2").arg(describe(got), describe(expected))));
        QCOMPARE(QFileInfo::exists(path), remains);
        if (remains)
            QFile::remove(path);
    }

    void take_oversizedFileIsDropped()
    {
        QByteArray body = "{\"transcript_path\":\"/t\",\"pad\":\"";
        // The opening text is 31 bytes and the closing quote and brace are 2, so the padding is
        // the limit minus 33 and the body lands exactly on the limit.
        body += QByteArray(HookEvent::maxBodyBytes - body.size() - 2, 'x') + "\"}";
        QCOMPARE(body.size(), HookEvent::maxBodyBytes);
        const QString atLimit = write(named("stop"), body);
        // The transcript path coming back proves that the body was parsed, since a stop event
        // alone would appear even for a body that wasn't.
        QCOMPARE(HookEvent::take(atLimit), hookEvent(HookEvent::Done{}, {}, {}, "/t"));

        // A blank after the brace leaves the JSON valid, so the one extra byte is the sole reason
        // for refusing it.
        body.insert(1, ' ');
        const QString over = write(named("stop"), body);
        QCOMPARE(HookEvent::take(over), std::optional<HookEvent>());
        QVERIFY(!QFileInfo::exists(over));
    }

    // The link has a valid stop name and its target holds valid JSON, so following it would
    // produce a Done event. Getting nothing shows that the link itself was rejected.
    void take_linkIsRemovedAndNotFollowed()
    {
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath("stop.json");
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{}");
        file.close();
        const QString link = m_dir.filePath(named("stop"));
        QVERIFY(QFile::link(target, link));
        QCOMPARE(HookEvent::take(link), std::optional<HookEvent>());
        // Asks about the link itself, because an existence check would follow it to the target.
        QVERIFY(!QFileInfo(link).isSymLink());
        QVERIFY(QFileInfo::exists(target));
    }

    // Expected values are the command's name in lower case without its slash. A blank or line
    // break ends the name, and letters, digits, colon, hyphen and underscore occur within it.
    // Another slash or a dot straight after the name means the text is no command.
    void slashCommand_data()
    {
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::newRow("plain") << "/compact" << std::optional<QString>("compact");
        QTest::newRow("leading blanks and tab") << " \t/clear" << std::optional<QString>("clear");
        QTest::newRow("mixed case with argument") << "/Remote-Control on" << std::optional<QString>("remote-control");
        QTest::newRow("namespaced") << "/plugin:run_1\nmore" << std::optional<QString>("plugin:run_1");
        QTest::newRow("path") << "/Users/me/notes.txt" << std::optional<QString>();
        QTest::newRow("dot after the name") << "/notes.txt" << std::optional<QString>();
        QTest::newRow("slash alone") << "/" << std::optional<QString>();
        QTest::newRow("slash then blank") << "/ x" << std::optional<QString>();
        QTest::newRow("not first") << "run /compact" << std::optional<QString>();
        QTest::newRow("empty") << "" << std::optional<QString>();
    }

    void slashCommand()
    {
        QFETCH(QString, prompt);
        QFETCH(std::optional<QString>, expected);
        QCOMPARE(HookEvent::slashCommand(prompt), expected);
    }
};

// Runs under QCoreApplication, so no display is needed. The moc output is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(HookEventTest)
#include "tst_hookevent.moc"
