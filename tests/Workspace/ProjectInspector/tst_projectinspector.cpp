/*
 * Checks how ProjectInspector judges a folder: its kind from the names of the files in it, its
 * base branch from git, and the project record that joins both. Each test builds its own temporary
 * folder with touch() and, where a repository is needed, real git commands through Shell::git. The
 * kind and branch tests are driven by tables, whose _data method supplies the rows that the method
 * of the same name fetches. The results of baseBranch and project are awaited with QCoro::waitFor,
 * while kind and files return directly.
 */
#include "Workspace/ProjectInspector.h"

#include "LindricCore/Shell.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <QCoro/QCoroTask>

using namespace lindric;

// QTest keeps table columns as meta types, so ProjectKind has to be declared before addColumn and
// QFETCH can use it. The macro must stand outside any namespace.
Q_DECLARE_METATYPE(lindric::ProjectKind)

namespace {

// Creates missing parent folders too, so a row can name a nested path such as
// "footage/day1/clip.mp4".
void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
}

bool git(const QStringList &args, const QString &dir)
{
    return bool(Shell::git(args, dir));
}

} // namespace

class ProjectInspectorTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the first test. Git refuses to commit without an identity, so one is set
    // here and need not come from the machine's configuration.
    void initTestCase()
    {
        qputenv("GIT_CONFIG_NOSYSTEM", "1");
        qputenv("GIT_AUTHOR_NAME", "Test");
        qputenv("GIT_AUTHOR_EMAIL", "test@example.invalid");
        qputenv("GIT_COMMITTER_NAME", "Test");
        qputenv("GIT_COMMITTER_EMAIL", "test@example.invalid");
    }

    void kind_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<ProjectKind>("kind");
        QTest::newRow("empty") << QStringList{} << ProjectKind::folder;
        // Names are matched without regard to case, and a website file outranks a video.
        QTest::newRow("package.json in capitals wins over video")
            << QStringList{"PACKAGE.JSON", "clip.mp4"} << ProjectKind::website;
        QTest::newRow("each website name") << QStringList{"astro.config.mjs"} << ProjectKind::website;
        QTest::newRow("video in a subfolder") << QStringList{"footage/clip.MOV"} << ProjectKind::video;
        // The search reaches one folder down: footage/clip.MOV above counts, footage/day1/clip.mp4
        // does not.
        QTest::newRow("video two folders down is not seen") << QStringList{"footage/day1/clip.mp4"} << ProjectKind::folder;
        QTest::newRow("model beats deck") << QStringList{"part.stl", "notes.pdf"} << ProjectKind::model3D;
        QTest::newRow("deck") << QStringList{"talk/slides.pptx"} << ProjectKind::deck;
        QTest::newRow("html in a subfolder") << QStringList{"docs/page.html"} << ProjectKind::website;
        // Neither name ends in .html, so nothing here marks a website.
        QTest::newRow("index.html counts by name only at the top")
            << QStringList{"docs/index.txt", "sub/index.html.bak"} << ProjectKind::folder;
        QTest::newRow("css at the top") << QStringList{"style.css"} << ProjectKind::website;
        QTest::newRow("node_modules never counts") << QStringList{"node_modules/x.mp4"} << ProjectKind::folder;
        QTest::newRow("hidden folders never count") << QStringList{".cache/x.stl", ".git/index.html"} << ProjectKind::folder;
        QTest::newRow("hidden files never count") << QStringList{".index.html", ".a.pdf"} << ProjectKind::folder;
        // touch() makes package.json a folder here, and only the names of files decide the kind.
        QTest::newRow("a folder named like a file") << QStringList{"package.json/inner.txt"} << ProjectKind::folder;
    }

    void kind()
    {
        QFETCH(QStringList, files);
        QFETCH(ProjectKind, kind);
        QTemporaryDir dir;
        for (const QString &f : files)
            touch(dir.filePath(f));
        QCOMPARE(ProjectInspector::kind(dir.path()), kind);
    }

    void aLinkIsAFileNeverAFolder()
    {
        QTemporaryDir dir, other;
        touch(other.filePath("clip.mp4"));
        QVERIFY(QFile::link(other.path(), dir.filePath("linked")));
        // The link is listed by its own path and not entered, although depth 2 would reach
        // clip.mp4 behind it. If it were followed, the kind below would be video.
        QCOMPARE(ProjectInspector::files(dir.path(), 2), QStringList{dir.filePath("linked")});
        QCOMPARE(ProjectInspector::kind(dir.path()), ProjectKind::folder);
        // Depth 0 lists nothing, not even the top folder's own files.
        QCOMPARE(ProjectInspector::files(dir.path(), 0), QStringList{});
        // A missing folder gives the plain kind instead of an error.
        QCOMPARE(ProjectInspector::kind(dir.filePath("missing")), ProjectKind::folder);
    }

    void baseBranch_data()
    {
        // Names the state to build; baseBranch() below turns it into git commands.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("inspect"); // relative folder to inspect
        QTest::addColumn<QString>("branch");  // empty: none
        QTest::newRow("on main") << "commit" << "" << "main";
        QTest::newRow("on a branch with a slash") << "feature" << "" << "feature/x";
        QTest::newRow("detached") << "detached" << "" << "";
        // HEAD already names main after init, but without a commit there is no branch to report.
        QTest::newRow("no commit yet") << "init" << "" << "";
        // Git run in sub would find the repository above it, yet only the top folder of a working
        // tree has a base branch.
        QTest::newRow("a subfolder of a repository") << "commit" << "sub" << "";
        QTest::newRow("a worktree, .git is a file") << "worktree" << "../wt" << "side";
        QTest::newRow("not a repository") << "" << "" << "";
    }

    void baseBranch()
    {
        QFETCH(QString, setup);
        QFETCH(QString, inspect);
        QFETCH(QString, branch);
        QTemporaryDir dir;
        const QString repo = dir.filePath("repo");
        touch(repo + "/sub/file.txt");
        // The branch name is given so that the result does not depend on git's configured default.
        if (!setup.isEmpty())
            QVERIFY(git({"init", "-q", "-b", "main"}, repo));
        if (setup != "init" && !setup.isEmpty()) {
            QVERIFY(git({"add", "-A"}, repo));
            QVERIFY(git({"commit", "-q", "-m", "one"}, repo));
        }
        if (setup == "feature")
            QVERIFY(git({"checkout", "-q", "-b", "feature/x"}, repo));
        if (setup == "detached")
            QVERIFY(git({"checkout", "-q", "--detach"}, repo));
        // Checks out the new branch side in wt, next to repo, while repo itself stays on main.
        if (setup == "worktree")
            QVERIFY(git({"worktree", "add", "-q", "-b", "side", dir.filePath("wt")}, repo));

        // An empty inspect leaves repo without its trailing slash, and "../wt" resolves to the
        // sibling folder wt.
        const QString folder = QDir::cleanPath(repo + "/" + inspect);
        const auto found = QCoro::waitFor(ProjectInspector::baseBranch(folder));
        // An empty branch column stands for no value at all, so an optional holding an empty
        // string would fail.
        QCOMPARE(found, branch.isEmpty() ? std::nullopt : std::optional<QString>(branch));
    }

    void projectRecord()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath("My Site");
        touch(folder + "/index.html");
        QVERIFY(git({"init", "-q", "-b", "trunk"}, folder));
        QVERIFY(git({"add", "-A"}, folder));
        QVERIFY(git({"commit", "-q", "-m", "one"}, folder));

        const QDateTime before = QDateTime::currentDateTimeUtc();
        // The path is passed with a trailing slash, which must be gone from p.path and must not
        // leave the name empty.
        const Project p = QCoro::waitFor(ProjectInspector::project(folder + "/", "teal"));
        QVERIFY(!p.id.isNull());
        QCOMPARE(p.name, QStringLiteral("My Site"));
        QCOMPARE(p.path, folder);
        QCOMPARE(p.kind, ProjectKind::website);
        QCOMPARE(p.hue, QStringLiteral("teal"));
        QCOMPARE(p.baseBranch, std::optional<QString>("trunk"));
        QVERIFY(p.ideas.empty());
        // The second of slack allows for a time cut to whole seconds: 12:00:05.700 stored as
        // 12:00:05 still passes.
        QVERIFY(p.addedAt >= before.addSecs(-1) && p.addedAt.timeSpec() == Qt::UTC);
        // The id is made anew on each call and not derived from the path, so the same folder gets
        // a different one.
        QVERIFY(QCoro::waitFor(ProjectInspector::project(folder, "teal")).id != p.id);
    }
};

QTEST_GUILESS_MAIN(ProjectInspectorTest)
#include "tst_projectinspector.moc"
