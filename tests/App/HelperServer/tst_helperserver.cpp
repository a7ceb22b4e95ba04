// The helper command server end to end: the installed `vask` run by real bash
// against a running Library, with fake agents on the login shell's PATH and a
// git repository whose copies can be held or made to fail, and raw request
// files for what the script never sends.

#include "../Library/LibraryFixture.h"

#include "AgentKit/Control/ControlCommand.h"
#include "AgentKit/Helper/Helper.h"
#include "App/Model/Ideas/IdeaNamer.h"
#include "App/Model/Sessions/IdeaSession.h"
#include "LindricCore/AppInfo.h"
#include "LindricCore/Shell.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace lindric;
using namespace lindric::testing;

namespace {

// The code stays -1 when the helper does not end in time. No test expects that value, so a hanging
// helper fails at the comparison.
struct Outcome {
    QByteArray out;
    int code = -1;
};

// Like makeIdea(), but with a fixed identifier, so tests can name the session on the command line
// and expect its ID in replies.
Idea idea(const char *id, const QString &title, AgentKind agent, const QString &folder)
{
    Idea made = makeIdea(title, folder);
    made.id = QUuid::fromString(QLatin1String(id));
    made.agent = agent;
    return made;
}

// The first two differ from the first character on. The twins share "cccc", and their titles
// differ only in case, so neither that prefix nor that title picks one of them.
const char *landingID = "aaaa1111-0000-4000-8000-000000000001";
const char *docsID = "bbbb2222-0000-4000-8000-000000000002";
const char *twinOneID = "cccc3333-0000-4000-8000-000000000003";
const char *twinTwoID = "cccc4444-0000-4000-8000-000000000004";

// A fake Claude Code. It reports its transcript through the helper's stop hook,
// then reads its terminal raw, logs every line it gets and answers
// /remote-control in the transcript as the real one does, once $HOME/hold-claude
// is gone. It starts with remote control on when launched with it.
const QByteArray fakeClaude = R"FAKE(#!/bin/bash
state=off
for argument in "$@"; do [ "$argument" = --remote-control ] && state=on; done
transcript="$HOME/transcript-$LINDRIC_IDEA_ID.jsonl"
log="$HOME/typed-$LINDRIC_IDEA_ID"
: > "$transcript"
stty raw -echo
printf '{"transcript_path":"%s"}' "$transcript" | vask hook stop
menu=0
# Bash's own read would put the terminal back into a mode that turns \r into \n.
cat | while IFS= read -r -d $'\r' line; do
  printf '%s\r' "$line" >> "$log"
  while [ -e "$HOME/hold-claude" ]; do sleep 0.02; done
  case "$line" in
    */remote-control)
      if [ $state = off ]; then
        state=on
        printf '%s\n' '{"type":"system","subtype":"bridge_status","content":"connected"}' >> "$transcript"
      else
        menu=1
      fi ;;
    $'\e[B')
      if [ $menu = 1 ]; then
        state=off; menu=0
        printf '%s\n' '{"type":"bridge-session","bridgeSessionId":""}' >> "$transcript"
      fi ;;
  esac
done
)FAKE";

// The text without the line end, which the helper prints after each reply.
QString busyText()
{
    return QStringLiteral("%1 was busy, so this request waited too long and started nothing. Run it again.")
        .arg(AppInfo::appName());
}

} // namespace

// Each test, and each data row, gets its own data folder, projects and Library: init() builds
// them, and cleanup() stops the agents and discards the Library. The helper runs as a child
// process and talks to the Library through request and reply files. Both sides depend on this
// thread's event loop, so tests must wait with QTest's waits, not by blocking.
class HelperServerTest : public QObject {
    Q_OBJECT

    LibraryEnvironment m_environment;
    // One detector serves the libraries of all tests, so its list of calls keeps growing.
    // defaultAgent() answers the latest call.
    ManualDetector m_detector;
    // Empty until init() fills it, and replaced for each test so that no request, reply or stored
    // session carries over.
    std::optional<AppPaths> m_paths;
    QString m_folder; // the Site project, where the helpers run
    // A plain file inside the Site folder, for the cases where something that is no folder is
    // named or linked to.
    QString m_file;
    QString m_repository; // the Repo project, a git repository
    QString m_holdCopies; // while it exists, Repo's copies are not finished
    QString m_failCopies; // while it exists, Repo's copies fail
    QString m_holdClaude; // while it exists, the fake Claude Code answers nothing
    std::unique_ptr<Library> m_library;
    QDateTime m_clock; // the library's time; invalid: the real one

    // Starts the helper (the installed one unless `script` names another) with
    // real bash as the given idea's agent would.
    std::unique_ptr<QProcess> startVask(const QString &caller, const QStringList &arguments,
                                        const QByteArray &input = {}, const QString &script = {}) const
    {
        // Returned while still running, so that a test can act on the library, or start more
        // helpers, before it calls finish().
        auto helper = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // These variables are how the script finds its folders and says who is calling. The rest
        // of the environment is passed on as it is.
        env.insert(QStringLiteral("LINDRIC_REQUESTS"), m_paths->requests());
        env.insert(QStringLiteral("LINDRIC_REPLIES"), m_paths->replies());
        env.insert(QStringLiteral("LINDRIC_INBOX"), m_paths->inbox());
        // Agents get their identifier in upper case, and request file names carry it that way.
        env.insert(QStringLiteral("LINDRIC_IDEA_ID"), caller.toUpper());
        helper->setProcessEnvironment(env);
        // Relative folders on the command line count from here: "../site/" leads back to this
        // folder, and "../blog" to its neighbour.
        helper->setWorkingDirectory(m_folder);
        helper->start(QStringLiteral("/bin/bash"),
                      QStringList{script.isEmpty() ? m_paths->helper() : script} + arguments);
        // Closing the channel gives the script an end of input. Commands such as `hook` take
        // input, and a reader would otherwise wait for more.
        helper->write(input);
        helper->closeWriteChannel();
        return helper;
    }

    // What the helper printed and its exit code, keeping the event loop turning
    // so that the library can answer.
    static Outcome finish(QProcess &helper)
    {
        // QProcess's own waitForFinished() would block this thread, and the Library that must
        // write the reply lives on it. After 30 seconds the default Outcome is returned.
        if (!QTest::qWaitFor([&] { return helper.state() == QProcess::NotRunning; }, 30000))
            return {};
        return {helper.readAllStandardOutput(), helper.exitCode()};
    }

    // Runs one command from start to end. Use startVask() and finish() where something must happen
    // while the helper waits.
    Outcome vask(const QString &caller, const QStringList &arguments, const QByteArray &input = {}) const
    {
        const std::unique_ptr<QProcess> helper = startVask(caller, arguments, input);
        return finish(*helper);
    }

    // Posts a request file by hand, with its modification time `age` in the past.
    QString post(const QString &caller, const QString &replyID, const QList<QByteArray> &fields,
                 std::chrono::seconds age = std::chrono::seconds(0)) const
    {
        // Written under a hidden name and renamed at the end, so the listener cannot meet a
        // request that is half written or does not have its age yet. Both names are in one folder,
        // which makes the rename a single step.
        const QString hidden = m_paths->requests() + QStringLiteral("/.") + replyID;
        QByteArray body;
        // Every field ends with a NUL byte, the last one too. The first field is the caller's
        // working folder and the rest are the command, so a pin is the folder, "pin" and "this",
        // each with its NUL.
        for (const QByteArray &field : fields)
            body += field + '\0';
        writeFile(hidden, body);
        timespec times[2];
        clock_gettime(CLOCK_REALTIME, &times[0]);
        // Access and modification time are both moved back. An age of 13 makes the request look as
        // if it had been posted 13 seconds ago.
        times[0].tv_sec -= age.count();
        times[1] = times[0];
        utimensat(AT_FDCWD, QFile::encodeName(hidden).constData(), times, 0);
        // The name carries the caller and the reply's name, joined by dots. The answer is expected
        // in the replies folder under that second part.
        const QString name = m_paths->requests() + QLatin1Char('/') + caller + QLatin1Char('.') + replyID +
                             QStringLiteral(".request");
        QFile::rename(hidden, name);
        return m_paths->replies() + QLatin1Char('/') + replyID;
    }

    // The reply file's content once it appears, removed.
    QByteArray awaitReply(const QString &reply) const
    {
        // An empty result means that no reply came within 10 seconds; real replies begin with the
        // exit code.
        if (!QTest::qWaitFor([&] { return QFileInfo::exists(reply); }, 10000))
            return {};
        const QByteArray content = readFile(reply);
        QFile::remove(reply);
        return content;
    }

    // Looks the idea up in the library's present projects and returns a copy, so call it again
    // after each change. An unknown identifier gives a default Idea.
    Idea stored(const char *id) const
    {
        for (const Project &project : m_library->projects())
            for (const Idea &i : project.ideas)
                if (i.id == QUuid::fromString(QLatin1String(id)))
                    return i;
        return {};
    }

    // The ideas made since the library started.
    std::vector<Idea> newIdeas() const
    {
        // The four ideas written by init() are left out by identifier, not by position. All
        // projects are searched, because quick sessions do not land in the Site project.
        const QSet<QUuid> prepared{QUuid::fromString(QLatin1String(landingID)), QUuid::fromString(QLatin1String(docsID)),
                                   QUuid::fromString(QLatin1String(twinOneID)),
                                   QUuid::fromString(QLatin1String(twinTwoID))};
        std::vector<Idea> made;
        for (const Project &project : m_library->projects())
            for (const Idea &i : project.ideas)
                if (!prepared.contains(i.id))
                    made.push_back(i);
        return made;
    }

    // The first line of the reply to a `vask new` that started `idea`.
    static QString startedLine(const Idea &idea, const QString &place)
    {
        // The short ID is the first eight characters in lower case, as in the sessions table. For
        // a Codex session the line ends ", with Codex."
        return QStringLiteral("Started %1 “%2” %3, with %4.")
            .arg(idea.id.toString(QUuid::WithoutBraces).toLower().left(8), idea.title, place,
                 displayName(idea.agent));
    }

    // Where the landing page's fake Claude Code logs the lines typed into it.
    QString typedByLanding() const
    {
        // Must match the path the fake script builds from LINDRIC_IDEA_ID, which the agent
        // receives in upper case.
        return m_environment.home + QStringLiteral("/typed-") + QString::fromLatin1(landingID).toUpper();
    }

    // The landing page's agent, the fake Claude Code, once it is between turns.
    IdeaSession &launchLanding()
    {
        // Drops the log of an earlier launch, so tests can compare the whole file with what was
        // typed this time.
        QFile::remove(typedByLanding());
        m_library->activate(stored(landingID));
        IdeaSession &session = *m_library->session(QUuid::fromString(QLatin1String(landingID)));
        // The script's own `vask hook stop` is what brings the session to done, so reaching it
        // also shows that hooks arrive.
        if (!QTest::qWaitFor([&] { return session.status() == IdeaStatus::done; }, 20000))
            qFatal("the fake Claude Code did not report its turn's end");
        return session;
    }

    // A library on the prepared folder, its waits shortened (and changed by `adjust`).
    void open(const std::function<void(Library::Options &)> &adjust = {})
    {
        // Builds the Library on the current folder. Call it when none is open, or go through
        // reopen(), which closes the old one first.
        Library::Options options = quietOptions(m_detector);
        options.saveDelay = std::chrono::milliseconds(20);
        // The clock is read at each call, so a test can move time while the library runs by
        // assigning m_clock.
        options.now = [this] { return m_clock.isValid() ? m_clock : QDateTime::currentDateTimeUtc(); };
        // The wait for a copy lasts up to 500 × 20 ms = 10 seconds, so the row with 10 tries waits
        // about 200 ms.
        options.copyWaitInterval = std::chrono::milliseconds(20);
        options.copyWaitTries = 500;
        options.remoteControlTypingDelay = std::chrono::milliseconds(20);
        options.remoteControlKeyDelay = std::chrono::milliseconds(150);
        options.remoteControlKeyGap = std::chrono::milliseconds(20);
        options.remoteControlCheckInterval = std::chrono::milliseconds(40);
        // Applied last, so a test's values replace the ones above.
        if (adjust)
            adjust(options);
        m_library = std::make_unique<Library>(*m_paths, options);
    }

    // Lets held copies and agents go, then stops every agent and the library.
    void close()
    {
        // Makes a second call harmless, for instance when cleanup() runs without an open library.
        if (!m_library)
            return;
        // The hold files go first: the git hook and the fake agent loop while theirs exists, and
        // the wait below would run into its limit.
        QFile::remove(m_holdCopies);
        QFile::remove(m_holdClaude);
        (void)QTest::qWaitFor(
            [this] {
                for (IdeaSession *session : m_library->sessions()) {
                    // A session that waits for folder trust also counts as preparing, but no one
                    // will answer here. Without this exception each such test would wait the full
                    // 10 seconds.
                    const bool trusting = std::any_of(
                        m_library->awaitingTrust().begin(), m_library->awaitingTrust().end(),
                        [&](const Library::TrustWait &wait) { return wait.ideaID == session->ideaID(); });
                    if (session->isPreparing() && !trusting)
                        return false;
                }
                return true;
            },
            10000);
        // Both calls are needed: one ends work still under way for the session, the other its
        // process.
        for (IdeaSession *session : m_library->sessions()) {
            session->cancelWork();
            session->terminal().stop();
        }
        (void)QTest::qWaitFor(
            [this] {
                for (IdeaSession *session : m_library->sessions())
                    if (session->isRunning())
                        return false;
                return true;
            },
            10000);
        // Only after the agents have had time to end, so that their exits still find their
        // sessions.
        m_library.reset();
    }

    // Opens the same stored data with other options, which a Library takes when it is built. It
    // stops running agents and removes both hold files, so call it before launching an agent or
    // writing those files.
    void reopen(const std::function<void(Library::Options &)> &adjust)
    {
        close();
        open(adjust);
    }

private slots:
    void initTestCase()
    {
        // Set through a static function, so it applies to the sessions of all tests and has to
        // come before the first Library.
        IdeaSession::Durations durations;
        durations.startupCheck = std::chrono::seconds(60);
        IdeaSession::setDurations(durations);
        // Fake agents on the login shell's PATH: a Codex that stays quiet until
        // stopped, and the Claude Code above.
        const QString bin = m_environment.home + QStringLiteral("/fakebin");
        QDir().mkpath(bin);
        const auto executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
        writeFile(bin + QStringLiteral("/codex"), "#!/bin/sh\nexec sleep 60\n", executable);
        writeFile(bin + QStringLiteral("/claude"), fakeClaude, executable);
        // A login bash reads this file. Putting the folder in front makes the fake agents win over
        // real ones installed on the computer.
        writeFile(m_environment.home + QStringLiteral("/.bash_profile"), "export PATH=\"$HOME/fakebin:$PATH\"\n");
        // The fake script looks for this very path under its home folder.
        m_holdClaude = m_environment.home + QStringLiteral("/hold-claude");
    }

    void init()
    {
        // The old paths are replaced before anything is written, and everything below is derived
        // from the new root.
        m_paths.emplace(m_environment.freshPaths());
        QDir().mkpath(m_paths->root());
        // The projects lie outside the data folder, so that Claude Code needs
        // no folder trust to work in them.
        const QString projects = m_paths->root() + QStringLiteral("-projects");
        m_folder = projects + QStringLiteral("/site");
        QDir().mkpath(m_folder);
        m_file = m_folder + QStringLiteral("/notes.txt");
        writeFile(m_file, "notes");
        Project site = makeProject(QStringLiteral("Site"), m_folder);
        Idea landing = idea(landingID, QStringLiteral("Landing page"), AgentKind::claude, m_folder);
        // The landing page has Remote Control switched off explicitly, so asking for "on" is a
        // real change, and its agent is launched without it.
        landing.remoteControl = false;
        site.ideas = {landing, idea(docsID, QStringLiteral("Docs"), AgentKind::codex, m_folder),
                      idea(twinOneID, QStringLiteral("Twin"), AgentKind::claude, m_folder),
                      idea(twinTwoID, QStringLiteral("twin"), AgentKind::deepseek, m_folder)};

        // Its post-checkout hook makes a copy as slow, or as broken, as the test says.
        m_repository = projects + QStringLiteral("/repo");
        // Both marker files lie beside the repository, not in it, so they become no part of its
        // contents or its copies.
        m_holdCopies = projects + QStringLiteral("/hold-copies");
        m_failCopies = projects + QStringLiteral("/fail-copies");
        QDir().mkpath(m_repository);
        writeFile(m_repository + QStringLiteral("/README.md"), "# hi\n");
        // Makes a repository with one commit, which a copy needs to start from. The name and
        // address are given on the command line, so the commit works without any git
        // configuration.
        for (const QStringList &args : {QStringList{"init", "-q", "-b", "main"}, QStringList{"add", "."},
                                        QStringList{"-c", "user.name=T", "-c", "user.email=t@e", "commit", "-q",
                                                    "-m", "first"}})
            QVERIFY(Shell::git(args, m_repository));
        // Git runs this hook after a checkout. The loop holds the checkout while the first file
        // exists. The last command decides the exit code, so the second file turns it into a
        // failure. It is installed after the commit and lies under .git, so it is not itself
        // committed.
        writeFile(m_repository + QStringLiteral("/.git/hooks/post-checkout"),
                  QStringLiteral("#!/bin/sh\nwhile [ -e '%1' ]; do sleep 0.02; done\n[ ! -e '%2' ]\n")
                      .arg(m_holdCopies, m_failCopies)
                      .toUtf8(),
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        Project repository = makeProject(QStringLiteral("Repo"), m_repository);
        // Matches the branch named in the `git init` above.
        repository.baseBranch = QStringLiteral("main");

        // The file has to be complete before open(), since the Library is built from it.
        writeLibrary(*m_paths, LibraryFile::make({site, repository}, {}));
        open();
    }

    void cleanup()
    {
        // QtTest calls cleanup() after a failed test too, so agents are stopped even when a check
        // left the test early.
        close();
        // An invalid time brings the real clock back for the next test.
        m_clock = QDateTime();
        QFile::remove(m_failCopies);
        // Defaults are shared by the whole process, unlike the data folder, and a leftover setting
        // would choose the agent in later tests.
        Defaults::standard().remove(SettingsKey::defaultAgent);
    }

    // Each row is one command sent by the landing page's session, with the full reply and exit
    // code. A "%1" left in a reply stands for the Site folder.
    void commands_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<int>("code");

        const QString unknown = QStringLiteral("No session matches “%1”. Run `vask sessions` for their IDs.");
        QTest::newRow("pin this") << QStringList{"pin", "this"} << "Pinned “Landing page”." << 0;
        QTest::newRow("unpin an unpinned one") << QStringList{"unpin", "this"} << "Unpinned “Landing page”." << 0;
        QTest::newRow("title ignoring case") << QStringList{"pin", "DOCS"} << "Pinned “Docs”." << 0;
        QTest::newRow("upper-case identifier prefix") << QStringList{"pin", "BBBB"} << "Pinned “Docs”." << 0;
        // Identifier prefixes need more than three characters: "BBBB" finds Docs above, while
        // "bbb" is compared with titles alone.
        QTest::newRow("three characters match titles only") << QStringList{"pin", "bbb"} << unknown.arg("bbb") << 1;
        // The prefix fits both twins, so it identifies neither. The search goes on to the titles,
        // and no session is called "CCCC".
        QTest::newRow("shared prefix falls through to titles")
            << QStringList{"pin", "CCCC"} << unknown.arg("CCCC") << 1;
        QTest::newRow("two titles alike")
            << QStringList{"pin", "twin"}
            << "More than one session is called “twin”. Use its ID from `vask sessions`." << 1;
        QTest::newRow("remote control of another agent")
            << QStringList{"remote-control", "Docs", "on"}
            << "Remote Control is for Claude sessions only; “Docs” runs Codex." << 1;
        // With no agent running there is no conversation to switch, so the wish is stored and the
        // reply is immediate.
        QTest::newRow("remote control without a live agent")
            << QStringList{"remote-control", "this", "on"} << "Remote Control is on for “Landing page”." << 0;
        QTest::newRow("add a file") << QStringList{"add-project", "notes.txt"}
                                    << "There's no folder at %1/notes.txt." << 1;
        // Seen from the Site folder this path leads back to it. The comparison must work on the
        // resolved folder, not on the text given. Naming a known project is not an error, hence
        // code 0.
        QTest::newRow("add a project again")
            << QStringList{"add-project", "../site/"} << "“Site” is already a project." << 0;
        QTest::newRow("new: remote control for another agent")
            << QStringList{"new", "--agent", "codex", "--no-remote-control", "Fix it"}
            << "Remote Control is for Claude sessions only." << 1;
        QTest::newRow("new: no such project")
            << QStringList{"new", "--project", "Blog", "Fix it"}
            << "No project is called “Blog”. Projects: Site, Repo. To add a folder, run `vask add-project FOLDER`."
            << 1;
        QTest::newRow("new: a folder that is no project")
            << QStringList{"new", "--project", "./notes", "Fix it"}
            << "%1/notes isn't a project yet. Add it with `vask add-project ./notes`." << 1;
        // The expected message is taken from the parser itself, so a change of its wording does
        // not break this row.
        QTest::newRow("arguments that do not parse")
            << QStringList{"pin"} << ControlCommand::parse({"pin"}).error().message << 1;
    }

    void commands()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, reply);
        QFETCH(int, code);
        const Outcome got = vask(QLatin1String(landingID), arguments);
        // Replies name folders by their real path, and a temporary folder may be reached through a
        // symbolic link, so the expected text is resolved in the same way.
        QCOMPARE(QString::fromUtf8(got.out), reply.replace(QStringLiteral("%1"), Library::realPath(m_folder)) + '\n');
        QCOMPARE(got.code, code);
    }

    // A session started from the helper lands in the named project without
    // moving the window's view, and the notice names both sessions.
    void newStartsASession()
    {
        // Remembered before the command, to show afterwards that the window still shows the same
        // scope.
        const std::optional<Scope> scope = m_library->scope();
        // "SITE" is written in capitals to show that project names match whatever their case.
        const Outcome got = vask(QLatin1String(landingID), {"new", "--agent", "codex", "--project", "SITE", "Write tests"});
        // The four ideas from init() and the new one, which is added at the end.
        QCOMPARE(m_library->projects().front().ideas.size(), size_t(5));
        const Idea created = m_library->projects().front().ideas.back();
        const QString id = created.id.toString(QUuid::WithoutBraces).toLower().left(8);
        QVERIFY2(got.out.startsWith(QStringLiteral("Started %1 “%2” ").arg(id, created.title).toUtf8()), got.out);
        // The words between the start and this end tell the place and are not checked here.
        QVERIFY2(got.out.endsWith(" with Codex.\nRun `vask sessions` to see how it's doing.\n"), got.out);
        QCOMPARE(got.code, 0);
        QCOMPARE(m_library->scope(), scope);
        QVERIFY(m_library->notice());
        QCOMPARE(m_library->notice()->message, QStringLiteral("“Landing page” started “%1”").arg(created.title));
        QVERIFY(vask(QLatin1String(landingID), {"sessions"}).out.contains(id.toUtf8()));
    }

    // Five starts a minute: the sixth is refused and counts for nothing; once
    // the oldest is over a minute old, one more may start.
    void rateLimit()
    {
        const QStringList quick{"new", "--quick", "--agent", "codex", "Check"};
        const QString refusal =
            QStringLiteral("5 sessions started in the last minute already. Try again in a minute.\n");
        // From here on the library's time moves only when the test moves it, so the result does
        // not depend on how long the helpers take.
        m_clock = at(0);
        for (int i = 0; i < 5; ++i) {
            m_clock = at(i);
            QCOMPARE(vask(QLatin1String(landingID), quick).code, 0);
        }
        // The starts were at 0, 1, 2, 3 and 4 seconds. At 60 the first is exactly a minute old and
        // still counts, so there are five.
        m_clock = at(60);
        const Outcome sixth = vask(QLatin1String(landingID), quick);
        QCOMPARE(QString::fromUtf8(sixth.out), refusal);
        QCOMPARE(sixth.code, 1);
        // One millisecond later the first start has dropped out and four remain, so one more is
        // accepted. It makes five again, and the next request is refused.
        m_clock = at(60).addMSecs(1);
        QCOMPARE(vask(QLatin1String(landingID), quick).code, 0);
        QCOMPARE(QString::fromUtf8(vask(QLatin1String(landingID), quick).out), refusal);
    }

    void pinChangesOnlyWhatDiffers()
    {
        QCOMPARE(vask(QLatin1String(landingID), {"pin", "this"}).code, 0);
        // The time is kept so that the second pin can be shown to leave it alone. The reply is the
        // same both times, but a rewritten time would differ.
        const std::optional<QDateTime> pinned = stored(landingID).pinnedAt;
        QVERIFY(pinned);
        QCOMPARE(vask(QLatin1String(landingID), {"pin", "this"}).out, "Pinned “Landing page”.\n");
        QCOMPARE(stored(landingID).pinnedAt, pinned);
        QCOMPARE(vask(QLatin1String(landingID), {"unpin", "aaaa1111"}).code, 0);
        QVERIFY(!stored(landingID).pinnedAt);
    }

    void unknownCallerIsRefused()
    {
        // A random identifier belongs to no stored session, so even a command that only reads is
        // refused.
        const Outcome got = vask(QUuid::createUuid().toString(QUuid::WithoutBraces), {"sessions"});
        QCOMPARE(QString::fromUtf8(got.out), QStringLiteral("That isn't one of %1's sessions.\n").arg(AppInfo::appName()));
        QCOMPARE(got.code, 1);
    }

    // A `vask new` whose helper has given up starts nothing; other commands
    // are still carried out when late.
    void lateRequests()
    {
        const QString caller = QString::fromLatin1(landingID).toUpper();
        // The request is 13 seconds old when it appears, which is beyond what `vask new` accepts.
        // A late start would surprise a caller who has already been told that nothing came back.
        const QString late = post(caller, QStringLiteral("late-new-0001"),
                                  {m_folder.toUtf8(), "new", "Write the docs"}, std::chrono::seconds(13));
        // A reply file holds the exit code on its first line and the text after it.
        QCOMPARE(QString::fromUtf8(awaitReply(late)),
                 QStringLiteral("1\n%1 was busy, so this request waited too long and started nothing. Run it again.\n")
                     .arg(AppInfo::appName()));
        // Still the four from init(): the refusal left no session behind.
        QCOMPARE(m_library->projects().front().ideas.size(), size_t(4));

        // The same age, but carrying out a pin twice or late does no harm, so it is done and
        // answered.
        const QString pin = post(caller, QStringLiteral("late-pin-0001"), {m_folder.toUtf8(), "pin", "this"},
                                 std::chrono::seconds(13));
        QCOMPARE(awaitReply(pin), QByteArray("0\nPinned “Landing page”.\n"));
    }

    // Files that are no requests are dropped and the next request is still answered.
    void badFilesLeaveTheListenerRunning()
    {
        const QString caller = QString::fromLatin1(landingID).toUpper();
        const QString requests = m_paths->requests() + QLatin1Char('/');
        // The folder, the pipe and the link all have well-formed request names, so their kind must
        // rule them out. Opening a pipe with no writer for reading would normally block, and with
        // it the whole event loop.
        QDir().mkdir(requests + caller + QStringLiteral(".folder-0001.request"));
        ::mkfifo(QFile::encodeName(requests + caller + QStringLiteral(".fifo-00001.request")).constData(), 0600);
        // The link leads to an existing, readable file, so a listener that followed it would find
        // something to read.
        QFile::link(m_file, requests + caller + QStringLiteral(".link-00001.request"));
        writeFile(requests + QStringLiteral("misnamed.request"), "x");
        writeFile(requests + caller + QStringLiteral(".utf8-00001.request"), QByteArray("/\0pin\0\xff\xfe\0", 11));
        // 70,000 bytes are over the limit of 64 KB, which is 65,536. Unlike the files above, this
        // one is a regular file and gets an answer, which also shows that the listener got past
        // them.
        const QString big = post(caller, QStringLiteral("big-000001"), {QByteArray(70000, 'a')});
        QCOMPARE(awaitReply(big), QByteArray("1\nThat command is too long: keep it under 64 KB.\n"));

        // A normal command at the end shows that none of the leftovers stopped the listener.
        const Outcome got = vask(QLatin1String(landingID), {"pin", "this"});
        QCOMPARE(got.out, "Pinned “Landing page”.\n");
    }

    void vanishedFolders()
    {
        QVERIFY(QDir(m_paths->requests()).removeRecursively());
        QVERIFY(QDir(m_paths->replies()).removeRecursively());
        // The running library has to notice the loss and make the folders again without being
        // reopened.
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo(m_paths->requests()).isDir(); }, 5000));
        // The mask covers Qt's permission flags for the group and for others, so the new folder
        // must give them nothing. Qt's flags are hexadecimal digits, not the octal ones of chmod.
        QCOMPARE(QFileInfo(m_paths->requests()).permissions() & 0x0077, QFileDevice::Permissions());
        // The command needs both folders, so its success shows that the replies folder is back as
        // well.
        const Outcome got = vask(QLatin1String(landingID), {"pin", "this"});
        QCOMPARE(got.out, "Pinned “Landing page”.\n");
        QCOMPARE(got.code, 0);
    }

    // How the wait for a new session's copy ends, and what its reply says.
    void copyWait_data()
    {
        QTest::addColumn<QString>("agent");
        QTest::addColumn<bool>("held");    // the copy is not finished before the reply
        QTest::addColumn<bool>("fails");   // git cannot make the copy
        QTest::addColumn<bool>("closed");  // the session is closed while its copy is made
        // The value 500 is what open() sets, and the test reopens the library only for another
        // one.
        QTest::addColumn<int>("tries");    // of the copy wait
        QTest::addColumn<QString>("reply"); // %first: the "Started" line, %t: the title
        QTest::addColumn<int>("code");

        const QString last = QStringLiteral("\nRun `vask sessions` to see how it's doing.");
        QTest::newRow("ready") << "codex" << false << false << false << 500 << "%first" + last << 0;
        // Ten tries end after about 200 ms with the hook still holding the copy. The session has
        // started all the same, so the code is 0 and the reply adds a sentence.
        QTest::newRow("still copying when the wait ends")
            << "codex" << true << false << false << 10
            << "%first\nIt's still making its copy of the project." + last << 0;
        // Only the beginning of this reply is given, because git's own message follows it.
        QTest::newRow("the copy fails") << "codex" << false << true << false << 500 << "Couldn't start “%t”. " << 1;
        QTest::newRow("closed while copying")
            << "codex" << true << false << true << 500 << "“%t” was closed before it started." << 1;
        // The copy itself finishes; what remains open is the question of trust. The reply must say
        // so and must not wait for the answer.
        QTest::newRow("held for Claude Code's folder trust")
            << "claude" << false << false << false << 500
            << "%first\nRemote Control is off.\nClaude may first ask on this computer whether it can work in this "
               "folder; it waits for that answer." + last
            << 0;
    }

    void copyWait()
    {
        QFETCH(QString, agent);
        QFETCH(bool, held);
        QFETCH(bool, fails);
        QFETCH(bool, closed);
        QFETCH(int, tries);
        QFETCH(QString, reply);
        QFETCH(int, code);
        if (tries != 500)
            reopen([tries](Library::Options &options) { options.copyWaitTries = tries; });
        // The marker files are written after the reopening above, which would remove the hold file
        // again.
        if (held)
            writeFile(m_holdCopies, "");
        if (fails)
            writeFile(m_failCopies, "");

        QStringList arguments{"new", "--copy", "--project", "Repo", "--agent", agent, "Fix the header"};
        // The option goes right after "new" and is added for Claude alone, since it is refused for
        // other agents.
        if (agent == QLatin1String("claude"))
            arguments.insert(1, QStringLiteral("--no-remote-control"));
        // Started without waiting, because one row closes the session while the helper still waits
        // for its reply.
        const std::unique_ptr<QProcess> helper = startVask(QLatin1String(landingID), arguments);
        if (closed) {
            // The session is listed before its copy is finished, which is what makes it possible
            // to close it here.
            QVERIFY(QTest::qWaitFor([&] { return !newIdeas().empty(); }, 10000));
            m_library->close(newIdeas().front());
        }
        const Outcome got = finish(*helper);
        QCOMPARE(got.code, code);
        // The title is made from the task by the same function the library uses, so the test does
        // not depend on how it shortens.
        reply.replace(QStringLiteral("%t"), IdeaNamer::quickTitle(QStringLiteral("Fix the header")));
        // A failure is told by a prefix plus more text, and a closed session by the exact reply.
        if (code == 1) {
            // The failure is git's own text; the session is gone either way.
            QVERIFY2(fails ? got.out.startsWith(reply.toUtf8()) && got.out.size() > reply.toUtf8().size() + 1
                           : got.out == reply.toUtf8() + '\n',
                     got.out);
            QVERIFY(newIdeas().empty());
            return;
        }
        const std::vector<Idea> made = newIdeas();
        QCOMPARE(made.size(), size_t(1));
        reply.replace(QStringLiteral("%first"), startedLine(made.front(), QStringLiteral("in its own copy of Repo")));
        QCOMPARE(QString::fromUtf8(got.out), reply + '\n');
    }

    // Three copies that outlast the helper's wait, asked for at once: each
    // helper hears back in time, either that its session started or that
    // nothing was started, never that the app did not answer.
    void threeCopiesAtOnce()
    {
        // The helper waits 4 s; the library's waits are scaled to match.
        const QString script = m_paths->root() + QStringLiteral("/vask-4s");
        // The test's own script asks 80 times, 0.05 seconds apart, which is 4 seconds in all.
        writeFile(script, Helper::scriptText(Helper::ReplyWait{80, QStringLiteral("0.05")}).toUtf8());
        reopen([](Library::Options &options) {
            // One copy wait is now 80 × 20 ms = 1.6 seconds, and the budget for an answer is 3.2
            // seconds. Both end before the helper's 4 seconds, which leaves time for the reply to
            // be written and found.
            options.copyWaitTries = 80;
            options.answerBudget = std::chrono::milliseconds(3200);
        });
        writeFile(m_holdCopies, "");
        std::vector<std::unique_ptr<QProcess>> helpers;
        // All three are started before the first is waited for, so their requests meet in the
        // library at the same time.
        for (int i = 0; i < 3; ++i)
            helpers.push_back(startVask(QLatin1String(landingID),
                                        {"new", "--copy", "--project", "Repo", "--agent", "codex",
                                         QStringLiteral("Task number %1").arg(i)},
                                        {}, script));
        int started = 0;
        // Waiting for one helper turns the event loop for all, so the order of this loop does not
        // delay the others.
        for (const std::unique_ptr<QProcess> &helper : helpers) {
            const Outcome got = finish(*helper);
            const QString text = QString::fromUtf8(got.out);
            if (got.code == 0) {
                ++started;
                QVERIFY2(text.startsWith(QStringLiteral("Started ")) &&
                             text.contains(QStringLiteral(".\nIt's still making its copy of the project.\n")),
                         got.out);
            } else {
                QCOMPARE(text, busyText() + '\n');
            }
        }
        // How many fit into the budget depends on timing, so only the lower bound is fixed.
        QVERIFY(started >= 1);
        // The sessions must agree with the replies: a request told that nothing was started may
        // not have left a session behind.
        QCOMPARE(int(newIdeas().size()), started);
    }

    // Remote control switched through the helper against a live fake Claude
    // Code; the reply says where the agent stands.
    void remoteControl_data()
    {
        QTest::addColumn<QString>("caller");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("working"); // the agent is in a turn
        QTest::addColumn<bool>("mute");    // the agent never answers the command
        QTest::addColumn<int>("budget");   // ms; 0: the default
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("remote"); // the REMOTE cell afterwards; empty: not looked at

        // Called from Docs, the landing page is another session. Called from the landing page
        // itself, the reply can speak of "this turn".
        const QString docs = QLatin1String(docsID);
        const QStringList on{"remote-control", "Landing page", "on"};
        const QString later = QStringLiteral(
            "Remote Control turns on for “Landing page” when it's between turns with nothing typed, in the same "
            "conversation.");
        QTest::newRow("switched between turns")
            << docs << on << false << false << 0
            << "Remote Control is on for “Landing page”, in the same conversation." << "on";
        // Nothing has to be switched, so the reply leaves out the words about the conversation.
        QTest::newRow("already so") << docs << QStringList{"remote-control", "Landing page", "off"} << false << false
                                    << 0 << "Remote Control is off for “Landing page”." << "off";
        QTest::newRow("during another session's turn") << docs << on << true << false << 0 << later << "turning on";
        QTest::newRow("during its own turn")
            << QString::fromLatin1(landingID) << QStringList{"remote-control", "this", "on"} << true << false << 0
            << "Remote Control turns on for “Landing page” when this turn ends, in the same conversation."
            << "turning on";
        // The agent is held and confirms nothing. When the checks run out, the reply says so and
        // the table goes back to "off".
        QTest::newRow("never confirmed")
            << docs << on << false << true << 0
            << "Remote Control didn't turn on for “Landing page”. Run `vask sessions` to see where it is." << "off";
        // With 300 ms the reply is due while the switch is still being checked, so it only
        // promises the change. The cell is not looked at, because its state is not settled by
        // then.
        QTest::newRow("the helper's wait ends first") << docs << on << false << true << 300 << later << "";
    }

    void remoteControl()
    {
        QFETCH(QString, caller);
        QFETCH(QStringList, arguments);
        QFETCH(bool, working);
        QFETCH(bool, mute);
        QFETCH(int, budget);
        QFETCH(QString, reply);
        QFETCH(QString, remote);
        // Comes before the launch, because reopening stops running agents.
        if (budget)
            reopen([budget](Library::Options &options) { options.answerBudget = std::chrono::milliseconds(budget); });
        IdeaSession &landing = launchLanding();
        // The agent is held only now: its start and first report must have gone through, or
        // launchLanding() would not return.
        if (mute)
            writeFile(m_holdClaude, "");
        if (working) {
            // Sends the hook an agent sends when it uses a tool, which moves the session from done
            // to working.
            QCOMPARE(vask(QLatin1String(landingID), {"hook", "tool"}, "{}").code, 0);
            QTRY_COMPARE_WITH_TIMEOUT(landing.status(), IdeaStatus::working, 5000);
        }

        const Outcome got = vask(caller, arguments);
        QCOMPARE(QString::fromUtf8(got.out), reply + '\n');
        // The code is 0 in every row, even where the switch was not confirmed or is still to come.
        QCOMPARE(got.code, 0);
        if (remote.isEmpty())
            return;
        const QString table = QString::fromUtf8(vask(QLatin1String(landingID), {"sessions"}).out);
        // Picks the landing page's line and splits it at two or more blanks, so that "turning on"
        // stays one cell. Cell 3 is REMOTE, after ID, STATUS and AGENT.
        const QStringList row =
            table.split('\n').filter(QRegularExpression(QStringLiteral("^aaaa1111 "))).value(0).split(
                QRegularExpression(QStringLiteral(" {2,}")));
        QCOMPARE(row.value(3), remote);
    }

    // "Off" asked while a switch toward on is under way: the agent comes out of
    // that switch on, so the reply tells of the switch back, not that it is off.
    void remoteControlReplyFollowsTheAgent()
    {
        // 250 checks of 40 ms make 10 seconds, so the first switch is not given up while the agent
        // is held.
        reopen([](Library::Options &options) { options.remoteControlChecks = 250; });
        IdeaSession &landing = launchLanding();
        writeFile(m_holdClaude, "");
        m_library->toggleRemoteControl(stored(landingID));
        // The fake agent logs a line before it looks at the hold file. The command has therefore
        // reached it, but it has not acted on it.
        QTRY_COMPARE_WITH_TIMEOUT(readFile(typedByLanding()), QByteArray("/remote-control\r"), 5000);

        const std::unique_ptr<QProcess> helper =
            startVask(QLatin1String(docsID), {"remote-control", "Landing page", "off"});
        // The stored wish turning false shows that the "off" request has arrived. Letting the
        // agent go before that would test an ordinary switch and not the overlap.
        QTRY_COMPARE_WITH_TIMEOUT(stored(landingID).remoteControl, std::optional<bool>(false), 10000);
        QFile::remove(m_holdClaude);
        const Outcome got = finish(*helper);
        QCOMPARE(QString::fromUtf8(got.out),
                 QStringLiteral("Remote Control turns off for “Landing page” when it's between turns with nothing "
                                "typed, in the same conversation.\n"));
        // Once free, the agent first turns on. The second command opens its menu, and the arrow
        // key then turns it off, which the library reads from the transcript.
        QTRY_COMPARE_WITH_TIMEOUT(landing.runningRemoteControl(), std::optional<bool>(false), 10000);
    }

    void addProjectAddsTheFolder()
    {
        // A neighbour of the Site folder, so "../blog" leads to it from where the helper runs.
        const QString blog = m_paths->root() + QStringLiteral("-projects/blog");
        QDir().mkpath(blog);
        const Outcome got = vask(QLatin1String(landingID), {"add-project", "../blog"});
        // Site, Repo and the new one, which comes last and takes its name from the folder.
        QCOMPARE(m_library->projects().size(), size_t(3));
        const Project added = m_library->projects().back();
        QCOMPARE(added.path, Library::realPath(blog));
        QCOMPARE(added.name, QStringLiteral("blog"));
        QCOMPARE(QString::fromUtf8(got.out),
                 QStringLiteral("Added “blog” as a project. Start sessions in it with `vask new --project \"blog\" "
                                "TASK`.\n"));
        QCOMPARE(got.code, 0);
        QVERIFY(m_library->notice());
        QCOMPARE(m_library->notice()->message, QStringLiteral("Added “blog”"));
        // The project can be used by name at once, in the way the reply suggests.
        QVERIFY(vask(QLatin1String(landingID), {"new", "--project", "blog", "--agent", "codex", "Write"})
                    .out.contains(" in blog's own folder, with Codex.\n"));
    }

    // Without --agent, `vask new` takes the agent a new session gets.
    void defaultAgent_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QList<AgentInstall>>("installed"); // empty: not yet detected
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("agent"); // the new session's
        QTest::addColumn<QString>("reply"); // %first: the "Started" line
        QTest::addColumn<int>("code");

        const QStringList quick{"new", "--quick", "Check the links"};
        const QString last = QStringLiteral("\nRun `vask sessions` to see how it's doing.");
        // Before detection has finished, the setting is followed without knowing whether that
        // agent is installed.
        QTest::newRow("the setting's agent") << "codex" << QList<AgentInstall>{} << quick << "Codex" << "%first" + last << 0;
        // Once detection has reported, a setting that names a missing agent gives way to one that
        // is installed.
        QTest::newRow("the setting's agent is not installed")
            << "claude" << installs({AgentKind::codex}) << quick << "Codex" << "%first" + last << 0;
        QTest::newRow("Claude Code")
            << "claude" << installs({AgentKind::claude, AgentKind::codex})
            << QStringList{"new", "--quick", "--no-remote-control", "Check the links"} << "Claude Code"
            << "%first\nRemote Control is off.\nClaude may first ask on this computer whether it can work in this "
               "folder; it waits for that answer." + last
            << 0;
        // An agent named on the command line is not replaced by another; the request is refused
        // and no agent name is expected.
        QTest::newRow("an agent that is not installed")
            << "codex" << installs({AgentKind::codex}) << QStringList{"new", "--quick", "--agent", "deepseek", "Check"} << ""
            << "DeepSeek isn't installed on this computer." << 1;
    }

    void defaultAgent()
    {
        QFETCH(QString, setting);
        QFETCH(QList<AgentInstall>, installed);
        QFETCH(QStringList, arguments);
        QFETCH(QString, agent);
        QFETCH(QString, reply);
        QFETCH(int, code);
        // Read when the request arrives, so it can be set after the library was opened. cleanup()
        // removes it again.
        Defaults::standard().setString(SettingsKey::defaultAgent, setting);
        if (!installed.isEmpty()) {
            // The detector has collected calls from all libraries so far, and the last belongs to
            // the one opened by init(). The test then waits until the library has taken the
            // result, or it would still choose as if nothing were known.
            m_detector.finish(m_detector.calls() - 1, installed);
            QTRY_VERIFY(m_library->hasDetectedAgents());
        }
        const Outcome got = vask(QLatin1String(landingID), arguments);
        // The session and the "Started" line exist only when the command succeeds; a refusal is
        // compared as it stands.
        if (code == 0) {
            const std::vector<Idea> made = newIdeas();
            QCOMPARE(made.size(), size_t(1));
            QCOMPARE(displayName(made.front().agent), agent);
            reply.replace(QStringLiteral("%first"),
                          startedLine(made.front(), QStringLiteral("with no project, in the home folder")));
        }
        QCOMPARE(QString::fromUtf8(got.out), reply + '\n');
        QCOMPARE(got.code, code);
    }
};

QTEST_MAIN(HelperServerTest)
#include "tst_helperserver.moc"
