/*
 * Moves files, folders and links into the Trash and back, then checks the result on disk, in both
 * the files/ and info/ halves. Every case runs in a scratch home: init() points HOME and
 * XDG_DATA_HOME at it, and cleanup() deletes it, so names used by one case are free again in the
 * next. Most cases go through Trash, while the last ones test the error texts and the no-replace
 * rename directly. The cases for another mount are skipped when no second mount can be made.
 */
#include "Platform/Trash/FileOps.h"
#include "Platform/Trash/Trash.h"

#include "../Clone/ScratchMount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>
#include "TestFiles.h"

using namespace lindric;
using namespace lindric::testing;

namespace {

} // namespace

class TrashTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Both paths are set by init() and have no trailing slash, so the cases append parts that
    // begin with one.
    QString m_home;
    QString m_data;

private slots:
    // Qt Test calls this before each case and each data row. Only the home folder is created; the
    // data folder stays missing, which one case below depends on.
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_home = m_dir.filePath(QStringLiteral("home"));
        m_data = m_home + QStringLiteral("/.local/share");
        QDir().mkpath(m_home);
        // encodeName gives the bytes the file system uses, so the variables name the same folders
        // even if the path is not plain ASCII.
        qputenv("HOME", QFile::encodeName(m_home));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_data));
    }

    void cleanup()
    {
        QDir(m_home).removeRecursively();
    }

    // The space in the name shows the two spellings: unchanged in files/, percent-encoded in the
    // info file.
    void movingInWritesTheInfoAndReturnsThePathInTheTrash()
    {
        const QString folder = m_home + QStringLiteral("/Code/my site");
        writeFile(folder + QStringLiteral("/index.html"), "<p>hi</p>");

        const auto moved = Trash::moveToTrash(folder);
        QVERIFY2(moved, qPrintable(why(moved)));
        QCOMPARE(*moved, m_data + QStringLiteral("/Trash/files/my site"));
        QVERIFY(!QFileInfo::exists(folder));
        QCOMPARE(readFile(*moved + QStringLiteral("/index.html")), QByteArray("<p>hi</p>"));

        const QByteArray info = readFile(m_data + QStringLiteral("/Trash/info/my site.trashinfo"));
        QVERIFY(info.startsWith("[Trash Info]\n"));
        // The leading line break pins Path= to the start of a line. Only spaces in the home path
        // are encoded here, so the check expects a temporary path with no other character that
        // needs it.
        QVERIFY2(info.contains("\nPath=" + QFile::encodeName(m_home).replace(" ", "%20") + "/Code/my%20site\n"),
                 info.constData());
        QVERIFY(info.contains("\nDeletionDate=20"));
    }

    // Qt's own moveToTrash moves the item into the current folder when
    // ~/.local/share is missing; ours makes the Trash where it belongs.
    void missingDataFolderIsMadeRatherThanUsingTheCurrentFolder()
    {
        // The case means something only while the data folder does not exist yet.
        QVERIFY(!QFileInfo::exists(m_data));
        const QString file = m_home + QStringLiteral("/notes.txt");
        writeFile(file, "x");
        const QString previous = QDir::currentPath();
        QDir::setCurrent(m_home);
        const auto moved = Trash::moveToTrash(QStringLiteral("notes.txt"));
        // Restored before the checks, because a failing QVERIFY returns at once and would leave
        // later cases in a folder that cleanup() removes.
        QDir::setCurrent(previous);
        QVERIFY2(moved, qPrintable(why(moved)));
        QCOMPARE(*moved, m_data + QStringLiteral("/Trash/files/notes.txt"));
        QVERIFY(QFileInfo::exists(m_data + QStringLiteral("/Trash/info/notes.txt.trashinfo")));
    }

    // The names run site, site.2, then a stray site.3, so the next folder must become site.4. An
    // entry in files/ blocks a name even when it has no info file.
    void aNameInUseIsNeverReplaced()
    {
        // One already trashed the proper way, one left in files/ without its info.
        for (int i = 0; i < 2; ++i) {
            const QString folder = m_home + QStringLiteral("/a/site");
            writeFile(folder + QStringLiteral("/v"), QByteArray::number(i));
            QVERIFY(Trash::moveToTrash(folder));
        }
        writeFile(m_data + QStringLiteral("/Trash/files/site.3"), "stray");

        const QString folder = m_home + QStringLiteral("/b/site");
        writeFile(folder + QStringLiteral("/v"), "new");
        const auto moved = Trash::moveToTrash(folder);
        QVERIFY(moved);
        QCOMPARE(QFileInfo(*moved).fileName(), QStringLiteral("site.4"));
        // The contents 0, 1 and "stray" prove that the earlier entries were left alone, not just
        // that their names still exist.
        QCOMPARE(readFile(m_data + QStringLiteral("/Trash/files/site/v")), QByteArray("0"));
        QCOMPARE(readFile(m_data + QStringLiteral("/Trash/files/site.2/v")), QByteArray("1"));
        QCOMPARE(readFile(m_data + QStringLiteral("/Trash/files/site.3")), QByteArray("stray"));
        // Passing over site.3 must not leave an info file behind for it, as that would describe
        // the stray item.
        QVERIFY(!QFileInfo::exists(m_data + QStringLiteral("/Trash/info/site.3.trashinfo")));
        QVERIFY(QFileInfo::exists(m_data + QStringLiteral("/Trash/info/site.4.trashinfo")));
    }

    // The link points to a folder with a file in it, so following the link would either move that
    // file or leave something other than a link in the Trash.
    void aLinkIsTrashedItselfNotWhatItPointsTo()
    {
        const QString target = m_home + QStringLiteral("/real");
        writeFile(target + QStringLiteral("/keep"), "k");
        const QString link = m_home + QStringLiteral("/shortcut");
        QVERIFY(QFile::link(target, link));
        const auto moved = Trash::moveToTrash(link);
        QVERIFY(moved);
        QVERIFY(QFileInfo(*moved).isSymLink());
        QCOMPARE(readFile(target + QStringLiteral("/keep")), QByteArray("k"));
    }

    void missingItemFails()
    {
        const auto moved = Trash::moveToTrash(m_home + QStringLiteral("/nothing"));
        QVERIFY(!moved);
        QCOMPARE(moved.error().code, ENOENT);
        // The description has to name the item, not only give the reason.
        QVERIFY(moved.error().description().contains(QStringLiteral("nothing")));
    }

    void puttingBackRemovesTheInfoAndNeverOverwrites()
    {
        const QString folder = m_home + QStringLiteral("/site");
        writeFile(folder + QStringLiteral("/v"), "old");
        const auto moved = Trash::moveToTrash(folder);
        QVERIFY(moved);

        // Something new took the place meanwhile: it stays, so does the trashed one.
        writeFile(folder + QStringLiteral("/v"), "new");
        const auto refused = Trash::putBack(*moved, folder);
        QVERIFY(!refused);
        QCOMPARE(refused.error().code, EEXIST);
        QCOMPARE(readFile(folder + QStringLiteral("/v")), QByteArray("new"));
        QCOMPARE(readFile(*moved + QStringLiteral("/v")), QByteArray("old"));
        // A refused put back keeps the info file along with the item, so the same call can succeed
        // later.
        QVERIFY(QFileInfo::exists(m_data + QStringLiteral("/Trash/info/site.trashinfo")));

        // With the newer folder gone, the identical call must now work and clear both halves of
        // the Trash entry.
        QVERIFY(FileOps::removeTree(folder));
        const auto back = Trash::putBack(*moved, folder);
        QVERIFY2(back, qPrintable(why(back)));
        QCOMPARE(readFile(folder + QStringLiteral("/v")), QByteArray("old"));
        QVERIFY(!QFileInfo::exists(*moved));
        QVERIFY(!QFileInfo::exists(m_data + QStringLiteral("/Trash/info/site.trashinfo")));
    }

    void anotherMountUsesTheTrashAtItsTop_data()
    {
        // The kind travels as an int and is cast back in the test, which spares registering the
        // enum as a column type.
        QTest::addColumn<int>("kind");
        QTest::newRow("another file system") << int(test::ScratchMount::Kind::tmpfs);
        // Same device as the home Trash, but rename() cannot leave a bind mount.
        QTest::newRow("a bind mount") << int(test::ScratchMount::Kind::bind);
    }

    void anotherMountUsesTheTrashAtItsTop()
    {
        QFETCH(int, kind);
        // The home Trash on the temporary folder's file system.
        test::ScratchMount mount{test::ScratchMount::Kind(kind)};
        // Making a mount can be impossible on the machine running the test, so that counts as a
        // skip with the reason, not as a failure.
        if (mount.path().isEmpty())
            QSKIP(qPrintable(QStringLiteral("no second mount: ") + mount.why()));
        const QString folder = mount.path() + QStringLiteral("/work/site");
        writeFile(folder + QStringLiteral("/v"), "v");

        const auto moved = Trash::moveToTrash(folder);
        QVERIFY2(moved, qPrintable(why(moved)));
        // The folder name ends in the user's number: for user 1000 it is .Trash-1000, at the top
        // of the mount.
        const QString trash = mount.path() + QStringLiteral("/.Trash-") + QString::number(getuid());
        QCOMPARE(*moved, trash + QStringLiteral("/files/site"));
        // Mode 0700, compared exactly, so any group or other permission fails. Qt reports the
        // owner's bits a second time as User bits when the current user owns the folder.
        QVERIFY(QFileInfo(trash).permissions() == (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                  | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser));
        const QByteArray info = readFile(trash + QStringLiteral("/info/site.trashinfo"));
        // Here the path is relative to the top of the mount, unlike the full path written in the
        // home Trash.
        QVERIFY2(info.contains("\nPath=work/site\n"), info.constData());
        QVERIFY(!QFileInfo::exists(m_data + QStringLiteral("/Trash/files/site")));

        QVERIFY(Trash::putBack(*moved, folder));
        QCOMPARE(readFile(folder + QStringLiteral("/v")), QByteArray("v"));
    }

    void unknownErrorNumbersReadAsInputOutputErrors()
    {
        // 99999 is not a known error number, so its text must equal that of EIO.
        const FileError unknown{99999, QString()}, io{EIO, QString()};
        QCOMPARE(unknown.reason(), io.reason());
        const FileError denied{EACCES, QStringLiteral("/x")}, plain{EACCES, QString()};
        // A path is put in front in curly quotes; with an empty path the description is just the
        // reason and a full stop.
        QCOMPARE(denied.description(), QStringLiteral("\u201C/x\u201D: ") + plain.reason() + QLatin1Char('.'));
        QCOMPARE(plain.description(), plain.reason() + QLatin1Char('.'));
    }

    // A plain rename() would replace the target in the first two rows, a file by a file and an
    // empty folder by a folder. The mixed rows would fail there too, but with other error codes.
    void renameNoReplaceRefusesAnOccupiedName_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("targetIsFolder");
        QTest::newRow("file onto file") << false << false;
        QTest::newRow("folder onto empty folder") << true << true;
        QTest::newRow("folder onto file") << true << false;
        QTest::newRow("file onto folder") << false << true;
    }

    void renameNoReplaceRefusesAnOccupiedName()
    {
        QFETCH(bool, folder);
        QFETCH(bool, targetIsFolder);
        const QString from = m_home + QStringLiteral("/from");
        const QString to = m_home + QStringLiteral("/to");
        if (folder)
            QVERIFY(QDir().mkpath(from));
        else
            writeFile(from, "from");
        if (targetIsFolder)
            QVERIFY(QDir().mkpath(to));
        else
            writeFile(to, "to");
        const auto renamed = FileOps::renameNoReplace(from, to);
        QVERIFY(!renamed);
        // All four combinations must report the same EEXIST, so callers need only one test for an
        // occupied name.
        QCOMPARE(renamed.error().code, EEXIST);
        QVERIFY(QFileInfo::exists(from));
        if (!targetIsFolder)
            QCOMPARE(readFile(to), QByteArray("to"));
    }
};

// Nothing here draws, so a QCoreApplication is enough and no display is needed.
QTEST_GUILESS_MAIN(TrashTest)
#include "tst_trash.moc"
