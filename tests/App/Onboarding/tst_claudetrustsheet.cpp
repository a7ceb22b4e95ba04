#include "OnboardingFixture.h"

#include "App/Views/Onboarding/ClaudeTrustSheet.h"
#include "App/Views/Terminal/TerminalHost.h"

#include "AgentKit/Terminal/AgentTerminal.h"
#include "LindricDesign/Components/GlassButton.h"

#include <QApplication>

using namespace lindric;
using namespace lindric::testing;
using namespace std::chrono_literals;

namespace {

// Claude Code as the sheet meets it: says it is ready, reads one answer from
// its terminal and, on "yes", records the folder it runs in (by its physical
// path, as Claude Code does) as trusted and keeps running; on anything else it
// ends without trusting. Started for an idea, it is the fixture's fake agent.
const QByteArray claudeStub = R"sh(
if [ -n "$LINDRIC_IDEA_ID" ]; then exec "$HOME/.local/bin/claude" "$@"; fi
echo $$ > "$HOME/claude-pid.tmp"; mv "$HOME/claude-pid.tmp" "$HOME/claude-pid"
printf 'Do you trust the files in this folder? '
read answer
if [ "$answer" = yes ]; then
  printf '{"projects":{"%s":{"hasTrustDialogAccepted":true}}}' "$(pwd -P)" > "$HOME/.claude.json.tmp"
  mv "$HOME/.claude.json.tmp" "$HOME/.claude.json"
  exec sleep 600
fi
exit 0
)sh";

} // namespace

class ClaudeTrustSheetTest : public QObject {
    Q_OBJECT

    OnboardingEnvironment m_env;
    std::unique_ptr<Library> m_library;
    std::unique_ptr<QWidget> m_window;
    Project m_project;
    Idea m_first;
    Idea m_second;

    Library &library() { return *m_library; }

    // A library whose data folder is reached through a link to the folder
    // it really is in, as with a linked home.
    std::unique_ptr<Library> linkedLibrary()
    {
        const QString real = m_env.scratch(QStringLiteral("disk/data-%1").arg(++m_libraries));
        QDir().mkpath(real);
        const QString linked = m_env.scratch(QStringLiteral("linked-%1").arg(m_libraries));
        if (!QFile::link(real, linked))
            qFatal("cannot link %s", qPrintable(linked));
        Library::Options options;
        options.claudeHome = m_env.home() + QStringLiteral("/.claude");
        options.detect = []() -> QCoro::Task<QList<AgentInstall>> { co_return StartingEnvironment::allInstalled(); };
        auto made = std::make_unique<Library>(AppPaths(linked), std::move(options));
        LibraryTestAccess::setAgents(*made, StartingEnvironment::allInstalled());
        return made;
    }
    int m_libraries = 0;

    // A Claude idea in a worktree copy of the data folder, with its session.
    Idea worktreeIdea(const QString &slug)
    {
        Idea idea = StartingEnvironment::inPlaceIdea(slug, library().paths().root()
                                                               + QStringLiteral("/Worktrees/app-1234/") + slug);
        idea.inPlace = std::nullopt;
        idea.task = QStringLiteral("Say hello");
        idea.sessionID = QStringLiteral("session-") + slug;
        QDir().mkpath(idea.copyPath);
        LibraryTestAccess::addIdea(library(), m_project.id, idea);
        LibraryTestAccess::makeSession(library(), idea);
        return idea;
    }

    // Two ideas held at the gate: the first to start afresh, the second to resume.
    void queueTwo()
    {
        m_first = worktreeIdea(QStringLiteral("one"));
        m_second = worktreeIdea(QStringLiteral("two"));
        LibraryTestAccess::launch(library(), m_first.id, false);
        LibraryTestAccess::launch(library(), m_second.id, true);
        QCOMPARE(library().awaitingTrust().size(), size_t(2));
    }

    ClaudeTrustSheet *openSheet()
    {
        auto *sheet = new ClaudeTrustSheet(&library(), ClaudeTrustSheet::Options{.pollInterval = 50ms, .configFile = {}},
                                           m_window.get());
        sheet->open();
        return sheet;
    }

    pid_t claudePid() const { return pid_t(m_env.waitForLine(QStringLiteral("claude-pid")).toInt()); }

    // Both queued ideas ran, each with its own resume flag.
    void verifyBothLaunched()
    {
        const std::optional<AgentRun> first = m_env.waitForRun(m_first.id);
        const std::optional<AgentRun> second = m_env.waitForRun(m_second.id);
        QVERIFY(first && second);
        QVERIFY(!first->arguments.contains(QStringLiteral("--resume")));
        QCOMPARE(first->arguments.last(), m_first.task);
        QVERIFY(second->arguments.contains(QStringLiteral("--resume")));
        QVERIFY(second->arguments.contains(*m_second.sessionID));
    }

private slots:
    void initTestCase()
    {
        m_env.setUp();
        m_env.stub(QStringLiteral("claude"), claudeStub);
    }

    void init()
    {
        m_library = m_env.library();
        m_project = StartingEnvironment::project(QStringLiteral("app"), m_env.home(), std::nullopt);
        LibraryTestAccess::addProject(library(), m_project);
        m_window = mainWindow();
    }

    void cleanup()
    {
        m_window.reset();
        StartingEnvironment::stopAll(library());
        m_library.reset();
        QFile::remove(m_env.file(QStringLiteral(".claude.json")));
        QFile::remove(m_env.file(QStringLiteral("claude-pid")));
    }

    void showsItsTexts()
    {
        queueTwo();
        ClaudeTrustSheet *sheet = openSheet();
        QCOMPARE(ClaudeTrustSheet::headingText(), QStringLiteral("Let Claude Code work in Ostrel's folders"));
        QCOMPARE(sheet->askButton()->text(), QStringLiteral("Ask in Each Session"));
        QCOMPARE(sheet->width(), 560);
        QVERIFY(claudePid() > 0);
        // Claude runs in the data folder and the terminal takes the keyboard.
        QVERIFY(QTest::qWaitFor([&] { return QApplication::focusWidget() == sheet->terminal().view(); }, 5000));
    }

    // The answer is given in the sheet's own terminal; every way out hands the
    // queue to the library once and stops the sheet's `claude`.
    void everyWayOutLaunchesTheQueuedIdeas_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("asksPerSession");
        QTest::newRow("Yes in Claude Code") << "yes" << false;
        QTest::newRow("Claude Code ends untrusted") << "no" << true;
        QTest::newRow("Esc in the terminal") << "escape" << true;
        QTest::newRow("Esc elsewhere in the sheet") << "escape elsewhere" << true;
        QTest::newRow("Ask in Each Session") << "button" << true;
    }

    void everyWayOutLaunchesTheQueuedIdeas()
    {
        QFETCH(QString, how);
        QFETCH(bool, asksPerSession);
        queueTwo();
        QPointer<ClaudeTrustSheet> sheet = openSheet();
        const pid_t claude = claudePid();
        QVERIFY(OnboardingEnvironment::isAlive(claude));
        QWidget *view = sheet->terminal().view();
        QVERIFY(QTest::qWaitFor([&] { return QApplication::focusWidget() == view; }, 5000));

        if (how == QLatin1String("button")) {
            sheet->askButton()->click();
        } else if (how == QLatin1String("escape")) {
            QTest::keyClick(view, Qt::Key_Escape);
        } else if (how == QLatin1String("escape elsewhere")) {
            sheet->askButton()->setFocus();
            QTest::keyClick(sheet->askButton(), Qt::Key_Escape);
        } else {
            QTest::keyClicks(view, how);
            QTest::keyClick(view, Qt::Key_Return);
        }

        QVERIFY(QTest::qWaitFor([&] { return !sheet; }, 10000));
        QVERIFY(library().awaitingTrust().empty());
        QCOMPARE(library().asksTrustPerSession(), asksPerSession);
        QVERIFY(OnboardingEnvironment::waitUntilGone(claude));
        verifyBothLaunched();
    }

    // Claude Code writes the physical path of the folder it runs in; the data
    // folder reached through a link must still be seen as trusted.
    void aYesIsNoticedThroughALinkedDataFolder()
    {
        StartingEnvironment::stopAll(library());
        m_library = linkedLibrary();
        LibraryTestAccess::addProject(library(), m_project);
        queueTwo();
        QPointer<ClaudeTrustSheet> sheet = openSheet();
        const pid_t claude = claudePid();
        QWidget *view = sheet->terminal().view();
        QVERIFY(QTest::qWaitFor([&] { return QApplication::focusWidget() == view; }, 5000));
        QTest::keyClicks(view, QStringLiteral("yes"));
        QTest::keyClick(view, Qt::Key_Return);

        // The stub keeps running: the poll, not its end, finishes the sheet.
        QVERIFY(QTest::qWaitFor([&] { return !sheet; }, 10000));
        QVERIFY(!library().asksTrustPerSession());
        QVERIFY(OnboardingEnvironment::waitUntilGone(claude));
        verifyBothLaunched();
    }

    void anAlreadyTrustedFolderFinishesAtTheFirstPoll()
    {
        queueTwo();
        m_env.trustInClaude(library().paths().root());
        QPointer<ClaudeTrustSheet> sheet = openSheet();
        QVERIFY(QTest::qWaitFor([&] { return !sheet; }, 5000));
        QVERIFY(!library().asksTrustPerSession());
        verifyBothLaunched();
    }

    void aClaudeThatCannotStartLetsEachSessionAsk()
    {
        m_env.removeStub(QStringLiteral("claude"));
        const QString fake = m_env.home() + QStringLiteral("/.local/bin/claude");
        QFile::rename(fake, fake + QStringLiteral(".off"));
        queueTwo();
        QPointer<ClaudeTrustSheet> sheet = openSheet();
        QVERIFY(QTest::qWaitFor([&] { return !sheet; }, 20000));
        QVERIFY(library().asksTrustPerSession());
        QFile::rename(fake + QStringLiteral(".off"), fake);
        m_env.stub(QStringLiteral("claude"), claudeStub);
    }

    // The root view's part: a sheet for as long as ideas wait, that nothing
    // but the emptied queue closes, and that leaves no `claude` behind.
    void aWatchedWindowShowsOneSheetUntilTheQueueEmpties()
    {
        ClaudeTrustSheet::watch(library(), m_window.get());
        const auto sheets = [&] {
            return m_window->findChildren<ClaudeTrustSheet *>(Qt::FindDirectChildrenOnly);
        };
        QTest::qWait(0);
        QVERIFY(sheets().isEmpty());

        queueTwo();
        QVERIFY(QTest::qWaitFor([&] { return sheets().size() == 1 && sheets().first()->isVisible(); }, 5000));
        QPointer<ClaudeTrustSheet> sheet = sheets().first();
        QVERIFY(sheet->isModal() || sheet->windowModality() == Qt::WindowModal);
        const pid_t claude = claudePid();

        // Another idea queued meanwhile waits in the same sheet.
        const Idea third = worktreeIdea(QStringLiteral("three"));
        LibraryTestAccess::launch(library(), third.id, false);
        QTest::qWait(0);
        QCOMPARE(sheets().size(), 1);

        sheet->close();
        QTest::qWait(0);
        QVERIFY(sheet && sheet->isVisible());

        // The queue emptied elsewhere: the sheet goes and stops its `claude`.
        library().finishTrust(true);
        QVERIFY(QTest::qWaitFor([&] { return !sheet; }, 5000));
        QVERIFY(OnboardingEnvironment::waitUntilGone(claude));
        QVERIFY(m_env.waitForRun(third.id));
    }

    void aClosedWindowTakesItsSheetAndClaudeAlong()
    {
        queueTwo();
        QPointer<ClaudeTrustSheet> sheet = openSheet();
        const pid_t claude = claudePid();
        m_window.reset();
        QVERIFY(!sheet);
        QVERIFY(OnboardingEnvironment::waitUntilGone(claude));
        QCOMPARE(library().awaitingTrust().size(), size_t(2));
    }
};

QTEST_MAIN(ClaudeTrustSheetTest)
#include "tst_claudetrustsheet.moc"
