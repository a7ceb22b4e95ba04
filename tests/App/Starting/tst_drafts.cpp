/*
 * Checks how a typed draft becomes a session: which agent and project it gets, when it stays in
 * the composer, and how the quick-sessions project is made or reused. Tests set a draft on the
 * Library, start it or ask where it would go, then read the draft, notice and projects back.
 * Detection is replaced by a shared list, so a test can change what counts as installed after its
 * library exists. The environment is set up once for the class, while each test gets a library on
 * its own data folder.
 */
#include "StartingFixture.h"

#include "AgentKit/Launcher/AgentLauncher.h"

using namespace lindric;
using namespace lindric::testing;

namespace {

// Lists every AgentKind, with those missing from `kinds` marked as not installed rather than left
// out. So installedOnly({}) is a full list of absent agents, not an empty list, and the order of
// `kinds` has no effect on the result.
QList<AgentInstall> installedOnly(const QList<AgentKind> &kinds)
{
    QList<AgentInstall> agents;
    for (AgentKind kind : allCases<AgentKind>()) {
        AgentInstall install{kind, std::nullopt, std::nullopt, false};
        if (kinds.contains(kind))
            install = AgentInstall{kind, QStringLiteral("/fake/") + rawValue(kind), QStringLiteral("1.0"), true};
        agents.append(install);
    }
    return agents;
}

// Gathers copies from all projects, so a test need not know which project a draft landed in. The
// copies don't follow later changes, which is why waiting conditions call this again on each try.
std::vector<Idea> allIdeas(const Library &library)
{
    std::vector<Idea> ideas;
    for (const Project &project : library.projects())
        ideas.insert(ideas.end(), project.ideas.begin(), project.ideas.end());
    return ideas;
}

} // namespace

class DraftsTest : public QObject {
    Q_OBJECT

    StartingEnvironment m_env;
    // Replaced whole by makeLibrary(). The new library is built before the old one is destroyed,
    // so a reference taken from library() earlier must not be used afterwards.
    std::unique_ptr<Library> m_library;
    // What the fake detection finds next.
    std::shared_ptr<QList<AgentInstall>> m_detected = std::make_shared<QList<AgentInstall>>();

    Library &library() { return *m_library; }

    // Gives the library and its detection the same agents to begin with. A test makes them differ
    // by writing to *m_detected later.
    void makeLibrary(const QList<AgentInstall> &installed)
    {
        *m_detected = installed;
        Library::Options options;
        // The detection shares ownership of the list instead of capturing `this`, and sees
        // whatever a test writes into it later.
        auto detected = m_detected;
        options.detect = [detected]() -> QCoro::Task<QList<AgentInstall>> {
            // Read when detection runs, not when the library is made.
            const QList<AgentInstall> found = *detected;
            co_return found;
        };
        m_library = m_env.library(installed, std::move(options));
    }

    Project addFolderProject(const QString &name)
    {
        const Project project = m_env.folderProject(name);
        LibraryTestAccess::addProject(library(), project);
        return project;
    }

    // Replaces the whole draft, so a pick or agent left out goes back to guessing and to no
    // choice. Nothing is started.
    void type(const QString &text, SessionDraft::Pick pick = SessionDraft::Pick::guess(),
              std::optional<AgentKind> agent = std::nullopt)
    {
        SessionDraft draft;
        draft.text = text;
        draft.pick = pick;
        draft.agent = agent;
        library().setDraft(draft);
    }

private slots:
    // Must come before the first init(), which already builds a library below the home folder set
    // here.
    void initTestCase() { m_env.setUp(); }

    void init() { makeLibrary(StartingEnvironment::allInstalled()); }

    void cleanup()
    {
        // The agents are reached through the library's sessions, so they have to be stopped before
        // the library goes.
        StartingEnvironment::stopAll(library());
        m_library.reset();
        // This setting lives outside the library and would otherwise decide the agent in the next
        // test.
        Defaults::standard().remove(SettingsKey::defaultAgent);
    }

    void startDraftPicksTheAgent_data()
    {
        QTest::addColumn<QString>("chosen");       // in the composer; empty: none
        QTest::addColumn<QString>("defaultAgent"); // the setting
        QTest::addColumn<QList<AgentKind>>("installed");
        QTest::addColumn<QString>("started");
        const QList<AgentKind> all{AgentKind::claude, AgentKind::codex, AgentKind::deepseek};
        // Choice and default differ, so a mix-up of their precedence shows: codex is chosen,
        // deepseek is the setting, codex must start.
        QTest::newRow("the composer's choice") << "codex" << "deepseek" << all << "codex";
        QTest::newRow("the default agent") << "" << "deepseek" << all << "deepseek";
        QTest::newRow("default not installed: the first installed")
            << "" << "claude" << QList<AgentKind>{AgentKind::codex, AgentKind::deepseek} << "codex";
    }
    void startDraftPicksTheAgent()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, defaultAgent);
        QFETCH(QList<AgentKind>, installed);
        QFETCH(QString, started);
        Defaults::standard().setString(SettingsKey::defaultAgent, defaultAgent);
        makeLibrary(installedOnly(installed));
        // The blanks and line break around the task check that it is stored trimmed. An empty
        // `chosen` becomes nullopt, which leaves the decision to the setting.
        type(QStringLiteral("  Tidy the readme \n"), SessionDraft::Pick::none(),
             chosen.isEmpty() ? std::nullopt : fromRaw<AgentKind>(chosen));

        library().startDraft();
        // With a known agent the draft is gone and the idea exists as soon as startDraft()
        // returns, without a turn of the event loop.
        QVERIFY(!library().draft());
        const std::vector<Idea> ideas = allIdeas(library());
        QCOMPARE(ideas.size(), size_t(1));
        QCOMPARE(rawValue(ideas[0].agent), started);
        QCOMPARE(ideas[0].task, QStringLiteral("Tidy the readme"));
    }

    void blankDraftStartsASessionWithoutTask()
    {
        // Only whitespace, so trimming leaves an empty task. That still starts a session, under a
        // fixed title.
        type(QStringLiteral(" \n\t "), SessionDraft::Pick::none(), AgentKind::codex);
        library().startDraft();
        const std::vector<Idea> ideas = allIdeas(library());
        QCOMPARE(ideas.size(), size_t(1));
        QCOMPARE(ideas[0].task, QString());
        QCOMPARE(ideas[0].title, QStringLiteral("New session"));
    }

    void destinationFollowsThePick_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("pick"); // guess, none, blog, removed
        QTest::addColumn<QString>("inView"); // shop, quick, none
        QTest::addColumn<QString>("destination"); // a project's name, or empty for none
        QTest::newRow("the task names another project") << "fix the nav in blog" << "guess" << "shop" << "blog";
        QTest::newRow("nothing named: the project in view") << "fix the nav" << "guess" << "shop" << "shop";
        QTest::newRow("quick project in view: none") << "fix the nav" << "guess" << "quick" << "";
        QTest::newRow("no project picked") << "fix the nav in blog" << "none" << "shop" << "";
        QTest::newRow("a picked project") << "fix the nav" << "blog" << "shop" << "blog";
        // A pick that no longer exists gives no project; it does not fall back to shop, although
        // shop is in view.
        QTest::newRow("a picked project since removed") << "fix the nav" << "removed" << "shop" << "";
    }
    void destinationFollowsThePick()
    {
        QFETCH(QString, text);
        QFETCH(QString, pick);
        QFETCH(QString, inView);
        QFETCH(QString, destination);
        // Both projects exist in every row, so an empty destination comes from the pick or the
        // view and not from a lack of projects.
        const Project shop = addFolderProject(QStringLiteral("shop"));
        const Project blog = addFolderProject(QStringLiteral("blog"));
        if (inView == QLatin1String("shop"))
            library().setScope(Scope::project(shop.id));
        else if (inView == QLatin1String("quick"))
            library().setScope(Scope::project(LibraryTestAccess::makeQuickProject(library()).id));

        SessionDraft draft;
        draft.text = text;
        // "guess" has no branch: those rows rely on the pick a new SessionDraft starts with.
        // "removed" uses a fresh id that matches no project.
        if (pick == QLatin1String("none"))
            draft.pick = SessionDraft::Pick::none();
        else if (pick == QLatin1String("blog"))
            draft.pick = SessionDraft::Pick::project(blog.id);
        else if (pick == QLatin1String("removed"))
            draft.pick = SessionDraft::Pick::project(QUuid::createUuid());
        // Asks with a draft that was never set on the library, so nothing is started or stored.
        const std::optional<Project> found = library().destination(draft);
        QCOMPARE(found ? found->name : QString(), destination);
    }

    void noAgentFoundKeepsTheDraftUntilOneIsInstalled()
    {
        makeLibrary(installedOnly({}));
        type(QStringLiteral("Make a chart"), SessionDraft::Pick::none());
        // Copied before starting, so that the whole draft can be compared afterwards and not just
        // its text.
        const SessionDraft typed = *library().draft();

        library().startDraft();
        // With no known agent, startDraft() detects again first, so the notice may arrive after it
        // has returned.
        QVERIFY(QTest::qWaitFor([&] { return library().notice().has_value(); }, 5000));
        QCOMPARE(library().notice()->message,
                 QStringLiteral("No coding agent found. Install Claude Code, Codex or DeepSeek, then press Return "
                                "again."));
        QCOMPARE(library().draft(), std::optional(typed));
        QVERIFY(allIdeas(library()).empty());

        // Installed meanwhile: the next Return detects again and starts it.
        *m_detected = installedOnly({AgentKind::codex});
        // Cleared so that the last check proves the second start raised no notice of its own.
        library().setNotice(std::nullopt);
        library().startDraft();
        QVERIFY(QTest::qWaitFor([&] { return !allIdeas(library()).empty(); }, 5000));
        QCOMPARE(allIdeas(library())[0].agent, AgentKind::codex);
        QVERIFY(!library().draft());
        QVERIFY(!library().notice());
    }

    void refusedTaskStaysInTheComposer()
    {
        // Each 'x' is one byte in UTF-8, so the task is argumentLimit bytes long, and that length
        // is already refused.
        type(QString(AgentLauncher::argumentLimit, QLatin1Char('x')), SessionDraft::Pick::none(), AgentKind::codex);
        const SessionDraft typed = *library().draft();
        library().startDraft();
        QCOMPARE(library().draft(), std::optional(typed));
        QVERIFY(library().notice()->message.contains(QStringLiteral("128 KiB")));
        // A refusal leaves nothing behind, not even a quick-sessions project.
        QVERIFY(library().projects().empty());
    }

    void newSessionOpensOrReusesTheDraft()
    {
        // Starts away from the grid, so that the check below sees newSession() change the layout.
        library().setLayout(Layout::focus);
        library().newSession(false);
        // No projects at all: the quick-sessions project is made and shown.
        const std::optional<Project> quick = library().quickProject();
        QVERIFY(quick);
        QCOMPARE(library().scope(), std::optional(Scope::project(quick->id)));
        QCOMPARE(library().layout(), Layout::grid);
        QCOMPARE(library().draft()->focusRequest, 1);
        QCOMPARE(library().draft()->pick, SessionDraft::Pick::guess());

        // Edits a copy of the current draft to carry its focusRequest of 1 along; the next
        // newSession() then has to raise it to 2.
        SessionDraft typing = *library().draft();
        typing.text = QStringLiteral("half a thought");
        typing.agent = AgentKind::deepseek;
        library().setDraft(typing);
        // Passing true turns the pick from guess to none, while the text and agent already entered
        // stay.
        library().newSession(true);
        QCOMPARE(library().draft()->text, QStringLiteral("half a thought"));
        QCOMPARE(library().draft()->agent, std::optional(AgentKind::deepseek));
        QCOMPARE(library().draft()->pick, SessionDraft::Pick::none());
        QCOMPARE(library().draft()->focusRequest, 2);
        QCOMPARE(library().projects().size(), size_t(1));
    }

    void openQuickSessionsMakesOneQuickProject()
    {
        addFolderProject(QStringLiteral("shop"));
        // The second call must find the project the first one made. Focus is still requested each
        // time, hence the count of 2 below.
        library().openQuickSessions();
        library().openQuickSessions();
        int quick = 0;
        for (const Project &project : library().projects())
            quick += project.kind == ProjectKind::quick;
        QCOMPARE(quick, 1);
        QCOMPARE(library().scope(), std::optional(Scope::project(library().quickProject()->id)));
        QCOMPARE(library().draft()->pick, SessionDraft::Pick::none());
        QCOMPARE(library().draft()->focusRequest, 2);
    }

    void aStoredQuickProjectIsUsed()
    {
        // Made before the draft starts, so a session without a project has to join it: one
        // project, the same id, one idea.
        const Project stored = LibraryTestAccess::makeQuickProject(library());
        type(QStringLiteral("Quick look"), SessionDraft::Pick::none(), AgentKind::codex);
        library().startDraft();
        QCOMPARE(library().projects().size(), size_t(1));
        QCOMPARE(library().projects()[0].id, stored.id);
        QCOMPARE(library().projects()[0].ideas.size(), size_t(1));
    }
};

QTEST_MAIN(DraftsTest)
#include "tst_drafts.moc"
