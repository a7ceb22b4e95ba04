/*
 * Drives the session composer, the draft tile around it, the grid's draft cell and the
 * empty-project view as real widgets, with the draft in a Library as the state they share. A test
 * either puts a draft into the library, lets the event loop turn and reads the widgets, or sends
 * keys and clicks to the widgets and reads the draft back. The library is rebuilt for each test
 * and data row, and afterwards the composer goes first, then the sessions, then the library.
 * Theme, desktop scheme, terminal engine and palette belong to the whole process, so they are put
 * back as well. Some tests also save pictures for a person to look at.
 */
#include "App/Views/Composer/AgentChip.h"
#include "App/Views/Composer/DraftControls.h"
#include "App/Views/Composer/DraftTile.h"
#include "App/Views/Composer/EmptyProjectView.h"
#include "App/Views/Composer/SessionComposer.h"
#include "App/Views/Grid/SessionGrid.h"
#include "LindricDesign/Components/ElidedLabel.h"
#include "LindricDesign/Components/KeyCap.h"
#include "LindricDesign/Tokens/Motion.h"
#include "LindricDesign/Tokens/TextStyle.h"
#include "LindricDesign/Tokens/Theme.h"
#include "Platform/Appearance/Appearance.h"

#include "StartingFixture.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QVariantAnimation>
#include <QtTest>

using namespace lindric;
using namespace lindric::testing;

// QtTest keeps data columns in QVariants, so the enum must be a known metatype before addColumn
// and QFETCH use it. The macro specialises a Qt template and therefore has to stand outside any
// namespace.
Q_DECLARE_METATYPE(lindric::SessionComposer::Escape)

namespace {

// Flattens the ideas of all projects into one list of copies, so a test can count started sessions
// without knowing which project took them. The result does not follow later changes: call it again
// after each step.
std::vector<Idea> allIdeas(const Library &library)
{
    std::vector<Idea> ideas;
    for (const Project &project : library.projects())
        ideas.insert(ideas.end(), project.ideas.begin(), project.ideas.end());
    return ideas;
}

void sendPreedit(QWidget *field, const QString &preedit)
{
    // The event carries a pre-edit and no commit string, so the field's document stays as it was.
    // sendEvent delivers it before returning, and the composing state can be checked on the next
    // line.
    QInputMethodEvent event(preedit, {});
    QApplication::sendEvent(field, &event);
}

void sendCommit(QWidget *field, const QString &commit)
{
    // A default-constructed event has an empty pre-edit. The one event therefore both inserts the
    // committed text and ends the composition.
    QInputMethodEvent event;
    event.setCommitString(commit);
    QApplication::sendEvent(field, &event);
}

// The desktop's colour scheme as the portal reports it: 0 no preference, 1 dark.
void setDesktopScheme(uint scheme)
{
    // fromValue keeps the number a uint inside the variant. The call goes straight to the shared
    // Appearance, so a test can switch schemes without a portal running; the change lasts until
    // cleanup sets 0 again.
    Appearance::shared().applySetting(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                                      QVariant::fromValue(scheme));
}

// The menu's items as shown, "-" for a divider.
QStringList itemsOf(const QMenu *menu)
{
    // Reads the actions in menu order and does not look at their visibility, so a hidden action
    // would be listed too. A divider counts as an entry, which matters where a test then indexes
    // the same actions.
    QStringList shown;
    for (QAction *action : menu->actions())
        shown << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return shown;
}

QString screenshotFolder()
{
    // The folder lies under the directory the test is run from. mkpath also succeeds when the
    // folder is there already, and if it cannot be made the callers notice, because they check the
    // result of save().
    const QString folder = QDir::currentPath() + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    return folder;
}

} // namespace

// The composer over a real Library whose agents are fake scripts in HOME.
class SessionComposerTest : public QObject {
    Q_OBJECT

    StartingEnvironment m_env;
    // Declared before the composer, which holds a raw pointer to it: members are destroyed in
    // reverse order, so the composer would go first even without cleanup.
    std::unique_ptr<Library> m_library;
    std::unique_ptr<SessionComposer> m_composer;
    // The palette the application started with, taken once before any test runs, because the
    // engine test replaces the application's palette.
    QPalette m_palette;

    // Valid between init and cleanup. A test that swaps in another library must do so before it
    // creates widgets, since those keep the pointer they were given.
    Library &library() { return *m_library; }

    // Shows a composer on its own, without a tile around it. Esc either drops the draft (cancels)
    // or empties its text (clears), depending on the first argument. The composer stays owned by
    // the fixture, so the reference is good until the next show() or cleanup.
    SessionComposer &show(SessionComposer::Escape escape, std::optional<QString> intro = std::nullopt)
    {
        m_composer = std::make_unique<SessionComposer>(m_library.get(), escape, std::move(intro));
        m_composer->resize(480, 320);
        m_composer->show();
        // Lets pending show and update events run, so the caller starts from a settled composer.
        QCoreApplication::processEvents();
        return *m_composer;
    }

    // Replaces the whole draft: apart from the text and the agent, each field goes back to its
    // default, including the project pick and the focus counter. To change one field of an open
    // draft, copy the draft, edit the copy and set that instead.
    void openDraft(const QString &text = {}, std::optional<AgentKind> agent = std::nullopt)
    {
        SessionDraft draft;
        draft.text = text;
        draft.agent = agent;
        library().setDraft(draft);
        QCoreApplication::processEvents();
    }

    // A draft tile in a window of its own, shown and active.
    std::unique_ptr<DraftTile> showTile(std::optional<QString> aloneIntro = std::nullopt, QSize size = {640, 320})
    {
        // With an intro the tile is the alone kind, which has no cancel button; without one it is
        // the kind the grid uses.
        auto tile = std::make_unique<DraftTile>(m_library.get(), std::move(aloneIntro));
        tile->resize(size);
        tile->show();
        if (!QTest::qWaitForWindowExposed(tile.get()))
            return tile;
        // Keyboard focus needs an active window. If the window was not exposed in time, the tile
        // is returned without this step but never as null, so callers can dereference it and fail
        // on their own checks.
        tile->activateWindow();
        QCoreApplication::processEvents();
        return tile;
    }

    // The agent chips as "<name> <key>".
    static QStringList chipsOf(const DraftControls &controls)
    {
        // One string per chip, such as "Codex Ctrl+2", so comparing the list checks the order, the
        // names and the keys in one go.
        QStringList shown;
        for (const AgentChip *chip : controls.chips())
            shown << chip->nameLabel()->text() + QLatin1Char(' ') + chip->key();
        return shown;
    }

    // The colour a composer paints at a point of its own, as on screen.
    static QColor colorIn(QWidget *widget, QPoint point) { return widget->grab().toImage().pixelColor(point); }

    static QList<AgentInstall> withoutCodex()
    {
        QList<AgentInstall> agents = StartingEnvironment::allInstalled();
        // Relies on Codex being second in allInstalled(). The entry is emptied, not removed: the
        // list keeps its length, and the chips have to skip an agent that has nothing installed.
        agents[1] = AgentInstall{AgentKind::codex, std::nullopt, std::nullopt, false};
        return agents;
    }

    static QList<AgentInstall> noneInstalled()
    {
        QList<AgentInstall> agents;
        // Goes through the enum's cases instead of naming the agents, so a kind added later is
        // reported as not installed too.
        for (AgentKind kind : allCases<AgentKind>())
            agents.append(AgentInstall{kind, std::nullopt, std::nullopt, false});
        return agents;
    }

private slots:
    void initTestCase()
    {
        // Has to come before the first library, which init builds from this environment. QtTest
        // calls this slot once, ahead of all tests.
        m_env.setUp();
        m_palette = QApplication::palette();
    }

    // QtTest calls init and cleanup around each data row, not just each test function, so no row
    // sees ideas or drafts left by the row before.
    void init() { m_library = m_env.library(); }

    void cleanup()
    {
        // The order matters. The composer points into the library and must go first; the sessions
        // can be stopped only while the library still exists. Tiles, grids and controls that are
        // locals of a test are already gone here, because the test function has returned, also
        // when a check failed.
        m_composer.reset();
        StartingEnvironment::stopAll(library());
        m_library.reset();
        // Back to a light desktop, the default engine and its palette.
        Theme::shared().setOverride(std::nullopt);
        setDesktopScheme(0);
        Defaults::standard().remove(QStringLiteral("TerminalEngine"));
        QApplication::setPalette(m_palette);
    }

    void withoutDraftNothingShows()
    {
        // isVisible() is also false when a parent is hidden. Showing the composer first makes the
        // next check say something about the field itself.
        SessionComposer &composer = show(SessionComposer::Escape::cancels);
        QVERIFY(!composer.field()->isVisible());
        openDraft(QStringLiteral("hello"));
        QVERIFY(composer.field()->isVisible());
        QCOMPARE(composer.field()->toPlainText(), QStringLiteral("hello"));
        // Dropping the draft must hide the field again, so the composer has to follow the library
        // both ways and not just fill itself once.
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
        // No agent in the draft: the return hint then names Claude Code, the first of the agents,
        // as the expected texts show.
        const std::optional<AgentKind> none;
        QTest::newRow("empty in the grid") << "" << cancels << none << "opens Claude Code" << "cancels";
        QTest::newRow("empty alone") << "" << clears << none << "opens Claude Code" << "";
        // Whitespace counts as no text for both hints. Return would open an agent without a task,
        // and Esc has nothing worth clearing, so its hint is empty.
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
        // The draft arrives after the composer is shown, so the hints must come from an update and
        // not from construction.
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
        // Shift+Return puts a line break into the text and does not start the draft, which is why
        // the draft then reads "add", a newline and "more".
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
        // The task is trimmed at both ends before it starts. An empty title column means the title
        // is not checked for that row.
        QTest::newRow("a task") << "  tidy the readme \n" << "tidy the readme" << "";
        // Blank text still starts a session: its task is empty, so it falls back to the title "New
        // session".
        QTest::newRow("blank") << " \n " << "" << "New session";
    }

    void returnStartsTheDraft()
    {
        QFETCH(QString, typed);
        SessionComposer &composer = show(SessionComposer::Escape::cancels);
        openDraft(typed);
        // The keypad's Enter, where other tests press Return, so both keys are covered. The draft
        // must be gone as soon as the key is handled, with no event-loop turn in between.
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
        // Swapped before show(), because the composer keeps the pointer it is given. No session
        // runs yet, so the library from init can simply go.
        m_library = m_env.library(noneInstalled());
        SessionComposer &composer = show(SessionComposer::Escape::cancels);
        openDraft(QStringLiteral("try it"));
        QTest::keyClick(composer.field(), Qt::Key_Return);
        // The notice need not be there when the key press returns, so wait for it, five seconds at
        // most.
        QVERIFY(QTest::qWaitFor([&] { return library().notice().has_value(); }, 5000));
        QCOMPARE(library().notice()->message,
                 QStringLiteral("No coding agent found. Install Claude Code, Codex or DeepSeek, then press Return again."));
        // A failed start must not cost the user what was typed: the text stays both in the draft
        // and in the field, ready for a second Return.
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
        // An agent other than the default one shows that clearing empties the text in place. A
        // fresh draft put in its stead would also have empty text but would have lost DeepSeek.
        openDraft(text, AgentKind::deepseek);
        QTest::keyClick(composer.field(), Qt::Key_Escape);
        // For the cancelling rows the test ends here, since there is no draft left to read.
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
        // Committed text goes in at the caret, so the caret must stand behind the space for the
        // result to read "fix 日本".
        composer.field()->moveCursor(QTextCursor::End);
        sendPreedit(composer.field(), QStringLiteral("にほ"));
        QVERIFY(composer.isComposing());
        QTest::keyClick(composer.field(), Qt::Key_Return);
        QTest::keyClick(composer.field(), Qt::Key_Escape);
        QCoreApplication::processEvents();
        QVERIFY(library().draft());
        // The draft holds committed text alone: the pre-edit "にほ" is not written to it, and
        // neither key changed or dropped it.
        QCOMPARE(library().draft()->text, QStringLiteral("fix "));
        QVERIFY(allIdeas(library()).empty());

        sendCommit(composer.field(), QStringLiteral("日本"));
        QVERIFY(!composer.isComposing());
        // The commit reaches the draft at once, like a typed key. With the composition over, the
        // next Return is the composer's again and starts the task.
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
        // Works on a copy so that the text is the one thing that changes; a new draft could also
        // differ in its focus request and blur what is being tested.
        SessionDraft draft = *library().draft();
        draft.text = QStringLiteral("from elsewhere");
        library().setDraft(draft);
        QCoreApplication::processEvents();
        // toPlainText() leaves the pre-edit out, so "a" is the field's old committed text. The
        // composing check after it shows that the pre-edit survived too.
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
        // Goes four lines past the limit, one line per round through the library, so the height is
        // seen growing, stopping and staying put.
        for (int i = 1; i <= 12; ++i) {
            lines << QStringLiteral("line %1").arg(i);
            SessionDraft draft = *library().draft();
            draft.text = lines.join(QLatin1Char('\n'));
            library().setDraft(draft);
            QCoreApplication::processEvents();
            heights << composer.field()->height();
        }
        // heights[i] belongs to i + 1 lines: index 7 is eight lines, the tallest, and index 8 is
        // nine lines, which must be no taller. The first entry equals the empty field's height
        // because one line of text needs no more room.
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
        // Each line is 64 characters with its line break; 64 times 32,768 gives 2,097,152
        // characters. One character lost or cut off would show in the size comparison.
        const QString big = QString(QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde\n"))
                                .repeated(32 * 1024); // 2 MiB in lines
        composer.field()->insertPlainText(big);
        QCOMPARE(library().draft()->text.size(), big.size());
        QTest::keyClicks(composer.field(), QStringLiteral("!"));
        // One more key after the paste shows that the field still takes input and has not stopped
        // at some limit.
        QCOMPARE(library().draft()->text.size(), big.size() + 1);
    }

    void focusRequestPutsTheCaretAtTheEnd()
    {
        SessionComposer &composer = show(SessionComposer::Escape::cancels);
        // A field gets keyboard focus only in an active window, and the waits below depend on
        // that.
        composer.activateWindow();
        openDraft(QStringLiteral("keep this"));
        composer.field()->setFocus();
        // Moves the caret away from the end first; otherwise the final check could pass without
        // the request having done anything.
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
        // Opened before the tile exists, so here the tile has to pick up a draft that is already
        // there.
        openDraft(QStringLiteral("half"));
        DraftTile tile(m_library.get(), alone ? std::optional(QStringLiteral("An intro")) : std::nullopt);
        tile.resize(480, 320);
        tile.show();
        QCoreApplication::processEvents();
        // Compares two booleans: the button is missing exactly when the tile is alone.
        QCOMPARE(tile.cancelButton() == nullptr, alone);
        QTest::mouseClick(tile.header(), Qt::LeftButton, {}, QPoint(60, 10));
        // A fresh draft counts from 0. One click on the header raises the counter to 1, so the
        // header asks for focus through the draft, the same way a new session request does.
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
        // Taken once the cell is in place. Typing changes the draft six times, and none of these
        // changes may lay the grid out again, since the cell's place does not depend on the text.
        const int layouts = grid.layoutCount();
        QTest::keyClicks(tile->composer()->field(), QStringLiteral("typing"));
        QCoreApplication::processEvents();
        QCOMPARE(grid.layoutCount(), layouts);
        QCOMPARE(library().draft()->text, QStringLiteral("typing"));
    }

    // One chip per startable agent; numbers and keys follow the chips, so a
    // detection that drops Codex renumbers them at once.
    void chipsFollowTheAgentsAndTheirKeys()
    {
        openDraft();
        const auto tile = showTile();
        DraftControls &controls = *tile->controls();
        QCOMPARE(chipsOf(controls), (QStringList{"Claude Code Ctrl+1", "Codex Ctrl+2", "DeepSeek Ctrl+3"}));

        // Changes the detected agents under a tile that is already open. DeepSeek moves from
        // Ctrl+3 to Ctrl+2, and the chips must be renumbered without a new tile.
        LibraryTestAccess::setAgents(library(), withoutCodex());
        QCoreApplication::processEvents();
        QCOMPARE(chipsOf(controls), (QStringList{"Claude Code Ctrl+1", "DeepSeek Ctrl+2"}));
        QCOMPARE(controls.chips()[1]->toolTip(), QStringLiteral("Use DeepSeek for this session"));
        QTest::keyClick(tile->composer()->field(), Qt::Key_2, Qt::ControlModifier);
        QCOMPARE(library().draft()->agent, std::optional(AgentKind::deepseek));
        // With two chips left, Ctrl+3 belongs to nobody and must leave the chosen agent alone.
        QTest::keyClick(tile->composer()->field(), Qt::Key_3, Qt::ControlModifier);
        QCOMPARE(library().draft()->agent, std::optional(AgentKind::deepseek));
    }

    // The chosen agent's chip wears the capsule and a strong name; choosing
    // another moves the capsule over with the selection spring. Only the
    // capsule takes clicks, and a click leaves the caret in the composer.
    void theCapsuleFollowsTheChosenAgent()
    {
        openDraft(QStringLiteral("keep typing"));
        const auto tile = showTile();
        QPlainTextEdit *field = tile->composer()->field();
        // The later check that a click leaves the caret in the composer means something only if
        // the caret was there to begin with.
        QTRY_VERIFY(field->hasFocus());
        const auto &chips = tile->controls()->chips();
        // The draft names no agent yet, so the first chip wears the capsule as the default choice.
        QCOMPARE(chips[0]->capsuleOpacity(), 1.0);
        QCOMPARE(chips[1]->capsuleOpacity(), 0.0);
        QCOMPARE(chips[0]->nameLabel()->font().weight(), TextStyles::font(TextStyle::bodyStrong).weight());
        QCOMPARE(chips[1]->nameLabel()->font().weight(), TextStyles::font(TextStyle::body).weight());

        QTest::mouseClick(chips[1], Qt::LeftButton, {}, QPoint(1, 1)); // outside the capsule's round end
        // The draft still has no agent of its own: the missed click did not even pin the default
        // one.
        QVERIFY(!library().draft()->agent);
        QTest::mouseClick(chips[1], Qt::LeftButton, {}, chips[1]->rect().center());
        QCOMPARE(library().draft()->agent, std::optional(AgentKind::codex));
        QCoreApplication::processEvents();
        QVERIFY(field->hasFocus());

        QVariantAnimation *in = chips[1]->capsuleAnimation();
        QVariantAnimation *out = chips[0]->capsuleAnimation();
        QCOMPARE(in->state(), QAbstractAnimation::Running);
        QCOMPARE(out->state(), QAbstractAnimation::Running);
        QCOMPARE(in->duration(), Motion::select().durationMs());
        // Sets the animations' clocks by hand, so the check does not depend on how fast the
        // machine is. One millisecond in, both capsules must be between hidden and full, which
        // rules out a jump.
        in->setCurrentTime(1);
        out->setCurrentTime(1);
        QVERIFY(chips[1]->capsuleOpacity() > 0 && chips[1]->capsuleOpacity() < 1);
        QVERIFY(chips[0]->capsuleOpacity() > 0 && chips[0]->capsuleOpacity() < 1);
        // Jumps to the end of both animations. The opacities must land exactly on 1 and 0, and the
        // strong name has changed chips with the capsule.
        in->setCurrentTime(in->duration());
        out->setCurrentTime(out->duration());
        QCOMPARE(chips[1]->capsuleOpacity(), 1.0);
        QCOMPARE(chips[0]->capsuleOpacity(), 0.0);
        QCOMPARE(chips[1]->nameLabel()->font().weight(), TextStyles::font(TextStyle::bodyStrong).weight());
        QCOMPARE(chips[0]->nameLabel()->font().weight(), TextStyles::font(TextStyle::body).weight());
    }

    void placeText_data()
    {
        QTest::addColumn<bool>("withDestination");
        QTest::addColumn<AgentKind>("agent");
        QTest::addColumn<bool>("inCopy");
        QTest::addColumn<bool>("occupied");
        QTest::addColumn<QString>("text");
        // Working in the project folder itself is the normal case and gets no text.
        QTest::newRow("project folder itself") << true << AgentKind::claude << false << false << "";
        QTest::newRow("asked for a copy") << true << AgentKind::claude << true << false << "in a copy";
        // The user did not ask for a copy here; another session already working in the folder
        // forces one.
        QTest::newRow("occupied") << true << AgentKind::codex << false << true << "in a copy";
        QTest::newRow("DeepSeek") << true << AgentKind::deepseek << false << false << "in its own folder";
        // A wish for a copy outranks DeepSeek's own folder, but only with a project to copy: in
        // the rows without one the wish has no effect.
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
        // The idea is added before the project goes to the library, so the library's project and
        // the one handed to place() both contain it.
        if (occupied)
            project.ideas.push_back(StartingEnvironment::inPlaceIdea(QStringLiteral("Fix nav"), project.path));
        LibraryTestAccess::addProject(library(), project);
        DraftControls controls(m_library.get());
        const auto place = controls.place(withDestination ? std::optional(project) : std::nullopt, agent, inCopy);
        // No place at all and a place with empty text both compare as an empty string here.
        QCOMPARE(place ? place->text : QString(), text);
        if (occupied)
            QCOMPARE(place->help, QStringLiteral("\u201CFix nav\u201D is working in Shop's folder, so this one gets its own copy."));
    }

    void projectMenuItems_data()
    {
        QTest::addColumn<int>("projects");
        QTest::addColumn<QString>("pick");
        QTest::addColumn<QStringList>("items");
        // While the draft is guessing, the menu offers no way back to guessing. The copy toggle
        // shows up in the row with a picked project, the one that has a folder to copy.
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
        // Any pick other than "guess" or "none" means the Shop project, which must then have been
        // added above.
        draft.pick = pick == QLatin1String("guess")  ? SessionDraft::Pick::guess()
                     : pick == QLatin1String("none") ? SessionDraft::Pick::none()
                                                      : SessionDraft::Pick::project(shop.id);
        library().setDraft(draft);
        DraftControls controls(m_library.get());
        // Emits the signal by name, which runs what is connected to it as opening the menu would,
        // but puts no popup on the screen.
        QMetaObject::invokeMethod(controls.projectMenu(), "aboutToShow");
        QCOMPARE(itemsOf(controls.projectMenu()), items);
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
        // The name is Shop in both rows, so the kind alone decides whether the intro mentions it.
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
        QVERIFY(view.grab().save(screenshotFolder() + QStringLiteral("/empty-project.png")));

        // The view stays on screen without its draft. It must not open another one by itself, or
        // cancelling would be undone at once.
        library().setDraft(std::nullopt);
        QCoreApplication::processEvents();
        QVERIFY(!view.tile()->isVisible());
        // Hiding and showing counts as a new appearance, and that is what brings a draft back.
        view.hide();
        view.show();
        QCoreApplication::processEvents();
        QVERIFY(library().draft());
        QVERIFY(view.tile()->isVisible());
    }

    // The picked project goes away while the draft is open: no destination,
    // the copy toggle goes, and the place text follows (the copy wish stays).
    void aPickedProjectRemovedLeavesNoDestination()
    {
        const Project shop = m_env.folderProject(QStringLiteral("Shop"));
        LibraryTestAccess::addProject(library(), shop);
        SessionDraft draft;
        draft.pick = SessionDraft::Pick::project(shop.id);
        draft.inCopy = true;
        library().setDraft(draft);
        DraftControls controls(m_library.get());
        QCoreApplication::processEvents();
        QCOMPARE(controls.projectButton()->text(), QStringLiteral("Shop"));
        QCOMPARE(controls.placeLabel()->text(), QStringLiteral("in a copy"));

        library().remove(shop);
        QCoreApplication::processEvents();
        // The draft stays open and its pick is not rewritten by the test; it just no longer
        // resolves to a project. The place text goes from "in a copy" to the home folder although
        // the wish for a copy is still set.
        QVERIFY(!library().destination(*library().draft()));
        QCOMPARE(controls.projectButton()->text(), QStringLiteral("No project"));
        QCOMPARE(controls.placeLabel()->text(), QStringLiteral("in your home folder"));
        QCOMPARE(controls.placeLabel()->toolTip(),
                 QStringLiteral("With no project, the agent works in your home folder, like a new terminal tab."));
        QMetaObject::invokeMethod(controls.projectMenu(), "aboutToShow");
        QCOMPARE(itemsOf(controls.projectMenu()), (QStringList{"No Project", "-", "Guess From What I Type"}));
        QVERIFY(library().draft()->inCopy);
    }

    // With 200 open projects the destination follows every keystroke, and a
    // keystroke redraws only what changed: the chips and the menu's glyph stay.
    void theDestinationFollowsEachKeystrokeAmongManyProjects()
    {
        for (int i = 0; i < 200; ++i) {
            const QString name = QStringLiteral("site%1").arg(i);
            LibraryTestAccess::addProject(library(),
                                          StartingEnvironment::project(name, m_env.home() + u'/' + name, std::nullopt));
        }
        openDraft();
        const auto tile = showTile();
        QPlainTextEdit *field = tile->composer()->field();
        DraftControls &controls = *tile->controls();
        // A copy on purpose: a reference would follow the controls' own vector, and the comparison
        // further down would then always hold.
        const std::vector<AgentChip *> chips = controls.chips();

        // The text passes through "site1" on its way to "site13", and both are projects. The whole
        // word has to decide, so the longer name wins as soon as it is complete.
        QTest::keyClicks(field, QStringLiteral("fix the footer in site13"));
        QCoreApplication::processEvents();
        QCOMPARE(controls.projectButton()->text(), QStringLiteral("site13"));
        // An icon's cache key changes when another icon is set. The same key after the next
        // keystroke means the glyph was not drawn again, though the button's text went from site13
        // to site137.
        const qint64 glyph = controls.projectButton()->icon().cacheKey();
        QTest::keyClick(field, Qt::Key_7);
        QCoreApplication::processEvents();
        QCOMPARE(controls.projectButton()->text(), QStringLiteral("site137"));
        QCOMPARE(controls.projectButton()->icon().cacheKey(), glyph);
        QCOMPARE(controls.chips(), chips);
        QCOMPARE(tile->composer()->returnHint(), QStringLiteral("starts it"));
        QCOMPARE(library().draft()->text, QStringLiteral("fix the footer in site137"));
    }

    // The tile and its composer take the dark or light scheme from the
    // terminal's background, whatever changed it; the desktop's look alone
    // does not.
    void theSchemeFollowsTheTerminalBackground_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("dark");
        QTest::newRow("the terminal theme's dark half") << "desktop dark" << true;
        QTest::newRow("the VT engine on a dark palette") << "vt engine" << true;
        QTest::newRow("a dark look over a light terminal") << "look dark" << false;
    }

    void theSchemeFollowsTheTerminalBackground()
    {
        openDraft(QStringLiteral("themed"));
        const auto tile = showTile();
        SessionComposer *composer = tile->composer();
        // The starting point must be light, or the rows that expect dark would prove nothing.
        QVERIFY(!Theme::look(tile.get()).dark);
        QFETCH(QString, change);
        if (change == QLatin1String("desktop dark")) {
            setDesktopScheme(1);
        } else if (change == QLatin1String("vt engine")) {
            // The VT engine draws with the application palette; this one gives
            // the terminal a dark background while the window stays light, so
            // the desktop's appearance does not change with it.
            Defaults::standard().setString(QStringLiteral("TerminalEngine"), QStringLiteral("vtterm"));
            // Lets the change of engine settle under the old palette, so that the new palette is
            // what turns the terminal dark.
            QCoreApplication::processEvents();
            QPalette palette = QApplication::palette();
            palette.setColor(QPalette::Window, QColor(0xEEEEEE));
            palette.setColor(QPalette::Base, QColor(0x1D1F21));
            palette.setColor(QPalette::Text, QColor(0xC5C8C6));
            QApplication::setPalette(palette);
        } else {
            // Forces a dark look while the terminal keeps its light background. The tile must stay
            // light, because it takes its side from the terminal.
            Theme::shared().setOverride(Look{true, {}, false});
        }
        QCoreApplication::processEvents();
        QFETCH(bool, dark);
        // Read after the change has settled, so the expected colours come from the theme now in
        // force and are not written into the test.
        const AgentTerminal::ThemeColors colors = AgentTerminal::themeColors();
        QCOMPARE(isDark(colors.background), dark);
        QCOMPARE(Theme::look(tile.get()).dark, dark);
        QCOMPARE(Theme::look(composer).dark, dark);
        QCOMPARE(Theme::look(tile->controls()->chips()[0]->keyCap()).dark, dark);
        QCOMPARE(composer->field()->palette().color(QPalette::Text), colors.foreground);
        // Near the left edge and halfway down, where the composer's plain background is expected.
        // The scheme alone is not enough: the painted colour must match the terminal's exactly.
        QCOMPARE(colorIn(composer, QPoint(4, composer->height() / 2)), colors.background);
    }

    // The grid's draft cell beside a running session, on a light and on a dark
    // terminal theme.
    void screenshotsOfTheDraftCellOnLightAndDarkTerminals()
    {
        const Project shop = m_env.folderProject(QStringLiteral("Shop"));
        LibraryTestAccess::addProject(library(), shop);
        // Started once and shown in both passes, so the two pictures differ in the theme and not
        // in the session beside the draft.
        const auto started = library().startIdea(QStringLiteral("tidy the readme"), AgentKind::claude, shop,
                                                 std::nullopt, false, true);
        QVERIFY(started);
        for (const bool dark : {false, true}) {
            // Set before the window exists, so each pass builds its widgets under the scheme it is
            // meant to show.
            setDesktopScheme(dark ? 1 : 0);
            QWidget window;
            // Owned by the window, which is a local of the loop body: both go at the end of each
            // pass, before the next scheme is set.
            auto *grid = new SessionGrid(m_library.get(), &window);
            grid->setIdeas({*started}, false);
            grid->resize(1000, 420);
            window.resize(1000, 420);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            // The text names Shop and no project is picked, so the button below can show "Shop"
            // only through the guess.
            openDraft(QStringLiteral("add a dark mode toggle to the Shop header"));
            QTRY_VERIFY(grid->draftCell() && grid->draftCell()->isVisible());
            auto *tile = qobject_cast<DraftTile *>(grid->draftCell());
            QVERIFY(tile);
            const QImage shot = window.grab().toImage();
            QVERIFY(shot.save(screenshotFolder() + QStringLiteral("/draft-cell-%1.png").arg(dark ? "dark" : "light")));
            const AgentTerminal::ThemeColors colors = AgentTerminal::themeColors();
            QCOMPARE(isDark(colors.background), dark);
            QCOMPARE(Theme::look(tile).dark, dark);
            // The picture is of the whole window, so points inside the tile are mapped to window
            // coordinates before their pixels are read.
            const QPoint inComposer = tile->composer()->mapTo(&window, QPoint(4, tile->composer()->height() - 4));
            QCOMPARE(shot.pixelColor(inComposer), colors.background);
            // The accent edge shows all round, beside the composer too. In a
            // cell this narrow the other chips' names and the place text give
            // way: the project's name, the chosen agent and every key stay whole.
            const QPoint onEdge = tile->mapTo(&window, QPoint(1, tile->height() / 2));
            QCOMPARE(shot.pixelColor(onEdge), Theme::color(tile, SemanticColor::accent));
            QCOMPARE(tile->controls()->projectButton()->text(), QStringLiteral("Shop"));
            QVERIFY(tile->controls()->placeLabel()->isHidden());
            const std::vector<AgentChip *> &chips = tile->controls()->chips();
            QCOMPARE(chips[0]->nameLabel()->shownText(), QStringLiteral("Claude Code"));
            // A key cap as wide as its size hint has not been squeezed. The names may be shortened
            // in a narrow cell, but a cut-off shortcut would be useless.
            for (const AgentChip *chip : chips)
                QCOMPARE(chip->keyCap()->width(), chip->keyCap()->sizeHint().width());
            QCOMPARE(tile->cancelButton()->toolTip(), QStringLiteral("Cancel (Esc)"));
            // Dropped while the grid still exists, so the second pass starts without a draft, like
            // the first.
            library().setDraft(std::nullopt);
        }
    }

    // The tile alone for the quick-sessions project: the intro speaks of the
    // home folder, and since that project is never a destination the menu
    // says "No project".
    void screenshotOfTheQuickSessionsTile()
    {
        const Project quick = LibraryTestAccess::makeQuickProject(library());
        EmptyProjectView view(m_library.get(), quick);
        view.resize(720, 420);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTRY_VERIFY(view.tile()->isVisible());
        QCoreApplication::processEvents();
        DraftControls &controls = *view.tile()->controls();
        QCOMPARE(controls.projectButton()->text(), QStringLiteral("No project"));
        QCOMPARE(controls.placeLabel()->text(), QStringLiteral("in your home folder"));
        QVERIFY(!view.tile()->cancelButton());
        QVERIFY(view.grab().save(screenshotFolder() + QStringLiteral("/quick-sessions.png")));
        // Looks for the intro by its text among the labels inside the composer. The label puts "#
        // " in front of what EmptyProjectView::intro() returns, so the expected string has it too.
        const auto intro = view.tile()->composer()->findChildren<QLabel *>();
        QVERIFY(std::any_of(intro.begin(), intro.end(), [](const QLabel *label) {
            return label->text() ==
                   QStringLiteral("# A session with no project works in your home folder, like a new terminal tab.");
        }));
    }

    // The project menu open over the tile: the projects, "No Project", the
    // copy toggle (checkable, unlike the projects) and the way back to guessing.
    void screenshotOfTheOpenProjectMenu()
    {
        const Project shop = m_env.folderProject(QStringLiteral("Shop"));
        LibraryTestAccess::addProject(library(), shop);
        LibraryTestAccess::addProject(library(), m_env.folderProject(QStringLiteral("Portfolio")));
        SessionDraft draft;
        draft.pick = SessionDraft::Pick::project(shop.id);
        // Set so that the menu's copy toggle opens checked, which the test looks at further down.
        draft.inCopy = true;
        library().setDraft(draft);
        const auto tile = showTile(std::nullopt, {640, 360});
        QMenu *menu = tile->controls()->projectMenu();
        QToolButton *button = tile->controls()->projectButton();
        // popup() returns at once, where exec() would hold the test until the menu closed. The
        // point is the button's lower left corner in screen coordinates.
        menu->popup(button->mapToGlobal(QPoint(0, button->height())));
        QTRY_VERIFY(menu->isVisible());
        QCOMPARE(itemsOf(menu), (QStringList{"Shop", "Portfolio", "-", "No Project", "-", "Work in a Copy", "-",
                                            "Guess From What I Type"}));
        const QList<QAction *> actions = menu->actions();
        QVERIFY(!actions[0]->isCheckable());
        // Dividers count in the index: Shop is 0, Portfolio 1, a divider 2, No Project 3, a
        // divider 4 and Work in a Copy 5.
        QVERIFY(actions[5]->isCheckable() && actions[5]->isChecked());

        // The tile and the menu on one canvas, where each is on screen.
        const QRect tileArea(tile->mapToGlobal(QPoint(0, 0)), tile->size());
        // Uses the menu's real position, because the menu may be moved away from the requested
        // point to fit the screen.
        const QRect menuArea(menu->pos(), menu->size());
        // The smallest rectangle around both. Subtracting its corner turns screen positions into
        // canvas positions: with the tile at (100, 100) and the menu at (110, 420), the tile is
        // drawn at (0, 0) and the menu at (10, 320).
        const QRect canvas = tileArea.united(menuArea);
        QImage shot(canvas.size(), QImage::Format_ARGB32);
        shot.fill(Qt::gray);
        {
            // The block ends the painter before the image is saved; an image should not be read or
            // freed while a painter is still active on it.
            QPainter painter(&shot);
            painter.drawPixmap(tileArea.topLeft() - canvas.topLeft(), tile->grab());
            painter.drawPixmap(menuArea.topLeft() - canvas.topLeft(), menu->grab());
        }
        QVERIFY(shot.save(screenshotFolder() + QStringLiteral("/project-menu.png")));
        // Closes the popup before the tile that it belongs to is destroyed at the end of the test.
        menu->close();
    }
};

// Supplies main() with a QApplication and runs the private slots in the order they are declared.
// The class is declared in a source file, so its moc output has to be included after it.
QTEST_MAIN(SessionComposerTest)
#include "tst_sessioncomposer.moc"
