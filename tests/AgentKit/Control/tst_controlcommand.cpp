/*
 * Checks how ControlCommand::parse turns a list of words into either a command or an error
 * message. Each row of parse_data pairs an argument list with the full expected result, built by
 * the helpers ok, refused and session. The parse test compares the two as a whole, so error
 * messages must match to the letter, and describe only words the failure report. The usage text
 * gets its own test, and the rows reuse it because some errors consist of it or end with it.
 */
#include "AgentKit/Control/ControlCommand.h"

#include <QtTest>

using namespace lindric;

using Parsed = std::expected<ControlCommand, ControlError>;
// Lets the type travel through QtTest's data columns. The alias is needed because the comma in the
// template arguments would split the macro's argument.
Q_DECLARE_METATYPE(Parsed)

namespace {

// Takes the Value type itself, so a row can pass Pin, Sessions or another alternative directly and
// have it converted.
Parsed ok(ControlCommand::Value value) { return ControlCommand{std::move(value)}; }
Parsed refused(QString message) { return std::unexpected(ControlError{std::move(message)}); }

// The defaults are what `new` yields when no option is given: the caller's project, no agent, no
// remote choice and no copy. An empty remote means nothing was said, which differs from false.
ControlCommand::NewSession session(QString task, ControlCommand::ProjectChoice project = ControlCommand::ProjectChoice::caller(),
                                   std::optional<AgentKind> agent = {}, std::optional<bool> remote = {}, bool copy = false)
{
    return ControlCommand::NewSession{std::move(task), std::move(project), agent, remote, copy};
}

// For a command this prints only the index of its alternative. When both sides show the same
// number, the difference lies in the fields.
QString describe(const Parsed &parsed)
{
    if (!parsed)
        return QStringLiteral("refused: ") + parsed.error().message;
    return QStringLiteral("command #%1").arg(parsed->value.index());
}

} // namespace

class ControlCommandTest : public QObject {
    Q_OBJECT

private slots:
    void usageIsSixteenLinesWithoutFinalNewline()
    {
        const QString usage = ControlCommand::usage();
        // Sixteen lines need only fifteen newlines, as the last line has none.
        QCOMPARE(usage.count(QLatin1Char('\n')), 15);
        QVERIFY(usage.startsWith(QStringLiteral("usage:\n  vask sessions ")));
        QVERIFY(usage.endsWith(QStringLiteral("Sessions can't be closed from here: close them in the app.")));
    }

    void parse_data()
    {
        using PC = ControlCommand::ProjectChoice;
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<Parsed>("expected");

        const QString usage = ControlCommand::usage();
        QTest::newRow("nothing") << QStringList{} << refused(usage);
        QTest::newRow("sessions") << QStringList{"sessions"} << ok(ControlCommand::Sessions{});
        QTest::newRow("projects") << QStringList{"projects"} << ok(ControlCommand::Projects{});
        QTest::newRow("sessions with a word") << QStringList{"sessions", "x"}
                                              << refused("`vask sessions` takes no arguments.");
        // An empty word still counts as an argument.
        QTest::newRow("projects with a word") << QStringList{"projects", ""}
                                              << refused("`vask projects` takes no arguments.");
        // Command names are case-sensitive, unlike on/off and the agent names further down.
        QTest::newRow("capital Sessions") << QStringList{"Sessions"}
                                          << refused(QStringLiteral("Unknown command \u201CSessions\u201D.\n\n") + usage);
        QTest::newRow("show is not a command") << QStringList{"show", "x"}
                                               << refused(QStringLiteral("Unknown command \u201Cshow\u201D.\n\n") + usage);

        // Both commands give the same Pin type, and the flag tells them apart. The session word is
        // passed on as typed, whether "this" or an ID.
        QTest::newRow("pin") << QStringList{"pin", "this"} << ok(ControlCommand::Pin{"this", true});
        QTest::newRow("unpin") << QStringList{"unpin", "AB12"} << ok(ControlCommand::Pin{"AB12", false});
        QTest::newRow("pin alone") << QStringList{"pin"} << refused("usage: vask pin SESSION");
        QTest::newRow("pin two") << QStringList{"pin", "a", "b"} << refused("usage: vask pin SESSION");
        QTest::newRow("unpin alone") << QStringList{"unpin"} << refused("usage: vask unpin SESSION");

        const QString remoteUsage = QStringLiteral("usage: vask remote-control SESSION on|off");
        // A single word is read as the switch, and the session then becomes "this". With two words
        // the first is the session and the second the switch, in any letter case.
        QTest::newRow("remote-control ON") << QStringList{"remote-control", "ON"}
                                           << ok(ControlCommand::RemoteControl{"this", true});
        QTest::newRow("remote-control abc Off") << QStringList{"remote-control", "abc", "Off"}
                                                << ok(ControlCommand::RemoteControl{"abc", false});
        QTest::newRow("remote-control alone") << QStringList{"remote-control"} << refused(remoteUsage);
        QTest::newRow("remote-control three") << QStringList{"remote-control", "a", "b", "on"} << refused(remoteUsage);
        QTest::newRow("remote-control maybe") << QStringList{"remote-control", "a", "maybe"} << refused(remoteUsage);

        // The relative folder stays as typed; parsing does not resolve it.
        QTest::newRow("add-project") << QStringList{"add-project", "../site"} << ok(ControlCommand::AddProject{"../site"});
        QTest::newRow("add-project empty") << QStringList{"add-project", ""} << refused("usage: vask add-project FOLDER");
        QTest::newRow("add-project none") << QStringList{"add-project"} << refused("usage: vask add-project FOLDER");
        QTest::newRow("add-project two") << QStringList{"add-project", "a", "b"} << refused("usage: vask add-project FOLDER");

        // The words left after the options are joined with single spaces into one task.
        QTest::newRow("new words") << QStringList{"new", "fix", "the", "header"} << ok(session("fix the header"));
        QTest::newRow("new copy codex") << QStringList{"new", "--copy", "-a", "CODEX", "go"}
                                        << ok(session("go", PC::caller(), AgentKind::codex, {}, true));
        // The first -- ends the options, so --quick becomes part of the task instead of choosing
        // no project.
        QTest::newRow("new after --") << QStringList{"new", "--", "--quick", "x"} << ok(session("--quick x"));
        QTest::newRow("second -- is a task word") << QStringList{"new", "--", "--", "x"} << ok(session("-- x"));
        QTest::newRow("new empty") << QStringList{"new"} << ok(session(""));
        QTest::newRow("new blanks") << QStringList{"new", "  \n "} << ok(session(""));
        // Joining gives " a b\n", and trimming happens after that, so only the outer whitespace
        // goes.
        QTest::newRow("task trimmed") << QStringList{"new", " a", "b\n"} << ok(session("a b"));
        // --project and --quick set the same choice and the later one wins: none() here,
        // named("a") in the next row.
        QTest::newRow("project then quick") << QStringList{"new", "--project", "a", "--quick"} << ok(session("", PC::none()));
        QTest::newRow("quick then project") << QStringList{"new", "--quick", "-p", "a", "t"} << ok(session("t", PC::named("a")));
        // The word after -p is taken as its value whatever it looks like, so copy stays false.
        QTest::newRow("project name that looks like an option") << QStringList{"new", "-p", "--copy"}
                                                                << ok(session("", PC::named("--copy")));
        // The last of the two switches wins, and options are still recognised after a task word.
        QTest::newRow("remote switches") << QStringList{"new", "--no-remote-control", "x", "--remote-control"}
                                         << ok(session("x", PC::caller(), {}, true));
        QTest::newRow("no remote") << QStringList{"new", "--no-remote-control"} << ok(session("", PC::caller(), {}, false));
        QTest::newRow("deepseek") << QStringList{"new", "--agent", "deepseek"} << ok(session("", PC::caller(), AgentKind::deepseek));
        // The message repeats the spelling that was used, -p or --project. An empty value is
        // refused like a missing one.
        QTest::newRow("-p last") << QStringList{"new", "x", "-p"} << refused("-p needs a value.");
        QTest::newRow("--project empty") << QStringList{"new", "--project", "", "x"} << refused("--project needs a value.");
        QTest::newRow("-a last") << QStringList{"new", "-a"} << refused("-a needs a value.");
        // The agent name is quoted as typed, although matching ignores case.
        QTest::newRow("unknown agent") << QStringList{"new", "--agent", "Gemini"}
                                       << refused(QStringLiteral("Unknown agent \u201CGemini\u201D: use claude, codex or deepseek."));
        // A dash followed by a digit is treated as an option, not as a task word; it would need a
        // preceding -- to reach the task.
        QTest::newRow("-5") << QStringList{"new", "-5"}
                            << refused(QStringLiteral("Unknown option -5 for `vask new`.\n\n") + usage);
        QTest::newRow("task word before an unknown option") << QStringList{"new", "x", "--force"}
                                                            << refused(QStringLiteral("Unknown option --force for `vask new`.\n\n") + usage);
        // Exactly 8000 characters are still accepted.
        QTest::newRow("8000 characters") << QStringList{"new", QString(8000, u'a')} << ok(session(QString(8000, u'a')));
        // The limit applies to the trimmed task: 8002 characters go in and 8000 are counted.
        QTest::newRow("8000 characters after trimming") << QStringList{"new", " " + QString(8000, u'a') + " "}
                                                        << ok(session(QString(8000, u'a')));
        QTest::newRow("8001 characters") << QStringList{"new", QString(8001, u'a')}
                                         << refused("The task is too long: keep it under 8000 characters.");
        // "e" with a combining accent is one character though two code units.
        QTest::newRow("8000 accented characters") << QStringList{"new", QStringLiteral("e\u0301").repeated(8000)}
                                                  << ok(session(QStringLiteral("e\u0301").repeated(8000)));
    }

    void parse()
    {
        QFETCH(QStringList, arguments);
        QFETCH(Parsed, expected);
        const Parsed got = ControlCommand::parse(arguments);
        // The comparison covers which side holds a value as well as the value or message itself.
        if (got != expected)
            QFAIL(qPrintable(QStringLiteral("got %1, expected %2").arg(describe(got), describe(expected))));
    }
};

QTEST_GUILESS_MAIN(ControlCommandTest)
#include "tst_controlcommand.moc"
