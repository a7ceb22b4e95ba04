// Closing ideas, the closed list, and reopening: copies in the Trash with
// git's lock, the library file at every step, and what a reopen may take back.

#include "IdeasFixture.h"

#include "Platform/SystemSound/SystemSound.h"

#include <QSemaphore>

using namespace lindric;
using namespace lindric::testing;

namespace {

// Closes and reopens ideas through the library and checks the Trash, git's worktree records, the
// saved file and the notices along the way. The usual path is to write a library file over a fresh
// data folder, close an idea, wait for the notice that ends the close, then reopen through the
// notice's undo or the closed entry. Some helpers search a library file for an idea, and one
// watcher repeats that search throughout a close and reopen. Two tests replace the function that
// takes folders out of the Trash, to hold a reopen halfway; that replacement is shared by the
// whole process and has to be removed again.
QString worktreeList(const Project &project)
{
    const auto listed = Shell::git({"worktree", "list", "--porcelain"}, project.path);
    return listed ? *listed : QString();
}

bool projectInFileHolds(const LibraryFile &file, const QUuid &id)
{
    for (const Project &project : file.projects)
        for (const Idea &idea : project.ideas)
            if (idea.id == id)
                return true;
    return false;
}

bool closedInFileHolds(const LibraryFile &file, const QUuid &id)
{
    return std::any_of(file.closed.begin(), file.closed.end(), [&](const ClosedIdea &c) { return c.id() == id; });
}

// Every time the library's file would be written meanwhile, it must hold the
// idea in its project or among the closed.
struct EveryStep : QObject {
    // Keeps a reference to the library, so it must be declared after the library and go first.
    EveryStep(Library &library, QUuid id) : library(library), id(id)
    {
        connect(&library, &Library::projectsChanged, this, &EveryStep::check);
        connect(&library, &Library::closedIdeasChanged, this, &EveryStep::check);
        // The signals report only finished changes; the timer also looks in between, whenever the
        // test waits in the event loop.
        timer.setInterval(1);
        connect(&timer, &QTimer::timeout, this, &EveryStep::check);
        timer.start();
    }
    void check()
    {
        ++checks;
        // Taken from the library's present state, not read from disk, so a bad moment is seen even
        // if no save happens then.
        const LibraryFile file = library.libraryFile();
        // Being in both places at once is allowed; only being in neither counts as lost.
        if (!projectInFileHolds(file, id) && !closedInFileHolds(file, id))
            ++lost;
    }
    Library &library;
    QUuid id;
    QTimer timer;
    int checks = 0;
    int lost = 0;
};

} // namespace

class ClosingTest : public QObject {
    Q_OBJECT

private:
    IdeasEnvironment env;

    // A library whose quick-sessions idea has just been closed, its copy in the Trash.
    std::unique_ptr<Library> closedQuickCopy(const Idea &idea)
    {
        env.fresh();
        Project project = makeProject(QStringLiteral("Quick Sessions"), env.paths().quickSessions(), ProjectKind::quick);
        QDir().mkpath(idea.copyPath);
        project.ideas = {idea};
        std::unique_ptr<Library> library = env.library({project});
        library->close(idea);
        // The notice marks the end of the close, so the copy has left its place by then. This
        // function returns a value, which the QTRY macros don't allow, so a timeout aborts the run
        // instead.
        if (!QTest::qWaitFor([&] { return library->notice().has_value(); }, 20000))
            qFatal("the close never ended");
        return library;
    }
    // Folders come out of the Trash only as `release` lets them.
    static void holdPutBack(QSemaphore &release)
    {
        // The hook blocks its caller until a permit arrives. Tests call reopen and release from
        // the same thread, so this only works because the folder is put back on another one. The
        // semaphore is captured by reference and must outlive the hook's use.
        Copies::setPutBack([&release](const QString &trashed, const QString &destination) {
            release.acquire();
            return Trash::putBack(trashed, destination);
        });
    }

private slots:
    void initTestCase() { env.setUp(); }
    // Runs after failed tests too, so a hook can't carry over into the next test.
    void cleanup() { Copies::setPutBack({}); }

    void closedWorktreeGoesToTheTrashLockedAndComesBackUnlocked()
    {
        env.fresh();
        Project project = env.gitProject(QStringLiteral("shop"));
        const Idea idea = env.worktreeIdea(project, QStringLiteral("Checkout"));
        project.ideas = {idea};
        std::unique_ptr<Library> library = env.library({project});
        // Watches from before the close until the end of the test, covering both directions of the
        // move.
        EveryStep steps(*library, idea.id);

        library->close(idea);
        // The session and the idea are gone as soon as close returns; the Trash and git work goes
        // on afterwards.
        QVERIFY(!library->session(idea.id));
        QVERIFY(library->projects().front().ideas.empty());
        QVERIFY(!library->notice()); // only once the lock has run
        QTRY_VERIFY_WITH_TIMEOUT(library->notice(), 20000);
        QCOMPARE(library->notice()->message, QStringLiteral("Closed “Checkout”"));

        QVERIFY(!QFileInfo::exists(idea.copyPath));
        QCOMPARE(library->closedIdeas().size(), size_t(1));
        // A copy, because the entry leaves the list on reopening and its trashed path is still
        // needed below.
        const ClosedIdea closed = library->closedIdeas().front();
        QVERIFY(closed.trashedPath);
        QVERIFY(QFileInfo(*closed.trashedPath).isDir());
        // The Trash keeps a record beside each item: files/x has info/x.trashinfo, which tells
        // where the item came from.
        QVERIFY(QFileInfo::exists(trashInfoOf(*closed.trashedPath)));
        // The lock stops git from pruning its record of the worktree while the folder is away;
        // without that record the returned folder would no longer be a working worktree.
        QVERIFY2(worktreeList(project).contains(
                     QStringLiteral("locked Closed in Ostrel; reopening it puts it back")),
                 qPrintable(worktreeList(project)));
        // On disk at once, with where the copy went.
        const QJsonArray closedInFile = env.libraryJson().value(QStringLiteral("closed")).toArray();
        QCOMPARE(closedInFile.size(), 1);
        QCOMPARE(closedInFile.at(0).toObject().value(QStringLiteral("trashedPath")).toString(), *closed.trashedPath);

        library->notice()->undo();
        QTRY_COMPARE_WITH_TIMEOUT(library->projects().front().ideas.size(), size_t(1), 20000);
        QVERIFY2(QFileInfo(idea.copyPath + QStringLiteral("/index.html")).isFile(),
                 qPrintable(library->notice()->message));
        // The folder was moved back, not copied, so nothing may remain in the Trash.
        QVERIFY(!QFileInfo::exists(*closed.trashedPath));
        QVERIFY(!worktreeList(project).contains(QStringLiteral("locked")));
        QVERIFY(library->closedIdeas().empty());
        QCOMPARE(library->notice()->message, QStringLiteral("Closed “Checkout”")); // no new notice
        QCOMPARE(library->selectedIdea()->id, idea.id);
        QCOMPARE(library->session(idea.id)->status(), IdeaStatus::idle);
        QVERIFY(env.fileHoldsIdea(idea.id));
        QVERIFY(env.libraryJson().value(QStringLiteral("closed")).toArray().isEmpty());

        // Without this, a watcher that never ran would also report nothing lost.
        QVERIFY(steps.checks > 0);
        QCOMPARE(steps.lost, 0);
    }

    void reopenAfterTheTrashWasEmptiedMakesTheCopyAgain_data()
    {
        QTest::addColumn<bool>("git");
        QTest::addColumn<QString>("notice");
        QTest::newRow("worktree") << true
                                  << "Reopened “Checkout”. Its folder had left the Trash, so it starts from its last commit.";
        QTest::newRow("quick session") << false
                                       << "Reopened “Checkout”. Its folder had left the Trash, so it starts from a fresh copy.";
    }
    void reopenAfterTheTrashWasEmptiedMakesTheCopyAgain()
    {
        QFETCH(bool, git);
        QFETCH(QString, notice);
        env.fresh();
        Project project;
        Idea idea;
        if (git) {
            project = env.gitProject(QStringLiteral("shop"));
            idea = env.worktreeIdea(project, QStringLiteral("Checkout"));
        } else {
            project = makeProject(QStringLiteral("Quick Sessions"), env.paths().quickSessions(), ProjectKind::quick);
            idea = makeIdea(QStringLiteral("Checkout"), env.paths().quickSessions() + QStringLiteral("/checkout"));
            // This file was only ever in the trashed folder, so its absence later shows that the
            // copy is a new one.
            writeFile(idea.copyPath + QStringLiteral("/notes.txt"), "old\n");
        }
        project.ideas = {idea};
        std::unique_ptr<Library> library = env.library({project});
        library->close(idea);
        QTRY_VERIFY_WITH_TIMEOUT(library->notice(), 20000);
        // Done behind the library's back: the closed entry still names a trashed path, which no
        // longer exists.
        IdeasEnvironment::emptyTrash();

        library->reopen(library->closedIdeas().front());
        // The close notice is still showing, so waiting for any notice would end at once; the wait
        // is for its text to change.
        QTRY_VERIFY_WITH_TIMEOUT(library->notice()->message != QStringLiteral("Closed “Checkout”"), 20000);
        QCOMPARE(library->notice()->message, notice);
        QCOMPARE(library->projects().front().ideas.size(), size_t(1));
        QVERIFY(QFileInfo(idea.copyPath).isDir());
        if (git) {
            // The file was part of the project's first commit, so checking out the branch brings
            // it back.
            QVERIFY(QFileInfo(idea.copyPath + QStringLiteral("/index.html")).isFile());
            // The copy is again on the idea's own branch, not on a new one.
            QVERIFY(worktreeList(project).contains(QStringLiteral("branch refs/heads/") + *idea.branch));
        } else {
            QVERIFY(!QFileInfo::exists(idea.copyPath + QStringLiteral("/notes.txt")));
        }
    }

    void reopenTakesBackOnlyWhatTheTrashSaysCameFromTheCopy_data()
    {
        QTest::addColumn<QString>("stranger");
        QTest::newRow("the Trash gave the name to another folder") << "reused";
        QTest::newRow("the library names a folder outside any Trash") << "outside";
    }
    void reopenTakesBackOnlyWhatTheTrashSaysCameFromTheCopy()
    {
        QFETCH(QString, stranger);
        env.fresh();
        Project project = makeProject(QStringLiteral("Quick Sessions"), env.paths().quickSessions(), ProjectKind::quick);
        const Idea idea = makeIdea(QStringLiteral("Notes"), env.paths().quickSessions() + QStringLiteral("/notes"));
        writeFile(idea.copyPath + QStringLiteral("/mine.txt"), "mine\n");
        project.ideas = {idea};
        std::unique_ptr<Library> library = env.library({project});
        library->close(idea);
        QTRY_VERIFY_WITH_TIMEOUT(library->notice(), 20000);
        ClosedIdea closed = library->closedIdeas().front();
        // Besides removing the idea's copy, this frees its name in the Trash for the next item
        // called notes.
        IdeasEnvironment::emptyTrash();

        QString foreign;
        if (stranger == QLatin1String("reused")) {
            // Another item trashed later under the same name.
            const QString other = env.scratch(QStringLiteral("other-") + QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral("/notes"));
            writeFile(other + QStringLiteral("/theirs.txt"), "theirs\n");
            const auto trashed = Trash::moveToTrash(other);
            QVERIFY(trashed);
            // The row depends on this: the other folder must sit at exactly the path the closed
            // entry records, so that only the Trash's own record of origin tells them apart.
            QCOMPARE(*trashed, *closed.trashedPath);
            foreign = *trashed;
        } else {
            foreign = env.scratch(QStringLiteral("precious-") + QUuid::createUuid().toString(QUuid::Id128));
            writeFile(foreign + QStringLiteral("/theirs.txt"), "theirs\n");
            // Only the entry passed to reopen is changed, so it now points at a folder that never
            // went through the Trash.
            closed.trashedPath = foreign;
        }

        library->reopen(closed);
        QTRY_COMPARE_WITH_TIMEOUT(library->projects().front().ideas.size(), size_t(1), 20000);
        QVERIFY(library->notice()->message.endsWith(QStringLiteral("so it starts from a fresh copy.")));
        // The foreign folder must stay where it is with its content, and the next check makes sure
        // that nothing of it reached the idea's copy.
        QCOMPARE(readFile(foreign + QStringLiteral("/theirs.txt")), QByteArray("theirs\n"));
        QVERIFY(!QFileInfo::exists(idea.copyPath + QStringLiteral("/theirs.txt")));
    }

    void closingInPlaceTrashesNothingAndItsUndoWaitsForTheProjectFolder()
    {
        env.fresh();
        Project project = env.folderProject(QStringLiteral("site"));
        const Idea first = IdeasEnvironment::inPlaceIdea(QStringLiteral("Tweaks"), project.path);
        project.ideas = {first};
        std::unique_ptr<Library> library = env.library({project});

        library->close(first);
        // No waiting is needed: an idea that works in the project folder has no copy to move, so
        // close shows its notice before returning.
        QCOMPARE(library->notice()->message, QStringLiteral("Closed “Tweaks”"));
        QVERIFY(QFileInfo(project.path + QStringLiteral("/index.html")).isFile());
        QCOMPARE(library->closedIdeas().size(), size_t(1));
        QVERIFY(!library->closedIdeas().front().trashedPath);
        // Kept as a copy because later notices replace this one, and the test calls the same undo
        // three times.
        const std::function<void()> undo = library->notice()->undo;

        // Someone else started in the folder meanwhile.
        const auto started = library->startIdea(QString(), AgentKind::codex, library->projects().front(), std::nullopt,
                                                false, false);
        QVERIFY(started && started->isInPlace());
        undo();
        QCOMPARE(library->notice()->message,
                 QStringLiteral("Close “%1” first: it's working in site, where “Tweaks” worked.").arg(started->title));
        // A refused undo leaves the entry in the list, so it can be tried again.
        QCOMPARE(library->closedIdeas().size(), size_t(1));

        library->close(*started);
        // “Tweaks” and the idea that had taken the folder; after the next undo only the latter
        // remains.
        QCOMPARE(library->closedIdeas().size(), size_t(2));
        undo();
        // Looks up the project by the idea's id, so it finds one only once the idea is back in it.
        QTRY_VERIFY_WITH_TIMEOUT(library->project(first.id), 20000);
        QCOMPARE(library->closedIdeas().size(), size_t(1));
        // Undo again once it is back: nothing more happens.
        undo();
        QTest::qWait(50);
        QCOMPARE(library->projects().front().ideas.size(), size_t(1));
        IdeasEnvironment::stopAll(*library);
    }

    void theClosedListKeepsFiftyForThirtyDays()
    {
        env.fresh();
        Project project = env.folderProject(QStringLiteral("site"));
        std::vector<Idea> ideas;
        // 51 of these are closed in the first loop and the last one is kept for the close a month
        // later.
        for (int i = 0; i < 52; ++i)
            ideas.push_back(IdeasEnvironment::inPlaceIdea(QStringLiteral("Idea %1").arg(i), project.path));
        project.ideas = ideas;
        auto clock = std::make_shared<QDateTime>(QDateTime::currentDateTimeUtc());
        Library::Options options;
        // The library asks this function for the time, so the test moves time on by changing the
        // shared value.
        options.now = [clock] { return *clock; };
        std::unique_ptr<Library> library = env.library({project}, {}, std::move(options));

        for (int i = 0; i < 51; ++i) {
            library->close(ideas[size_t(i)]);
            *clock = clock->addSecs(1);
        }
        // Ideas 0 to 50 were closed one second apart, newest first in the list. The 51st close
        // pushes out the oldest, idea 0, which leaves 50 down to 1.
        QCOMPARE(library->closedIdeas().size(), size_t(50));
        QCOMPARE(library->closedIdeas().front().id(), ideas[50].id);
        QCOMPARE(library->closedIdeas().back().id(), ideas[1].id);

        // A month later the next close drops every entry older than 30 days.
        *clock = clock->addSecs(ClosedIdea::keptFor.count() - 20);
        // Let the first close be at second 0 and K be the keeping time in seconds. The loop ends
        // at 51, so it is now K + 31. Idea i closed at second i has age K + 31 - i, which is
        // within K from i = 31 on. Ideas 31 to 50 stay, 20 in all, and the one aged exactly K is
        // among them.
        library->close(ideas[51]);
        QCOMPARE(library->closedIdeas().size(), size_t(21)); // the 20 closed within the last 30 days, and this one
        QCOMPARE(library->closedIdeas().front().id(), ideas[51].id);
    }

    void reopenRefusalsKeepTheEntry()
    {
        env.fresh();
        Project project = env.folderProject(QStringLiteral("site"));
        Project other = env.folderProject(QStringLiteral("blog"));
        const Idea gone = IdeasEnvironment::inPlaceIdea(QStringLiteral("Gone"), env.scratch(QStringLiteral("nowhere")));
        const Idea orphan = IdeasEnvironment::inPlaceIdea(QStringLiteral("Orphan"), other.path);
        const ClosedIdea goneEntry = makeClosed(gone, project, QDateTime::currentDateTimeUtc().addSecs(-60));
        // The random project id matches no project in the library, although the idea's folder
        // exists.
        const ClosedIdea orphanEntry = ClosedIdea{orphan, QUuid::createUuid(), std::nullopt,
                                                  QDateTime::currentDateTimeUtc().addSecs(-30)};
        std::unique_ptr<Library> library = env.library({project}, {orphanEntry, goneEntry});

        // Leaves out the orphan, whose project is missing, but still counts “Gone”: its missing
        // folder is found out only when it is reopened.
        QCOMPARE(library->reopenable().size(), size_t(1));
        library->reopen(orphanEntry);
        QCOMPARE(library->notice()->message,
                 QStringLiteral("Couldn't reopen “Orphan”: its project isn't in Ostrel anymore. Open its folder, then try again."));
        QCOMPARE(library->closedIdeas().size(), size_t(2));

        library->reopen(goneEntry);
        // The entry leaves the list while the reopen is under way and returns when it fails, so
        // the count is polled for.
        QTRY_COMPARE_WITH_TIMEOUT(library->closedIdeas().size(), size_t(2), 20000);
        QCOMPARE(library->notice()->message,
                 QStringLiteral("Couldn't reopen “Gone”. Its folder is gone from %1.").arg(gone.copyPath));
        // It was second in the written list, 30 seconds older than the orphan, so a returning
        // entry goes to the front and isn't sorted by closing time.
        QCOMPARE(library->closedIdeas().front(), goneEntry); // back first, with its old time
        QVERIFY(library->projects().front().ideas.empty());
    }

    void aSecondReopenUnderWayMakesOneIdea()
    {
        const Idea idea = makeIdea(QStringLiteral("Notes"), env.paths().quickSessions() + QStringLiteral("/notes"));
        std::unique_ptr<Library> library = closedQuickCopy(idea);
        const ClosedIdea entry = library->closedIdeas().front();
        QSemaphore release;
        holdPutBack(release);
        // The put-back is held, so the second call surely comes while the first is still under
        // way.
        library->reopen(entry);
        library->reopen(entry); // the close notice's Undo pressed meanwhile
        // Two permits, so that a second put-back, if one were started, would run through and show
        // up as a second idea instead of staying blocked.
        release.release(2);
        QTRY_COMPARE_WITH_TIMEOUT(library->projects().front().ideas.size(), size_t(1), 20000);
        QTest::qWait(50);
        // The hook refers to the local semaphore, so it is removed before the semaphore goes out
        // of scope.
        Copies::setPutBack({});
        QCOMPARE(library->projects().front().ideas.size(), size_t(1));
        QCOMPARE(library->sessions().size(), 1);
        QVERIFY(library->closedIdeas().empty());
    }

    void aReopenEndingAfterItsProjectWasRemovedKeepsTheEntry()
    {
        const Idea idea = makeIdea(QStringLiteral("Notes"), env.paths().quickSessions() + QStringLiteral("/notes"));
        std::unique_ptr<Library> library = closedQuickCopy(idea);
        QSemaphore release;
        holdPutBack(release);
        library->reopen(library->closedIdeas().front());
        // The entry leaves the visible list as soon as reopen is called, before the folder has
        // moved.
        QVERIFY(library->closedIdeas().empty());
        QVERIFY(closedInFileHolds(library->libraryFile(), idea.id)); // still recorded while under way
        // The reopen is still waiting for its permit, so when it ends it finds no project to put
        // the idea into.
        library->remove(library->projects().front());
        release.release();
        QTRY_COMPARE_WITH_TIMEOUT(library->closedIdeas().size(), size_t(1), 20000);
        Copies::setPutBack({});
        QVERIFY(library->sessions().isEmpty());
        QVERIFY(library->projects().empty());
        // The folder was put back all the same, so the restored entry now belongs to a copy at its
        // old place.
        QVERIFY(QFileInfo(idea.copyPath).isDir());
        QVERIFY(!library->isSavePending()); // the folder moved: written at once
        QVERIFY(env.libraryJson().value(QStringLiteral("closed")).toArray().size() == 1);
    }

    void reopeningTheLastClosedWithNothingToReopenBeeps()
    {
        env.fresh();
        std::unique_ptr<Library> library = env.library({});
        // The count runs on for the whole process, so only the difference is meaningful.
        const int before = SystemSound::beepCount();
        library->reopenLastClosed();
        QCOMPARE(SystemSound::beepCount(), before + 1);
        QVERIFY(!library->notice());
    }

    void closingAnIdeaInNoProjectDoesNothing()
    {
        env.fresh();
        Project project = env.folderProject(QStringLiteral("site"));
        std::unique_ptr<Library> library = env.library({project});
        // The idea names the project's folder but is not among the project's ideas, so a matching
        // folder alone must not be enough to close it.
        library->close(IdeasEnvironment::inPlaceIdea(QStringLiteral("Stray"), project.path));
        QVERIFY(library->closedIdeas().empty());
        QVERIFY(!library->notice());
    }
};

QTEST_MAIN(ClosingTest)
#include "tst_closing.moc"
