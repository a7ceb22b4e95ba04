// The library file at start and after changes: what is read, what is refused,
// when and what is written, and what start-up clears and prunes.

#include "App/Model/Library/Library.h"
#include "App/Model/Sessions/IdeaSession.h"
#include "LindricCore/Shell.h"
#include "Platform/Trash/FileOps.h"

#include "LibraryFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <sys/stat.h>
#include <unistd.h>

using namespace lindric;
using namespace lindric::testing;

namespace {

// A failed run yields a fixed text rather than an empty string, so a comparison with QString()
// passes only when git ran and printed nothing.
QString git(const QStringList &args, const QString &dir)
{
    return Shell::git(args, dir).value_or(QStringLiteral("<git failed>"));
}

// A git repository on "main" with one commit.
Project makeRepository(const QString &path)
{
    Project project = makeProject(QFileInfo(path).fileName(), path);
    // The file is never staged, so the commit below has no content of its own and needs
    // --allow-empty.
    writeFile(path + QStringLiteral("/README"), "start\n");
    git({"init", "-q", "-b", "main"}, path);
    // The identity comes on the command line, so the commit does not depend on the git settings of
    // the machine. The commit itself is needed because `worktree add -b` branches from an existing
    // HEAD.
    git({"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "--allow-empty", "-m", "start"}, path);
    project.baseBranch = QStringLiteral("main");
    return project;
}

// Tells QCoreApplication's own quit signal, as the application does at quit.
void announceQuit()
{
    // The signal carries a private argument that outside code cannot build, so it is raised by
    // name through the meta-object system. With a direct connection it is raised before the call
    // returns, and callers check the results right after it.
    QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
}

// Start of the notice for a refused file. The test cuts off exactly this many characters and
// compares the rest with the decoder's own description, so the trailing space is part of the text.
const QString readFailure = QStringLiteral("Couldn't read your library, so Ostrel won't change it. ");

} // namespace

// Starts libraries on prepared data folders and checks what they hold and what ends up on disk.
// Each test takes fresh paths from the shared environment, puts the library file, inbox or
// repository in place, and only then constructs the Library, because reading, pruning and inbox
// clearing happen at start. Saves are seen through the afterSave counter, which is polled since
// the save timer needs the event loop.
class LibraryPersistenceTest : public QObject {
    Q_OBJECT

    std::unique_ptr<LibraryEnvironment> m_env;
    // A member, so it outlives the libraries, which are local to the test methods.
    ManualDetector m_detector;

    // The default delay of an hour keeps the save timer from firing during a test, so a file that
    // changes was written for another reason, such as a quit. Tests that wait for a write pass a
    // short delay. `saves` is kept as a bare pointer, so the counter must be declared before the
    // library and outlive it.
    Library::Options options(int *saves = nullptr, std::chrono::milliseconds saveDelay = std::chrono::hours(1))
    {
        Library::Options o = quietOptions(m_detector);
        o.saveDelay = saveDelay;
        if (saves)
            o.afterSave = [saves] { ++*saves; };
        return o;
    }

private slots:
    void initTestCase()
    {
        m_env = std::make_unique<LibraryEnvironment>();
        IdeaSession::Durations durations;
        // With an hour to go, the start-up check does not come due while the tests run. The
        // durations are set statically, not per session, so this has to happen before the first
        // library creates sessions.
        durations.startupCheck = std::chrono::hours(1);
        IdeaSession::setDurations(durations);
    }

    void firstStartCreatesTheFileOnTheFirstSave()
    {
        const AppPaths paths = m_env->freshPaths();
        int saves = 0;
        Library library(paths, options(&saves, std::chrono::milliseconds(1)));
        QVERIFY(library.projects().empty());
        QVERIFY(library.canSave());
        QVERIFY(!library.notice());
        QVERIFY(!library.scope());

        // Nothing was changed, yet a request alone is enough to create the file: it holds an
        // encoded library without projects or closed ideas.
        library.scheduleSave();
        QTRY_COMPARE(saves, 1);
        QCOMPARE(readFile(paths.library()), LibraryFile::make({}, {}).encoded());
        QVERIFY(!library.notice());
    }

    void unreadableFileIsNeverWritten_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("kind"); // "file", "folder", "fifo" or "dangling"

        // Starts from a valid encoding and replaces one value, so the wrong type of "projects" is
        // the only reason to refuse it.
        QJsonObject wrongType = QJsonDocument::fromJson(LibraryFile::make({}, {}).encoded()).object();
        wrongType.insert(QStringLiteral("projects"), QStringLiteral("none"));
        const QByteArray valid = LibraryFile::make({makeProject("site", "/srv/site")}, {}).encoded();

        QTest::newRow("empty") << QByteArray() << "file";
        // Half of a valid encoding: the JSON breaks off before its closing brace.
        QTest::newRow("truncated") << valid.left(valid.size() / 2) << "file";
        QTest::newRow("malformed") << QByteArray("{ this is not json") << "file";
        QTest::newRow("mistyped") << QJsonDocument(wrongType).toJson() << "file";
        // Built with braces instead of make(), which takes no schema number. Schema 2 must be
        // refused even though the content is otherwise empty and well formed.
        QTest::newRow("newer schema") << LibraryFile{2, {}, {}}.encoded() << "file";
        QTest::newRow("a folder") << QByteArray() << "folder";
        QTest::newRow("a fifo") << QByteArray() << "fifo";
        QTest::newRow("a link to nothing") << QByteArray() << "dangling";
    }

    // Started on a file it cannot read, the library says why, stays empty and
    // leaves the file exactly as it was, also after saves and a quit.
    void unreadableFileIsNeverWritten()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, kind);
        const AppPaths paths = m_env->freshPaths();
        QVERIFY(paths.createRoot());
        QString expectedError;
        if (kind == "file") {
            writeFile(paths.library(), bytes);
            // The expected reason is taken from the decoder, so this test does not fix its
            // wording. For the kinds that are not plain files expectedError stays empty, and the
            // notice only has to give some reason.
            const auto decoded = LibraryFile::decode(bytes);
            QVERIFY(!decoded);
            expectedError = decoded.error().description();
        } else if (kind == "folder") {
            QVERIFY(QDir().mkpath(paths.library()));
        } else if (kind == "fifo") {
            // Opening a fifo for reading normally blocks until a writer appears, and none ever
            // does here. A library that simply opened the path would hang at start, which the time
            // limit below is there to catch.
            QCOMPARE(mkfifo(QFile::encodeName(paths.library()).constData(), 0600), 0);
        } else {
            // The target is never created. A link to nothing is not the same as having no file:
            // with no file the library starts empty and may save, while here it must refuse to.
            QVERIFY(QFile::link(paths.root() + QStringLiteral("/moved-away.json"), paths.library()));
        }

        int saves = 0;
        QElapsedTimer clock;
        clock.start();
        Library library(paths, options(&saves, std::chrono::milliseconds(1)));
        QVERIFY2(clock.elapsed() < 5000, "reading the library file must not wait");

        QVERIFY(!library.canSave());
        QVERIFY(library.projects().empty());
        QVERIFY(library.closedIdeas().empty());
        QVERIFY(library.sessions().isEmpty());
        QVERIFY(!library.scope());
        QVERIFY(library.notice());
        QVERIFY(!library.notice()->hasUndo());
        QVERIFY2(library.notice()->message.startsWith(readFailure), qPrintable(library.notice()->message));
        // What remains after the fixed prefix is the reason, which may not be empty for any kind.
        const QString error = library.notice()->message.mid(readFailure.size());
        QVERIFY(!error.isEmpty());
        if (!expectedError.isEmpty())
            QCOMPARE(error, expectedError);

        // The request is dropped at once rather than failing later, so no timer is left running.
        library.scheduleSave();
        QVERIFY(!library.isSavePending());
        // Also goes through the path for changing an idea; the random id matches none and the
        // change does nothing.
        LibraryTestAccess::updateIdea(library, QUuid::createUuid(), [](Idea &) {});
        announceQuit();
        // Twenty times the save delay of 1 ms, so a timer started by mistake would have fired and
        // raised the counter by now.
        QTest::qWait(20);
        QCOMPARE(saves, 0);
        // Each kind is checked by what it still is on disk, since only the plain file has bytes to
        // compare. Writing a new file over the path would turn the folder, fifo or link into a
        // regular file.
        const QFileInfo after(paths.library());
        if (kind == "file")
            QCOMPARE(readFile(paths.library()), bytes);
        else if (kind == "folder")
            QVERIFY(after.isDir() && !after.isSymLink());
        else if (kind == "fifo")
            QVERIFY(QFileInfo(paths.library()).exists() && !after.isFile() && !after.isDir());
        else
            QCOMPARE(after.symLinkTarget(), paths.root() + QStringLiteral("/moved-away.json"));
    }

    void schemaZeroLoads()
    {
        const AppPaths paths = m_env->freshPaths();
        Project project = makeProject("site", "/srv/site", ProjectKind::website);
        project.ideas = {makeIdea("Hero", "/srv/site.ideas/hero")};
        // Braces set the schema to 0 directly. Unlike schema 2, the older number is accepted
        // without a notice.
        writeLibrary(paths, LibraryFile{0, {project}, {}});

        Library library(paths, options());
        QVERIFY(library.canSave());
        QVERIFY(!library.notice());
        QCOMPARE(library.projects(), std::vector<Project>{project});
        // The one open idea gets a session at start, but nothing is launched for it: it is idle
        // and not running.
        QCOMPARE(library.sessions().size(), 1);
        QVERIFY(library.session(project.ideas[0].id));
        QCOMPARE(library.session(project.ideas[0].id)->status(), IdeaStatus::idle);
        QVERIFY(!library.session(project.ideas[0].id)->isRunning());
    }

    void closedIdeasKeptByAgeAndCount_data()
    {
        QTest::addColumn<QList<int>>("ageSeconds"); // per closed idea, file order
        QTest::addColumn<int>("kept");              // the first `kept` stay

        // The limit is inclusive: an idea exactly keptFor old stays, and one second more drops it.
        const int cutoff = int(ClosedIdea::keptFor.count());
        QTest::newRow("exactly at the cut-off") << QList<int>{10, cutoff} << 2;
        QTest::newRow("a second older") << QList<int>{10, cutoff + 1} << 1;
        QList<int> sixty;
        // Ages run from 100 to 159 seconds, so age drops none of them and only the count limit
        // applies: 100 to 149 stay, the ten from 150 on go.
        for (int i = 0; i < 60; ++i)
            sixty << 100 + i;
        QTest::newRow("sixty young ones") << sixty << 50;
    }

    void closedIdeasKeptByAgeAndCount()
    {
        QFETCH(QList<int>, ageSeconds);
        QFETCH(int, kept);
        const AppPaths paths = m_env->freshPaths();
        const Project project = makeProject("site", "/srv/site");
        // The same fixed instant dates the ideas and serves as the library's clock. With a running
        // clock the idea exactly at the cut-off would already be too old when the library looks.
        const QDateTime now = at(100'000'000);
        std::vector<ClosedIdea> closed;
        for (int age : ageSeconds)
            closed.push_back(makeClosed(makeIdea("Old", "/srv/site.ideas/old"), project, now.addSecs(-age)));
        writeLibrary(paths, LibraryFile::make({project}, closed));

        Library::Options o = options();
        o.now = [now] { return now; };
        Library library(paths, o);
        // In each row the youngest ideas come first in the file, so the survivors are a prefix of
        // the list, in unchanged order.
        QCOMPARE(library.closedIdeas(), std::vector<ClosedIdea>(closed.begin(), closed.begin() + kept));
    }

    // A dropped closed idea lets go of its worktree: unlocked, and pruned
    // once its folder is gone. One whose project is gone is simply dropped.
    void droppedClosedIdeasReleaseTheirWorktrees()
    {
        const AppPaths paths = m_env->freshPaths();
        const QString repo = m_env->home + QStringLiteral("/Code/dropped");
        const Project project = makeRepository(repo);
        const QString worktree = paths.worktree(project, QStringLiteral("old"));
        QCOMPARE(git({"worktree", "add", "-q", "-b", "idea/old", worktree}, repo), QString());
        // A locked worktree is skipped by `git worktree prune`, so it has to be unlocked before
        // git can forget it.
        git({"worktree", "lock", "--reason", "closed", worktree}, repo);
        // Confirms the lock took hold; otherwise the wait at the end would succeed without the
        // library having done anything.
        QVERIFY(git({"worktree", "list", "--porcelain"}, repo).contains("locked"));

        Idea idea = makeIdea("Old", worktree);
        idea.branch = QStringLiteral("idea/old");
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // 31 and 40 days are both past the age limit. The orphan's project is not in the file, so
        // there is no repository to unlock anything in, and it must not keep the other one from
        // being released.
        const ClosedIdea old = makeClosed(idea, project, now.addDays(-31));
        const ClosedIdea orphan = makeClosed(makeIdea("Orphan", "/gone/x"), makeProject("gone", "/gone"), now.addDays(-40));
        writeLibrary(paths, LibraryFile::make({project}, {old, orphan}));

        Library library(paths, options());
        QVERIFY(library.closedIdeas().empty());
        // Polled, because the unlocking need not be finished when the constructor returns. The
        // worktree folder still exists here, so the lock is what is checked.
        QTRY_VERIFY(!git({"worktree", "list", "--porcelain"}, repo).contains("locked"));
    }

    void scopeAtStart_data()
    {
        QTest::addColumn<QList<int>>("kinds"); // ProjectKind per project, library order
        QTest::addColumn<int>("scoped");       // index of the scoped project; -1: none

        QTest::newRow("no projects") << QList<int>{} << -1;
        // The quick project is scoped only for want of another: alone it is index 0, but in the
        // next row the folder behind it wins with index 1.
        QTest::newRow("only the quick project") << QList<int>{int(ProjectKind::quick)} << 0;
        QTest::newRow("quick first, then a folder") << QList<int>{int(ProjectKind::quick), int(ProjectKind::folder)} << 1;
        QTest::newRow("two folders") << QList<int>{int(ProjectKind::video), int(ProjectKind::folder)} << 0;
    }

    void scopeAtStart()
    {
        QFETCH(QList<int>, kinds);
        QFETCH(int, scoped);
        const AppPaths paths = m_env->freshPaths();
        std::vector<Project> projects;
        // The projects share name and path, so the expected scope is picked by position and
        // compared by id.
        for (int kind : kinds)
            projects.push_back(makeProject("p", "/srv/p", ProjectKind(kind)));
        writeLibrary(paths, LibraryFile::make(projects, {}));

        Library library(paths, options());
        if (scoped < 0)
            QVERIFY(!library.scope());
        else
            QCOMPARE(library.scope(), Scope::project(projects[size_t(scoped)].id));
        QCOMPARE(library.layout(), Layout::grid);
    }

    // Requests closer together than the delay give one write, one delay after
    // the last; requests further apart each give one, changed or not.
    void savesAreDebounced()
    {
        const AppPaths paths = m_env->freshPaths();
        int saves = 0;
        const auto delay = std::chrono::milliseconds(300);
        Library library(paths, options(&saves, delay));
        // Looked up by object name, so renaming the timer inside Library breaks this test.
        auto *timer = library.findChild<QTimer *>(QStringLiteral("saveTimer"));
        QVERIFY(timer);
        QCOMPARE(timer->timerType(), Qt::PreciseTimer);

        for (int i = 0; i < 3; ++i) {
            library.scheduleSave();
            QVERIFY(library.isSavePending());
            // Each request restarts the full delay, so more than 150 of the 300 ms must remain
            // right after it.
            QVERIFY(timer->remainingTime() > delay.count() / 2);
        }
        QCOMPARE(saves, 0);
        QTRY_COMPARE(saves, 1);
        QVERIFY(!library.isSavePending());
        // Three requests must not leave a second write behind; half a delay later the count is
        // still one.
        QTest::qWait(int(delay.count()) / 2);
        QCOMPARE(saves, 1);

        const QByteArray written = readFile(paths.library());
        // Nothing changed since the last write, so the bytes are the same, yet the request still
        // counts as a save.
        library.scheduleSave();
        QTRY_COMPARE(saves, 2);
        QCOMPARE(readFile(paths.library()), written);
    }

    // A pin made just before quitting is in the file at the next start, and
    // pins keep their order across the restart.
    void quitWritesThePendingSave()
    {
        const AppPaths paths = m_env->freshPaths();
        Project project = makeProject("site", "/srv/site");
        // Creation times 1, 2, 3 give the order A, B, C. The pins are made as C, A, B, so the
        // order checked at the end cannot come from creation time or file position.
        project.ideas = {makeIdea("A", "/srv/site.ideas/a", 1), makeIdea("B", "/srv/site.ideas/b", 2),
                         makeIdea("C", "/srv/site.ideas/c", 3)};
        writeLibrary(paths, LibraryFile::make({project}, {}));
        // References into project.ideas, so that vector must not be changed from here on.
        const Idea &a = project.ideas[0], &b = project.ideas[1], &c = project.ideas[2];

        int clock = 0;
        Library::Options o = options();
        // Each call returns a later second, which gives the three pins distinct times to be
        // ordered by.
        o.now = [&clock] { return at(1000 + clock++); };
        {
            Library library(paths, o);
            library.togglePin(c);
            library.togglePin(a);
            library.togglePin(b);
            QVERIFY(library.isSavePending());
            // The save delay is an hour, so only the quit can have written the file and cleared
            // the pending save.
            announceQuit();
            QVERIFY(!library.isSavePending());
        }
        // The first library is destroyed at the end of the block above, so this one sees only what
        // reached the disk.
        Library reopened(paths, options());
        std::vector<QUuid> order;
        for (const Idea &idea : reopened.pinnedIdeas())
            order.push_back(idea.id);
        QCOMPARE(order, (std::vector<QUuid>{c.id, a.id, b.id}));
    }

    // The stored idea takes the session's sessionID, result and lock: a
    // session without a result or lock stores neither, whatever the idea held.
    void saveFoldsInTheLiveSessions()
    {
        const AppPaths paths = m_env->freshPaths();
        Project project = makeProject("site", "/srv/site");
        Idea locked = makeIdea("Locked", "/srv/site.ideas/locked");
        locked.result = QStringLiteral("/srv/site.ideas/locked/shot.png");
        locked.locksResult = true;
        locked.sessionID = QStringLiteral("old-session");
        Idea unparsable = makeIdea("Odd", "/srv/site.ideas/odd");
        // Text that does not parse as a result. The session therefore has none, and the save
        // removes it from the stored idea too.
        unparsable.result = QStringLiteral("not a result");
        unparsable.locksResult = false;
        project.ideas = {locked, unparsable};
        writeLibrary(paths, LibraryFile::make({project}, {}));

        int saves = 0;
        Library library(paths, options(&saves, std::chrono::milliseconds(1)));
        IdeaSession *session = library.session(locked.id);
        QVERIFY(session);
        session->setSessionID(QStringLiteral("new-session"));
        // An unlocked result is stored as no lock value at all, not as false.
        session->setLocksResult(false);
        library.scheduleSave();
        QTRY_COMPARE(saves, 1);

        // "Locked" keeps its result and gets the new session id, while its lock is gone; "Odd"
        // loses both result and lock. The bytes are compared, so any other difference in the file
        // fails as well.
        Project expected = project;
        expected.ideas[0].sessionID = QStringLiteral("new-session");
        expected.ideas[0].locksResult.reset();
        expected.ideas[1].result.reset();
        expected.ideas[1].locksResult.reset();
        QCOMPARE(readFile(paths.library()), LibraryFile::make({expected}, {}).encoded());
    }

    // A data folder that cannot be made: each save says why, the library
    // keeps working in memory, and the helper's failure is ignored.
    void failedWritesAreReportedEachTime()
    {
        // A plain file takes the place of the parent folder, so creating the data folder beneath
        // it cannot succeed, whatever the user's permissions.
        const QString blocker = m_env->freshPaths().root();
        writeFile(blocker, "a file where the data folder's parent should be");
        const AppPaths paths(blocker + QStringLiteral("/Ostrel"));
        int saves = 0;
        Library library(paths, options(&saves, std::chrono::milliseconds(1)));
        // No library file can be found there, which counts as a first start and not as a failed
        // read, so saving stays allowed.
        QVERIFY(library.canSave());

        const QString prefix = QStringLiteral("Couldn't save your library. ");
        for (int attempt = 1; attempt <= 2; ++attempt) {
            // Cleared before each attempt, so the notice checked below must come from this save.
            // afterSave also runs for a failed write, which is what lets the counter follow the
            // attempts.
            library.setNotice(std::nullopt);
            library.scheduleSave();
            QTRY_COMPARE(saves, attempt);
            QVERIFY(library.notice());
            QVERIFY2(library.notice()->message.startsWith(prefix), qPrintable(library.notice()->message));
            QVERIFY(library.notice()->message.size() > prefix.size());
            QVERIFY(!library.notice()->hasUndo());
        }
        QVERIFY(library.canSave());
    }

    // Whatever an earlier run or another process left in the inbox is gone;
    // links are removed, never followed.
    void inboxLeftoversAreRemoved()
    {
        const AppPaths paths = m_env->freshPaths();
        const QString inbox = paths.inbox();
        // A second fresh root stands for the user's own files outside the data folder.
        const QString outside = m_env->freshPaths().root();
        writeFile(outside + QStringLiteral("/keep/inner.txt"), "mine");
        writeFile(outside + QStringLiteral("/keep.txt"), "mine too");

        writeFile(inbox + QStringLiteral("/event.json"), "{}");
        writeFile(inbox + QStringLiteral("/.hidden"), "x");
        writeFile(inbox + QStringLiteral("/folder/deep/file"), "x");
        QVERIFY(QFile::link(outside + QStringLiteral("/keep"), inbox + QStringLiteral("/folder-link")));
        QVERIFY(QFile::link(outside + QStringLiteral("/keep.txt"), inbox + QStringLiteral("/file-link")));
        QVERIFY(QFile::link(outside + QStringLiteral("/nothing"), inbox + QStringLiteral("/dangling")));
        // A link inside a subfolder, so recursive removal is tested against following links as
        // well as the top level.
        QVERIFY(QFile::link(outside + QStringLiteral("/keep"), inbox + QStringLiteral("/folder/inner-link")));
        QCOMPARE(mkfifo(QFile::encodeName(inbox + QStringLiteral("/pipe")).constData(), 0600), 0);

        Library library(paths, options());
        // Hidden is needed to list dot files, and System to list fifos and dangling links; without
        // them such leftovers would go unnoticed.
        const QStringList left =
            QDir(inbox).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(", ")));
        QCOMPARE(readFile(outside + QStringLiteral("/keep/inner.txt")), QByteArray("mine"));
        QCOMPARE(readFile(outside + QStringLiteral("/keep.txt")), QByteArray("mine too"));
    }

    // At start git forgets worktrees whose folders are gone; a project whose
    // folder vanished loads as usual.
    void startPrunesVanishedWorktrees()
    {
        const AppPaths paths = m_env->freshPaths();
        const QString repo = m_env->home + QStringLiteral("/Code/pruned");
        const Project project = makeRepository(repo);
        const QString worktree = paths.worktree(project, QStringLiteral("gone"));
        QCOMPARE(git({"worktree", "add", "-q", "-b", "idea/gone", worktree}, repo), QString());
        // Removed without telling git, so the repository still lists the worktree. The next line
        // proves that, or the final wait would mean nothing.
        QVERIFY(FileOps::removeTree(worktree));
        QVERIFY(git({"worktree", "list"}, repo).contains(worktree));
        Project vanished = makeProject("vanished", m_env->home + QStringLiteral("/Code/vanished"));
        vanished.baseBranch = QStringLiteral("main"); // git is run there, and fails
        // The vanished project comes first, so git failing there must not stop the pruning of the
        // one after it.
        writeLibrary(paths, LibraryFile::make({vanished, project}, {}));

        Library library(paths, options());
        QCOMPARE(library.projects().size(), size_t(2));
        QTRY_VERIFY(!git({"worktree", "list"}, repo).contains(worktree));
    }
};

// The test class is defined in a .cpp file, so its moc output has to be included here, after the
// class.
QTEST_MAIN(LibraryPersistenceTest)
#include "tst_library_persistence.moc"
