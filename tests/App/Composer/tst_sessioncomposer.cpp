#include "App/Views/Composer/DraftControls.h"
#include "App/Views/Composer/DraftTile.h"
#include "App/Views/Composer/EmptyProjectView.h"
#include "App/Views/Composer/SessionComposer.h"
#include "App/Views/Grid/SessionGrid.h"

#include "StartingFixture.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QPlainTextEdit>
#include <QMenu>
#include <QToolButton>
#include <QtTest>

using namespace lindric;
using namespace lindric::testing;

Q_DECLARE_METATYPE(lindric::SessionComposer::Escape)

namespace {

std::vector<Idea> allIdeas(const Library &library)
{
    std::vector<Idea> ideas;
    for (const Project &project : library.projects())
        ideas.insert(ideas.end(), project.ideas.begin(), project.ideas.end());
    return ideas;
}

void sendPreedit(QWidget *field, const QString &preedit)
{
    QInputMethodEvent event(preedit, {});
    QApplication::sendEvent(field, &event);
}

void sendCommit(QWidget *field, const QString &commit)
{
    QInputMethodEvent event;
    event.setCommitString(commit);
    QApplication::sendEvent(field, &event);
}

} // namespace

// The composer over a real Library whose agents are fake scripts in HOME.
class SessionComposerTest : public QObject {
    Q_OBJECT

    StartingEnvironment m_env;
    std::unique_ptr<Library> m_library;
    std::unique_ptr<SessionComposer> m_composer;

    Library &library() { return *m_library; }

    SessionComposer &show(SessionComposer::Escape escape, std::optional<QString> intro = std::nullopt)
    {
        m_composer = std::make_unique<SessionComposer>(m_library.get(), escape, std::move(intro));
        m_composer->resize(480, 320);
        m_composer->show();
        QCoreApplication::processEvents();
        return *m_composer;
    }

    void openDraft(const QString &text = {}, std::optional<AgentKind> agent = std::nullopt)
    {
        SessionDraft draft;
        draft.text = text;
        draft.agent = agent;
        library().setDraft(draft);
        QCoreApplication::processEvents();
    }

    static QList<AgentInstall> noneInstalled()
    {
        QList<AgentInstall> agents;
        for (AgentKind kind : allCases<AgentKind>())
            agents.append(AgentInstall{kind, std::nullopt, std::nullopt, false});
        return agents;
    }

private slots:
    void initTestCase() { m_env.setUp(); }

    void init() { m_library = m_env.library(); }

    void cleanup()
    {
        m_composer.reset();
        StartingEnvironment::stopAll(library());
        m_library.reset();
    }

    void withoutDraftNothingShows()
    {
        SessionComposer &composer = show(SessionComposer::Escape::cancels);
        QVERIFY(!composer.field()->isVisible());
        openDraft(QStringLiteral("hello"));
        QVERIFY(composer.field()->isVisible());
        QCOMPARE(composer.field()->toPlainText(), QStringLiteral("hello"));
        library().setDraft(std::nullopt);
        QCoreApplication::processEvents();
        QVERIFY(!composer.field()->isVisible());
    }

    void hintFollowsTextAndEscape_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<SessionComposer::Escape>("escape");
        QTest::addColumn<std::optional<AgentKind>>("agent");
        QTest::addColumn<QString>("returnHint");
        QTest::addColumn<QString>("escapeHint");
        const auto cancels = SessionComposer::Escape::cancels;
        const auto clears = SessionComposer::Escape::clears;
        const std::optional<AgentKind> none;
        QTest::newRow("empty in the grid") << "" << cancels << none << "opens Claude Code" << "cancels";
        QTest::newRow("empty alone") << "" << clears << none << "opens Claude Code" << "";
        QTest::newRow("only whitespace alone") << "  \n\t " << clears << none << "opens Claude Code" << "";
        QTest::newRow("the draft's agent") << "" << cancels << std::optional(AgentKind::codex) << "opens Codex"
                                           << "cancels";
        QTest::newRow("text in the grid") << "fix it" << cancels << none << "starts it" << "cancels";
        QTest::newRow("text alone") << "fix it" << clears << none << "starts it" << "clears";
    }

    void hintFollowsTextAndEscape()
    {
        QFETCH(QString, text);
        QFETCH(SessionComposer::Escape, escape);
        QFETCH(std::optional<AgentKind>, agent);
        SessionComposer &composer = show(escape);
        openDraft(text, agent);
        QFETCH(QString, returnHint);
        QFETCH(QString, escapeHint);
        QCOMPARE(composer.returnHint(), returnHint);
        QCOMPARE(composer.escapeHint(), escapeHint);
    }

    void typingWritesTheDraftAtOnce()
    {
        SessionComposer &composer = show(SessionComposer::Escape::cancels);
        openDraft();
        QTest::keyClicks(composer.field(), QStringLiteral("add"));
        // No event-loop turn in between: every keystroke is in the draft already.
        QCOMPARE(library().draft()->text, QStringLiteral("add"));
        QTest::keyClick(composer.field(), Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(composer.field(), QStringLiteral("more"));
        QCOMPARE(library().draft()->text, QStringLiteral("add\nmore"));
        QVERIFY(library().draft());
    }

    void returnStartsTheDraft_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("task");
        QTest::addColumn<QString>("title");
        QTest::newRow("a task") << "  tidy the readme \n" << "tidy the readme" << "";
        QTest::newRow("blank") << " \n " << "" << "New session";
    }

    void returnStartsTheDraft()
    {
        QFETCH(QString, typed);
        SessionComposer &composer = show(SessionComposer::Escape::cancels);
        openDraft(typed);
        QTest::keyClick(composer.field(), Qt::Key_Enter);
        QVERIFY(!library().draft());
        const std::vector<Idea> ideas = allIdeas(library());
        QCOMPARE(ideas.size(), size_t(1));
        QFETCH(QString, task);
        QFETCH(QString, title);
        QCOMPARE(ideas[0].task, task);
        if (!title.isEmpty())
            QCOMPARE(ideas[0].title, title);
    }

    void returnWithoutAgentKeepsTheText()
    {
        m_library = m_env.library(noneInstalled());
        SessionComposer &composer = show(SessionComposer::Escape::cancels);
        openDraft(QStringLiteral("try it"));
        QTest::keyClick(composer.field(), Qt::Key_Return);
        QVERIFY(QTest::qWaitFor([&] { return library().notice().has_value(); }, 5000));
        QCOMPARE(library().notice()->message,
                 QStringLiteral("No coding agent found. Install Claude Code, Codex or DeepSeek, then press Return again."));
        QCOMPARE(library().draft()->text, QStringLiteral("try it"));
        QCOMPARE(composer.field()->toPlainText(), QStringLiteral("try it"));
    }

    void escape_data()
    {
        QTest::addColumn<SessionComposer::Escape>("escape");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("draftStays");
        QTest::newRow("the grid cancels") << SessionComposer::Escape::cancels << "half" << false;
        QTest::newRow("the grid cancels an empty draft") << SessionComposer::Escape::cancels << "" << false;
        QTest::newRow("alone clears") << SessionComposer::Escape::clears << "half" << true;
        QTest::newRow("alone, empty: nothing") << SessionComposer::Escape::clears << "" << true;
    }

    void escape()
    {
        QFETCH(SessionComposer::Escape, escape);
        QFETCH(QString, text);
        QFETCH(bool, draftStays);
        SessionComposer &composer = show(escape);
        openDraft(text, AgentKind::deepseek);
        QTest::keyClick(composer.field(), Qt::Key_Escape);
        QCOMPARE(library().draft().has_value(), draftStays);
        if (draftStays) {
            QCOMPARE(library().draft()->text, QString());
            QCOMPARE(library().draft()->agent, std::optional(AgentKind::deepseek));
        }
    }

    // Return and Esc belong to an input method while it composes: Return
    // commits the pre-edit, it does not start a half-typed task.
    void inputMethodOwnsReturnAndEscape()
    {
        SessionComposer &composer = show(SessionComposer::Escape::cancels);
        openDraft(QStringLiteral("fix "));
        composer.field()->moveCursor(QTextCursor::End);
        sendPreedit(composer.field(), QStringLiteral("にほ"));
        QVERIFY(composer.isComposing());
        QTest::keyClick(composer.field(), Qt::Key_Return);
        QTest::keyClick(composer.field(), Qt::Key_Escape);
        QCoreApplication::processEvents();
        QVERIFY(library().draft());
        QCOMPARE(library().draft()->text, QStringLiteral("fix "));
        QVERIFY(allIdeas(library()).empty());

        sendCommit(composer.field(), QStringLiteral("日本"));
        QVERIFY(!composer.isComposing());
        QCOMPARE(library().draft()->text, QStringLiteral("fix 日本"));
        QTest::keyClick(composer.field(), Qt::Key_Return);
        QVERIFY(!library().draft());
        QCOMPARE(allIdeas(library()).size(), size_t(1));
        QCOMPARE(allIdeas(library())[0].task, QStringLiteral("fix 日本"));
    }

    // The model rewriting the field during a composition would drop the pre-edit.
    void modelTextWaitsForTheComposition()
    {
        SessionComposer &composer = show(SessionComposer::Escape::cancels);
        openDraft(QStringLiteral("a"));
        sendPreedit(composer.field(), QStringLiteral("x"));
        SessionDraft draft = *library().draft();
        draft.text = QStringLiteral("from elsewhere");
        library().setDraft(draft);
        QCoreApplication::processEvents();
        QCOMPARE(composer.field()->toPlainText(), QStringLiteral("a"));
        QVERIFY(composer.isComposing());
    }

    void fieldGrowsToEightLinesAndNoFurther()
    {
        SessionComposer &composer = show(SessionComposer::Escape::clears, QStringLiteral("An intro"));
        openDraft();
        const int oneLine = composer.field()->height();
        QStringList lines;
        QList<int> heights;
        for (int i = 1; i <= 12; ++i) {
            lines << QStringLiteral("line %1").arg(i);
            SessionDraft draft = *library().draft();
            draft.text = lines.join(QLatin1Char('\n'));
            library().setDraft(draft);
            QCoreApplication::processEvents();
            heights << composer.field()->height();
        }
        QCOMPARE(heights.first(), oneLine);
        QVERIFY(heights[1] > heights[0]);
        QVERIFY(heights[7] > heights[6]);
        QCOMPARE(heights[8], heights[7]);
        QCOMPARE(heights[11], heights[7]);
    }

    void aLargePasteIsTakenWhole()
    {
        SessionComposer &composer = show(SessionComposer::Escape::cancels);
        openDraft();
        const QString big = QString(QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde\n"))
                                .repeated(32 * 1024); // 2 MiB in lines
        composer.field()->insertPlainText(big);
        QCOMPARE(library().draft()->text.size(), big.size());
        QTest::keyClicks(composer.field(), QStringLiteral("!"));
        QCOMPARE(library().draft()->text.size(), big.size() + 1);
    }

    void focusRequestPutsTheCaretAtTheEnd()
    {
        SessionComposer &composer = show(SessionComposer::Escape::cancels);
        composer.activateWindow();
        openDraft(QStringLiteral("keep this"));
        composer.field()->setFocus();
        composer.field()->moveCursor(QTextCursor::Start);
        QVERIFY(QTest::qWaitFor([&] { return composer.field()->hasFocus(); }, 2000));
        // Two requests in a row (newSession raises the counter each time).
        library().newSession(false);
        library().newSession(false);
        QVERIFY(QTest::qWaitFor([&] { return composer.field()->textCursor().atEnd(); }, 2000));
        QVERIFY(composer.field()->hasFocus());
        QCOMPARE(composer.field()->toPlainText(), QStringLiteral("keep this"));
    }

    // In the grid the tile can be cancelled and Esc cancels; alone it cannot,
    // and Esc only empties the text.
    void draftTileAloneOrInTheGrid_data()
    {
        QTest::addColumn<bool>("alone");
        QTest::newRow("in the grid") << false;
        QTest::newRow("alone") << true;
    }

    void draftTileAloneOrInTheGrid()
    {
        QFETCH(bool, alone);
        openDraft(QStringLiteral("half"));
        DraftTile tile(m_library.get(), alone ? std::optional(QStringLiteral("An intro")) : std::nullopt);
        tile.resize(480, 320);
        tile.show();
        QCoreApplication::processEvents();
        QCOMPARE(tile.cancelButton() == nullptr, alone);
        QTest::mouseClick(tile.header(), Qt::LeftButton, {}, QPoint(60, 10));
        QCOMPARE(library().draft()->focusRequest, 1);
        if (!alone) {
            QCOMPARE(tile.cancelButton()->toolTip(), QStringLiteral("Cancel (Esc)"));
            tile.cancelButton()->click();
            QVERIFY(!library().draft());
        } else {
            QTest::keyClick(tile.composer()->field(), Qt::Key_Escape);
            QVERIFY(library().draft());
            QCOMPARE(library().draft()->text, QString());
        }
    }

    void theGridsDraftCellIsTheDraftTile()
    {
        SessionGrid grid(m_library.get());
        grid.resize(800, 600);
        grid.show();
        openDraft();
        QVERIFY(QTest::qWaitFor([&] { return grid.draftCell() != nullptr; }, 2000));
        auto *tile = qobject_cast<DraftTile *>(grid.draftCell());
        QVERIFY(tile);
        QVERIFY(!tile->isAlone());
        const int layouts = grid.layoutCount();
        QTest::keyClicks(tile->composer()->field(), QStringLiteral("typing"));
        QCoreApplication::processEvents();
        QCOMPARE(grid.layoutCount(), layouts);
        QCOMPARE(library().draft()->text, QStringLiteral("typing"));
    }

    // Chips follow the startable agents; their numbers and keys follow the chips.
    void chipsFollowTheInstalledAgents()
    {
        QList<AgentInstall> agents = StartingEnvironment::allInstalled();
        agents[1] = AgentInstall{AgentKind::codex, std::nullopt, std::nullopt, false};
        m_library = m_env.library(agents);
        openDraft();
        DraftTile tile(m_library.get(), std::nullopt);
        tile.resize(640, 320);
        tile.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tile));
        tile.activateWindow();
        QCoreApplication::processEvents();
        const auto &chips = tile.controls()->chips();
        QCOMPARE(chips.size(), size_t(2));
        QCOMPARE(chips[0]->text(), QStringLiteral("Claude Code  Ctrl+1"));
        QCOMPARE(chips[1]->text(), QStringLiteral("DeepSeek  Ctrl+2"));
        QCOMPARE(chips[1]->toolTip(), QStringLiteral("Use DeepSeek for this session"));
        QVERIFY(chips[0]->isChecked());
        QTest::keyClick(tile.composer()->field(), Qt::Key_2, Qt::ControlModifier);
        QCOMPARE(library().draft()->agent, std::optional(AgentKind::deepseek));
        QTest::keyClick(tile.composer()->field(), Qt::Key_3, Qt::ControlModifier);
        QCOMPARE(library().draft()->agent, std::optional(AgentKind::deepseek));
        chips[0]->click();
        QCOMPARE(library().draft()->agent, std::optional(AgentKind::claude));
    }

    void placeText_data()
    {
        QTest::addColumn<bool>("withDestination");
        QTest::addColumn<AgentKind>("agent");
        QTest::addColumn<bool>("inCopy");
        QTest::addColumn<bool>("occupied");
        QTest::addColumn<QString>("text");
        QTest::newRow("project folder itself") << true << AgentKind::claude << false << false << "";
        QTest::newRow("asked for a copy") << true << AgentKind::claude << true << false << "in a copy";
        QTest::newRow("occupied") << true << AgentKind::codex << false << true << "in a copy";
        QTest::newRow("DeepSeek") << true << AgentKind::deepseek << false << false << "in its own folder";
        QTest::newRow("DeepSeek asked for a copy") << true << AgentKind::deepseek << true << false << "in a copy";
        QTest::newRow("no project") << false << AgentKind::claude << true << false << "in your home folder";
        QTest::newRow("no project, DeepSeek") << false << AgentKind::deepseek << false << false
                                             << "in its own folder";
    }

    void placeText()
    {
        QFETCH(bool, withDestination);
        QFETCH(AgentKind, agent);
        QFETCH(bool, inCopy);
        QFETCH(bool, occupied);
        QFETCH(QString, text);
        Project project = m_env.folderProject(QStringLiteral("Shop"));
        if (occupied)
            project.ideas.push_back(StartingEnvironment::inPlaceIdea(QStringLiteral("Fix nav"), project.path));
        LibraryTestAccess::addProject(library(), project);
        DraftControls controls(m_library.get());
        const auto place = controls.place(withDestination ? std::optional(project) : std::nullopt, agent, inCopy);
        QCOMPARE(place ? place->text : QString(), text);
        if (occupied)
            QCOMPARE(place->help, QStringLiteral("\u201CFix nav\u201D is working in Shop's folder, so this one gets its own copy."));
    }

    void projectMenuItems_data()
    {
        QTest::addColumn<int>("projects");
        QTest::addColumn<QString>("pick");
        QTest::addColumn<QStringList>("items");
        QTest::newRow("no projects, guessing") << 0 << "guess" << QStringList{"No Project"};
        QTest::newRow("no projects, none picked")
            << 0 << "none" << QStringList{"No Project", "-", "Guess From What I Type"};
        QTest::newRow("a project picked")
            << 1 << "project" << QStringList{"Shop", "-", "No Project", "-", "Work in a Copy", "-", "Guess From What I Type"};
    }

    void projectMenuItems()
    {
        QFETCH(int, projects);
        QFETCH(QString, pick);
        QFETCH(QStringList, items);
        Project shop = m_env.folderProject(QStringLiteral("Shop"));
        if (projects)
            LibraryTestAccess::addProject(library(), shop);
        SessionDraft draft;
        draft.pick = pick == QLatin1String("guess")  ? SessionDraft::Pick::guess()
                     : pick == QLatin1String("none") ? SessionDraft::Pick::none()
                                                      : SessionDraft::Pick::project(shop.id);
        library().setDraft(draft);
        DraftControls controls(m_library.get());
        QMetaObject::invokeMethod(controls.projectMenu(), "aboutToShow");
        QStringList shown;
        for (QAction *action : controls.projectMenu()->actions())
            shown << (action->isSeparator() ? QStringLiteral("-") : action->text());
        QCOMPARE(shown, items);
        QCoreApplication::processEvents();
        QCOMPARE(controls.projectButton()->text(), projects ? QStringLiteral("Shop") : QStringLiteral("No project"));
    }

    void emptyProjectIntro_data()
    {
        QTest::addColumn<ProjectKind>("kind");
        QTest::addColumn<QString>("intro");
        QTest::newRow("quick sessions") << ProjectKind::quick
                                        << "A session with no project works in your home folder, like a new terminal tab.";
        QTest::newRow("a project") << ProjectKind::website
                                   << "A session works in Shop itself. Start another while it's open and that one "
                                      "gets its own copy, to try ideas side by side.";
    }

    void emptyProjectIntro()
    {
        QFETCH(ProjectKind, kind);
        QFETCH(QString, intro);
        Project project = StartingEnvironment::project(QStringLiteral("Shop"), m_env.home(), std::nullopt);
        project.kind = kind;
        QCOMPARE(EmptyProjectView::intro(project), intro);
    }

    // Each appearance without a draft opens one; while the draft is gone and
    // the view stays, it shows nothing.
    void emptyProjectOpensADraftEachTimeItAppears()
    {
        const Project project = m_env.folderProject(QStringLiteral("Shop"));
        LibraryTestAccess::addProject(library(), project);
        EmptyProjectView view(m_library.get(), project);
        view.resize(640, 400);
        view.show();
        QCoreApplication::processEvents();
        QVERIFY(library().draft());
        QVERIFY(view.tile()->isVisible());
        QVERIFY(view.tile()->isAlone());
        QVERIFY(!view.tile()->cancelButton());
        // The refresh after the draft opened posts a layout request: let it run.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCOMPARE(view.tile()->composer()->returnHint(), QStringLiteral("opens Claude Code"));
        const QString folder = QDir::currentPath() + QStringLiteral("/screenshots");
        QDir().mkpath(folder);
        QVERIFY(view.grab().save(folder + QStringLiteral("/empty-project.png")));

        library().setDraft(std::nullopt);
        QCoreApplication::processEvents();
        QVERIFY(!view.tile()->isVisible());
        view.hide();
        view.show();
        QCoreApplication::processEvents();
        QVERIFY(library().draft());
        QVERIFY(view.tile()->isVisible());
    }
};

QTEST_MAIN(SessionComposerTest)
#include "tst_sessioncomposer.moc"
