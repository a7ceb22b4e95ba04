// The start-up steps inside the test program: the windows and their sizes,
// the menus' windows, the folders of a start, and both start-up alerts.

#include "App/LindricApp.h"
#include "App/LindricCommands.h"
#include "App/Model/Library/Library.h"
#include "App/Model/Library/SettingsKey.h"
#include "App/Model/Library/UndoStack.h"
#include "App/Model/Updates/Updater.h"
#include "App/Views/Shell/Shortcuts.h"
#include "Platform/Defaults/Defaults.h"
#include "Platform/SingleInstance/InstanceChannel.h"
#include "Platform/SingleInstance/InstanceLock.h"
#include "Platform/Terminal/TerminalView.h"

#include "TestFiles.h"

#include <QAction>
#include <QLabel>
#include <QLockFile>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QtTest>

using namespace lindric;
using namespace lindric::testing;
using Shortcuts::Command;

// Runs LindricApp inside the test process, so its windows, Library and alerts can be read
// directly. initTestCase points home, settings, cache and runtime folder into the temporary folder
// once; a test that builds an app calls freshDataHome first, which renews the data folder alone.
// The settings file is shared, so a value one test writes is still there for the next.
class LindricAppTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    // Number of the latest data home; freshDataHome raises it before use, so the first folder is
    // data-1.
    int count = 0;

    // One call of the alert callback, kept so that a test can compare both the texts and the
    // number of calls.
    struct Alert {
        QString title;
        QString message;
    };

    // A data home of its own for each test: nothing of one start is seen by the next.
    QString freshDataHome()
    {
        const QString data = dir.path() + QStringLiteral("/data-%1").arg(++count);
        QDir().mkpath(data);
        // The variable holds for the whole process until the next call, so it has to be set before
        // the app that should see it is built.
        qputenv("XDG_DATA_HOME", data.toUtf8());
        return data;
    }

    // The callbacks keep the bare pointers they are given, so the vector and the counter must
    // outlive the app. The tests ensure this by declaring them before it.
    LindricApp::Options options(std::vector<Alert> *alerts, int *quits = nullptr)
    {
        LindricApp::Options o;
        // Short, because startUpAlerts meets a held lock behind which nobody listens.
        o.forwardTimeout = std::chrono::milliseconds(200);
        o.alert = [alerts](const QString &title, const QString &message) { alerts->push_back({title, message}); };
        // Counts the request instead of ending the test program; without a counter it is ignored.
        o.quit = [quits] {
            if (quits)
                ++*quits;
        };
        return o;
    }

private slots:
    void initTestCase()
    {
        const QString home = dir.path() + QStringLiteral("/home");
        QDir().mkpath(home + QStringLiteral("/bin"));
        qputenv("HOME", home.toUtf8());
        qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
        qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/.cache")).toUtf8());
        qputenv("XDG_RUNTIME_DIR", (dir.path() + QStringLiteral("/run")).toUtf8());
        QDir().mkpath(dir.path() + QStringLiteral("/run"));
        qputenv("PATH", (home + QStringLiteral("/bin:/usr/bin:/bin")).toUtf8());
        // The settings file is named outright, so Defaults reads and writes inside the temporary
        // home and startUpAlerts can check the same file.
        Defaults::setStandardFile(home + QStringLiteral("/.config/Ostrel/Ostrel.conf"));
    }

    // The main window opens at 1280 × 800, never smaller than 960 × 600, with
    // the Library's undo stack; its size comes back at the next start.
    void theMainWindowOpensAtItsSizeAndKeepsIt()
    {
        freshDataHome();
        std::vector<Alert> alerts;
        int quits = 0;
        {
            // The inner block destroys this app before the second one is built. Both use the same
            // data home, so the second start finds what the first left and no running instance.
            LindricApp app(options(&alerts, &quits));
            // An empty result means the start went on; a value is the exit status of a start that
            // was stopped, as in startUpAlerts.
            QVERIFY(!app.start({}));
            QMainWindow *window = app.mainWindow();
            QCOMPARE(window->objectName(), QStringLiteral("main"));
            QCOMPARE(window->windowTitle(), QStringLiteral("Ostrel"));
            QCOMPARE(window->size(), QSize(1280, 800));
            QVERIFY(window->isVisible());
            const QSize smallest = window->minimumSizeHint();
            QVERIFY2(smallest.width() >= 960 && smallest.height() >= 600,
                     qPrintable(QStringLiteral("%1×%2").arg(smallest.width()).arg(smallest.height())));
            QCOMPARE(app.library()->undoStack(), app.undoStack());
            QVERIFY(!app.settingsWindow() && !app.galleryWindow());
            // Checked one way: the terminal's list must hold each of the app's keys, but may hold
            // more.
            for (const QKeySequence &key : Shortcuts::allKeys())
                QVERIFY(TerminalView::appShortcuts().contains(key));

            // The updater's reports become the notice.
            app.updater()->report(QStringLiteral("Couldn't check for updates. Offline."));
            QCOMPARE(app.library()->notice()->message, QStringLiteral("Couldn't check for updates. Offline."));

            // Differs from the 1280 × 800 default and lies above 960 × 600, so finding it again at
            // the next start can't be mistaken for either.
            window->resize(1100, 700);
            window->close();
            QCOMPARE(quits, 1);
        }
        LindricApp again(options(&alerts));
        QVERIFY(!again.start({}));
        QCOMPARE(again.mainWindow()->size(), QSize(1100, 700));
        QVERIFY(alerts.empty());
    }

    // Settings and gallery: one window each, made when first asked for.
    void theSettingsAndGalleryWindowsAreMadeOnce()
    {
        freshDataHome();
        std::vector<Alert> alerts;
        LindricApp app(options(&alerts));
        QVERIFY(!app.start({}));
        app.commands()->action(Command::settings)->trigger();
        QWidget *settings = app.settingsWindow();
        QVERIFY(settings && settings->isVisible());
        QCOMPARE(settings->width(), 480);
        settings->close();
        // Closing must hide the window, not delete it: the same pointer has to come back, visible
        // again.
        app.commands()->action(Command::settings)->trigger();
        QCOMPARE(app.settingsWindow(), settings);
        QVERIFY(settings->isVisible());

        // As tall as its content: every footer shows whole.
        QTest::qWait(50);
        const QImage shot = settings->grab().toImage();
        // Saved for a person to look at; no check reads it.
        shot.save(QDir::tempPath() + QStringLiteral("/ostrel-settings.png"));
        // The search goes through nested children too and takes in any label, not just footers.
        for (QLabel *footer : settings->findChildren<QLabel *>()) {
            // A label's position is relative to its parent, so its corner is mapped to the window
            // before the two rectangles are compared.
            const QRect inWindow(footer->mapTo(settings, QPoint()), footer->size());
            QVERIFY2(settings->rect().contains(inWindow), qPrintable(footer->text()));
            // Being inside the window isn't enough: a wrapped label lower than its text needs at
            // this width would cut off its last line.
            QVERIFY(footer->height() >= footer->heightForWidth(footer->width()));
        }

        app.commands()->action(Command::gallery)->trigger();
        QWidget *gallery = app.galleryWindow();
        QVERIFY(gallery && gallery->isVisible());
        QCOMPARE(gallery->objectName(), QStringLiteral("gallery"));
        QCOMPARE(gallery->windowTitle(), QStringLiteral("Gallery"));
        QCOMPARE(gallery->size(), QSize(1040, 820));
        app.showGallery();
        QCOMPARE(app.galleryWindow(), gallery);
    }

    // The folders of a start open in order; the last one is shown, and one
    // that is a project already adds nothing.
    void theFoldersOfAStartOpenInOrder()
    {
        const QString data = freshDataHome();
        const QString a = data + QStringLiteral("/work/a");
        const QString b = data + QStringLiteral("/work/b");
        QDir().mkpath(a);
        QDir().mkpath(b);
        std::vector<Alert> alerts;
        LindricApp app(options(&alerts));
        // Opening a, b and a again gives two projects, a and b, and the last argument makes a, at
        // index 0, the one shown.
        QVERIFY(!app.start({a, b, a}));
        Library &library = *app.library();
        QTRY_COMPARE(int(library.projects().size()), 2);
        QCOMPARE(library.projects()[0].path, a);
        QCOMPARE(library.projects()[1].path, b);
        QTRY_VERIFY(library.scope() && library.scope()->isProject(library.projects()[0].id));

        // Forwarded folders are checked again on this side: relative paths and
        // files are dropped.
        writeFile(data + QStringLiteral("/work/file.txt"), "x");
        // The zero timeout gives up on an answer at once, but the message stays on the socket and
        // is read when the next QTRY runs the event loop. Of the three paths b alone is left; it
        // is a project already, so the scope moves from a to b and the count stays 2.
        QCOMPARE(InstanceChannel::send(InstanceChannel::socketPath(library.paths().root()),
                                       {QStringLiteral("work/b"), data + QStringLiteral("/work/file.txt"), b},
                                       std::chrono::seconds(0)),
                 InstanceChannel::Delivery::noAnswer); // this thread answers only from its event loop
        QTRY_VERIFY(library.scope()->isProject(library.projects()[1].id));
        QCOMPARE(int(library.projects().size()), 2);
    }

    // A data folder that cannot be made: the start goes on without the guard
    // and the Library reports what it cannot write.
    void aDataFolderThatCannotBeMadeStartsUnguarded()
    {
        const QString data = freshDataHome();
        writeFile(data + QStringLiteral("/blocked"), "a file where the folders would go");
        // The data home now lies at a plain file, so no folder can be made below it. Unlike a
        // missing permission, this also fails for root.
        qputenv("XDG_DATA_HOME", (data + QStringLiteral("/blocked")).toUtf8());
        std::vector<Alert> alerts;
        LindricApp app(options(&alerts));
        QVERIFY(!app.start({}));
        QVERIFY(app.mainWindow()->isVisible());
        QVERIFY(alerts.empty());
    }

    void foldersFromArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("folders");
        const QString root = dir.path() + QStringLiteral("/args");
        // Results are absolute and cleaned: the trailing slash goes and ./a/../b becomes b.
        // Duplicates stay, so b appears twice; dropping repeats is left to the opening of the
        // folders.
        QTest::newRow("relative and absolute, in order")
            << QStringList{"b", root + "/a/", "./a/../b"} << QStringList{root + "/b", root + "/a", root + "/b"};
        QTest::newRow("a file: URL") << QStringList{QUrl::fromLocalFile(root + "/with space").toString()}
                                   << QStringList{root + "/with space"};
        // file.txt exists but is no folder, whether given as a path or as a file: URL. The other
        // schemes name nothing on this disk.
        QTest::newRow("files, missing paths, other schemes")
            << QStringList{"file.txt", root + "/missing", "https://example.com/", "mailto:a@b.c",
                           QUrl::fromLocalFile(root + "/file.txt").toString(), ""}
            << QStringList{};
    }

    void foldersFromArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, folders);
        const QString root = dir.path() + QStringLiteral("/args");
        for (const char *name : {"a", "b", "with space"})
            QDir().mkpath(root + u'/' + QLatin1String(name));
        writeFile(root + QStringLiteral("/file.txt"), "x");
        // A static call, so no app is needed; relative arguments are resolved against the second
        // parameter, not the test's working folder.
        QCOMPARE(LindricApp::folderArguments(arguments, root), folders);
    }

    void startUpAlerts_data()
    {
        QTest::addColumn<bool>("sibling");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::newRow("the sibling runs on its folder")
            << true << 0 << "Quit Lindric Next first"
            << "Ostrel opens the same sessions as Lindric Next, and both can't have them at once. "
               "Quit Lindric Next, then open Ostrel again.";
        QTest::newRow("another instance does not answer")
            << false << 1 << "Ostrel is already running"
            << "Ostrel is already running but isn't answering. Quit it, then try again.";
    }

    void startUpAlerts()
    {
        QFETCH(bool, sibling);
        QFETCH(int, status);
        QFETCH(QString, title);
        QFETCH(QString, message);
        const QString data = freshDataHome();
        // In the sibling case the Ostrel folder must not exist: once it does, the start uses it
        // and the sibling's lock no longer matters, as tst_entry.cpp shows.
        const QString folder = data + (sibling ? QStringLiteral("/Lindric Next") : QStringLiteral("/Ostrel"));
        QDir().mkpath(folder);
        // This program holds the lock, and listens nowhere.
        QLockFile held(InstanceLock::file(folder, sibling ? QStringLiteral(OSTREL_SIBLING_BUNDLE_ID)
                                                          : QStringLiteral(OSTREL_BUNDLE_IDENTIFIER)));
        QVERIFY(held.tryLock(0));
        // Listed after the lock is taken, so the lock file itself is in both lists.
        const QStringList before = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        // An earlier test's start may have left this key in the shared settings file. Without the
        // removal, the last check couldn't tell that from a write by the refused start.
        Defaults::standard().remove(QStringLiteral("analyticsLastVersion"));

        std::vector<Alert> alerts;
        LindricApp app(options(&alerts));
        // The refused start returns the status for the caller to exit with; it doesn't go through
        // the quit callback.
        QCOMPARE(app.start({}), std::optional<int>(status));
        QCOMPARE(int(alerts.size()), 1);
        QCOMPARE(alerts[0].title, title);
        QCOMPARE(alerts[0].message, message);
        QVERIFY(!app.library() && !app.mainWindow());
        // Nothing was registered, counted or written.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
        QVERIFY(!Defaults::standard().contains(QStringLiteral("analyticsLastVersion")));
    }
};

// Makes a QApplication, which the windows need; tst_entry.cpp does without one because its windows
// live in other processes.
QTEST_MAIN(LindricAppTest)
#include "tst_lindricapp.moc"
