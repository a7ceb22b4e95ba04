// The helper command server end to end: the installed `vask` run by real bash
// against a running Library, and raw request files for what the script never sends.

#include "../Library/LibraryFixture.h"

#include "AgentKit/Control/ControlCommand.h"
#include "App/Model/Sessions/IdeaSession.h"
#include "LindricCore/AppInfo.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace lindric;
using namespace lindric::testing;

namespace {

struct Outcome {
    QByteArray out;
    int code = -1;
};

Idea idea(const char *id, const QString &title, AgentKind agent, const QString &folder)
{
    Idea made = makeIdea(title, folder);
    made.id = QUuid::fromString(QLatin1String(id));
    made.agent = agent;
    return made;
}

const char *landingID = "aaaa1111-0000-4000-8000-000000000001";
const char *docsID = "bbbb2222-0000-4000-8000-000000000002";
const char *twinOneID = "cccc3333-0000-4000-8000-000000000003";
const char *twinTwoID = "cccc4444-0000-4000-8000-000000000004";

} // namespace

class HelperServerTest : public QObject {
    Q_OBJECT

    LibraryEnvironment m_environment;
    ManualDetector m_detector;
    std::optional<AppPaths> m_paths;
    QString m_folder;
    QString m_file;
    std::unique_ptr<Library> m_library;
    QDateTime m_clock; // the library's time; invalid: the real one

    // Runs the installed helper with real bash as the given idea's agent would,
    // keeping the event loop turning so that the library can answer.
    Outcome vask(const QString &caller, const QStringList &arguments) const
    {
        QProcess helper;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LINDRIC_REQUESTS"), m_paths->requests());
        env.insert(QStringLiteral("LINDRIC_REPLIES"), m_paths->replies());
        env.insert(QStringLiteral("LINDRIC_IDEA_ID"), caller.toUpper());
        helper.setProcessEnvironment(env);
        helper.setWorkingDirectory(m_folder);
        helper.start(QStringLiteral("/bin/bash"), QStringList{m_paths->helper()} + arguments);
        if (!helper.waitForStarted(5000))
            return {};
        if (!QTest::qWaitFor([&] { return helper.state() == QProcess::NotRunning; }, 20000))
            return {};
        return {helper.readAllStandardOutput(), helper.exitCode()};
    }

    // Posts a request file by hand, with its modification time `age` in the past.
    QString post(const QString &caller, const QString &replyID, const QList<QByteArray> &fields,
                 std::chrono::seconds age = std::chrono::seconds(0)) const
    {
        const QString hidden = m_paths->requests() + QStringLiteral("/.") + replyID;
        QByteArray body;
        for (const QByteArray &field : fields)
            body += field + '\0';
        writeFile(hidden, body);
        timespec times[2];
        clock_gettime(CLOCK_REALTIME, &times[0]);
        times[0].tv_sec -= age.count();
        times[1] = times[0];
        utimensat(AT_FDCWD, QFile::encodeName(hidden).constData(), times, 0);
        const QString name = m_paths->requests() + QLatin1Char('/') + caller + QLatin1Char('.') + replyID +
                             QStringLiteral(".request");
        QFile::rename(hidden, name);
        return m_paths->replies() + QLatin1Char('/') + replyID;
    }

    // The reply file's content once it appears, removed.
    QByteArray awaitReply(const QString &reply) const
    {
        if (!QTest::qWaitFor([&] { return QFileInfo::exists(reply); }, 10000))
            return {};
        const QByteArray content = readFile(reply);
        QFile::remove(reply);
        return content;
    }

    Idea stored(const char *id) const
    {
        for (const Project &project : m_library->projects())
            for (const Idea &i : project.ideas)
                if (i.id == QUuid::fromString(QLatin1String(id)))
                    return i;
        return {};
    }

private slots:
    void initTestCase()
    {
        // A fake Codex on the login shell's PATH that stays quiet until stopped.
        const QString bin = m_environment.home + QStringLiteral("/fakebin");
        QDir().mkpath(bin);
        writeFile(bin + QStringLiteral("/codex"), "#!/bin/sh\nexec sleep 60\n");
        QFile::setPermissions(bin + QStringLiteral("/codex"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        writeFile(m_environment.home + QStringLiteral("/.bash_profile"), "export PATH=\"$HOME/fakebin:$PATH\"\n");
    }

    void init()
    {
        m_paths.emplace(m_environment.freshPaths());
        QDir().mkpath(m_paths->root());
        m_folder = m_paths->root() + QStringLiteral("/site");
        QDir().mkpath(m_folder);
        m_file = m_folder + QStringLiteral("/notes.txt");
        writeFile(m_file, "notes");
        Project site = makeProject(QStringLiteral("Site"), m_folder);
        site.ideas = {idea(landingID, QStringLiteral("Landing page"), AgentKind::claude, m_folder),
                      idea(docsID, QStringLiteral("Docs"), AgentKind::codex, m_folder),
                      idea(twinOneID, QStringLiteral("Twin"), AgentKind::claude, m_folder),
                      idea(twinTwoID, QStringLiteral("twin"), AgentKind::deepseek, m_folder)};
        writeLibrary(*m_paths, LibraryFile::make({site}, {}));
        Library::Options options = quietOptions(m_detector);
        options.saveDelay = std::chrono::milliseconds(20);
        options.now = [this] { return m_clock.isValid() ? m_clock : QDateTime::currentDateTimeUtc(); };
        m_library = std::make_unique<Library>(*m_paths, options);
    }

    void cleanup()
    {
        for (IdeaSession *session : m_library->sessions()) {
            session->cancelWork();
            session->terminal().stop();
        }
        QTest::qWaitFor(
            [this] {
                for (IdeaSession *session : m_library->sessions())
                    if (session->isRunning())
                        return false;
                return true;
            },
            10000);
        m_library.reset();
        m_clock = QDateTime();
    }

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
        QTest::newRow("three characters match titles only") << QStringList{"pin", "bbb"} << unknown.arg("bbb") << 1;
        QTest::newRow("shared prefix falls through to titles")
            << QStringList{"pin", "CCCC"} << unknown.arg("CCCC") << 1;
        QTest::newRow("two titles alike")
            << QStringList{"pin", "twin"}
            << "More than one session is called “twin”. Use its ID from `vask sessions`." << 1;
        QTest::newRow("remote control of another agent")
            << QStringList{"remote-control", "Docs", "on"}
            << "Remote Control is for Claude sessions only; “Docs” runs Codex." << 1;
        QTest::newRow("remote control without a live agent")
            << QStringList{"remote-control", "this", "on"} << "Remote Control is on for “Landing page”." << 0;
        QTest::newRow("add a file") << QStringList{"add-project", "notes.txt"}
                                    << "There's no folder at %1/notes.txt." << 1;
        QTest::newRow("add a project again")
            << QStringList{"add-project", "../site/"} << "“Site” is already a project." << 0;
        QTest::newRow("new: remote control for another agent")
            << QStringList{"new", "--agent", "codex", "--no-remote-control", "Fix it"}
            << "Remote Control is for Claude sessions only." << 1;
        QTest::newRow("new: no such project")
            << QStringList{"new", "--project", "Blog", "Fix it"}
            << "No project is called “Blog”. Projects: Site. To add a folder, run `vask add-project FOLDER`." << 1;
        QTest::newRow("new: a folder that is no project")
            << QStringList{"new", "--project", "./notes", "Fix it"}
            << "%1/notes isn't a project yet. Add it with `vask add-project ./notes`." << 1;
        QTest::newRow("arguments that do not parse")
            << QStringList{"pin"} << ControlCommand::parse({"pin"}).error().message << 1;
    }

    void commands()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, reply);
        QFETCH(int, code);
        const Outcome got = vask(QLatin1String(landingID), arguments);
        QCOMPARE(QString::fromUtf8(got.out), reply.replace(QStringLiteral("%1"), Library::realPath(m_folder)) + '\n');
        QCOMPARE(got.code, code);
    }

    // A session started from the helper lands in the named project without
    // moving the window's view, and the notice names both sessions.
    void newStartsASession()
    {
        const std::optional<Scope> scope = m_library->scope();
        const Outcome got = vask(QLatin1String(landingID), {"new", "--agent", "codex", "--project", "SITE", "Write tests"});
        QCOMPARE(m_library->projects().front().ideas.size(), size_t(5));
        const Idea created = m_library->projects().front().ideas.back();
        const QString id = created.id.toString(QUuid::WithoutBraces).toLower().left(8);
        QVERIFY2(got.out.startsWith(QStringLiteral("Started %1 “%2” ").arg(id, created.title).toUtf8()), got.out);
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
        m_clock = at(0);
        for (int i = 0; i < 5; ++i) {
            m_clock = at(i);
            QCOMPARE(vask(QLatin1String(landingID), quick).code, 0);
        }
        m_clock = at(60);
        const Outcome sixth = vask(QLatin1String(landingID), quick);
        QCOMPARE(QString::fromUtf8(sixth.out), refusal);
        QCOMPARE(sixth.code, 1);
        m_clock = at(60).addMSecs(1);
        QCOMPARE(vask(QLatin1String(landingID), quick).code, 0);
        QCOMPARE(QString::fromUtf8(vask(QLatin1String(landingID), quick).out), refusal);
    }

    void pinChangesOnlyWhatDiffers()
    {
        QCOMPARE(vask(QLatin1String(landingID), {"pin", "this"}).code, 0);
        const std::optional<QDateTime> pinned = stored(landingID).pinnedAt;
        QVERIFY(pinned);
        QCOMPARE(vask(QLatin1String(landingID), {"pin", "this"}).out, "Pinned “Landing page”.\n");
        QCOMPARE(stored(landingID).pinnedAt, pinned);
        QCOMPARE(vask(QLatin1String(landingID), {"unpin", "aaaa1111"}).code, 0);
        QVERIFY(!stored(landingID).pinnedAt);
    }

    void unknownCallerIsRefused()
    {
        const Outcome got = vask(QUuid::createUuid().toString(QUuid::WithoutBraces), {"sessions"});
        QCOMPARE(QString::fromUtf8(got.out), QStringLiteral("That isn't one of %1's sessions.\n").arg(AppInfo::appName()));
        QCOMPARE(got.code, 1);
    }

    // A `vask new` whose helper has given up starts nothing; other commands
    // are still carried out when late.
    void lateRequests()
    {
        const QString caller = QString::fromLatin1(landingID).toUpper();
        const QString late = post(caller, QStringLiteral("late-new-0001"),
                                  {m_folder.toUtf8(), "new", "Write the docs"}, std::chrono::seconds(13));
        QCOMPARE(QString::fromUtf8(awaitReply(late)),
                 QStringLiteral("1\n%1 was busy, so this request waited too long and started nothing. Run it again.\n")
                     .arg(AppInfo::appName()));
        QCOMPARE(m_library->projects().front().ideas.size(), size_t(4));

        const QString pin = post(caller, QStringLiteral("late-pin-0001"), {m_folder.toUtf8(), "pin", "this"},
                                 std::chrono::seconds(13));
        QCOMPARE(awaitReply(pin), QByteArray("0\nPinned “Landing page”.\n"));
    }

    // Files that are no requests are dropped and the next request is still answered.
    void badFilesLeaveTheListenerRunning()
    {
        const QString caller = QString::fromLatin1(landingID).toUpper();
        const QString requests = m_paths->requests() + QLatin1Char('/');
        QDir().mkdir(requests + caller + QStringLiteral(".folder-0001.request"));
        ::mkfifo(QFile::encodeName(requests + caller + QStringLiteral(".fifo-00001.request")).constData(), 0600);
        QFile::link(m_file, requests + caller + QStringLiteral(".link-00001.request"));
        writeFile(requests + QStringLiteral("misnamed.request"), "x");
        writeFile(requests + caller + QStringLiteral(".utf8-00001.request"), QByteArray("/\0pin\0\xff\xfe\0", 11));
        const QString big = post(caller, QStringLiteral("big-000001"), {QByteArray(70000, 'a')});
        QCOMPARE(awaitReply(big), QByteArray("1\nThat command is too long: keep it under 64 KB.\n"));

        const Outcome got = vask(QLatin1String(landingID), {"pin", "this"});
        QCOMPARE(got.out, "Pinned “Landing page”.\n");
    }

    void vanishedFolders()
    {
        QVERIFY(QDir(m_paths->requests()).removeRecursively());
        QVERIFY(QDir(m_paths->replies()).removeRecursively());
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo(m_paths->requests()).isDir(); }, 5000));
        QCOMPARE(QFileInfo(m_paths->requests()).permissions() & 0x0077, QFileDevice::Permissions());
        const Outcome got = vask(QLatin1String(landingID), {"pin", "this"});
        QCOMPARE(got.out, "Pinned “Landing page”.\n");
        QCOMPARE(got.code, 0);
    }
};

QTEST_MAIN(HelperServerTest)
#include "tst_helperserver.moc"
