/*
 * Tests the helper, a bash script through which an agent in a session talks to the app by way of
 * files in an inbox, a requests folder and a replies folder. initTestCase() installs it once, and
 * init() empties the three folders before each data row. The tests start the script as a child
 * process with a chosen environment and then play the app's part: they read posted events with
 * HookEvent, take requests with ControlRequest and put replies in place. The install tests work on
 * the same data folder as the script tests, so they have to leave a complete installation behind.
 */
#include "AgentKit/Control/ControlCommand.h"
#include "AgentKit/Control/ControlRequest.h"
#include "AgentKit/Helper/Helper.h"
#include "AgentKit/Hooks/HookEvent.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>
#include "TestFiles.h"

using namespace lindric;
using namespace lindric::testing;

namespace {

// Stands at the front of each event's file name, where it is compared as text, and is parsed as a
// UUID where events and requests are read. It contains no dot, which postedEvents() needs for
// splitting names.
const QString ideaText = QStringLiteral("0E984725-C51C-4BF4-9960-E1C80E27ABA0");

struct Run {
    // Stays -1 when the script was ended by a signal, a value that no normal exit can give.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Uses lstat(), so a link is judged by itself and not by its target. The mask drops the file type
// bits: 040700 for a folder becomes 0700. A failed call gives 0, which none of the expected modes
// equals.
mode_t modeOf(const QString &path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return 0;
    return status.st_mode & 07777;
}

// Hidden and system entries are included, so a leftover temporary file or a broken link makes a
// comparison fail. Sorting makes the result independent of the order on disk.
QStringList entries(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// A file that can't be opened reads as empty, so compare with content that isn't empty where its
// existence matters.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class HelperTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    QString m_data;           // a data folder whose path has a blank and a quote
    // Optional because the paths depend on m_data, which initTestCase() sets. paths() must not be
    // called before that.
    std::optional<AppPaths> m_paths;
    QString m_work;           // the helper's current directory

    const AppPaths &paths() const { return *m_paths; }

    // Starts from an empty environment and not from the test's own, so LINDRIC_ variables of a
    // surrounding session can't leak in. Without `inSession` the script finds none of the four
    // variables by which it knows its session.
    QProcessEnvironment environment(bool inSession) const
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        env.insert(QStringLiteral("HOME"), m_root.path());
        if (inSession) {
            env.insert(QStringLiteral("LINDRIC_IDEA_ID"), ideaText);
            env.insert(QStringLiteral("LINDRIC_INBOX"), paths().inbox());
            env.insert(QStringLiteral("LINDRIC_REQUESTS"), paths().requests());
            env.insert(QStringLiteral("LINDRIC_REPLIES"), paths().replies());
        }
        return env;
    }

    // The script is handed to bash as an argument, so it needs no execute permission, and standard
    // input stays open until the caller closes it.
    void start(QProcess &process, const QStringList &arguments, const QProcessEnvironment &env,
               const QString &script = {}) const
    {
        process.setProgram(QStringLiteral("/bin/bash"));
        process.setArguments(QStringList{script.isEmpty() ? paths().helper() : script} + arguments);
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(m_work);
        process.start();
        // qFatal() is used because QVERIFY would only leave this function, and the test would go
        // on with a process that isn't running.
        if (!process.waitForStarted())
            qFatal("bash did not start");
    }

    Run run(const QStringList &arguments, const QProcessEnvironment &env, const QByteArray &input = {},
            const QString &script = {}) const
    {
        QProcess process;
        start(process, arguments, env, script);
        process.write(input);
        // Sends end of file once the input is written. Without it, a script that reads its
        // standard input to the end would wait until the time-out.
        process.closeWriteChannel();
        if (!process.waitForFinished(60000))
            qFatal("the helper did not finish");
        return Run{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                   process.readAllStandardOutput(), process.readAllStandardError()};
    }

    // The events in the inbox as "kind body", after checking their names.
    QStringList postedEvents() const
    {
        QStringList events;
        for (const QString &name : entries(paths().inbox())) {
            // An event's name has six parts separated by dots: the idea first, the kind second and
            // "json" last. A name that breaks this turns the whole result into one message, which
            // then shows up in the failed comparison.
            const QStringList parts = name.split(QLatin1Char('.'));
            if (parts.size() != 6 || parts[0] != ideaText || parts[5] != u"json")
                return {QStringLiteral("badly named: ") + name};
            events << parts[1] + QLatin1Char(' ') + QString::fromUtf8(readAll(paths().inbox() + u'/' + name));
        }
        // Events are sorted by their text, so the expected lists don't depend on the parts of the
        // name that vary.
        events.sort();
        return events;
    }

    // Waits for the helper's request file and takes it.
    std::optional<ControlRequest> awaitRequest() const
    {
        QStringList names;
        const bool arrived = QTest::qWaitFor([&] {
            names = entries(paths().requests());
            // A name with a leading dot is not final yet. As "." sorts before digits and letters,
            // such a file comes first in the list and keeps the wait going until it has been
            // renamed.
            return !names.isEmpty() && !names.first().startsWith(QLatin1Char('.'));
        }, 20000);
        if (!arrived)
            return std::nullopt;
        // Taking a request also removes its file, which exchange() relies on when it expects an
        // empty folder afterwards.
        return ControlRequest::take(paths().requests() + u'/' + names.first());
    }

    // Removes files alone and leaves the three folders standing with their permissions, since
    // installation is not repeated for each row.
    void clearExchange() const
    {
        for (const QString &folder : {paths().inbox(), paths().requests(), paths().replies()})
            for (const QString &name : entries(folder))
                QFile::remove(folder + u'/' + name);
    }

private slots:
    void initTestCase()
    {
        // The blank and the apostrophe put the quoting to the test wherever this path ends up in
        // the script, the settings or the environment.
        m_data = m_root.filePath(QStringLiteral("Data Folder's"));
        m_paths.emplace(m_data);
        m_work = m_root.filePath(QStringLiteral("site"));
        QVERIFY(QDir().mkpath(m_work));
        const auto installed = Helper::install(paths());
        // error() may be asked for only after a failure, so the message checks the result first.
        QVERIFY2(installed, installed ? "" : qPrintable(installed.error().description()));
    }

    void init() { clearExchange(); }

    void install_writesScriptLinkAndSettings()
    {
        QCOMPARE(readAll(paths().helper()), Helper::script().toUtf8());
        QCOMPARE(modeOf(paths().helper()), mode_t(0755));
        QVERIFY(QFileInfo(paths().legacyHelper()).isSymLink());
        QCOMPARE(QFile::symLinkTarget(paths().legacyHelper()), paths().helper());
        // readlink() adds no terminator. The zeroed array and the limit of 63 bytes keep the text
        // terminated.
        char target[64] = {};
        // symLinkTarget() gives an absolute path, so the raw link is read as well: it holds the
        // bare name "vask", 4 bytes, and thus still works when the data folder is moved.
        QCOMPARE(::readlink(QFile::encodeName(paths().legacyHelper()).constData(), target, sizeof target - 1), ssize_t(4));
        QCOMPARE(QByteArray(target), QByteArray("vask"));
        // An exact list also shows that no temporary file of the installation is left.
        QCOMPARE(entries(paths().bin()), (QStringList{"lindric", "vask"}));
        QCOMPARE(entries(QFileInfo(paths().claudeSettings()).path()), QStringList{"claude-settings.json"});
        QCOMPARE(readAll(paths().claudeSettings()), Helper::claudeSettings(paths().helper()));
        for (const QString &folder : {paths().inbox(), paths().requests(), paths().replies(), m_data})
            QCOMPARE(modeOf(folder), mode_t(0700));
    }

    void install_replacesEarlierFilesAndTightensFolders()
    {
        // The edited helper has lost its execute permission too, so installing must restore both
        // content and mode.
        writeFile(paths().helper(), "#!/bin/bash\necho edited\n", QFile::ReadOwner | QFile::WriteOwner);
        // The link has to go first, because a plain write to its path would follow it and change
        // the helper instead.
        QVERIFY(QFile::remove(paths().legacyHelper()));
        writeFile(paths().legacyHelper(), "a file in the way");
        writeFile(paths().claudeSettings(), "{}");
        // Opens the folder to others on purpose; installing again must bring an existing folder
        // back to 0700.
        QCOMPARE(::chmod(QFile::encodeName(paths().inbox()).constData(), 0755), 0);

        QVERIFY(Helper::install(paths()));
        QCOMPARE(readAll(paths().helper()), Helper::script().toUtf8());
        QCOMPARE(modeOf(paths().helper()), mode_t(0755));
        QVERIFY(QFileInfo(paths().legacyHelper()).isSymLink());
        QCOMPARE(readAll(paths().claudeSettings()), Helper::claudeSettings(paths().helper()));
        QCOMPARE(modeOf(paths().inbox()), mode_t(0700));
        QCOMPARE(entries(paths().bin()), (QStringList{"lindric", "vask"}));
    }

    void install_reportsTheFirstFailure()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath("file"), "x");
        // The data folder would lie below a plain file, so no folder can be made there and the
        // system reports ENOTDIR.
        const auto blocked = Helper::install(AppPaths(dir.filePath("file/data")));
        QVERIFY(!blocked);
        QCOMPARE(blocked.error().code, ENOTDIR);
        QVERIFY(blocked.error().description().startsWith(QStringLiteral("Couldn't set up the helper command at")));

        // A folder where the link goes: the rename fails and no temporary link stays.
        const AppPaths other(dir.filePath("data"));
        // A link can't be renamed over a folder, so this stops the installation at its second
        // step, after the helper has been written.
        QVERIFY(QDir().mkpath(other.legacyHelper() + "/inside"));
        const auto linked = Helper::install(other);
        QVERIFY(!linked);
        QCOMPARE(linked.error().path, other.legacyHelper());
        QCOMPARE(entries(other.bin()), (QStringList{"lindric", "vask"}));
        // The settings come after the link, so they must not exist when the link has failed.
        QVERIFY(!QFileInfo::exists(other.claudeSettings()));
    }

    void claudeSettings_hasHooksAndPermissions()
    {
        const QJsonDocument document = QJsonDocument::fromJson(Helper::claudeSettings(QStringLiteral("/D/bin/vask")));
        // Builds the nested form that the settings use for each hook, with the helper's path in
        // single quotes so that the shell takes it as one word. "session" gives the command
        // `'/D/bin/vask' hook session`.
        auto hook = [](const char *kind) {
            const QJsonObject command{{"type", "command"}, {"command", QStringLiteral("'/D/bin/vask' hook ") + kind}};
            return QJsonArray{QJsonObject{{"hooks", QJsonArray{command}}}};
        };
        const QJsonObject expected{
            {"hooks", QJsonObject{{"SessionStart", hook("session")}, {"UserPromptSubmit", hook("prompt")},
                                  {"PostToolUse", hook("tool")}, {"Notification", hook("notification")},
                                  {"Stop", hook("stop")}}},
            {"permissions", QJsonObject{{"allow", QJsonArray{"Bash(vask sessions)", "Bash(vask projects)", "Bash(vask help)",
                                                             "Bash(lindric sessions)", "Bash(lindric projects)",
                                                             "Bash(lindric help)"}}}},
        };
        // Comparing JSON objects ignores the order of their keys, so this holds for any layout of
        // the text.
        QCOMPARE(document.object(), expected);

        const QByteArray quoted = Helper::claudeSettings(QStringLiteral("/Users/u/Library/Application Support/Ostrel/bin/vask"));
        QVERIFY(quoted.contains(R"("'/Users/u/Library/Application Support/Ostrel/bin/vask' hook prompt")"));
        const QByteArray bytes = Helper::claudeSettings(QStringLiteral("/D/bin/vask"));
        // The order of the keys is checked on the raw bytes instead. Both pairs come in
        // alphabetical order, although the literal above lists them differently.
        QVERIFY(bytes.indexOf("\"hooks\"") < bytes.indexOf("\"permissions\""));
        QVERIFY(bytes.indexOf("\"Notification\"") < bytes.indexOf("\"PostToolUse\""));
    }

    void script_sharesLimitsAndWaitWithTheReaders()
    {
        const QString text = Helper::script();
        QVERIFY(text.startsWith(QStringLiteral("#!/bin/bash\n# Lets an idea's agent talk to the app. Written by the app at "
                                               "launch; edits are overwritten.\n# Run `vask help` for the commands.\n\n")));
        QCOMPARE(text, Helper::scriptText(Helper::ReplyWait{}));
        // 300 looks with a pause of 0.05 s make about 15 s of waiting before the helper gives up.
        // The pause is text because it goes into the script's `sleep` as it is.
        QCOMPARE(Helper::ReplyWait{}.replyLooks, 300);
        QCOMPARE(Helper::ReplyWait{}.replyPause, QStringLiteral("0.05"));
        QVERIFY(text.contains(QStringLiteral("[ \"$looks\" -lt 300 ]")));
        QVERIFY(text.contains(QStringLiteral("sleep 0.05")));
        // The limits are taken from ControlRequest, so the script that writes a request and the
        // code that reads it can't drift apart unnoticed.
        QVERIFY(text.contains(QStringLiteral("[ $# -gt %1 ]").arg(ControlRequest::maxArguments)));
        QVERIFY(text.contains(QStringLiteral("[ \"$size\" -gt %1 ]").arg(ControlRequest::maxBodyBytes)));
        QVERIFY(text.trimmed().endsWith(QStringLiteral("exit 0")));
    }

    void script_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("inSession");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<QStringList>("events");

        const QByteArray usage = ControlCommand::usage().toUtf8() + '\n';
        const QString work = m_root.filePath(QStringLiteral("site"));
        const QByteArray showUsage = "usage: vask show <file or url>\n";
        const QByteArray outside = "vask: run this in one of the app's sessions\n";

        // A relative target is joined to the helper's working folder, because whoever reads the
        // event later has no other way to know it. Absolute paths and links are passed on as they
        // are.
        QTest::newRow("show relative") << QStringList{"show", "index.html"} << true << QByteArray() << 0 << QByteArray()
                                       << QByteArray() << QStringList{"show " + work + "/index.html"};
        QTest::newRow("show absolute") << QStringList{"show", "/tmp/a.png"} << true << QByteArray() << 0 << QByteArray()
                                       << QByteArray() << QStringList{"show /tmp/a.png"};
        QTest::newRow("show link") << QStringList{"show", "https://example.com/x"} << true << QByteArray() << 0
                                   << QByteArray() << QByteArray() << QStringList{"show https://example.com/x"};
        QTest::newRow("show with blanks") << QStringList{"show", "my page.html"} << true << QByteArray() << 0
                                          << QByteArray() << QByteArray() << QStringList{"show " + work + "/my page.html"};
        QTest::newRow("show without target") << QStringList{"show"} << true << QByteArray() << 2 << QByteArray()
                                             << showUsage << QStringList{};
        QTest::newRow("show empty target") << QStringList{"show", ""} << true << QByteArray() << 2 << QByteArray()
                                           << showUsage << QStringList{};
        // Outside a session `show` does nothing and still exits with 0, whereas a missing target
        // inside a session is a usage error with status 2.
        QTest::newRow("show outside a session") << QStringList{"show", "x"} << false << QByteArray() << 0 << QByteArray()
                                                << QByteArray() << QStringList{};
        // The input becomes the body of the event byte for byte, its final newline included.
        QTest::newRow("hook") << QStringList{"hook", "stop"} << true << QByteArray("{\"a\":1}\n") << 0 << QByteArray()
                              << QByteArray() << QStringList{"stop {\"a\":1}\n"};
        QTest::newRow("hook outside a session") << QStringList{"hook", "stop"} << false << QByteArray("{}") << 0
                                                << QByteArray() << QByteArray() << QStringList{};
        // The kind becomes a part of the event's file name, so one that contains slashes posts
        // nothing. The hook exits with 0 all the same.
        QTest::newRow("hook kind with a slash") << QStringList{"hook", "../../escape"} << true << QByteArray("{}") << 0
                                                << QByteArray() << QByteArray() << QStringList{};
        // Here the JSON comes as the last argument and not on standard input.
        QTest::newRow("codex-notify") << QStringList{"codex-notify", "{\"type\":\"agent-turn-complete\"}"} << true
                                      << QByteArray() << 0 << QByteArray() << QByteArray()
                                      << QStringList{"codex {\"type\":\"agent-turn-complete\"}"};
        QTest::newRow("help") << QStringList{"help"} << false << QByteArray() << 0 << usage << QByteArray() << QStringList{};
        QTest::newRow("-h") << QStringList{"-h"} << false << QByteArray() << 0 << usage << QByteArray() << QStringList{};
        QTest::newRow("--help") << QStringList{"--help"} << true << QByteArray() << 0 << usage << QByteArray() << QStringList{};
        // The same usage text goes to standard error with status 2 when it answers a mistake, and
        // to standard output with status 0 when it was asked for.
        QTest::newRow("no argument") << QStringList{} << true << QByteArray() << 2 << QByteArray() << usage << QStringList{};
        QTest::newRow("unknown word") << QStringList{"close", "this"} << true << QByteArray() << 2 << QByteArray() << usage
                                      << QStringList{};
        // Commands that need an answer from the app fail loudly outside a session, unlike `show`
        // and `hook`, which stay silent.
        QTest::newRow("command outside a session") << QStringList{"sessions"} << false << QByteArray() << 2 << QByteArray()
                                                   << outside << QStringList{};

        // "new" and 64 more words make 65, one above the limit.
        // exchange_withTheApplicationsReply() covers the 64 that are still allowed.
        QStringList many{"new"};
        for (int i = 0; i < 64; ++i)
            many << QStringLiteral("w");
        QTest::newRow("65 words") << many << true << QByteArray() << 2 << QByteArray()
                                  << QByteArray("vask: more than 64 words; put the task in quotes\n") << QStringList{};
        // The long word alone is exactly 64 KB, 65536 bytes, so "new" is what takes the request
        // over the limit.
        QTest::newRow("too long") << QStringList{"new", QString(65536, u'x')} << true << QByteArray() << 2 << QByteArray()
                                  << QByteArray("vask: that's too long; keep it under 64 KB\n") << QStringList{};
    }

    void script()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, inSession);
        QFETCH(QByteArray, input);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        QFETCH(QStringList, events);

        const Run result = run(arguments, environment(inSession), input);
        QCOMPARE(result.err, err);
        QCOMPARE(result.out, out);
        QCOMPARE(result.exitCode, exitCode);
        QCOMPARE(postedEvents(), events);
        // None of the rows may leave a request behind: events go to the inbox, and a refused
        // command must not reach the app.
        QCOMPARE(entries(paths().requests()), QStringList{});
    }

    void script_missingVariableCountsAsOutside_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::newRow("no requests folder") << "LINDRIC_REQUESTS";
        QTest::newRow("no replies folder") << "LINDRIC_REPLIES";
        QTest::newRow("no idea") << "LINDRIC_IDEA_ID";
    }

    void script_missingVariableCountsAsOutside()
    {
        QFETCH(QString, variable);
        QProcessEnvironment env = environment(true);
        // The variable is set to empty text and not removed, so the script has to treat an empty
        // value like a missing one.
        env.insert(variable, QString());
        const Run result = run({"pin", "this"}, env);
        QCOMPARE(result.exitCode, 2);
        QCOMPARE(result.err, QByteArray("vask: run this in one of the app's sessions\n"));
    }

    void script_hookOutsideASessionDoesNotReadInput()
    {
        QProcess process;
        // start() is used instead of run(), because run() closes standard input and would hide a
        // helper that reads it.
        start(process, {"hook", "stop"}, environment(false));
        // Standard input stays open: a helper that read it would never finish.
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(entries(paths().inbox()), QStringList{});
    }

    void script_codexNotifyStartsTheUsersCommand()
    {
        const QString record = m_root.filePath(QStringLiteral("notified"));
        QFile::remove(record);
        const QString stub = m_root.filePath(QStringLiteral("notify stub"));
        // The stub writes under another name and then renames, so the wait below can't see a
        // half-written record. The blank in the stub's own path checks the quoting.
        writeFile(stub, "#!/bin/bash\nprintf '%s\\0' \"$@\" > \"$RECORD.tmp\" && mv \"$RECORD.tmp\" \"$RECORD\"\n",
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = environment(true);
        env.insert(QStringLiteral("RECORD"), record);

        const QString json = QStringLiteral("{\"type\":\"agent-turn-complete\",\"x\":\"it's\"}");
        // The words before the JSON are the user's command and its first argument. The event
        // carries the JSON alone, while the command gets its own argument followed by the JSON.
        const Run result = run({"codex-notify", stub, "say done", json}, env);
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.err, QByteArray());
        QCOMPARE(postedEvents(), QStringList{"codex " + json});
        // The helper doesn't promise to wait for the command, so its record may appear after the
        // helper has ended.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(record), 20000);
        // The length 9 is given because the text includes a NUL: 8 characters and the separator.
        // Without it the byte array would end before the NUL.
        QCOMPARE(readAll(record), QByteArray("say done\0", 9) + json.toUtf8() + '\0');
    }

    // The first line of a reply is its status and the rest is text to print. "0" means success; an
    // empty line or "yes" counts as failure and gives exit code 1.
    void exchange_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("success with two lines") << QByteArray("0\na\nb\n") << QByteArray("a\nb\n") << 0;
        QTest::newRow("empty success") << QByteArray("0\n") << QByteArray() << 0;
        QTest::newRow("failure text on standard output") << QByteArray("1\nNo such session.\n")
                                                         << QByteArray("No such session.\n") << 1;
        QTest::newRow("empty first line") << QByteArray("\nx\n") << QByteArray("x\n") << 1;
        // With no line break the whole reply is the status, and nothing is left to print.
        QTest::newRow("no newline at all") << QByteArray("0") << QByteArray() << 0;
        QTest::newRow("text kept unchanged") << QByteArray("0\n  indented\n\nno final newline")
                                             << QByteArray("  indented\n\nno final newline") << 0;
        QTest::newRow("not a number") << QByteArray("yes\nx\n") << QByteArray("x\n") << 1;
    }

    void exchange()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, out);
        QFETCH(int, exitCode);

        QProcess process;
        // Quotes, a variable, backticks, a line break and an empty last argument must all come
        // back unchanged from the request file.
        const QStringList arguments{"new", "--copy", "it's \"quoted\" $HOME `x`\nline two", ""};
        start(process, arguments, environment(true));
        process.closeWriteChannel();

        // The reply has to carry the name given in the request, so the request must be taken
        // before anything can be answered.
        const std::optional<ControlRequest> request = awaitRequest();
        QVERIFY(request);
        QCOMPARE(request->callerID, QUuid::fromString(ideaText));
        QCOMPARE(request->directory, m_work);
        QCOMPARE(request->arguments, arguments);
        QCOMPARE(request->problem, std::optional<QString>());
        QCOMPARE(entries(paths().requests()), QStringList{});

        // Written under a dotted name and then renamed, so the waiting helper finds either no
        // reply or a complete one.
        writeFile(paths().replies() + "/." + request->replyID, reply);
        QVERIFY(QFile::rename(paths().replies() + "/." + request->replyID, paths().replies() + u'/' + request->replyID));
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.readAllStandardOutput(), out);
        QCOMPARE(process.readAllStandardError(), QByteArray());
        QCOMPARE(process.exitCode(), exitCode);
        // The helper removes the reply once it has read it, so the folder doesn't fill up.
        QCOMPARE(entries(paths().replies()), QStringList{});
    }

    void exchange_withTheApplicationsReply()
    {
        QProcess process;
        QStringList arguments{"new"};
        // 63 numbers after "new" make 64 arguments, the highest count that the script lets
        // through.
        for (int i = 0; i < 63; ++i)
            arguments << QString::number(i);
        start(process, arguments, environment(true));
        process.closeWriteChannel();

        const std::optional<ControlRequest> request = awaitRequest();
        QVERIFY(request);
        QCOMPARE(request->arguments.size(), 64);
        QCOMPARE(request->arguments, arguments);
        // `false` leads to exit code 0 below, so the flag stands for failure. The text is given
        // without a line break, and the helper's output ends with one.
        request->reply(QStringLiteral("Started \u201Cx\u201D."), false, paths().replies());
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.readAllStandardOutput(), QStringLiteral("Started \u201Cx\u201D.\n").toUtf8());
        QCOMPARE(process.exitCode(), 0);
    }

    void exchange_givesUpWhenNoReplyComes()
    {
        const QString script = m_root.filePath(QStringLiteral("vask-short-wait"));
        // Four looks with pauses of 0.01 s reach the end of the wait in a fraction of a second,
        // where the installed script takes about 15 s.
        writeFile(script, Helper::scriptText(Helper::ReplyWait{4, QStringLiteral("0.01")}).toUtf8());
        const Run result = run({"sessions"}, environment(true), {}, script);
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.out, QByteArray());
        QCOMPARE(result.err, QByteArray("vask: the app didn't answer. Is it open?\n"));
        // A helper that gives up takes its request back, so the app can't carry it out after the
        // agent was told that it failed.
        QCOMPARE(entries(paths().requests()), QStringList{});
    }

    void concurrentHooksEachArriveOnce()
    {
        constexpr int runs = 200;
        QProcessEnvironment env = environment(true);
        // Passing the path through the environment spares the driver from having to quote its
        // blank and apostrophe.
        env.insert(QStringLiteral("VASK"), paths().helper());
        // Each helper runs in the background with its own number as the transcript path. `wait`
        // without arguments returns 0 however the helpers ended, so the checks on the inbox are
        // what prove that they worked.
        const QString driver = QStringLiteral(
            "for i in $(seq 1 %1); do printf '{\"transcript_path\":\"%s\"}' \"$i\" | \"$VASK\" hook tool & done; wait")
                                   .arg(runs);
        QProcess process;
        process.setProgram(QStringLiteral("/bin/bash"));
        process.setArguments({QStringLiteral("-c"), driver});
        process.setProcessEnvironment(env);
        process.start();
        QVERIFY(process.waitForFinished(120000));
        QCOMPARE(process.exitCode(), 0);

        const QStringList names = entries(paths().inbox());
        // As many files as runs means that no two helpers chose the same name and overwrote each
        // other's event.
        QCOMPARE(names.size(), runs);
        QSet<QString> seen;
        for (const QString &name : names) {
            const std::optional<HookEvent> event = HookEvent::take(paths().inbox() + u'/' + name);
            QVERIFY2(event, qPrintable(name));
            QCOMPARE(event->ideaID, QUuid::fromString(ideaText));
            QVERIFY(std::holds_alternative<HookEvent::Working>(event->kind));
            QVERIFY(event->transcriptPath);
            seen.insert(*event->transcriptPath);
        }
        // 200 files holding 200 different numbers leave no room for a lost or doubled event.
        QCOMPARE(seen.size(), runs);
        QVERIFY(seen.contains(QStringLiteral("1")) && seen.contains(QString::number(runs)));
        QCOMPARE(entries(paths().inbox()), QStringList{});
    }
};

QTEST_GUILESS_MAIN(HelperTest)
#include "tst_helper.moc"
