// Opening folders as projects, the folder panel, the folder-finding agent,
// and removing projects.

#include "IdeasFixture.h"

#include "Platform/FolderPanel/FolderPanel.h"

using namespace lindric;
using namespace lindric::testing;

// Checks how projects enter and leave the library. Folders come in through open(), directly or by
// way of the folder panel, whose chooser the tests replace with a function. The checks then follow
// the project list, the scope and whether a save is pending. Removal is tested with a live agent,
// to show that processes stop while files and branches stay. A further test ends agent detection
// by hand to see which agent is picked for finding folders. Opening is asynchronous, so results
// are awaited or polled for.
class ProjectsTest : public QObject {
    Q_OBJECT

private:
    IdeasEnvironment env;

    // Makes folders named p0, p1 and so on; a count of 0 gives an empty list.
    std::vector<Project> someProjects(int count)
    {
        std::vector<Project> projects;
        for (int i = 0; i < count; ++i)
            projects.push_back(env.folderProject(QStringLiteral("p%1").arg(i)));
        return projects;
    }

private slots:
    void initTestCase() { env.setUp(); }
    // Runs after every test and data row, failed ones included. The chooser is shared by the whole
    // program, and the ones set here capture local variables by reference, so none may outlive its
    // test.
    void cleanup() { FolderPanel::setChooser({}); }

    void openingAFolderTwiceGivesOneProject()
    {
        env.fresh();
        std::unique_ptr<Library> library = env.library({});
        const QString folder = env.scratch(QStringLiteral("site-") + QUuid::createUuid().toString(QUuid::Id128));
        writeFile(folder + QStringLiteral("/index.html"), "<h1>hi</h1>\n");

        const Project first = QCoro::waitFor(library->open(folder, false));
        QCOMPARE(first.path, folder);
        QCOMPARE(first.name, QFileInfo(folder).fileName());
        QCOMPARE(first.hue, QStringLiteral("blue"));
        QVERIFY(first.ideas.empty());
        // The second argument of open() decides whether the project becomes the scope: false
        // leaves it alone here, true selects it below.
        QVERIFY(!library->scope() || !library->scope()->isProject(first.id));
        QVERIFY(library->isSavePending());

        // The trailing slash must not count as a different path. The whole record is compared, so
        // reopening may not alter the name, hue or date either.
        const Project again = QCoro::waitFor(library->open(folder + QStringLiteral("/"), true));
        QCOMPARE(again, first);
        QCOMPARE(library->projects().size(), size_t(1));
        QVERIFY(library->scope()->isProject(first.id));

        // A link to it is another path, and so another project.
        const QString link = folder + QStringLiteral("-link");
        QVERIFY(QFile::link(folder, link));
        const Project linked = QCoro::waitFor(library->open(link, false));
        QVERIFY(linked.id != first.id);
        QCOMPARE(library->projects().size(), size_t(2));
    }

    void twoOpeningsOfOneFolderAtOnceGiveOneProject()
    {
        env.fresh();
        std::unique_ptr<Library> library = env.library({});
        const QString folder = env.scratch(QStringLiteral("site-") + QUuid::createUuid().toString(QUuid::Id128));
        QDir().mkpath(folder);
        // Both calls are made before either is awaited, so the second opening cannot count on
        // finding the first one's finished project.
        auto first = library->open(folder, false);
        auto second = library->open(folder, false);
        const Project a = QCoro::waitFor(first);
        const Project b = QCoro::waitFor(second);
        QCOMPARE(a.id, b.id);
        QCOMPARE(library->projects().size(), size_t(1));
    }

    // The hue follows from the number of projects, starting over after eight: 0 and 8 both give
    // blue. The last row shows that the quick-sessions project counts too: 9 projects give the
    // second hue, indigo, while leaving it out would give 8 and so blue.
    void newProjectsTakeTheHuesInTurn_data()
    {
        QTest::addColumn<int>("existing");
        QTest::addColumn<QString>("hue");
        QTest::newRow("none") << 0 << "blue";
        QTest::newRow("three") << 3 << "pink";
        QTest::newRow("seven") << 7 << "brown";
        QTest::newRow("eight") << 8 << "blue";
        QTest::newRow("nine, the quick-sessions project among them") << 9 << "indigo";
    }
    void newProjectsTakeTheHuesInTurn()
    {
        QFETCH(int, existing);
        QFETCH(QString, hue);
        env.fresh();
        std::vector<Project> projects = someProjects(existing);
        // Replaces the last project instead of adding one, so the total stays at nine.
        if (existing == 9)
            projects.back() = makeProject(QStringLiteral("Quick Sessions"), env.paths().quickSessions(), ProjectKind::quick);
        std::unique_ptr<Library> library = env.library(projects);
        const QString folder = env.scratch(QStringLiteral("new-") + QUuid::createUuid().toString(QUuid::Id128));
        QDir().mkpath(folder);
        QCOMPARE(QCoro::waitFor(library->open(folder, true)).hue, hue);
    }

    void theFolderPanelOpensWhatIsChosenAndNothingWhenCancelled()
    {
        env.fresh();
        std::unique_ptr<Library> library = env.library({});
        FolderPanel::Texts shown;
        FolderPanel::setChooser([&](const FolderPanel::Texts &texts) -> std::optional<QString> {
            shown = texts;
            // An empty result stands for a cancelled panel.
            return std::nullopt;
        });
        library->showOpenPanel();
        QCOMPARE(shown.title, QStringLiteral("Choose a folder: a website, a video, a 3D print, anything."));
        QCOMPARE(shown.accept, QStringLiteral("Open"));
        // Gives a wrongly started opening time to show up before the checks that nothing happened.
        QTest::qWait(20);
        QVERIFY(library->projects().empty());
        QVERIFY(!library->isSavePending());

        const QString folder = env.scratch(QStringLiteral("picked-") + QUuid::createUuid().toString(QUuid::Id128));
        QDir().mkpath(folder);
        FolderPanel::setChooser([&](const FolderPanel::Texts &) { return std::optional<QString>(folder); });
        library->showOpenPanel();
        // showOpenPanel() returns no task to wait for, so the test polls for the new project.
        QTRY_COMPARE_WITH_TIMEOUT(library->projects().size(), size_t(1), 10000);
        QVERIFY(library->scope()->isProject(library->projects().front().id));
    }

    void theFolderFindingAgentPrefersTheNewIdeaAgent_data()
    {
        QTest::addColumn<QStringList>("installed"); // none signed in
        QTest::addColumn<QString>("expected");      // empty: none
        QTest::newRow("Claude Code missing: Codex") << QStringList{"codex", "deepseek"} << "codex";
        QTest::newRow("both: the default one") << QStringList{"codex", "claude"} << "claude";
        // DeepSeek alone is not accepted for this job, so the answer is no agent at all and not a
        // fallback to whatever is installed.
        QTest::newRow("only DeepSeek: none") << QStringList{"deepseek"} << "";
    }
    void theFolderFindingAgentPrefersTheNewIdeaAgent()
    {
        QFETCH(QStringList, installed);
        QFETCH(QString, expected);
        env.fresh();
        ManualDetector detector;
        Library::Options options;
        options.detect = detector.detector();
        std::unique_ptr<Library> library = env.library({}, {}, std::move(options));
        QList<AgentInstall> agents;
        // The list has an entry for every kind; one that is not installed is marked by its empty
        // path.
        for (AgentKind kind : allCases<AgentKind>()) {
            AgentInstall install;
            install.agent = kind;
            if (installed.contains(rawValue(kind)))
                install.path = QStringLiteral("/opt/agents/") + rawValue(kind);
            agents.push_back(install);
        }
        // Call 0 is the detection that the library starts by itself when it is built. Its result
        // arrives through a coroutine, hence the wait on the next line.
        detector.finish(0, agents);
        QTRY_VERIFY(library->hasDetectedAgents());
        const std::optional<AgentInstall> agent = library->folderFindingAgent();
        QCOMPARE(agent ? rawValue(agent->agent) : QString(), expected);
    }

    void removingAProjectStopsItsAgentsAndLeavesItsCopies()
    {
        env.fresh();
        Project shop = env.gitProject(QStringLiteral("shop"));
        const Idea worktree = env.worktreeIdea(shop, QStringLiteral("Checkout"));
        const Idea clone = IdeasEnvironment::cloneIdea(shop, QStringLiteral("Other"));
        shop.ideas = {worktree, clone};
        Project site = env.folderProject(QStringLiteral("site"));
        // A lambda called on the spot lets the idea be changed and still end up const.
        const Idea pinned = [&] {
            Idea i = IdeasEnvironment::inPlaceIdea(QStringLiteral("Pinned"), site.path);
            i.pinnedAt = at(5);
            return i;
        }();
        site.ideas = {pinned};
        const Idea closedIdea = IdeasEnvironment::inPlaceIdea(QStringLiteral("Old"), shop.path);
        std::unique_ptr<Library> library =
            env.library({shop, site}, {makeClosed(closedIdea, shop, QDateTime::currentDateTimeUtc())});
        // A real agent has to be running first, or its absence after the removal would prove
        // nothing.
        library->activate(worktree);
        QTRY_VERIFY_WITH_TIMEOUT(env.atPrompt(worktree.id), 20000);
        QVERIFY(env.agentRuns(worktree.id));
        // Scopes to the project about to go, so that the removal has to choose another: the
        // remaining one, site.
        library->setScope(Scope::project(shop.id));

        library->remove(library->projects().front());
        QVERIFY(!library->session(worktree.id));
        QVERIFY(!library->session(clone.id));
        QTRY_VERIFY_WITH_TIMEOUT(!env.agentRuns(worktree.id), 10000);
        QCOMPARE(library->projects().size(), size_t(1));
        QVERIFY(library->scope()->isProject(site.id));
        // Removal takes away records only. The worktree's files, the clone's folder and the git
        // branch must all still be there.
        QVERIFY(QFileInfo(worktree.copyPath + QStringLiteral("/index.html")).isFile());
        QVERIFY(QFileInfo(clone.copyPath).isDir());
        QVERIFY(Shell::git({"rev-parse", "--verify", "--quiet", *worktree.branch}, shop.path));
        // The closed idea's record is kept, but with its project gone it is no longer offered for
        // reopening.
        QCOMPARE(library->closedIdeas().size(), size_t(1));
        QVERIFY(library->reopenable().empty());
        QVERIFY(!library->notice());
        QVERIFY(library->isSavePending());

        // The pinned scope stays; the last project gone leaves no scope.
        library->setScope(Scope::pinned());
        library->remove(library->projects().front());
        QCOMPARE(library->scope(), std::optional(Scope::pinned()));
        QVERIFY(library->pinnedIdeas().empty());
        library->setScope(Scope::project(site.id));
        // The project already left the library above, so this passes the test's own record. A
        // scope that names it must still be cleared.
        library->remove(site);
        QVERIFY(!library->scope());
    }
};

QTEST_MAIN(ProjectsTest)
#include "tst_projects.moc"
