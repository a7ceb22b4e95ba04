/*
 * Checks what lies between asking for a launch and the agent's process running: the trust gate for
 * Claude worktrees, the remote-control choice an idea keeps, resuming, activating and putting a
 * copy away. init() gives each test a new Library with one folder project; most tests add ideas
 * with addIdea() and then drive the Library directly or through LibraryTestAccess. What an agent
 * was really started with is read back from run records in the environment, which outlives the
 * single tests. So cleanup() stops the agents before it drops the Library, then removes the Claude
 * config and the setting a test may have written.
 */
#include "StartingFixture.h"

#include "Workspace/Copies.h"

using namespace lindric;
using namespace lindric::testing;

class LaunchTest : public QObject {
    Q_OBJECT

    StartingEnvironment m_env;
    // Made anew for each test, so an answer to the trust sheet or a notice doesn't reach the next
    // one. The trust sheet test also replaces it midway to stand for a restart.
    std::unique_ptr<Library> m_library;
    // The test's own value of the project. What the Library later changes on an idea doesn't show
    // here and has to be read with storedIdea().
    Project m_project;

    Library &library() { return *m_library; }

    // A stored idea of the test project with its idle session.
    Idea addIdea(AgentKind agent, const QString &folder, bool inPlace, std::optional<bool> remoteControl = {})
    {
        Idea idea = StartingEnvironment::inPlaceIdea(QStringLiteral("Idea"), folder, agent);
        idea.task = QStringLiteral("Say hello");
        // A copy is marked by an empty inPlace, not by false.
        if (!inPlace)
            idea.inPlace = std::nullopt;
        idea.remoteControl = remoteControl;
        // The folder has to exist before a launch; the test for a missing folder removes it again
        // afterwards.
        QDir().mkpath(folder);
        m_project.ideas.push_back(idea);
        LibraryTestAccess::addIdea(library(), m_project.id, idea);
        LibraryTestAccess::makeSession(library(), idea);
        return idea;
    }

    QString worktree(const QString &slug) const
    {
        // Only builds the path: "one" gives Worktrees/app-1234/one below the data folder.
        // addIdea() makes the folder, while the gate table uses the path with no folder behind it.
        return m_env.data() + QStringLiteral("/Worktrees/app-1234/") + slug;
    }

private slots:
    void initTestCase() { m_env.setUp(); }

    void init()
    {
        m_library = m_env.library();
        m_project = m_env.folderProject(QStringLiteral("app"));
        LibraryTestAccess::addProject(library(), m_project);
    }

    void cleanup()
    {
        // stopAll() reaches the sessions through the Library, so it has to come before the reset.
        StartingEnvironment::stopAll(library());
        m_library.reset();
        // The config is a plain file in some rows and a folder in one. remove() doesn't delete a
        // folder, so the recursive call below is needed for that row.
        QFile::remove(m_env.home() + QStringLiteral("/.claude.json"));
        QDir(m_env.home() + QStringLiteral("/.claude.json")).removeRecursively();
        // The setting lives outside the Library and would otherwise change the launches of later
        // tests.
        Defaults::standard().remove(SettingsKey::remoteControl);
    }

    void trustGateHoldsOnlyUntrustedClaudeWorktrees_data()
    {
        QTest::addColumn<QString>("agent");
        QTest::addColumn<QString>("place");  // worktree, project, home, clone
        QTest::addColumn<QString>("config"); // missing, malformed, folder, dataTrusted, parentTrusted, other
        QTest::addColumn<bool>("held");
        // For a Claude worktree, a config that yields no trust holds the launch, whether it is
        // absent, cut-off JSON or a folder in the file's place. Trust in a folder that isn't above
        // the worktree doesn't help either.
        QTest::newRow("claude worktree, no config") << "claude" << "worktree" << "missing" << true;
        QTest::newRow("claude worktree, malformed config") << "claude" << "worktree" << "malformed" << true;
        QTest::newRow("claude worktree, config is a folder") << "claude" << "worktree" << "folder" << true;
        QTest::newRow("claude worktree, another folder trusted") << "claude" << "worktree" << "other" << true;
        // Trust reaches down from a parent: the worktree itself isn't listed in these two rows,
        // yet the gate is open.
        QTest::newRow("claude worktree, data folder trusted") << "claude" << "worktree" << "dataTrusted" << false;
        QTest::newRow("claude worktree, a folder above trusted") << "claude" << "worktree" << "parentTrusted" << false;
        // The config is missing from here on, as in the first row, so it is the place or the agent
        // that opens the gate.
        QTest::newRow("claude in the project folder") << "claude" << "project" << "missing" << false;
        QTest::newRow("claude in the home folder") << "claude" << "home" << "missing" << false;
        QTest::newRow("claude in a clone beside the project") << "claude" << "clone" << "missing" << false;
        QTest::newRow("codex worktree") << "codex" << "worktree" << "missing" << false;
        QTest::newRow("deepseek worktree") << "deepseek" << "worktree" << "missing" << false;
    }
    void trustGateHoldsOnlyUntrustedClaudeWorktrees()
    {
        QFETCH(QString, agent);
        QFETCH(QString, place);
        QFETCH(QString, config);
        QFETCH(bool, held);
        const QString claudeJson = m_env.home() + QStringLiteral("/.claude.json");
        // "missing" matches no branch, and cleanup() has removed what the row before wrote.
        if (config == QLatin1String("malformed"))
            writeFile(claudeJson, "{\"projects\":");
        else if (config == QLatin1String("folder"))
            QDir().mkpath(claudeJson);
        else if (config == QLatin1String("dataTrusted"))
            m_env.trustInClaude(m_env.data());
        else if (config == QLatin1String("parentTrusted"))
            m_env.trustInClaude(m_env.home());
        else if (config == QLatin1String("other"))
            m_env.trustInClaude(m_project.path);

        QString folder = worktree(QStringLiteral("x"));
        if (place == QLatin1String("project"))
            folder = m_project.path;
        else if (place == QLatin1String("home"))
            folder = m_env.home();
        else if (place == QLatin1String("clone"))
            folder = m_project.path + QStringLiteral(".ideas/x");
        // The idea is built as in place even for the worktree rows and isn't added to the Library,
        // so the rows differ just in agent, folder and config.
        Idea idea = StartingEnvironment::inPlaceIdea(QStringLiteral("Gate"), folder, *fromRaw<AgentKind>(agent));
        QCOMPARE(LibraryTestAccess::needsTrust(library(), idea), held);
    }

    void heldLaunchesWaitForTheTrustSheet()
    {
        const Idea first = addIdea(AgentKind::claude, worktree(QStringLiteral("one")), false);
        const Idea second = addIdea(AgentKind::claude, worktree(QStringLiteral("two")), false);
        // Three launches give two signals, because asking again for an idea that already waits
        // adds no entry.
        QSignalSpy queued(&library(), &Library::awaitingTrustChanged);
        LibraryTestAccess::launch(library(), first.id, false);
        LibraryTestAccess::launch(library(), first.id, true);
        LibraryTestAccess::launch(library(), second.id, true);
        // The first idea keeps the false of its first request, although the second request for it
        // came with true.
        const std::vector<Library::TrustWait> expected{{first.id, false}, {second.id, true}};
        QCOMPARE(library().awaitingTrust(), expected);
        QCOMPARE(queued.size(), 2);
        QVERIFY(!library().session(first.id)->hasRun());

        // The sheet ends without trust: both wait again.
        library().finishTrust(false);
        QCOMPARE(library().awaitingTrust(), expected);

        // "Ask in Each Session": both launch, and the gate stays open.
        library().finishTrust(true);
        QVERIFY(library().awaitingTrust().empty());
        QVERIFY(m_env.waitForRun(first.id));
        QVERIFY(m_env.waitForRun(second.id));
        const Idea third = addIdea(AgentKind::claude, worktree(QStringLiteral("three")), false);
        // No sheet this time: the answer given above also covers a worktree that wasn't waiting
        // then.
        LibraryTestAccess::launch(library(), third.id, false);
        QVERIFY(library().awaitingTrust().empty());
        QVERIFY(m_env.waitForRun(third.id));

        // A new run of the application closes the gate again.
        StartingEnvironment::stopAll(library());
        // The answer is held by the Library object, so a new one asks again. The agents have to be
        // stopped first, through the Library that started them.
        m_library = m_env.library();
        Idea nextRun = third;
        nextRun.copyPath = worktree(QStringLiteral("three"));
        QVERIFY(LibraryTestAccess::needsTrust(library(), nextRun));
    }

    void claudeKeepsTheRemoteControlItFirstRanWith()
    {
        Defaults::standard().setBool(SettingsKey::remoteControl, true);
        const Idea claude = addIdea(AgentKind::claude, m_project.path, true);
        const Idea codex = addIdea(AgentKind::codex, m_project.path + QStringLiteral("/sub"), true);
        LibraryTestAccess::launch(library(), claude.id, false);
        LibraryTestAccess::launch(library(), codex.id, false);
        // The launch stores the setting's value of that moment on the Claude idea; the Codex idea
        // stays without a choice.
        QCOMPARE(library().storedIdea(claude.id)->remoteControl, std::optional(true));
        QCOMPARE(library().storedIdea(codex.id)->remoteControl, std::nullopt);
        const std::optional<AgentRun> run = m_env.waitForRun(claude.id);
        QVERIFY(run);
        QVERIFY(run->arguments.contains(QStringLiteral("--remote-control")));
        QCOMPARE(run->arguments.last(), claude.task);

        // The setting now contradicts the stored choice, so the flag in the second run can only
        // come from the idea.
        Defaults::standard().setBool(SettingsKey::remoteControl, false);
        StartingEnvironment::stopAll(library());
        QVERIFY(QTest::qWaitFor([&] { return !library().session(claude.id)->isRunning(); }, 10000));
        // Without this, waitForRun() could be satisfied by the first run's record, which has the
        // flag too.
        QFile::remove(m_env.runRecord(claude.id));
        LibraryTestAccess::launch(library(), claude.id, false);
        const std::optional<AgentRun> again = m_env.waitForRun(claude.id);
        QVERIFY(again);
        QVERIFY(again->arguments.contains(QStringLiteral("--remote-control")));
    }

    void resumeContinuesTheConversationTheSessionLearned()
    {
        const Idea idea = addIdea(AgentKind::claude, m_project.path, true, false);
        library().session(idea.id)->setSessionID(QStringLiteral("conversation-7"));
        LibraryTestAccess::launch(library(), idea.id, true);
        const std::optional<AgentRun> run = m_env.waitForRun(idea.id);
        QVERIFY(run);
        const qsizetype resume = run->arguments.indexOf(QStringLiteral("--resume"));
        // This check has to come first: for a missing flag indexOf() gives -1, and value(resume +
        // 1) would then read the first argument.
        QVERIFY(resume >= 0);
        QCOMPARE(run->arguments.value(resume + 1), QStringLiteral("conversation-7"));
    }

    void activateShowsAFolderThatIsGone_data()
    {
        QTest::addColumn<bool>("inPlace");
        QTest::addColumn<QString>("detail");
        QTest::newRow("a copy") << false << "Its copy is gone from %1.";
        QTest::newRow("in place") << true << "Its folder is gone from %1.";
    }
    void activateShowsAFolderThatIsGone()
    {
        QFETCH(bool, inPlace);
        QFETCH(QString, detail);
        const QString folder = m_project.path + QStringLiteral(".ideas/gone");
        const Idea idea = addIdea(AgentKind::codex, folder, inPlace);
        QDir(folder).removeRecursively();
        library().activate(idea);
        IdeaSession *session = library().session(idea.id);
        // The failure stays on the session and the idea stays stored, unlike a failed start, which
        // takes both away.
        QCOMPARE(session->status(), IdeaStatus::failed);
        QCOMPARE(session->detail(), std::optional(detail.arg(folder)));
        QVERIFY(!session->isPreparing());
        QVERIFY(library().storedIdea(idea.id));
    }

    void activateLeavesARunningOrPreparingSessionAlone()
    {
        const Idea idea = addIdea(AgentKind::codex, m_project.path, true);
        // Puts the session in the preparing state with no launch behind it, so a run seen below
        // could only come from activate().
        library().session(idea.id)->prepare(false);
        library().activate(idea);
        // A launch that doesn't happen sends no signal, so it gets 300 ms to show itself.
        QTest::qWait(300);
        QVERIFY(!m_env.hasRun(idea.id));

        library().session(idea.id)->setPreparing(false);
        library().activate(idea);
        QVERIFY(m_env.waitForRun(idea.id));
        // The agent is still meant to be running; with its record gone, a new record would betray
        // a second launch.
        QFile::remove(m_env.runRecord(idea.id));
        library().activate(idea);
        QTest::qWait(300);
        QVERIFY(!m_env.hasRun(idea.id));
    }

    void putAwayWarnsOnlyWhenTheCopyStays()
    {
        // Already gone: nothing to say.
        Idea gone = StartingEnvironment::inPlaceIdea(QStringLiteral("Gone"), m_project.path + QStringLiteral(".ideas/gone"));
        gone.inPlace = std::nullopt;
        LibraryTestAccess::putAway(library(), gone, m_project);
        QVERIFY(!library().notice());

        // Not a folder the application made: it stays, with a warning.
        Idea real = StartingEnvironment::inPlaceIdea(QStringLiteral("Real"), m_env.scratch("real"));
        real.inPlace = std::nullopt;
        // The folder has to exist, as a missing one takes the silent path checked above.
        QDir().mkpath(real.copyPath);
        LibraryTestAccess::putAway(library(), real, m_project);
        QVERIFY(QFileInfo::exists(real.copyPath));
        QCOMPARE(library().notice()->message, QStringLiteral("The copy for “Real” is still at %1.").arg(real.copyPath));
    }
};

QTEST_MAIN(LaunchTest)
#include "tst_launch.moc"
