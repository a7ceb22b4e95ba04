/*
 * Follows startIdea() from the request to the agent's process: where the idea works, its title and
 * slug, the notice, the recorded failure and the analytics event. start() wraps it for starts that
 * should succeed and returns the idea as it was at that moment. Making the copy, setting its
 * branch and launching go on afterwards, so tests wait with waitForRun() or qWaitFor() and read
 * later state from storedIdea(). The tables for usesCopy() and occupant() ask the Library directly
 * and start nothing. Each test has its own Library, while the environment and the analytics
 * observer last for the whole run.
 */
#include "StartingFixture.h"

#include "FakeLanguageModel.h"

#include "App/Model/Analytics/Analytics.h"
#include "AgentKit/Launcher/AgentLauncher.h"
#include "LindricCore/Shell.h"
#include "Workspace/Copies.h"

#include "../../Platform/Clone/ScratchMount.h"

#include <QElapsedTimer>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace lindric;
using namespace lindric::testing;
using namespace std::chrono_literals;

namespace {

// With no model installed this gets the title "Landing page" and the slug "landing-page", which
// several tests expect to the letter.
const QString landingTask = QStringLiteral("Make a landing page with a dark theme");

// Gives git's output without its final newline. A failed command gives a marker text instead of an
// empty string, so a check that expects no branches can't pass just because git failed.
QString git(const QStringList &args, const QString &folder)
{
    return Shell::git(args, folder).value_or(QStringLiteral("<git failed>")).trimmed();
}

} // namespace

class StartingTest : public QObject {
    Q_OBJECT

    StartingEnvironment m_env;
    std::unique_ptr<Library> m_library;
    // Filled by the observer and emptied in init(), so an index counts the events of the current
    // test.
    std::vector<Analytics::Event> m_events;

    Library &library() { return *m_library; }

    // A start that is expected to succeed.
    Idea start(const QString &task, AgentKind agent, const std::optional<Project> &project,
               bool askedForCopy = false, bool showing = true)
    {
        const auto started = library().startIdea(task, agent, project, std::nullopt, askedForCopy, showing);
        if (!started)
            qWarning("start refused: %s", qPrintable(started.error()));
        // A refusal gives an empty Idea and a line in the log. The test goes on, and its own
        // comparisons then fail.
        return started.value_or(Idea{});
    }

private slots:
    void initTestCase()
    {
        m_env.setUp();
        // Set once, as the observer isn't tied to a Library and stays while Libraries come and go.
        Analytics::setCaptureObserver([this](const Analytics::Event &event) { m_events.push_back(event); });
    }

    void init()
    {
        m_events.clear();
        m_library = m_env.library();
    }

    void cleanup()
    {
        StartingEnvironment::stopAll(library());
        m_library.reset();
        // The provider is shared by the whole process. A fake one left installed would retitle
        // ideas in later tests, which expect the quick title.
        LanguageModel::setProvider(nullptr);
        QFile::remove(m_env.home() + QStringLiteral("/.claude.json"));
    }

    // -------------------------------------------------------- where an idea works

    void usesCopyFollowsTheAgentProjectAndOccupant_data()
    {
        QTest::addColumn<QString>("agent");
        QTest::addColumn<QString>("project"); // none, quick, empty, occupied, copyInside
        QTest::addColumn<bool>("askedForCopy");
        QTest::addColumn<bool>("copy");
        // DeepSeek gets a folder of its own in these two rows although no copy was asked for.
        QTest::newRow("deepseek without a project") << "deepseek" << "none" << false << true;
        QTest::newRow("deepseek in the quick project") << "deepseek" << "quick" << false << true;
        // Here the wish for a copy is set and has no effect, neither without a project nor in the
        // quick one.
        QTest::newRow("claude without a project") << "claude" << "none" << true << false;
        QTest::newRow("quick project ignores the wish") << "codex" << "quick" << true << false;
        QTest::newRow("asked for a copy") << "claude" << "empty" << true << true;
        // Nobody asked for a copy; the in-place idea already in the folder forces it.
        QTest::newRow("the folder is occupied") << "codex" << "occupied" << false << true;
        QTest::newRow("a free folder") << "claude" << "empty" << false << false;
        QTest::newRow("a copy inside the folder occupies nothing") << "claude" << "copyInside" << false << false;
    }
    void usesCopyFollowsTheAgentProjectAndOccupant()
    {
        QFETCH(QString, agent);
        QFETCH(QString, project);
        QFETCH(bool, askedForCopy);
        QFETCH(bool, copy);
        std::optional<Project> passed;
        if (project == QLatin1String("quick")) {
            passed = LibraryTestAccess::makeQuickProject(library());
            // Codex still gets no copy with this idea present, as sessions may share the home
            // folder.
            passed->ideas.push_back(StartingEnvironment::inPlaceIdea("Home", m_env.home()));
        } else if (project != QLatin1String("none")) {
            // This project isn't added to the Library; usesCopy() gets all it needs from the value
            // passed in.
            passed = StartingEnvironment::project("site", m_env.scratch("site"), std::nullopt);
            QDir().mkpath(passed->path);
            if (project == QLatin1String("occupied"))
                passed->ideas.push_back(StartingEnvironment::inPlaceIdea("First", passed->path));
            if (project == QLatin1String("copyInside")) {
                Idea inside = StartingEnvironment::inPlaceIdea("Inside", passed->path + QStringLiteral("/sub"));
                // The path lies below the project, so it is the missing mark alone that keeps this
                // idea from occupying the folder.
                inside.inPlace = std::nullopt;
                passed->ideas.push_back(inside);
            }
        }
        QCOMPARE(library().usesCopy(passed, *fromRaw<AgentKind>(agent), askedForCopy), copy);
    }

    void occupantIsTheFirstInPlaceIdeaInTheFolder_data()
    {
        QTest::addColumn<QString>("folder"); // relative to the project; "@" the sibling with a shared prefix
        QTest::addColumn<bool>("inPlace");
        QTest::addColumn<bool>("occupies");
        QTest::newRow("the folder itself") << "" << true << true;
        QTest::newRow("a folder below it") << "/app" << true << true;
        QTest::newRow("reached through a link") << "link" << true << true;
        QTest::newRow("a copy below it") << "/app" << false << false;
        // "occ-old" begins with "occ", so comparing the paths as plain text prefixes would wrongly
        // count it as inside.
        QTest::newRow("a sibling sharing the name's start") << "@" << true << false;
    }
    void occupantIsTheFirstInPlaceIdeaInTheFolder()
    {
        QFETCH(QString, folder);
        QFETCH(bool, inPlace);
        QFETCH(bool, occupies);
        Project project = StartingEnvironment::project("occ", m_env.scratch("occ"), std::nullopt);
        QDir().mkpath(project.path + QStringLiteral("/app"));
        QDir().mkpath(project.path + QStringLiteral("-old"));
        // The link leads to the project folder under another path. An idea that uses it counts as
        // an occupant only if links are resolved before the paths are compared.
        QFile::link(project.path, m_env.scratch("occ-link"));
        QString path = project.path + folder;
        if (folder == QLatin1String("link"))
            path = m_env.scratch("occ-link");
        else if (folder == QLatin1String("@"))
            path = project.path + QStringLiteral("-old");
        Idea idea = StartingEnvironment::inPlaceIdea("Occupant", path);
        if (!inPlace)
            idea.inPlace = std::nullopt;
        // An in-place idea from elsewhere stands first, so occupant() has to pass over it rather
        // than take the first one marked in place.
        project.ideas = {StartingEnvironment::inPlaceIdea("Elsewhere", m_env.home()), idea};
        const std::optional<Idea> found = library().occupant(project);
        QCOMPARE(found.has_value(), occupies);
        if (occupies)
            QCOMPARE(found->id, idea.id);
    }

    // ------------------------------------------------------------ whole starts

    void landingPageWorksInAWorktreeBesideTheOccupant()
    {
        Project project = m_env.gitProject(QStringLiteral("shop"));
        // This idea occupies the project folder, so the start below gets a copy without asking for
        // one.
        const Idea first = StartingEnvironment::inPlaceIdea(QStringLiteral("Checkout"), project.path);
        project.ideas.push_back(first);
        LibraryTestAccess::addProject(library(), project);
        // Trust in the data folder reaches the worktree below it. Without it the Claude launch
        // would be held at the trust gate and no run would follow.
        m_env.trustInClaude(m_env.data());
        // Whoever hears of the new session first finds it preparing, never idle.
        std::optional<QString> announced;
        connect(&library(), &Library::sessionAdded, this, [&](const QUuid &id) {
            if (library().session(id)->isPreparing())
                announced = library().session(id)->detail();
        });

        const Idea idea = start(landingTask, AgentKind::claude, project);
        // The handler fills this only for a session that is already preparing. If the signal came
        // before that state was set, it would still be empty here.
        QCOMPARE(announced, std::optional(IdeaSession::makingCopyText()));
        QCOMPARE(idea.title, QStringLiteral("Landing page"));
        QCOMPARE(idea.slug, QStringLiteral("landing-page"));
        // The folder is named after the project and the first four hex digits of its ID in
        // capitals: an ID that starts with 3f2a gives "shop-3F2A".
        const QString folder = m_env.data() + QStringLiteral("/Worktrees/shop-")
            + project.id.toString(QUuid::WithoutBraces).left(4).toUpper() + QStringLiteral("/landing-page");
        QCOMPARE(idea.copyPath, folder);
        QCOMPARE(idea.inPlace, std::nullopt);
        QVERIFY(library().session(idea.id));
        QCOMPARE(library().session(idea.id)->detail(), IdeaSession::makingCopyText());
        QVERIFY(library().notice());
        QCOMPARE(library().notice()->message,
                 QStringLiteral("“Landing page” works in its own copy of shop, because “Checkout” is working in the "
                                "folder itself."));
        // A save is due already now, before the test waits for the copy or the run.
        QVERIFY(library().isSavePending());

        const std::optional<AgentRun> run = m_env.waitForRun(idea.id);
        QVERIFY(run);
        QCOMPARE(run->agent, QStringLiteral("claude"));
        QCOMPARE(run->folder, folder);
        // QUuid writes lower case, while the agent is given the ID in capitals and without braces.
        QCOMPARE(run->ideaID, idea.id.toString(QUuid::WithoutBraces).toUpper());
        QCOMPARE(run->arguments.last(), landingTask);
        // Read from the stored idea, because the one start() returned dates from before the
        // worktree was made. The next line asks git itself, so the record and the repository have
        // to agree.
        QCOMPARE(library().storedIdea(idea.id)->branch, std::optional(QStringLiteral("idea/landing-page")));
        QCOMPARE(git({"rev-parse", "--abbrev-ref", "HEAD"}, folder), QStringLiteral("idea/landing-page"));
    }

    void copyOnADriveThatCannotCloneLeavesNothing()
    {
        const Project project = m_env.folderProject(QStringLiteral("notes"));
        LibraryTestAccess::addProject(library(), project);
        // On a drive that makes clones the copy would succeed, and there would be no failure to
        // look at.
        if (makesClones(project.path))
            QSKIP("the temporary folder's drive makes clones");

        const Idea idea = start(QStringLiteral("Make a landing page"), AgentKind::codex, project, true, false);
        // startIdea() has accepted the idea by now. The failure comes later and withdraws the
        // stored idea together with its session.
        QVERIFY(QTest::qWaitFor([&] { return !library().storedIdea(idea.id); }, 20000));
        QVERIFY(!library().session(idea.id));
        const QString expected = QStringLiteral("Couldn't start “Landing page”. “notes” is on a drive that can't make "
                                                "instant copies. Move it to a Btrfs or XFS drive to try ideas on it.");
        QCOMPARE(library().notice()->message, expected);
        // The notice names the idea and then the reason, while startFailures() holds the reason
        // alone, so the opening is cut off before comparing.
        QCOMPARE(library().startFailures().value(idea.id),
                 expected.mid(QStringLiteral("Couldn't start “Landing page”. ").size()));
        QVERIFY(!QFileInfo::exists(idea.copyPath));
        // The folder around the copy has to be gone as well, not just the copy.
        QVERIFY(!QFileInfo::exists(QFileInfo(idea.copyPath).path()));
        QVERIFY(!m_env.hasRun(idea.id));
    }

    void copyOnBtrfsIsACloneBesideTheProject()
    {
        test::ScratchMount mount(test::ScratchMount::Kind::btrfs);
        // An empty path means that the drive couldn't be set up, for which why() has the reason.
        // That skips the test instead of failing it.
        if (mount.path().isEmpty())
            QSKIP(qPrintable(QStringLiteral("no Btrfs drive: ") + mount.why()));
        const QString path = mount.path() + QStringLiteral("/film");
        writeFile(path + QStringLiteral("/cut.txt"), "take 1\n");
        const Project project = StartingEnvironment::project(QStringLiteral("film"), path, std::nullopt);
        LibraryTestAccess::addProject(library(), project);

        const Idea idea = start(landingTask, AgentKind::codex, project, true);
        QCOMPARE(idea.copyPath, mount.path() + QStringLiteral("/film.ideas/landing-page"));
        const std::optional<AgentRun> run = m_env.waitForRun(idea.id);
        QVERIFY(run);
        QCOMPARE(run->folder, idea.copyPath);
        // The project's file has to be in the clone with the same content.
        QCOMPARE(readFile(idea.copyPath + QStringLiteral("/cut.txt")), QByteArray("take 1\n"));
        // A clone has no branch of its own, unlike the worktree made for a git project.
        QCOMPARE(library().storedIdea(idea.id)->branch, std::nullopt);
        // The mount is a local object and ends with this function, before cleanup() runs, so the
        // agent working on it has to be stopped here.
        StartingEnvironment::stopAll(library());
    }

    void sessionsWithoutAProjectShareTheQuickProject()
    {
        const Idea blank = start(QStringLiteral("   "), AgentKind::claude, std::nullopt);
        const Idea codex = start(QString(), AgentKind::codex, std::nullopt);
        // The same task is started twice, so both want the slug "sort-my-photos"; the second gets
        // "-2" and thus a folder of its own.
        const Idea deepseek = start(QStringLiteral("Sort my photos"), AgentKind::deepseek, std::nullopt);
        const Idea again = start(QStringLiteral("Sort my photos"), AgentKind::deepseek, std::nullopt);

        QCOMPARE(blank.title, QStringLiteral("New idea")); // blanks are a task, not an empty one
        QCOMPARE(codex.title, QStringLiteral("New session"));
        QCOMPARE(blank.copyPath, m_env.home());
        QCOMPARE(codex.copyPath, m_env.home());
        QCOMPARE(codex.inPlace, std::optional(true));
        const QString quick = m_env.data() + QStringLiteral("/Quick Sessions/");
        QCOMPARE(deepseek.copyPath, quick + QStringLiteral("sort-my-photos"));
        QCOMPARE(again.copyPath, quick + QStringLiteral("sort-my-photos-2"));
        QCOMPARE(deepseek.inPlace, std::nullopt);

        // The first start has to make the quick project and the next three have to find it, so
        // there is one project with four ideas, not four projects.
        int quickProjects = 0;
        for (const Project &project : library().projects()) {
            if (project.kind != ProjectKind::quick)
                continue;
            ++quickProjects;
            QCOMPARE(project.name, QStringLiteral("Quick Sessions"));
            QCOMPARE(project.hue, QStringLiteral("indigo"));
            QCOMPARE(project.path, m_env.data() + QStringLiteral("/Quick Sessions"));
            QCOMPARE(project.ideas.size(), size_t(4));
        }
        QCOMPARE(quickProjects, 1);
        QCOMPARE(library().notice().has_value(), false);

        // One run for each kind of place: Codex in the home folder and DeepSeek in a folder of its
        // own.
        for (const Idea &idea : {codex, deepseek}) {
            const std::optional<AgentRun> run = m_env.waitForRun(idea.id);
            QVERIFY(run);
            QCOMPARE(run->folder, idea.copyPath);
        }
        QVERIFY(QFileInfo(deepseek.copyPath).isDir());

        // One event for each start, in the order of the starts: index 1 is Codex with an empty
        // task, index 2 is DeepSeek with a real one.
        QCOMPARE(m_events.size(), size_t(4));
        const auto properties = m_events[1].properties();
        QCOMPARE(m_events[1].name(), QStringLiteral("session_started"));
        QCOMPARE(properties.value("agent").toString(), QStringLiteral("codex"));
        QCOMPARE(properties.value("in_project").toBool(), false);
        QCOMPARE(properties.value("with_task").toBool(), false);
        QCOMPARE(m_events[2].properties().value("with_task").toBool(), true);
    }

    void missingProjectFolderFailsTheStart_data()
    {
        QTest::addColumn<bool>("showing");
        QTest::newRow("from the window") << true;
        QTest::newRow("from the helper") << false;
    }
    void missingProjectFolderFailsTheStart()
    {
        QFETCH(bool, showing);
        // Only the path is named here; the folder isn't created, and that is what makes the start
        // fail.
        const Project project = StartingEnvironment::project(QStringLiteral("gone"), m_env.scratch("gone"), std::nullopt);
        LibraryTestAccess::addProject(library(), project);
        const Idea idea = start(QStringLiteral("Fix the header"), AgentKind::claude, project, false, showing);
        // The start is accepted and stored first. The missing folder comes to light afterwards,
        // and the idea is then withdrawn.
        QVERIFY(library().storedIdea(idea.id));
        QVERIFY(QTest::qWaitFor([&] { return !library().storedIdea(idea.id); }, 5000));
        QVERIFY(!library().session(idea.id));
        const QString error = QStringLiteral("Its folder is gone from %1.").arg(project.path);
        QCOMPARE(library().notice()->message, QStringLiteral("Couldn't start “Fix the header”. ") + error);
        // Both kinds of start set the notice, but only one with showing off also leaves its reason
        // in startFailures(), under the idea's ID.
        QCOMPARE(library().startFailures().contains(idea.id), !showing);
        if (!showing)
            QCOMPARE(library().startFailures().value(idea.id), error);
        QVERIFY(library().isSavePending());
    }

    void ideaClosedWhileItsCopyIsMadeIsPutAway()
    {
        const Project project = m_env.gitProject(QStringLiteral("closing"));
        LibraryTestAccess::addProject(library(), project);
        const Idea idea = start(QStringLiteral("Try a new menu"), AgentKind::codex, project, true);
        // Done before the test waits for anything, so the copy is still being made when its idea
        // disappears.
        LibraryTestAccess::removeIdea(library(), idea.id);
        // Clears what the start may have said, so a notice found below must come from putting the
        // copy away.
        library().setNotice(std::nullopt);

        // The copy is made, then found orphaned and put in the Trash.
        QVERIFY(QTest::qWaitFor([&] { return git({"branch", "--list", "idea/*"}, project.path).contains("idea/"); },
                                20000));
        // The wait for the branch has to come before this one. A folder that hasn't been made yet
        // is missing too and would pass for one already put away.
        QVERIFY(QTest::qWaitFor([&] { return !QFileInfo::exists(idea.copyPath); }, 20000));
        // Leaves a moment for a late notice or launch to show up.
        QTest::qWait(50);
        QVERIFY(!library().notice());
        QVERIFY(!m_env.hasRun(idea.id));
        // removeIdea() leaves the session in place, so it can still be asked here. After a failed
        // start it would be gone.
        QVERIFY(!library().session(idea.id)->hasRun());
    }

    void helperStartLeavesTheViewAlone()
    {
        Project project = StartingEnvironment::project(QStringLiteral("view"), m_env.scratch("view"), std::nullopt);
        QDir().mkpath(project.path);
        LibraryTestAccess::addProject(library(), project);
        // Takes the free folder in place and so occupies it, which forces the second start into a
        // copy.
        const Idea shown = start(QStringLiteral("First"), AgentKind::codex, project);
        QCOMPARE(library().selectedIdea()->id, shown.id);
        // Set after the first start, which may change the view itself, so a change seen below
        // comes from the second.
        library().setLayout(Layout::focus);
        const auto scope = library().scope();

        const Idea fromHelper = start(QStringLiteral("Second"), AgentKind::codex, project, false, false);
        QVERIFY(fromHelper.id != shown.id);
        QCOMPARE(library().scope(), scope);
        QCOMPARE(library().layout(), Layout::focus);
        QCOMPARE(library().selectedIdea()->id, shown.id);
        QVERIFY(!library().notice()); // a forced copy from the helper says nothing
        QVERIFY(!fromHelper.isInPlace());
    }

    void startingLeavesPinnedScopeAndCompareLayout()
    {
        Project project = StartingEnvironment::project(QStringLiteral("pins"), m_env.scratch("pins"), std::nullopt);
        QDir().mkpath(project.path);
        LibraryTestAccess::addProject(library(), project);
        // "Leaves" means departs from: a start that is shown gives up both of these, moves to the
        // project's scope and the grid layout, and selects the new idea.
        library().setScope(Scope::pinned());
        library().setLayout(Layout::compare);
        const Idea idea = start(QStringLiteral("Fresh look"), AgentKind::codex, project);
        QCOMPARE(library().scope(), std::optional(Scope::project(project.id)));
        QCOMPARE(library().selectedIdea()->id, idea.id);
        QCOMPARE(library().layout(), Layout::grid);
    }

    void modelTitleTakesThePlaceOfTheQuickOne_data()
    {
        QTest::addColumn<bool>("copy");
        QTest::addColumn<bool>("renamedMeanwhile");
        QTest::addColumn<QString>("title");
        QTest::newRow("in place") << false << false << "Dark landing";
        QTest::newRow("in place, renamed meanwhile") << false << true << "Picked by hand";
        // For a copy the model's title wins even over a name given meanwhile, whereas in place the
        // name given by hand stays.
        QTest::newRow("copy, renamed meanwhile") << true << true << "Dark landing";
    }
    void modelTitleTakesThePlaceOfTheQuickOne()
    {
        QFETCH(bool, copy);
        QFETCH(bool, renamedMeanwhile);
        QFETCH(QString, title);
        const auto model = FakeLanguageModel::install();
        // Leaves time to rename the idea between the start and the model's answer.
        model->delay = 300ms;
        // Expected as "Dark landing": the first letter is raised and the full stop dropped.
        model->answer = QStringLiteral("dark landing.");
        const Project project = m_env.gitProject(QStringLiteral("titled"));
        LibraryTestAccess::addProject(library(), project);

        const Idea idea = start(landingTask, AgentKind::codex, project, copy);
        if (renamedMeanwhile)
            LibraryTestAccess::renameIdea(library(), idea.id, QStringLiteral("Picked by hand"));
        if (copy) {
            // The launch waits for the title.
            QVERIFY(m_env.waitForRun(idea.id));
            QCOMPARE(library().storedIdea(idea.id)->title, title);
        } else {
            // In place the test follows the model's single request instead of the run. The 20 ms
            // after it let the answer reach the stored idea.
            QVERIFY(QTest::qWaitFor([&] { return model->requests.size() == 1 && model->requests[0]->ended; }, 5000));
            QTest::qWait(20);
            QCOMPARE(library().storedIdea(idea.id)->title, title);
        }
    }

    void withoutAModelACopyLaunchesAsSoonAsItIsMade()
    {
        const Project project = m_env.gitProject(QStringLiteral("quickly"));
        LibraryTestAccess::addProject(library(), project);
        // Started before the request, so the 3500 ms cover making the copy as well as launching.
        QElapsedTimer clock;
        clock.start();
        const Idea idea = start(landingTask, AgentKind::codex, project, true);
        QVERIFY(m_env.waitForRun(idea.id, 3500));
        QVERIFY2(clock.elapsed() < 3500, "the launch waited for a title");
        // With no model to ask, the title made at the start is the final one.
        QCOMPARE(library().storedIdea(idea.id)->title, QStringLiteral("Landing page"));
    }

    // --------------------------------------------------------------- the task

    void aTaskLongerThanLinuxTakesIsRefused_data()
    {
        QTest::addColumn<qsizetype>("overBy"); // bytes past the limit; 0: exactly at it
        QTest::newRow("just under") << qsizetype(0);
        QTest::newRow("just over") << qsizetype(1);
    }
    void aTaskLongerThanLinuxTakesIsRefused()
    {
        QFETCH(qsizetype, overBy);
        const Project project = m_env.gitProject(QStringLiteral("long"));
        LibraryTestAccess::addProject(library(), project);
        // With 0 the longest string of the launch is exactly argumentLimit bytes and is accepted;
        // with 1 it is a byte longer and is refused. This pins the limit as inclusive.
        const QString task = taskOfLength(AgentKind::codex, AgentLauncher::argumentLimit + overBy);

        // Calls startIdea() itself, because start() would swallow the error that is compared
        // below.
        const auto started = library().startIdea(task, AgentKind::codex, project, std::nullopt, true, true);
        if (overBy == 0) {
            QVERIFY(started);
            QVERIFY(library().storedIdea(started->id));
            return;
        }
        QVERIFY(!started);
        const QString refusal = QStringLiteral("Couldn't start “Long”. Its task is longer than Linux takes in one "
                                               "command line (128 KiB); put the long part in a file and ask the "
                                               "agent to read it.");
        // The same sentence goes back to the caller and into the notice.
        QCOMPARE(started.error(), refusal);
        QCOMPARE(library().notice()->message, refusal);
        QCOMPARE(library().projects().size(), size_t(1)); // no quick project either
        QVERIFY(library().projects()[0].ideas.empty());
        QVERIFY(library().sessions().isEmpty());
        // A refusal has to leave no work behind, so a stray start gets 100 ms to make a branch
        // before git is asked.
        QTest::qWait(100);
        QCOMPARE(git({"branch", "--list", "idea/*"}, project.path), QString());
        QVERIFY(!QFileInfo::exists(m_env.data() + QStringLiteral("/Worktrees")));
    }

    void aNulInTheTaskIsDroppedAndTheRestReachesTheAgent()
    {
        Project project = StartingEnvironment::project(QStringLiteral("nul"), m_env.scratch("nul"), std::nullopt);
        QDir().mkpath(project.path);
        LibraryTestAccess::addProject(library(), project);
        // A NUL ends a C string, so passed on as it is it would cut the argument after "bug". Only
        // the NUL is dropped, the space behind it stays. The quotes have to arrive unchanged too.
        const QString task = QStringLiteral("Fix the 'quote' bug") + QChar(0) + QStringLiteral(" and the rest");
        const Idea idea = start(task, AgentKind::codex, project);
        QCOMPARE(idea.task, QStringLiteral("Fix the 'quote' bug and the rest"));
        const std::optional<AgentRun> run = m_env.waitForRun(idea.id);
        QVERIFY(run);
        QCOMPARE(run->arguments.last(), idea.task);
    }

private:

    // A task titled "Long" whose launch's longest string is `bytes` long with its
    // NUL, made mostly of three-byte characters.
    QString taskOfLength(AgentKind agent, qsizetype bytes)
    {
        // Plans a launch for a short task, measures its longest string, then fills up the
        // difference. `bytes` must not be less than what this short task already takes.
        Idea probe;
        probe.id = QUuid::createUuid();
        probe.agent = agent;
        probe.task = QStringLiteral("Long with x");
        LaunchOptions options{true, false, AppPaths::appName()};
        const qsizetype base = AgentLauncher::longestArgument(AgentLauncher::plan(probe, {}, false, options,
                                                                                 library().paths()));
        const qsizetype missing = bytes - base;
        // If 10 bytes are missing, three wide characters give 9 and one "x" gives the last.
        const qsizetype wide = missing / 3;
        // U+4E00 is one QChar but three bytes in UTF-8, so a limit counted in characters would let
        // a task through that is too long in bytes. The closing "x" was already counted in the
        // probe.
        QString task = QStringLiteral("Long with ") + QString(wide, QChar(0x4E00)) + QString(missing % 3, QLatin1Char('x'))
            + QLatin1Char('x');
        probe.task = task;
        const qsizetype length = AgentLauncher::longestArgument(AgentLauncher::plan(probe, {}, false, options,
                                                                                   library().paths()));
        // The sum holds only if the filling adds its own bytes and nothing more. If not, the rows
        // at the limit would prove nothing, so the whole run is aborted.
        if (length != bytes)
            qFatal("task of %lld bytes, wanted %lld", qlonglong(length), qlonglong(bytes));
        return task;
    }

    // Whether the drive of `folder` makes copy-on-write clones.
    static bool makesClones(const QString &folder)
    {
        // Finds out by trying: one byte is written to a source file, and FICLONE asks the kernel
        // to let the target share it. Both files lie in `folder` itself, since the answer depends
        // on its drive, and both are unlinked whatever the result.
        const QByteArray source = QFile::encodeName(folder + QStringLiteral("/.probe-source"));
        const QByteArray target = QFile::encodeName(folder + QStringLiteral("/.probe-target"));
        const int in = ::open(source.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int out = ::open(target.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // The chain stops at the first step that fails, so a file that can't be opened or written
        // counts as "no clones". The ioctl gives 0 when the clone was made.
        const bool clones = in >= 0 && out >= 0 && ::write(in, "x", 1) == 1 && ::ioctl(out, FICLONE, in) == 0;
        ::close(in);
        ::close(out);
        ::unlink(source.constData());
        ::unlink(target.constData());
        return clones;
    }
};

QTEST_MAIN(StartingTest)
#include "tst_starting.moc"
