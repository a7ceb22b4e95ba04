/*
 * Runs Copies against real folders, real git repositories and a Trash, mostly inside a temporary
 * home that initTestCase() puts into the environment before the other tests. A typical test builds
 * a project with makeProject(), gets an idea from ideaFor() or started(), then takes it through
 * closing, reopening, keeping or forgetting. The checks look at the disk and at git's own records
 * as well as at returned values, and the failure tests also look at what was left in place. Tests
 * share the home and its Trash, so those that put a project there give it a folder name of its
 * own.
 */
#include "Workspace/Copies.h"
#include "Workspace/ProjectInspector.h"

#include "LindricCore/Shell.h"
#include "LindricCore/TextOps.h"
#include "Platform/Trash/Trash.h"
#include "Platform/Trash/FileOps.h"

#include "../../Platform/Clone/ScratchMount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <QCoro/QCoroTask>

#include <csignal>
#include "HeldGlobalPool.h"
#include "TestFiles.h"

using namespace lindric;
using namespace lindric::testing;

namespace {

QString git(const QStringList &args, const QString &dir)
{
    // A failed run gives a marker text, so it can't be mistaken for a command that succeeded and
    // printed nothing. Setup calls ignore the result, and a failure there shows only in later
    // checks.
    return Shell::git(args, dir).value_or(QStringLiteral("<git failed>"));
}

// Empties the Trash of one item the way a file manager does.
void emptyFromTrash(const QString &trashed)
{
    const QFileInfo inside(trashed);
    QVERIFY(FileOps::removeTree(trashed));
    // A trashed item has two parts, files/name and info/name.trashinfo. Taking path() twice climbs
    // from T/files/app to T, which gives T/info/app.trashinfo. This works on the path text alone,
    // so it doesn't matter that the tree is already gone.
    QFile::remove(QFileInfo(inside.path()).path() + QStringLiteral("/info/") + inside.fileName()
                  + QStringLiteral(".trashinfo"));
}

// The worktree records of the repository, by path.
QMap<QString, QString> worktrees(const QString &repo)
{
    // git prints a block for each worktree: a "worktree" line with the path, then lines about it.
    // `current` remembers the path so that a later "locked" line lands on the right entry. The
    // value is that whole line, with its reason, or empty when unlocked. value() is also empty for
    // a path git doesn't list, so use contains() to test whether a record exists.
    QMap<QString, QString> result;
    QString current;
    for (const QString &line : git({"worktree", "list", "--porcelain"}, repo).split('\n')) {
        if (line.startsWith("worktree "))
            result[current = line.mid(9)] = QString();
        else if (line.startsWith("locked"))
            result[current] = line;
    }
    return result;
}

} // namespace

class CopiesTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_home;
    // Empty until initTestCase() has set up the home folder. ideaFor() and several tests
    // dereference it without a check, so none of them may run earlier.
    std::optional<AppPaths> m_paths;

    // The file is written before the repository is made, so the first commit has content for a
    // worktree to check out. "-b main" fixes the branch name whatever git's default is. baseBranch
    // is set only for a repository, and planning relies on it: with it copies go under Worktrees,
    // without it into a ".ideas" folder beside the project.
    Project makeProject(const QString &path, bool repository, ProjectKind kind = ProjectKind::folder)
    {
        Project p;
        p.id = QUuid::createUuid();
        p.name = QFileInfo(path).fileName();
        p.path = path;
        p.kind = kind;
        p.addedAt = QDateTime::currentDateTimeUtc();
        writeFile(path + "/index.html", "<h1>original</h1>");
        if (repository) {
            git({"init", "-q", "-b", "main"}, path);
            git({"add", "-A"}, path);
            git({"commit", "-q", "-m", "start"}, path);
            p.baseBranch = QStringLiteral("main");
        }
        return p;
    }

    // Only plans: the copy isn't made, the branch stays unset and the idea isn't added to the
    // project. Tests that need a copy call Copies::make() or create the folder themselves.
    Idea ideaFor(Project &project, const QString &title, const std::vector<ClosedIdea> &closed = {})
    {
        const Copies::Plan plan = Copies::plan(project, title, *m_paths, closed);
        Idea idea;
        idea.id = QUuid::createUuid();
        idea.title = title;
        idea.slug = plan.slug;
        idea.copyPath = plan.path;
        idea.createdAt = QDateTime::currentDateTimeUtc();
        return idea;
    }

    // Plans, makes and adds an idea to its project.
    Idea started(Project &project, const QString &title, const std::vector<ClosedIdea> &closed = {})
    {
        Idea idea = ideaFor(project, title, closed);
        // A failed make only warns, and the idea is added all the same, so a test that depends on
        // the copy has to check for it. For a worktree, idea.branch being set is that check.
        auto made = QCoro::waitFor(Copies::make(project, idea.slug, idea.copyPath));
        if (!made)
            qWarning() << "make failed:" << made.error().description();
        else
            idea.branch = *made;
        project.ideas.push_back(idea);
        return idea;
    }

    // Closes an idea in the order the records need: lock, then move to the Trash. Without the lock
    // git's prune would drop the record of a folder that is no longer there. Afterwards the idea
    // exists only as a ClosedIdea.
    ClosedIdea close(Project &project, const Idea &idea)
    {
        QCoro::waitFor(Copies::lock(idea, project));
        const auto trashed = Copies::discard(idea, project);
        // Matched by id, because two ideas can share a slug and a folder, as in
        // reopenNeverTakesALiveIdeasFolder().
        std::erase_if(project.ideas, [&](const Idea &i) { return i.id == idea.id; });
        ClosedIdea closed;
        closed.idea = idea;
        closed.projectID = project.id;
        // A refused discard and a folder that was already gone both end as an empty trashedPath.
        // Tests that go on to use the path check it first or would dereference nothing.
        closed.trashedPath = trashed ? *trashed : std::nullopt;
        closed.closedAt = QDateTime::currentDateTimeUtc();
        return closed;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_home = m_dir.filePath("home");
        QDir().mkpath(m_home);
        qputenv("HOME", QFile::encodeName(m_home));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home + "/.local/share"));
        // Keeps the machine's system-wide git settings out, while the moved HOME hides the user's
        // ~/.gitconfig. That leaves git without a configured author, so the variables below supply
        // one for the commits.
        qputenv("GIT_CONFIG_NOSYSTEM", "1");
        qputenv("GIT_AUTHOR_NAME", "Test");
        qputenv("GIT_AUTHOR_EMAIL", "test@example.invalid");
        qputenv("GIT_COMMITTER_NAME", "Test");
        qputenv("GIT_COMMITTER_EMAIL", "test@example.invalid");
        m_paths.emplace(m_home + "/.local/share/Ostrel");
    }

    // ------------------------------------------------------------------ plan

    void plan_data()
    {
        // Each row lists names already taken, by where they are taken: ideas of the project,
        // closed ideas, and folders on disk. `slug` is the first free name expected. The plain
        // slug is tried first and numbering starts at 2, so there is never a "-1".
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("liveSlugs");
        QTest::addColumn<QStringList>("closedSlugs");
        QTest::addColumn<QStringList>("onDisk");
        QTest::addColumn<QString>("slug");

        const QString t = "Punchier hero";
        QTest::newRow("free") << "clone" << t << QStringList{} << QStringList{} << QStringList{} << "punchier-hero";
        QTest::newRow("empty title") << "clone" << "" << QStringList{} << QStringList{} << QStringList{} << "idea";
        QTest::newRow("slug of an idea") << "clone" << t << QStringList{"punchier-hero"} << QStringList{}
                                         << QStringList{} << "punchier-hero-2";
        QTest::newRow("slug and -2 of ideas") << "git" << t << QStringList{"punchier-hero", "punchier-hero-2"}
                                              << QStringList{} << QStringList{} << "punchier-hero-3";
        QTest::newRow("folder on disk, clone") << "clone" << t << QStringList{} << QStringList{}
                                               << QStringList{"punchier-hero"} << "punchier-hero-2";
        QTest::newRow("folder on disk, worktree") << "git" << t << QStringList{} << QStringList{}
                                                  << QStringList{"punchier-hero", "punchier-hero-2"} << "punchier-hero-3";
        QTest::newRow("folder on disk, quick") << "quick" << t << QStringList{} << QStringList{}
                                               << QStringList{"punchier-hero"} << "punchier-hero-2";
        QTest::newRow("slug of a closed idea, worktree") << "git" << t << QStringList{} << QStringList{"punchier-hero"}
                                                         << QStringList{} << "punchier-hero-2";
        // Mixes two sources: the plain slug belongs to a live idea and "-2" to a closed one. A
        // search that checked one source to its end and then the other could stop at a taken name.
        QTest::newRow("slug of a closed idea, clone") << "clone" << t << QStringList{"punchier-hero"}
                                                      << QStringList{"punchier-hero-2"} << QStringList{}
                                                      << "punchier-hero-3";
    }

    void plan()
    {
        QFETCH(QString, kind);
        QFETCH(QString, title);
        QFETCH(QStringList, liveSlugs);
        QFETCH(QStringList, closedSlugs);
        QFETCH(QStringList, onDisk);
        QFETCH(QString, slug);

        QTemporaryDir dir;
        Project project;
        project.id = QUuid::createUuid();
        project.name = "site";
        project.path = dir.filePath("Code/site");
        // Setting the base branch is enough to plan as for a repository; no repository is made
        // here, so plan() has to work without asking git.
        if (kind == "git")
            project.baseBranch = "main";
        if (kind == "quick") {
            project.kind = ProjectKind::quick;
            // A quick project's own folder holds its copies, with no ".ideas" folder in between.
            project.path = dir.filePath("data/Quick Sessions");
        }
        const AppPaths paths(dir.filePath("data"));
        for (const QString &s : liveSlugs) {
            Idea idea;
            idea.slug = s;
            idea.copyPath = Copies::folderFor(project, s, paths);
            project.ideas.push_back(idea);
        }
        std::vector<ClosedIdea> closed;
        for (const QString &s : closedSlugs) {
            ClosedIdea c;
            c.idea.slug = s;
            c.idea.copyPath = Copies::folderFor(project, s, paths);
            c.projectID = project.id;
            closed.push_back(c);
        }
        // Another project's closed ideas never count.
        ClosedIdea elsewhere;
        // Has the title's own slug, so only the different project id keeps it from counting. If
        // ids weren't compared, the "free" row would come out as "punchier-hero-2".
        elsewhere.idea.slug = slugified(title);
        elsewhere.projectID = QUuid::createUuid();
        closed.push_back(elsewhere);
        for (const QString &s : onDisk)
            QVERIFY(QDir().mkpath(Copies::folderFor(project, s, paths)));

        const Copies::Plan plan = Copies::plan(project, title, paths, closed);
        QCOMPARE(plan.slug, slug);
        QCOMPARE(plan.path, Copies::folderFor(project, slug, paths));
        // folderFor() supplied the expected path above, so a mistake in it would go unnoticed
        // there. These checks spell the folders out instead.
        if (kind == "clone")
            QCOMPARE(plan.path, dir.filePath("Code/site.ideas/") + slug);
        if (kind == "quick")
            QCOMPARE(plan.path, dir.filePath("data/Quick Sessions/") + slug);
        // The folder name carries the first four characters of the project id in upper case, so an
        // id starting 3f2a gives "site-3F2A". Two projects both named "site" thereby get different
        // folders unless those characters agree too.
        if (kind == "git")
            QCOMPARE(plan.path, dir.filePath("data/Worktrees/site-") + project.id.toString(QUuid::WithoutBraces).left(4).toUpper()
                                    + "/" + slug);
    }

    // A closed idea that used a folder under another slug still holds it.
    void planSkipsAClosedIdeasFolder()
    {
        QTemporaryDir dir;
        Project project;
        project.id = QUuid::createUuid();
        project.name = "site";
        project.path = dir.filePath("site");
        ClosedIdea closed;
        closed.projectID = project.id;
        // The empty title leads to "idea", which no slug holds and which isn't on disk. Its
        // folder, site.ideas/idea, is still this closed idea's copyPath, so paths must be compared
        // as well as slugs, and the plan moves on to "idea-2".
        closed.idea.slug = "renamed";
        closed.idea.copyPath = dir.filePath("site.ideas/idea");
        const auto plan = Copies::plan(project, "", AppPaths(dir.filePath("data")), {closed});
        QCOMPARE(plan.slug, QStringLiteral("idea-2"));
    }

    // -------------------------------------------------------- disposable & where

    void isWhereCopiesGo_data()
    {
        // The rows pin down a rule about the shape of an absolute path, matched with case: the
        // parent ends in ".ideas", the parent is "Quick Sessions", or the grandparent is
        // "Worktrees". The last one needs the extra level because worktrees sit in a folder per
        // project, so /data/Worktrees/try is one level short.
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("expected");
        QTest::newRow("clone") << "/Users/me/site.ideas/try" << true;
        QTest::newRow("clone at the top") << "/site.ideas/try" << true;
        QTest::newRow("worktree") << "/data/Worktrees/site-3F2A/try" << true;
        QTest::newRow("quick session") << "/data/Quick Sessions/try" << true;
        QTest::newRow("folder under the root") << "/try" << false;
        QTest::newRow("the root") << "/" << false;
        QTest::newRow("relative, two parts") << "site.ideas/try" << false;
        QTest::newRow("the .ideas folder itself") << "/Users/site.ideas" << false;
        QTest::newRow("directly in Worktrees") << "/data/Worktrees/try" << false;
        QTest::newRow("case differs") << "/data/quick sessions/try" << false;
        QTest::newRow("suffix case differs") << "/Users/site.IDEAS/try" << false;
        QTest::newRow("elsewhere") << "/Users/me/Code/site" << false;
    }

    void isWhereCopiesGo()
    {
        QFETCH(QString, path);
        QFETCH(bool, expected);
        QCOMPARE(Copies::isWhereCopiesGo(path), expected);
    }

    void isDisposable_data()
    {
        // Paths relative to a temporary root R; HOME is R/home, the project R/home/Code/site.
        QTest::addColumn<QString>("copyPath");
        QTest::addColumn<bool>("inPlace");
        QTest::addColumn<bool>("expected");
        QTest::newRow("a clone") << "home/Code/site.ideas/try" << false << true;
        QTest::newRow("a worktree") << "home/.local/share/Ostrel/Worktrees/site-3F2A/try" << false << true;
        QTest::newRow("a quick session") << "home/.local/share/Ostrel/Quick Sessions/try" << false << true;
        // The same path as the first row, so the flag alone changes the answer.
        QTest::newRow("in place") << "home/Code/site.ideas/try" << true << false;
        QTest::newRow("not where copies go") << "home/Code/other" << false << false;
        QTest::newRow("the home folder") << "home" << false << false;
        QTest::newRow("the project folder") << "home/Code/site" << false << false;
        QTest::newRow("a folder above the project") << "home/Code" << false << false;
        QTest::newRow("the root folder") << "/" << false << false;
        QTest::newRow("empty") << "" << false << false;
        // This row and the next have the right shape as text but lead to the project and to the
        // home folder. Judged unresolved, they would allow a real folder to be thrown away.
        QTest::newRow("a link to the project under .ideas") << "home/Code/site.ideas/link" << false << false;
        QTest::newRow("a link to home as a quick session") << "home/.local/share/Ostrel/Quick Sessions/home" << false << false;
        // A link further up the path is no obstacle: alias leads to home/Code, and the result is
        // still a copy's folder.
        QTest::newRow("a clone reached through a link") << "alias/site.ideas/try" << false << true;
        QTest::newRow("dot parts") << "home/Code/x/../site.ideas/./try" << false << true;
        // Resolves to home/Code/site, the project itself, although ".ideas" appears in the text.
        QTest::newRow("dot parts reaching the project") << "home/Code/site.ideas/../site" << false << false;
    }

    void isDisposable()
    {
        QFETCH(QString, copyPath);
        QFETCH(bool, inPlace);
        QFETCH(bool, expected);

        // All rows use the same tree. The first row makes it; after that mkpath() finds the
        // folders present and link() fails without effect, which is why its result isn't checked.
        const QString root = m_dir.filePath("disposable");
        const QString home = root + "/home";
        QVERIFY(QDir().mkpath(home + "/Code/site"));
        QDir().mkpath(home + "/Code/site.ideas/try");
        QDir().mkpath(home + "/.local/share/Ostrel/Quick Sessions");
        QFile::link(home + "/Code/site", home + "/Code/site.ideas/link");
        QFile::link(home, home + "/.local/share/Ostrel/Quick Sessions/home");
        QFile::link(home + "/Code", root + "/alias");

        const QByteArray savedHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(home));
        Project project;
        project.path = home + "/Code/site";
        Idea idea;
        // The empty path and "/" are passed on as they stand; putting the root in front would turn
        // them into different cases.
        idea.copyPath = copyPath.isEmpty() || copyPath.startsWith('/') ? copyPath : root + "/" + copyPath;
        if (inPlace)
            idea.inPlace = true;
        const bool result = Copies::isDisposable(idea, project);
        // Put back before the comparison, because a failing QCOMPARE returns at once and would
        // leave the later tests with the wrong home.
        qputenv("HOME", savedHome);
        QCOMPARE(result, expected);
    }

    void canonicalResolvesLinksAndDots()
    {
        const QString root = m_dir.filePath("canonical");
        QVERIFY(QDir().mkpath(root + "/real/inner"));
        QFile::link(root + "/real", root + "/link");
        QCOMPARE(Copies::canonical(root + "/link/inner/"), root + "/real/inner");
        // "missing" doesn't exist, and QFileInfo::canonicalFilePath() gives an empty string for
        // such a path. Here the existing part is still resolved, link to real, and the rest is
        // tidied: "./missing/../gone" becomes "gone".
        QCOMPARE(Copies::canonical(root + "/link/./missing/../gone"), root + "/real/gone");
        // Empty stays empty and doesn't become the current folder.
        QCOMPARE(Copies::canonical(QString()), QString());
    }

    // ---------------------------------------------------------------- making

    void worktreeOnALeftoverBranchGetsASuffixedBranch()
    {
        Project project = makeProject(m_home + "/Code/leftover", true);
        // Only the branches are taken, not the slug or the folder. The two searches are separate:
        // the idea keeps "punchier-hero" for its folder, while the branch has to go past the plain
        // name and "-2" to reach "-3".
        git({"branch", "idea/punchier-hero"}, project.path);
        git({"branch", "idea/punchier-hero-2"}, project.path);
        const Idea idea = started(project, "Punchier hero");
        QCOMPARE(idea.slug, QStringLiteral("punchier-hero"));
        QVERIFY(idea.copyPath.endsWith("/Worktrees/leftover-" + project.id.toString(QUuid::WithoutBraces).left(4).toUpper()
                                       + "/punchier-hero"));
        QCOMPARE(idea.branch, std::optional<QString>("idea/punchier-hero-3"));
        // Asks git as well, so that the branch reported by make() is known to be the one checked
        // out.
        QCOMPARE(git({"rev-parse", "--abbrev-ref", "HEAD"}, idea.copyPath), QStringLiteral("idea/punchier-hero-3"));
        QCOMPARE(readFile(idea.copyPath + "/index.html"), QByteArray("<h1>original</h1>"));
    }

    void worktreeAddFailureCarriesGitsMessage()
    {
        Project project = makeProject(m_home + "/Code/refused", true);
        const QString path = m_paths->worktree(project, "x");
        // A file where the worktree should go: git refuses.
        writeFile(path, "in the way");
        const auto made = QCoro::waitFor(Copies::make(project, "x", path));
        QVERIFY(!made);
        QVERIFY(made.error().shellError());
        // git's own words have to reach the description, since they say what stood in the way. The
        // file that caused the refusal must come through unchanged.
        QVERIFY2(made.error().description().contains("already exists"), qPrintable(made.error().description()));
        QCOMPARE(readFile(path), QByteArray("in the way"));
    }

    // With SIGCHLD ignored no git run can be waited for. That must read as a
    // failure, not as "that branch exists" for ever in the free-name search.
    void makeFailsWhenNoChildCanBeWaitedFor()
    {
        // Made while SIGCHLD still works as usual, because the git runs in makeProject() have to
        // be waited for.
        Project project = makeProject(m_home + "/Code/unwaited", true);
        const QString path = m_paths->worktree(project, "x");
        struct sigaction ignore {};
        // With SIG_IGN the system reaps children itself and waiting for one fails. The setting
        // holds for the whole process, so it is undone straight after make(), before any check can
        // return early and leave it on for later tests.
        ignore.sa_handler = SIG_IGN;
        QCOMPARE(::sigaction(SIGCHLD, &ignore, nullptr), 0);
        const auto made = QCoro::waitFor(Copies::make(project, "x", path));
        Shell::resetChildSignal();
        QVERIFY(!made);
        QVERIFY2(made.error().description().startsWith("Couldn't wait for /usr/bin/git"),
                 qPrintable(made.error().description()));
    }

    void quickCopyIsAnEmptyFolderMadeOnce()
    {
        Project quick;
        quick.id = QUuid::createUuid();
        quick.name = "Quick Sessions";
        quick.kind = ProjectKind::quick;
        quick.path = m_paths->quickSessions();
        const Idea idea = ideaFor(quick, "scratch");
        QCOMPARE(idea.copyPath, m_paths->quickSessions() + "/scratch");
        auto made = QCoro::waitFor(Copies::make(quick, idea.slug, idea.copyPath));
        QVERIFY2(made, qPrintable(why(made)));
        // Success with no branch: a quick copy has nothing to do with git.
        QCOMPARE(*made, std::nullopt);
        QVERIFY(QDir(idea.copyPath).isEmpty());
        // Uses the same path again instead of planning anew, since plan() would avoid the existing
        // folder and offer "scratch-2". Making the folder must fail with EEXIST and not quietly
        // take over one that may hold work.
        auto again = QCoro::waitFor(Copies::make(quick, idea.slug, idea.copyPath));
        QVERIFY(!again);
        QVERIFY(again.error().fileError());
        QCOMPARE(again.error().fileError()->code, EEXIST);
    }

    void cloneOnADriveWithoutClonesFails()
    {
        QTemporaryDir dir; // ext4 or tmpfs here, never a cloning file system
        Project project = makeProject(dir.filePath("site"), false);
        writeFile(project.path + "/deep/er/file", "data");
        const Idea idea = ideaFor(project, "try");
        const auto made = QCoro::waitFor(Copies::make(project, idea.slug, idea.copyPath));
        // The temporary folder can be placed on a drive that does make clones, and then there is
        // no failure to look at.
        if (made)
            QSKIP("the temporary folder makes clones");
        QVERIFY(made.error().is(Copies::Failure::Kind::cannotClone));
        QCOMPARE(made.error().description(),
                 QStringLiteral("\u201Csite\u201D is on a drive that can't make instant copies. "
                                "Move it to a Btrfs or XFS drive to try ideas on it."));
        // A refused clone must leave no half-made folder behind, or the next plan would see the
        // name as taken. The project has to be untouched as well.
        QVERIFY(!QFileInfo::exists(idea.copyPath));
        QCOMPARE(readFile(project.path + "/deep/er/file"), QByteArray("data"));
    }

    void failureTexts()
    {
        QCOMPARE(Copies::Failure::notACopy("/home/me/site").description(),
                 QStringLiteral("\u201C/home/me/site\u201D is a real folder, not a copy, so Ostrel leaves it where it is."));
        QCOMPARE(Copies::Failure::folderGone("/home/me/site").description(),
                 QStringLiteral("Its folder is gone from /home/me/site."));
        // worktreeLifeCycle() compares the same words as git reports them after "locked", so the
        // two texts must change together.
        QCOMPARE(Copies::lockReason(), QStringLiteral("Closed in Ostrel; reopening it puts it back"));
    }

    // ------------------------------------------------------------ life cycle

    void worktreeLifeCycle()
    {
        Project project = makeProject(m_home + "/Code/app", true);
        Idea idea = started(project, "Punchier hero");
        QVERIFY(idea.branch);
        // hero.txt is committed and draft.txt is not, which tells the two ways of reopening apart.
        // A folder brought back from the Trash has both; a fresh worktree has only what the branch
        // holds, so the draft is missing.
        writeFile(idea.copyPath + "/hero.txt", "committed");
        git({"add", "hero.txt"}, idea.copyPath);
        git({"commit", "-q", "-m", "hero"}, idea.copyPath);
        writeFile(idea.copyPath + "/draft.txt", "not committed");
        // The folder for this project under Worktrees. This is its only copy, so closing the idea
        // should remove it too.
        const QString holder = QFileInfo(idea.copyPath).path();

        // Close: locked with the reason, then to the Trash; the empty holder goes.
        QCoro::waitFor(Copies::lock(idea, project));
        QCOMPARE(worktrees(project.path).value(idea.copyPath),
                 QStringLiteral("locked Closed in Ostrel; reopening it puts it back"));
        // close() locks again, so this also covers locking a worktree that is already locked.
        ClosedIdea closed = close(project, idea);
        QVERIFY(closed.trashedPath);
        QVERIFY(closed.trashedPath->startsWith(m_home + "/.local/share/Trash/files/"));
        QVERIFY(!QFileInfo::exists(idea.copyPath));
        QVERIFY(!QFileInfo::exists(holder));
        QCOMPARE(readFile(*closed.trashedPath + "/draft.txt"), QByteArray("not committed"));
        // git's own clean-up keeps the locked record.
        QCoro::waitFor(Copies::prune(project));
        QVERIFY(worktrees(project.path).contains(idea.copyPath));

        // Reopen from the Trash: everything back, unlocked and repaired.
        auto reopened = QCoro::waitFor(Copies::reopen(closed, project));
        QVERIFY2(reopened, qPrintable(why(reopened)));
        // True means the same folder is back with its contents; false, further down, means a new
        // copy was made in its place.
        QCOMPARE(*reopened, true);
        QCOMPARE(readFile(idea.copyPath + "/draft.txt"), QByteArray("not committed"));
        QCOMPARE(worktrees(project.path).value(idea.copyPath), QString());
        // Shows that the returned folder works as a worktree again: hero.txt counts as committed
        // and only the draft is untracked.
        QCOMPARE(git({"status", "--porcelain"}, idea.copyPath), QStringLiteral("?? draft.txt"));
        project.ideas.push_back(idea);

        // Already back in place: taken as it is.
        reopened = QCoro::waitFor(Copies::reopen(closed, project));
        // The folder is in place and the project lists this very idea as its user. That must not
        // count as a folder in use by another idea, and the Trash path in `closed`, now out of
        // date, must not matter.
        QCOMPARE(reopened.value_or(false), true);

        // Close again and empty the Trash: a fresh worktree on the kept branch.
        closed = close(project, idea);
        emptyFromTrash(*closed.trashedPath);
        // git still holds a locked record for a folder that no longer exists, and refuses a plain
        // "worktree add" at such a path. reopen() therefore has to get past the record as well as
        // make the folder.
        reopened = QCoro::waitFor(Copies::reopen(closed, project));
        QVERIFY2(reopened, qPrintable(why(reopened)));
        QCOMPARE(*reopened, false);
        QCOMPARE(readFile(idea.copyPath + "/hero.txt"), QByteArray("committed"));
        QVERIFY(!QFileInfo::exists(idea.copyPath + "/draft.txt"));
        QCOMPARE(git({"rev-parse", "--abbrev-ref", "HEAD"}, idea.copyPath), *idea.branch);
        project.ideas.push_back(idea);

        // Forget: unlocked and the record dropped once the folder is gone.
        closed = close(project, idea);
        // Confirms that a locked record is there to begin with, so that its absence below is the
        // work of forget().
        QVERIFY(worktrees(project.path).value(idea.copyPath).startsWith("locked"));
        emptyFromTrash(*closed.trashedPath);
        QCoro::waitFor(Copies::forget(closed, project));
        QVERIFY(!worktrees(project.path).contains(idea.copyPath));
    }

    void worktreeWithItsBranchDeletedStartsFromTheCurrentCommit()
    {
        Project project = makeProject(m_home + "/Code/gone-branch", true);
        Idea idea = started(project, "Try");
        ClosedIdea closed = close(project, idea);
        emptyFromTrash(*closed.trashedPath);
        QCoro::waitFor(Copies::forget(closed, project)); // unlock + prune, so the branch can go
        git({"branch", "-D", *idea.branch}, project.path);
        // Committed after the idea was closed. Finding later.txt in the reopened folder shows that
        // the new branch starts at the project's present commit and not where the idea once began.
        writeFile(project.path + "/later.txt", "later");
        git({"add", "later.txt"}, project.path);
        git({"commit", "-q", "-m", "later"}, project.path);

        const auto reopened = QCoro::waitFor(Copies::reopen(closed, project));
        QVERIFY2(reopened, qPrintable(why(reopened)));
        QCOMPARE(*reopened, false);
        QCOMPARE(readFile(idea.copyPath + "/later.txt"), QByteArray("later"));
        // The deleted branch is made again under its old name, so the idea's stored branch stays
        // right.
        QCOMPARE(git({"rev-parse", "--abbrev-ref", "HEAD"}, idea.copyPath), *idea.branch);
    }

    // A new idea with a closed idea's title gets its own slug, folder and branch.
    void newIdeaWithAClosedIdeasTitleGetsItsOwnWorktree()
    {
        Project project = makeProject(m_home + "/Code/same-title", true);
        const Idea first = started(project, "Punchier hero");
        const ClosedIdea closed = close(project, first);

        // close() has taken the first idea out of the project and its folder is in the Trash, so
        // the closed list passed here is what makes the slug move on.
        const Idea second = started(project, "Punchier hero", {closed});
        QCOMPARE(second.slug, QStringLiteral("punchier-hero-2"));
        QVERIFY(second.branch);
        // In a worktree ".git" is a file that points to the repository, not a folder, so the check
        // is only that it exists.
        QVERIFY(QFileInfo(second.copyPath + "/.git").exists());
        // The closed one still reopens into its own folder.
        const auto reopened = QCoro::waitFor(Copies::reopen(closed, project));
        QVERIFY2(reopened, qPrintable(why(reopened)));
        QCOMPARE(*reopened, true);
        QVERIFY(first.copyPath != second.copyPath);
    }

    void cloneLifeCycle()
    {
        test::ScratchMount mount(test::ScratchMount::Kind::btrfs);
        // An empty path means that no Btrfs image could be mounted. The test then runs in an
        // ordinary folder with copies made by hand, so moving to the Trash, reopening, keeping and
        // undoing are still covered; only a fresh clone is expected to fail.
        const bool clones = !mount.path().isEmpty();
        QTemporaryDir plain;
        const QString base = clones ? mount.path() : plain.path();
        if (!clones)
            qInfo("no Btrfs image (%s): copies made by hand, fresh clones refused", qPrintable(mount.why()));

        Project project = makeProject(base + "/Code/site", false);
        writeFile(project.path + "/assets/logo.svg", "<svg/>");
        Idea idea = ideaFor(project, "Bolder logo");
        QCOMPARE(idea.copyPath, base + "/Code/site.ideas/bolder-logo");
        if (clones) {
            const auto made = QCoro::waitFor(Copies::make(project, idea.slug, idea.copyPath));
            QVERIFY2(made, qPrintable(why(made)));
            QCOMPARE(*made, std::nullopt);
        } else {
            QVERIFY(QDir().mkpath(idea.copyPath + "/assets"));
            QVERIFY(QFile::copy(project.path + "/index.html", idea.copyPath + "/index.html"));
            QVERIFY(QFile::copy(project.path + "/assets/logo.svg", idea.copyPath + "/assets/logo.svg"));
        }
        project.ideas.push_back(idea);
        QCOMPARE(readFile(idea.copyPath + "/assets/logo.svg"), QByteArray("<svg/>"));
        // From here the logo tells the folders apart: the project has the plain one, the copy the
        // bold one, and later the kept one. The checks after each move read it to see which folder
        // ended up where.
        writeFile(idea.copyPath + "/assets/logo.svg", "<svg bold/>");

        // A second copy keeps the .ideas folder alive when the first goes.
        Idea other = ideaFor(project, "Other");
        QVERIFY(QDir().mkpath(other.copyPath));
        project.ideas.push_back(other);

        ClosedIdea closed = close(project, idea);
        QVERIFY(closed.trashedPath);
        QVERIFY(!QFileInfo::exists(idea.copyPath));
        QVERIFY(QFileInfo(base + "/Code/site.ideas").isDir());
        ClosedIdea closedOther = close(project, other);
        // The last copy takes the empty ".ideas" folder with it, so the reopen that follows has to
        // create that folder again.
        QVERIFY(!QFileInfo::exists(base + "/Code/site.ideas"));

        auto reopened = QCoro::waitFor(Copies::reopen(closed, project));
        QVERIFY2(reopened, qPrintable(why(reopened)));
        QCOMPARE(*reopened, true);
        QCOMPARE(readFile(idea.copyPath + "/assets/logo.svg"), QByteArray("<svg bold/>"));
        project.ideas.push_back(idea);

        // Trash emptied: a fresh clone of the project as it is now.
        closed = close(project, idea);
        emptyFromTrash(*closed.trashedPath);
        writeFile(project.path + "/index.html", "<h1>changed since</h1>");
        reopened = QCoro::waitFor(Copies::reopen(closed, project));
        if (clones) {
            QVERIFY2(reopened, qPrintable(why(reopened)));
            QCOMPARE(*reopened, false);
            QCOMPARE(readFile(idea.copyPath + "/index.html"), QByteArray("<h1>changed since</h1>"));
        } else {
            // With the Trash emptied, only a clone could bring the copy back, and this drive can't
            // make one. The failure must leave no folder; the copy is then rebuilt by hand so that
            // keeping can be tested from the same state in both cases.
            QVERIFY(!reopened);
            QVERIFY(reopened.error().fileError());
            QVERIFY(!QFileInfo::exists(idea.copyPath));
            QVERIFY(QDir().mkpath(idea.copyPath));
            writeFile(idea.copyPath + "/index.html", "<h1>changed since</h1>");
        }
        writeFile(idea.copyPath + "/assets/logo.svg", "<svg kept/>");
        QCoro::waitFor(Copies::forget(closedOther, project));
        project.ideas.push_back(idea);

        // Keep: the clone takes the project's place, the original goes to the Trash.
        const auto original = Copies::keep(idea, project);
        QVERIFY2(original, qPrintable(why(original)));
        // Looks at all the places involved: the project path now has the clone's logo, the copy's
        // path and its empty holder are gone, and the folder in the Trash still has the project's
        // first logo.
        QCOMPARE(readFile(project.path + "/assets/logo.svg"), QByteArray("<svg kept/>"));
        QVERIFY(!QFileInfo::exists(idea.copyPath));
        QVERIFY(!QFileInfo::exists(base + "/Code/site.ideas"));
        QCOMPARE(readFile(*original + "/assets/logo.svg"), QByteArray("<svg/>"));

        // Undo: both back where they were.
        const auto undone = Copies::undoKeep(idea, project, *original);
        QVERIFY2(undone, qPrintable(why(undone)));
        QCOMPARE(readFile(project.path + "/assets/logo.svg"), QByteArray("<svg/>"));
        // The ".ideas" folder went away with the keep, so undoing has to make it again before the
        // clone can return to its path.
        QCOMPARE(readFile(idea.copyPath + "/assets/logo.svg"), QByteArray("<svg kept/>"));
        QVERIFY(!QFileInfo::exists(*original));
    }

    void keepRefusesTheHomeFolder()
    {
        Project project;
        project.id = QUuid::createUuid();
        project.name = "home";
        project.path = m_home;
        Idea idea = ideaFor(project, "try");
        QVERIFY(QDir().mkpath(idea.copyPath));
        // The copy, home.ideas/try beside the home folder, may itself be thrown away. The refusal
        // below must therefore come from looking at the project's folder, which keep() would
        // otherwise send to the Trash.
        QVERIFY(Copies::isDisposable(idea, project));
        const auto kept = Copies::keep(idea, project);
        QVERIFY(!kept);
        QVERIFY(kept.error().is(Copies::Failure::Kind::notACopy));
        QVERIFY(QFileInfo(m_home + "/.local").isDir());
        QVERIFY(QFileInfo(idea.copyPath).isDir());
    }

    void keepWhoseMoveFailsPutsTheProjectBack()
    {
        Project project = makeProject(m_home + "/Code/keep-fails", false);
        // Keeping takes two moves, the project to the Trash and the copy into its place, and the
        // second can't work without a folder. The project must end up where it was, with neither
        // its files entry nor its .trashinfo left in the Trash.
        Idea idea = ideaFor(project, "vanished"); // its folder is not there
        const auto kept = Copies::keep(idea, project);
        QVERIFY(!kept);
        QVERIFY(kept.error().fileError());
        QCOMPARE(readFile(project.path + "/index.html"), QByteArray("<h1>original</h1>"));
        QVERIFY(!QFileInfo::exists(m_home + "/.local/share/Trash/files/keep-fails"));
        QVERIFY(!QFileInfo::exists(m_home + "/.local/share/Trash/info/keep-fails.trashinfo"));
    }

    void undoKeepWhoseOriginalIsGonePutsTheCloneBack()
    {
        Project project = makeProject(m_home + "/Code/undo-fails", false);
        Idea idea = ideaFor(project, "kept");
        // The counterpart for undoing: the clone can leave the project's path, but there is
        // nothing in the Trash to replace it. An undo that stopped halfway would leave no project
        // folder, so the clone has to be back there and the copy's path empty.
        const auto undone = Copies::undoKeep(idea, project, m_home + "/.local/share/Trash/files/not-there");
        QVERIFY(!undone);
        QCOMPARE(readFile(project.path + "/index.html"), QByteArray("<h1>original</h1>"));
        QVERIFY(!QFileInfo::exists(idea.copyPath));
    }

    void discardAndReopenRefuseWhatIsNotACopy()
    {
        Project project = makeProject(m_home + "/Code/real", false);
        Idea idea;
        idea.id = QUuid::createUuid();
        // The idea points at the project's own folder without being marked as in place, so the
        // path alone has to give it away.
        idea.copyPath = project.path;
        const auto discarded = Copies::discard(idea, project);
        QVERIFY(!discarded);
        QCOMPARE(discarded.error().description(),
                 "\u201C" + project.path + "\u201D is a real folder, not a copy, so Ostrel leaves it where it is.");
        QVERIFY(QFileInfo(project.path + "/index.html").exists());
        ClosedIdea closed;
        closed.idea = idea;
        const auto reopened = QCoro::waitFor(Copies::reopen(closed, project));
        QVERIFY(!reopened);
        QVERIFY(reopened.error().is(Copies::Failure::Kind::notACopy));
        // keep() and undoKeep() move folders as well and are held to the same rule; index.html is
        // checked again after them.
        QVERIFY(!Copies::keep(idea, project));
        QVERIFY(!Copies::undoKeep(idea, project, m_home));
        QVERIFY(QFileInfo(project.path + "/index.html").exists());
    }

    void discardOfAGoneFolderGivesNothing()
    {
        Project project = makeProject(m_home + "/Code/gone", false);
        const Idea idea = ideaFor(project, "never made");
        const auto discarded = Copies::discard(idea, project);
        QVERIFY2(discarded, qPrintable(why(discarded)));
        // Success with an empty value: a folder that isn't there is no error, it just gives no
        // Trash path.
        QCOMPARE(*discarded, std::nullopt);
    }

    void reopenInPlace()
    {
        Project project = makeProject(m_home + "/Code/inplace", false);
        ClosedIdea closed;
        closed.idea.copyPath = project.path;
        closed.idea.inPlace = true;
        // For an idea in place the folder is the project itself, which a normal reopen refuses as
        // not a copy. Here it is enough that the folder exists; when it doesn't, nothing is made
        // and the message names the path.
        QCOMPARE(QCoro::waitFor(Copies::reopen(closed, project)).value_or(false), true);
        closed.idea.copyPath = m_home + "/Code/moved-away";
        const auto reopened = QCoro::waitFor(Copies::reopen(closed, project));
        QVERIFY(!reopened);
        QCOMPARE(reopened.error().description(), "Its folder is gone from " + m_home + "/Code/moved-away.");
    }

    // Ideas planned before closed ideas were counted may share a folder; the
    // closed one then never takes the live one's folder.
    void reopenNeverTakesALiveIdeasFolder()
    {
        Project project = makeProject(m_home + "/Code/shared", false);
        Idea old = ideaFor(project, "Punchier hero");
        QVERIFY(QDir().mkpath(old.copyPath));
        writeFile(old.copyPath + "/old.txt", "old work");
        project.ideas.push_back(old);
        const ClosedIdea closed = close(project, old);
        QVERIFY(closed.trashedPath);

        Idea live = old;
        // Slug and folder stay the same as the closed idea's, so only the new id shows that the
        // folder belongs to somebody else.
        live.id = QUuid::createUuid();
        QVERIFY(QDir().mkpath(live.copyPath));
        writeFile(live.copyPath + "/new.txt", "new work");
        project.ideas.push_back(live);

        const auto reopened = QCoro::waitFor(Copies::reopen(closed, project));
        QVERIFY(!reopened);
        QVERIFY(reopened.error().is(Copies::Failure::Kind::folderInUse));
        QCOMPARE(readFile(live.copyPath + "/new.txt"), QByteArray("new work"));
        QVERIFY(!QFileInfo::exists(live.copyPath + "/old.txt"));
        // The refusal must come before anything is moved: the live folder gains no old file, and
        // the closed work still waits in the Trash.
        QCOMPARE(readFile(*closed.trashedPath + "/old.txt"), QByteArray("old work"));
    }

    // git runs wait on processes, not on the global pool (one thread per
    // processor): with its only thread held, copies are still made and
    // closed, and projects inspected.
    void lifeCycleGoesOnWhileTheGlobalPoolIsHeld()
    {
        const HeldGlobalPool held;

        Project project = makeProject(m_home + "/Code/held", true);
        const Idea idea = ideaFor(project, "While held");
        std::optional<Copies::Result<std::optional<QString>>> made;
        std::optional<Project> inspected;
        bool locked = false;
        const QString hue = QStringLiteral("blue");
        // (GCC 12: no temporaries inside a co_await expression.)
        auto steps = [&]() -> QCoro::Task<> {
            made = co_await Copies::make(project, idea.slug, idea.copyPath);
            co_await Copies::lock(idea, project);
            locked = true;
            inspected = co_await ProjectInspector::project(project.path, hue);
        };
        // The closure is held in a named variable because its captures live there and not in the
        // coroutine, so it has to outlast the task. A timed wait is used because a step stuck
        // behind the held pool would otherwise hang the test; after 20 seconds it counts as a
        // failure.
        auto task = steps();
        QTRY_VERIFY_WITH_TIMEOUT(inspected.has_value(), 20000);
        // `inspected` is filled by the last step, so once it has a value `made` has one too and
        // can be dereferenced.
        QVERIFY2(*made, qPrintable(why(*made)));
        QVERIFY(locked);
        QCOMPARE(inspected->baseBranch, QStringLiteral("main"));
        QVERIFY(worktrees(project.path).value(idea.copyPath).startsWith("locked"));
    }

    void restoreMakesTheParents()
    {
        const QString folder = m_home + "/Code/restore-me";
        writeFile(folder + "/f", "f");
        const auto trashed = Trash::moveToTrash(folder);
        QVERIFY(trashed);
        // Neither "Elsewhere" nor "deeper" exists yet, and a bare rename into a missing folder
        // would fail.
        const QString target = m_home + "/Elsewhere/deeper/restore-me";
        const auto restored = Copies::restore(*trashed, target);
        QVERIFY2(restored, qPrintable(why(restored)));
        QCOMPARE(readFile(target + "/f"), QByteArray("f"));
    }
};

// Creates a QCoreApplication without a GUI: no display is needed, but QCoro::waitFor() and the
// timed wait have an event loop to run on.
QTEST_GUILESS_MAIN(CopiesTest)
#include "tst_copies.moc"
