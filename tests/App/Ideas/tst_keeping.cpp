// Keeping an idea: the merge request typed into a worktree's agent, and a
// clone swapped into the project folder with its undo.

#include "IdeasFixture.h"

#include "AgentKit/Hooks/HookEvent.h"
#include "LindricCore/TextOps.h"

using namespace lindric;
using namespace lindric::testing;

namespace {

// Checks what keeping an idea does to folders, records, agents and notices. Each test resets the
// shared environment, builds a library file and a Library from it, calls keep() and reads the
// result through the notice, the sessions, the disk and the saved file. A worktree idea ends as
// text typed into its agent, compared with what mergeText builds. A clone ends as a folder swap:
// the project folder goes to the Trash, the copy takes its place, and the notice carries the undo.
// The remaining tests cover keeps and undos that are refused or fail halfway.
QString mergeText(const QString &branch, const QString &projectPath)
{
    // The two-argument arg() replaces both places in one pass, so a branch name that itself
    // contains %2 is not filled in again. The path goes in as given, so callers quote it for the
    // shell first.
    return QStringLiteral("Keep this idea: commit everything on %1, then merge it into main in the main checkout "
                          "(git -C %2 merge %1). Resolve any conflicts, then say when it's done.")
        .arg(branch, projectPath);
}

} // namespace

class KeepingTest : public QObject {
    Q_OBJECT

private:
    IdeasEnvironment env;

    // A library holding one worktree idea of a fresh git project.
    std::unique_ptr<Library> worktreeLibrary(const QString &projectName, const QString &title, Project &project,
                                             Idea &idea)
    {
        // Resets the environment first, so a test that uses this helper must not prepare anything
        // before calling it. The project and idea handed back are the test's own records; what the
        // library changes later shows only through library->projects() and its sessions.
        env.fresh();
        project = env.gitProject(projectName);
        idea = env.worktreeIdea(project, title);
        project.ideas = {idea};
        return env.library({project});
    }

private slots:
    void initTestCase() { env.setUp(); }

    void mergeRequestIsTypedOnceAtThePromptWithTheProjectPathQuoted()
    {
        Project project;
        Idea idea;
        std::unique_ptr<Library> library = worktreeLibrary(QStringLiteral("Client's site"), QStringLiteral("Blue header"), project, idea);

        library->keep(idea);
        // The agent was not running: activation starts it, and the request
        // waits for its prompt.
        QVERIFY(library->notice());
        // The notice has two stages: "will be asked" while the request is held, then "Asked" once
        // it has been typed. Checking the first here proves that keep() returned before anything
        // reached the agent.
        QCOMPARE(library->notice()->message,
                 QStringLiteral("Codex will be asked to merge “Blue header” into main once it's between turns."));
        QCOMPARE(library->selectedIdea()->id, idea.id);

        // The closing carriage return is the Enter key that submits the request; without it the
        // text would just sit at the prompt.
        const QByteArray expected =
            (mergeText(*idea.branch, shellQuoted(project.path)) + QLatin1Char('\r')).toUtf8();
        // The expected text is built with the same shellQuoted() as the test relies on, so this
        // checks the quoting by itself: the apostrophe in "Client's site" has to come out as '\''
        // for the git command to remain one argument.
        QVERIFY(expected.contains("'\\''s site"));
        QTRY_COMPARE_WITH_TIMEOUT(env.typed(idea.id), expected, 20000);
        QCOMPARE(library->notice()->message, QStringLiteral("Asked Codex to merge “Blue header” into main"));
        QVERIFY(!library->notice()->hasUndo());

        // Nothing else changed: the idea and its copy stay.
        QCOMPARE(library->projects().front().ideas.size(), size_t(1));
        // Keeping a worktree only asks for a merge, so the copy has to survive: the agent still
        // works in it.
        QVERIFY(QFileInfo(idea.copyPath).isDir());

        // Each keep asks once more.
        library->keep(idea);
        // The record of typed text grows across requests, so two keeps read as the same line
        // twice. An exact match also rules out a stray third request.
        QTRY_COMPARE_WITH_TIMEOUT(env.typed(idea.id), expected + expected, 10000);
        IdeasEnvironment::stopAll(*library);
    }

    // Hook events are fed in by hand to steer the session: Working holds the request back, Done
    // releases it, and the end of the run throws it away.
    void mergeRequestWaitsWhileTheAgentWorksAndIsDroppedWhenItsRunEnds()
    {
        Project project;
        Idea idea;
        std::unique_ptr<Library> library = worktreeLibrary(QStringLiteral("shop"), QStringLiteral("Checkout"), project, idea);
        library->activate(idea);
        IdeaSession *session = library->session(idea.id);
        // Waits for the started process to show itself, so that the Working event lands on a live
        // run.
        QTRY_VERIFY_WITH_TIMEOUT(session->hasOutput(), 20000);
        session->handle(HookEvent::Working{});

        library->keep(idea);
        QCOMPARE(library->notice()->message,
                 QStringLiteral("Codex will be asked to merge “Checkout” into main once it's between turns."));
        QTest::qWait(300); // twice the quiet time: still working, so nothing is typed
        QCOMPARE(env.typed(idea.id), QByteArray());

        session->handle(HookEvent::Done{});
        const QByteArray expected = (mergeText(*idea.branch, shellQuoted(project.path)) + QLatin1Char('\r')).toUtf8();
        QTRY_COMPARE_WITH_TIMEOUT(env.typed(idea.id), expected, 10000);
        QCOMPARE(library->notice()->message, QStringLiteral("Asked Codex to merge “Checkout” into main"));

        // Held again, then the run ends: the next run is not asked.
        session->handle(HookEvent::Working{});
        library->keep(idea);
        // The stop takes time to complete, so the test waits for the run to be over before it
        // clears the record and starts the next one.
        session->terminal().stop();
        QTRY_VERIFY_WITH_TIMEOUT(!session->isRunning(), 10000);
        // Removes the text typed during the first run. Left in place, the request already
        // delivered there would make the empty comparison below fail.
        QFile::remove(env.home() + QStringLiteral("/typed-") + idea.id.toString(QUuid::WithoutBraces).toUpper());
        library->activate(idea);
        QTRY_VERIFY_WITH_TIMEOUT(session->hasOutput(), 20000);
        // Done is what released the held request earlier, so a request that had outlived its run
        // would be typed now.
        session->handle(HookEvent::Done{});
        QTest::qWait(300);
        QCOMPARE(env.typed(idea.id), QByteArray());
        IdeasEnvironment::stopAll(*library);
    }

    void worktreeWhoseCopyIsGoneIsNotAsked()
    {
        Project project;
        Idea idea;
        std::unique_ptr<Library> library = worktreeLibrary(QStringLiteral("shop"), QStringLiteral("Checkout"), project, idea);
        // The folder disappears after the library was built, so the library still lists the idea
        // as usual when keep() is called.
        QVERIFY(QDir(idea.copyPath).removeRecursively());
        // Starts from the compare layout so that the move to the grid, where the failed idea is
        // selected, can be seen.
        library->setLayout(Layout::compare);

        library->keep(idea);
        QCOMPARE(library->notice()->message, QStringLiteral("Couldn't ask Codex to merge “Checkout”: its copy isn't ready."));
        QCOMPARE(library->selectedIdea()->id, idea.id);
        QCOMPARE(library->layout(), Layout::grid);
        QCOMPARE(library->session(idea.id)->status(), IdeaStatus::failed);
    }

    void ideasThatAreNotCopiesAreLeftAlone_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("in place") << "in place";
        QTest::newRow("a folder outside the copies' places") << "stray";
        QTest::newRow("the quick-sessions project") << "quick";
        QTest::newRow("in no project") << "none";
    }
    // For each kind keep() has to be a complete no-op: no notice, no changed record and no folder
    // moved.
    void ideasThatAreNotCopiesAreLeftAlone()
    {
        QFETCH(QString, kind);
        env.fresh();
        Project project = env.folderProject(QStringLiteral("site"));
        // Starts from a clone that could be kept, and each branch below spoils one condition. For
        // "none" the idea stays as it is and is merely left out of the project's list.
        Idea idea = IdeasEnvironment::cloneIdea(project, QStringLiteral("Plain"));
        if (kind == QLatin1String("in place"))
            idea = IdeasEnvironment::inPlaceIdea(QStringLiteral("Plain"), project.path);
        else if (kind == QLatin1String("stray"))
            idea.copyPath = env.scratch(QStringLiteral("elsewhere/plain"));
        else if (kind == QLatin1String("quick")) {
            project = makeProject(QStringLiteral("Quick Sessions"), env.paths().quickSessions(), ProjectKind::quick);
            idea.copyPath = env.paths().quickSessions() + QStringLiteral("/plain");
            // The folder is made so that a missing copy cannot be the reason why nothing happens.
            QDir().mkpath(idea.copyPath);
        }
        if (kind != QLatin1String("none"))
            project.ideas = {idea};
        std::unique_ptr<Library> library = env.library({project});
        // Comparing the whole library file catches a change to any record, not just to this idea.
        const LibraryFile before = library->libraryFile();

        library->keep(idea);
        QVERIFY(!library->notice());
        QCOMPARE(library->libraryFile(), before);
        QVERIFY(QFileInfo(project.path).isDir());
        QVERIFY(!QFileInfo::exists(Trash::homeTrash() + QStringLiteral("/files/") + QFileInfo(project.path).fileName()));
    }

    // The test never activates the occupant: an idea set in place in the project folder is enough
    // to block the keep.
    void anIdeaWorkingInTheProjectFolderBlocksTheKeep()
    {
        env.fresh();
        Project project = env.folderProject(QStringLiteral("site"));
        const Idea occupant = IdeasEnvironment::inPlaceIdea(QStringLiteral("Main work"), project.path);
        const Idea idea = IdeasEnvironment::cloneIdea(project, QStringLiteral("Red theme"));
        project.ideas = {occupant, idea};
        std::unique_ptr<Library> library = env.library({project});
        library->setLayout(Layout::compare);

        library->keep(idea);
        QCOMPARE(library->notice()->message,
                 QStringLiteral("Close “Main work” first: it's working in site's own folder, which keeping “Red theme” changes."));
        // A refused keep leaves the view alone, whereas a successful one switches to the grid.
        QCOMPARE(library->layout(), Layout::compare);
        QCOMPARE(library->projects().front().ideas.size(), size_t(2));
        QCOMPARE(readFile(project.path + QStringLiteral("/index.html")), QByteArray("<h1>original</h1>\n"));
    }

    void keptCloneTakesTheProjectFolderAndUndoPutsBothBack()
    {
        env.fresh();
        Project project = env.folderProject(QStringLiteral("site"));
        Idea idea = IdeasEnvironment::cloneIdea(project, QStringLiteral("Red theme"));
        // With a branch set, the idea must still go through the folder swap and not the merge
        // request.
        idea.branch = QStringLiteral("idea/red-theme"); // a branch alone does not make it a worktree
        idea.sessionID = QStringLiteral("conversation-1");
        const Idea other = IdeasEnvironment::cloneIdea(project, QStringLiteral("Blue theme"));
        project.ideas = {idea, other};
        std::unique_ptr<Library> library = env.library({project});
        library->setLayout(Layout::compare);

        library->keep(idea);
        QCOMPARE(library->layout(), Layout::grid);
        QCOMPARE(readFile(project.path + QStringLiteral("/index.html")), QByteArray("<h1>idea</h1>\n"));
        QVERIFY(!QFileInfo::exists(idea.copyPath));
        QVERIFY(QFileInfo(other.copyPath).isDir());
        const QString trashed = Trash::homeTrash() + QStringLiteral("/files/site");
        QCOMPARE(readFile(trashed + QStringLiteral("/index.html")), QByteArray("<h1>original</h1>\n"));
        // The Trash entry has to remember where the folder came from, or it could not be restored
        // to its place.
        QCOMPARE(Trash::originalPath(trashed), std::optional<QString>(project.path));
        QVERIFY(!library->session(idea.id));
        QCOMPARE(library->projects().front().ideas.size(), size_t(1));
        // Written at once: the folders have already moved.
        QVERIFY(!library->isSavePending());
        // The file must already lack the kept idea, while its untouched sibling is still listed.
        QVERIFY(!env.fileHoldsIdea(idea.id));
        QVERIFY(env.fileHoldsIdea(other.id));
        QCOMPARE(library->notice()->message, QStringLiteral("Kept “Red theme”. The original is in the Trash."));
        QVERIFY(library->notice()->hasUndo());

        // Takes a copy of the function, because undo() posts a notice of its own on failure and
        // the test calls it a second time after that.
        const std::function<void()> undo = library->notice()->undo;
        undo();
        QCOMPARE(readFile(project.path + QStringLiteral("/index.html")), QByteArray("<h1>original</h1>\n"));
        QCOMPARE(readFile(idea.copyPath + QStringLiteral("/index.html")), QByteArray("<h1>idea</h1>\n"));
        QVERIFY(!QFileInfo::exists(trashed));
        const std::vector<Idea> &ideas = library->projects().front().ideas;
        QCOMPARE(ideas.size(), size_t(2));
        // The restored idea is appended, not put back at its old position: the order was Red, Blue
        // and is now Blue, Red.
        QCOMPARE(ideas.back().id, idea.id);
        // The conversation's id comes back with the record, so the idea does not lose its link to
        // it.
        QCOMPARE(ideas.back().sessionID, idea.sessionID);
        QCOMPARE(library->selectedIdea()->id, idea.id);
        QVERIFY(library->session(idea.id));
        QCOMPARE(library->session(idea.id)->status(), IdeaStatus::idle);
        // Undo brings back the session but does not start its agent.
        QVERIFY(!library->session(idea.id)->isRunning());
        QVERIFY(env.fileHoldsIdea(idea.id));

        // A second undo finds the copy back in its place and moves nothing.
        undo();
        // Only the start is compared, since the rest gives the reason for the failure.
        QVERIFY(library->notice()->message.startsWith(QStringLiteral("Couldn't undo. ")));
        QCOMPARE(readFile(project.path + QStringLiteral("/index.html")), QByteArray("<h1>original</h1>\n"));
        QCOMPARE(readFile(idea.copyPath + QStringLiteral("/index.html")), QByteArray("<h1>idea</h1>\n"));
        QCOMPARE(library->projects().front().ideas.size(), size_t(2));
    }

    void undoOfAKeepWaitsForAnIdeaWorkingInTheKeptFolder()
    {
        env.fresh();
        Project project = env.folderProject(QStringLiteral("site"));
        const Idea idea = IdeasEnvironment::cloneIdea(project, QStringLiteral("Red theme"));
        project.ideas = {idea};
        std::unique_ptr<Library> library = env.library({project});
        library->keep(idea);
        // Taken before another idea starts, as that may replace the notice holding it.
        const std::function<void()> undo = library->notice()->undo;

        const auto started = library->startIdea(QString(), AgentKind::codex, library->projects().front(), std::nullopt,
                                                false, false);
        QVERIFY(started);
        // The rest of the test depends on this: only an idea in the project's own folder can stand
        // in the way of the undo.
        QVERIFY(started->isInPlace());
        // Gives the new idea a known title, because the refusal quotes it.
        LibraryTestAccess::updateIdea(*library, started->id, [](Idea &i) { i.title = QStringLiteral("Tweaks"); });

        undo();
        QCOMPARE(library->notice()->message,
                 QStringLiteral("Couldn't undo. Close “Tweaks” first: it's working in site's own folder, which "
                                "undoing the keep of “Red theme” changes."));
        // Both halves of the swap stay as they were: the kept copy in the project folder and the
        // original in the Trash.
        QCOMPARE(readFile(project.path + QStringLiteral("/index.html")), QByteArray("<h1>idea</h1>\n"));
        QVERIFY(QFileInfo::exists(Trash::homeTrash() + QStringLiteral("/files/site")));
        IdeasEnvironment::stopAll(*library);
    }

    // Forces two failures in a row. The original goes to the Trash, the missing copy cannot
    // replace it, and the substituted put-back then refuses to return the original. The notice is
    // then the user's only pointer to the folder.
    void aKeepThatCannotPutTheOriginalBackSaysWhereItIs()
    {
        env.fresh();
        Project project = env.folderProject(QStringLiteral("site"));
        Idea idea = IdeasEnvironment::cloneIdea(project, QStringLiteral("Red theme"));
        QVERIFY(QDir(idea.copyPath).removeRecursively()); // the copy cannot move into place
        project.ideas = {idea};
        std::unique_ptr<Library> library = env.library({project});
        Copies::setPutBack([](const QString &, const QString &destination) -> std::expected<void, FileError> {
            return std::unexpected(FileError{EACCES, destination});
        });

        library->keep(idea);
        // Restores the real put-back before the first check, because a failing QVERIFY returns at
        // once and would leave the substitute in place for later tests.
        Copies::setPutBack({});
        const QString trashed = Trash::homeTrash() + QStringLiteral("/files/site");
        QVERIFY(QFileInfo(trashed).isDir());
        const QString message = library->notice()->message;
        QVERIFY2(message.endsWith(QStringLiteral(" “site” is in the Trash at %1.").arg(trashed)), qPrintable(message));
        QVERIFY(!library->notice()->hasUndo());
        // The idea and its session stay, since the keep did not go through.
        QCOMPARE(library->projects().front().ideas.size(), size_t(1));
        QVERIFY(library->session(idea.id));
        // Puts the folder back with the real operation, which also shows that the trashed original
        // was still restorable.
        QVERIFY(Trash::putBack(trashed, project.path));
    }
};

QTEST_MAIN(KeepingTest)
#include "tst_keeping.moc"
