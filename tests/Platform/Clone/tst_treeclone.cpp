/*
 * Runs TreeClone::cloneTree on real file systems and looks at what it leaves on disk. The full
 * copy and the half-way failure need a Btrfs mount from ScratchMount and are skipped where that
 * can't be made; the other cases use a temporary folder or tmpfs. Each test builds a source tree,
 * clones it, then checks the copy or the error, and in several cases that the source or an
 * existing destination is unchanged. Errors are checked in two parts: the `cannotClone` flag, and
 * the file error with its code and path.
 */
#include "Platform/Clone/TreeClone.h"

#include "ScratchMount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include "TestFiles.h"

using namespace lindric;
using namespace lindric::testing;

namespace {

// Uses lstat, not stat, so a link is described by its own mode and time instead of those of its
// target.
struct stat lstatOf(const QString &path)
{
    struct stat st{};
    lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

// Sets the access time to the whole second and the modification time half a second later, so a
// copy that drops the nanoseconds is noticed: 1000000000 becomes 1000000000.5. AT_SYMLINK_NOFOLLOW
// makes it work on a link itself, as `relative-link` needs.
void setTime(const QString &path, time_t seconds)
{
    const struct timespec times[2] = {{seconds, 0}, {seconds, 500000000}};
    utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW);
}

// A project tree with every kind of entry the walk meets.
void makeProject(const QString &root, const QString &outside)
{
    writeFile(root + QStringLiteral("/index.html"), "<h1>site</h1>");
    writeFile(root + QStringLiteral("/empty.txt"), "");
    writeFile(root + QStringLiteral("/src/deep/er/app.js"), QByteArray(100000, 'a'));
    writeFile(root + QStringLiteral("/bin/run.sh"), "#!/bin/sh\n");
    chmod(QFile::encodeName(root + QStringLiteral("/bin/run.sh")).constData(), 0751);
    // The text is relative to the link's own folder, so the same text in a copy leads to the
    // copy's `src/deep`, not back to the original's.
    QVERIFY(QFile::link(QStringLiteral("src/deep"), root + QStringLiteral("/relative-link")));
    QVERIFY(QFile::link(outside, root + QStringLiteral("/outside-link")));
    // The target doesn't exist, so the clone can only get this right by copying the link's text
    // without opening it.
    QVERIFY(QFile::link(QStringLiteral("nowhere"), root + QStringLiteral("/dangling")));
    QVERIFY(mkfifo(QFile::encodeName(root + QStringLiteral("/pipe")).constData(), 0600) == 0);
    writeFile(root + QStringLiteral("/locked/readme"), "r");
    setTime(root + QStringLiteral("/src/deep/er/app.js"), 1000000000);
    setTime(root + QStringLiteral("/relative-link"), 1100000000);
    // Comes after `readme` is written, because mode 0555 would keep an ordinary user from creating
    // files in the folder.
    chmod(QFile::encodeName(root + QStringLiteral("/locked")).constData(), 0555);
    // Has to come after everything inside `src` is made, since adding an entry to a folder moves
    // its modification time.
    setTime(root + QStringLiteral("/src"), 1200000000);
}

} // namespace

class TreeCloneTest : public QObject {
    Q_OBJECT

private slots:
    void clonesEveryKindOfEntryOnACloningFileSystem()
    {
        test::ScratchMount mount(test::ScratchMount::Kind::btrfs);
        if (mount.path().isEmpty())
            QSKIP(qPrintable(QStringLiteral("no Btrfs image: ") + mount.why()));
        QTemporaryDir outside;
        writeFile(outside.filePath(QStringLiteral("secret")), "not in the tree");
        // The project and its copy both lie on the mount, because a clone shares data blocks and
        // can't cross to another file system.
        const QString project = mount.path() + QStringLiteral("/site");
        makeProject(project, outside.path());
        const QString copy = mount.path() + QStringLiteral("/site.ideas/try");
        // Makes only the parent, `site.ideas`. The destination itself must not exist yet, as
        // cloneTree refuses one that does.
        QVERIFY(QDir().mkpath(QFileInfo(copy).path()));

        const auto cloned = TreeClone::cloneTree(project, copy);
        QVERIFY2(cloned, qPrintable(why(cloned)));

        QCOMPARE(readFile(copy + QStringLiteral("/index.html")), QByteArray("<h1>site</h1>"));
        QCOMPARE(readFile(copy + QStringLiteral("/src/deep/er/app.js")), QByteArray(100000, 'a'));
        QVERIFY(QFileInfo(copy + QStringLiteral("/empty.txt")).isFile());
        QCOMPARE(lstatOf(copy + QStringLiteral("/bin/run.sh")).st_mode & 07777, mode_t(0751));
        QCOMPARE(lstatOf(copy + QStringLiteral("/src/deep/er/app.js")).st_mtim.tv_sec, time_t(1000000000));
        QCOMPARE(lstatOf(copy + QStringLiteral("/src/deep/er/app.js")).st_mtim.tv_nsec, long(500000000));
        // Creating `deep` in the copied folder moves that folder's time, so this holds only if the
        // time is set after the folder is filled.
        QCOMPARE(lstatOf(copy + QStringLiteral("/src")).st_mtim.tv_sec, time_t(1200000000));
        QCOMPARE(lstatOf(copy + QStringLiteral("/locked")).st_mode & 07777, mode_t(0555));
        QCOMPARE(readFile(copy + QStringLiteral("/locked/readme")), QByteArray("r"));

        // Links stay links with their own text; nothing outside is pulled in.
        QCOMPARE(QFileInfo(copy + QStringLiteral("/relative-link")).symLinkTarget(),
                 copy + QStringLiteral("/src/deep"));
        QVERIFY(S_ISLNK(lstatOf(copy + QStringLiteral("/outside-link")).st_mode));
        QVERIFY(S_ISLNK(lstatOf(copy + QStringLiteral("/dangling")).st_mode));
        QCOMPARE(lstatOf(copy + QStringLiteral("/relative-link")).st_mtim.tv_sec, time_t(1100000000));
        // The pipe is left out of the copy, and the clone as a whole still succeeds.
        QVERIFY(!QFileInfo::exists(copy + QStringLiteral("/pipe")));

        // A change in the copy leaves the original alone.
        writeFile(copy + QStringLiteral("/index.html"), "changed");
        // Cloned files share their data until one is written; this shows that the write reached
        // the copy's blocks alone.
        QCOMPARE(readFile(project + QStringLiteral("/index.html")), QByteArray("<h1>site</h1>"));
        chmod(QFile::encodeName(copy + QStringLiteral("/locked")).constData(), 0755);
        chmod(QFile::encodeName(project + QStringLiteral("/locked")).constData(), 0755);
    }

    // ext4 (the temporary folder here) or tmpfs: no clones; the walk stops at the
    // first file and leaves nothing behind, even the folders it already made.
    void cannotCloneLeavesNothingBehind_data()
    {
        QTest::addColumn<bool>("tmpfs");
        QTest::newRow("temporary folder") << false;
        QTest::newRow("tmpfs") << true;
    }

    void cannotCloneLeavesNothingBehind()
    {
        QFETCH(bool, tmpfs);
        // Optional, so that the mount, which needs root, is tried only for the tmpfs row. It is
        // unmounted when the test function ends.
        std::optional<test::ScratchMount> mount;
        QTemporaryDir dir;
        QString base = dir.path();
        if (tmpfs) {
            mount.emplace(test::ScratchMount::Kind::tmpfs);
            if (mount->path().isEmpty())
                QSKIP(qPrintable(QStringLiteral("no tmpfs: ") + mount->why()));
            base = mount->path();
        }
        const QString project = base + QStringLiteral("/site");
        writeFile(project + QStringLiteral("/a/b/c/file"), "data");
        writeFile(project + QStringLiteral("/a/empty"), "");
        const QString copy = base + QStringLiteral("/site.ideas/try");
        QVERIFY(QDir().mkpath(QFileInfo(copy).path()));

        const auto cloned = TreeClone::cloneTree(project, copy);
        // The temporary folder may itself lie on a file system that clones, and then there is no
        // failure to look at.
        if (cloned)
            QSKIP("this file system makes clones");
        QVERIFY(cloned.error().cannotClone);
        // The flag and the raw error code must tell the same story, so the code is put through the
        // classifier as well.
        QVERIFY(TreeClone::meansCannotClone(cloned.error().file.code));
        QVERIFY(!QFileInfo::exists(copy));
        // The parent was made by the test and not by the clone, so the cleanup must stop at `try`
        // and leave `site.ideas` in place.
        QVERIFY(QFileInfo(QFileInfo(copy).path()).isDir());
        QCOMPARE(readFile(project + QStringLiteral("/a/b/c/file")), QByteArray("data"));
    }

    void cannotCloneCodes_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("cannot");
        QTest::newRow("EXDEV") << EXDEV << true;
        QTest::newRow("EOPNOTSUPP") << EOPNOTSUPP << true;
        // On Linux this is the same number as EOPNOTSUPP; the separate row matters where the two
        // differ.
        QTest::newRow("ENOTSUP") << ENOTSUP << true;
        // From here on the codes are ordinary failures, which must not be taken as a sign that the
        // file system lacks clones.
        QTest::newRow("EACCES") << EACCES << false;
        QTest::newRow("EINVAL") << EINVAL << false;
        QTest::newRow("ENOSPC") << ENOSPC << false;
    }

    void cannotCloneCodes()
    {
        QFETCH(int, code);
        QFETCH(bool, cannot);
        QCOMPARE(TreeClone::meansCannotClone(code), cannot);
    }

    // The refusal has to come before any cleanup: removing the destination after the EEXIST error
    // would delete the user's file. `cannotClone` stays false, since the file system's abilities
    // have nothing to do with it.
    void anExistingDestinationIsLeftAlone()
    {
        QTemporaryDir dir;
        const QString project = dir.filePath(QStringLiteral("site"));
        writeFile(project + QStringLiteral("/f"), "");
        const QString copy = dir.filePath(QStringLiteral("elsewhere"));
        writeFile(copy + QStringLiteral("/mine"), "user's work");

        const auto cloned = TreeClone::cloneTree(project, copy);
        QVERIFY(!cloned);
        QVERIFY(!cloned.error().cannotClone);
        QCOMPARE(cloned.error().file.code, EEXIST);
        QCOMPARE(readFile(copy + QStringLiteral("/mine")), QByteArray("user's work"));
    }

    // Besides the ENOENT code, checks that no empty destination folder is left behind.
    void aMissingSourceFails()
    {
        QTemporaryDir dir;
        const auto cloned = TreeClone::cloneTree(dir.filePath(QStringLiteral("gone")),
                                                 dir.filePath(QStringLiteral("copy")));
        QVERIFY(!cloned);
        QCOMPARE(cloned.error().file.code, ENOENT);
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("copy"))));
    }

    // A failure that is not about clones, half-way through: the file system
    // refuses to clone a no-copy-on-write file. Everything made is removed.
    void aFailureHalfWayRemovesWhatWasMade()
    {
        test::ScratchMount mount(test::ScratchMount::Kind::btrfs);
        if (mount.path().isEmpty())
            QSKIP(qPrintable(QStringLiteral("no Btrfs image: ") + mount.why()));
        const QString project = mount.path() + QStringLiteral("/site");
        writeFile(project + QStringLiteral("/a/b/ok"), "fine");
        const QString nocow = project + QStringLiteral("/a/b/c/nocow");
        // Btrfs applies the +C attribute reliably only to a file without data, so the file is made
        // empty, marked, and filled afterwards.
        writeFile(nocow, "");
        QProcess chattr;
        chattr.start(QStringLiteral("/usr/bin/chattr"), {QStringLiteral("+C"), nocow});
        if (!chattr.waitForFinished() || chattr.exitCode() != 0)
            QSKIP("chattr +C is not available");
        writeFile(nocow, "no copy on write");
        const QString copy = mount.path() + QStringLiteral("/copy");

        const auto cloned = TreeClone::cloneTree(project, copy);
        if (cloned)
            QSKIP("this kernel clones no-copy-on-write files");
        QVERIFY(!cloned.error().cannotClone);
        // The error names the file that failed, four levels down, and not the root of the tree. By
        // then the clone has had folders to make, which gives the cleanup something to remove.
        QVERIFY(cloned.error().file.path.endsWith(QStringLiteral("/a/b/c/nocow")));
        QVERIFY(!QFileInfo::exists(copy));
        QCOMPARE(readFile(project + QStringLiteral("/a/b/ok")), QByteArray("fine"));
    }
};

QTEST_GUILESS_MAIN(TreeCloneTest)
#include "tst_treeclone.moc"
