/*
 * Checks where AppPaths puts the app's data and which names it picks for the data folder and the
 * app. Each test works in a temporary support folder that init() creates and announces through
 * XDG_DATA_HOME, so the lookups never depend on the real data folder. The plist side comes from
 * PlistFixture, and tests that need folders beforehand make them with makeFolder(). The
 * environment variable and the main bundle outlive a single test, which is why init() sets both
 * again.
 */
#include "LindricCore/AppPaths.h"
#include "PlistFixture.h"

#include <QtTest>

#include <memory>

using namespace lindric;

class AppPathsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> supportDir;
    QString supportPath() const { return supportDir->path(); }
    // A failing QVERIFY returns from this helper alone: the test is marked as failed, but the
    // caller goes on.
    void makeFolder(const QString &name) { QVERIFY(QDir().mkpath(supportPath() + '/' + name)); }

private slots:
    // QtTest calls this before each test function and each data row. The assignment deletes the
    // folder of the run before, so a legacy folder made for one row can't sway the next.
    void init()
    {
        supportDir = std::make_unique<QTemporaryDir>();
        qputenv("XDG_DATA_HOME", supportPath().toUtf8());
        Bundle::resetMain();
    }

    void pathsUnderTheRoot()
    {
        // The trailing slash must go, or the paths built from the root would hold "//".
        const AppPaths paths("/data/Ostrel/");
        QCOMPARE(paths.root(), QString("/data/Ostrel"));
        QCOMPARE(paths.library(), QString("/data/Ostrel/library.json"));
        QCOMPARE(paths.bin(), QString("/data/Ostrel/bin"));
        QCOMPARE(paths.helper(), QString("/data/Ostrel/bin/vask"));
        QCOMPARE(paths.legacyHelper(), QString("/data/Ostrel/bin/lindric"));
        QCOMPARE(paths.claudeSettings(), QString("/data/Ostrel/hooks/claude-settings.json"));
        QCOMPARE(paths.inbox(), QString("/data/Ostrel/inbox"));
        QCOMPARE(paths.requests(), QString("/data/Ostrel/requests"));
        QCOMPARE(paths.replies(), QString("/data/Ostrel/replies"));
        QCOMPARE(paths.updates(), QString("/data/Ostrel/Updates"));
        QCOMPARE(paths.quickSessions(), QString("/data/Ostrel/Quick Sessions"));
        // Asking for paths creates nothing on disk; that is left to createRoot().
        QVERIFY(!QFileInfo::exists("/data/Ostrel"));
    }

    void copyPlaces()
    {
        const AppPaths paths("/data/Ostrel");
        // The first four hex digits of the ID, in upper case, end the worktree's folder name:
        // 3f2a0000-... gives "meal-planner-3F2A". Project b shares a's name and path and differs
        // by ID alone, so that suffix is what keeps their worktrees apart.
        Project a{.id = QUuid::fromString(u"3f2a0000-0000-4000-8000-000000000001"),
                  .name = "meal-planner", .path = "/home/me/Code/meal planner"};
        Project b = a;
        b.id = QUuid::fromString(u"9b1c0000-0000-4000-8000-000000000002");
        QCOMPARE(paths.worktree(a, "punchier-hero"),
                 QString("/data/Ostrel/Worktrees/meal-planner-3F2A/punchier-hero"));
        QVERIFY(paths.worktree(a, "x") != paths.worktree(b, "x"));
        a.name = "My Site!";  // used as it is, not slugified
        QCOMPARE(paths.worktree(a, "s"), QString("/data/Ostrel/Worktrees/My Site!-3F2A/s"));

        Project site{.id = QUuid::createUuid(), .name = "site", .path = "/home/me/Code/site"};
        // A clone lies beside the project, not under the data folder: the parent of the path, then
        // the project's name with ".ideas", then the slug. This needs no root, hence the static
        // call.
        QCOMPARE(AppPaths::clone(site, "dark"), QString("/home/me/Code/site.ideas/dark"));
        site.name = "Shop";  // named after the project, not its folder
        QCOMPARE(AppPaths::clone(site, "dark"), QString("/home/me/Code/Shop.ideas/dark"));
    }

    void applicationSupportFollowsXdgDataHome()
    {
        QCOMPARE(AppPaths::applicationSupport(), QDir::cleanPath(supportPath()));
        // The XDG rules call for an absolute path, so a relative value is treated as if the
        // variable were unset.
        qputenv("XDG_DATA_HOME", "relative/path");
        QCOMPARE(AppPaths::applicationSupport(), QDir::homePath() + "/.local/share");
        qunsetenv("XDG_DATA_HOME");
        QCOMPARE(AppPaths::applicationSupport(), QDir::homePath() + "/.local/share");
    }

    void dataFolder_data()
    {
        QTest::addColumn<QString>("plist");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("expected");
        // The rows settle an order: the configured name if that folder exists, then the legacy
        // folder if it exists, then the configured name again, with "Ostrel" standing in for a
        // configured name that is missing, empty or not text.
        QTest::newRow("nothing there") << "" << QStringList{} << "Ostrel";
        QTest::newRow("empty AppDataFolder") << "<key>AppDataFolder</key><string></string>"
                                             << QStringList{} << "Ostrel";
        QTest::newRow("non-text AppDataFolder") << "<key>AppDataFolder</key><integer>3</integer>"
                                                << QStringList{} << "Ostrel";
        QTest::newRow("configured name") << "<key>AppDataFolder</key><string>Ostrel Dev</string>"
                                         << QStringList{} << "Ostrel Dev";
        QTest::newRow("legacy only") << "" << QStringList{"Lindric Next"} << "Lindric Next";
        QTest::newRow("both exist") << "" << QStringList{"Lindric Next", "Ostrel"} << "Ostrel";
        // Existing data wins over a configured name that has no folder yet, so setting the key
        // doesn't hide an old library.
        QTest::newRow("configured missing, legacy exists")
            << "<key>AppDataFolder</key><string>Ostrel Dev</string>"
            << QStringList{"Lindric Next"} << "Lindric Next";
        QTest::newRow("configured exists") << "<key>AppDataFolder</key><string>Ostrel Dev</string>"
                                           << QStringList{"Lindric Next", "Ostrel Dev"} << "Ostrel Dev";
    }
    void dataFolder()
    {
        QFETCH(QString, plist);
        QFETCH(QStringList, existing);
        QFETCH(QString, expected);
        PlistFixture fixture;
        fixture.install("Ostrel.app", plist);
        for (const QString &name : existing)
            makeFolder(name);
        QCOMPARE(AppPaths::dataFolder(), expected);
        QCOMPARE(AppPaths::resolve().root(), QDir::cleanPath(supportPath()) + '/' + expected);
    }

    void createRootMakesAPrivateFolder()
    {
        const AppPaths paths(supportPath() + "/nested/Ostrel");
        // This also creates the missing parent "nested", which gets the same private permissions.
        // The second call shows that an existing folder is no error.
        QVERIFY(paths.createRoot());
        QVERIFY(paths.createRoot());  // already there
        // Qt keeps owner, user, group and other rights in one hex digit each. The mask 0x0777
        // drops the owner digit, so 0x0700 must remain: full rights for the user and none for
        // group or others.
        QCOMPARE(QFileInfo(paths.root()).permissions() & 0x0777,
                 QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
        QCOMPARE(QFileInfo(supportPath() + "/nested").permissions() & 0x0777,
                 QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
        // A plain file in the place of a parent folder makes creation fail whatever rights the
        // test runs with.
        QFile blocker(supportPath() + "/file");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const auto blocked = AppPaths(supportPath() + "/file/Ostrel").createRoot();
        QVERIFY(!blocked);
        QVERIFY(blocked.error().description().contains("couldn't be created"));
    }

    void legacyFileCountsAsExisting()
    {
        // The lookup asks whether the name exists, not whether it is a folder.
        QFile f(supportPath() + "/Lindric Next");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QCOMPARE(AppPaths::dataFolder(), QString("Lindric Next"));
        QCOMPARE(AppPaths::legacyDataFolder(), QString("Lindric Next"));
    }

    void appName_data()
    {
        QTest::addColumn<QString>("bundle");
        QTest::addColumn<QString>("plist");
        QTest::addColumn<QString>("expected");
        QTest::newRow("display name") << "Ostrel.app"
            << "<key>CFBundleDisplayName</key><string>Ostrel Beta</string>"
               "<key>CFBundleName</key><string>Ostrel</string>" << "Ostrel Beta";
        QTest::newRow("bundle name") << "Ostrel.app" << "<key>CFBundleName</key><string>Osty</string>"
                                     << "Osty";
        // The display name is present though empty, so CFBundleName isn't tried and the result is
        // the default, not "Osty".
        QTest::newRow("empty display name wins over bundle name") << "Ostrel.app"
            << "<key>CFBundleDisplayName</key><string></string>"
               "<key>CFBundleName</key><string>Osty</string>" << "Ostrel";
        // Without the .app ending the plist's names are ignored.
        QTest::newRow("not an application bundle") << "harness"
            << "<key>CFBundleDisplayName</key><string>Other</string>" << "Ostrel";
        QTest::newRow("no names") << "Ostrel.app" << "" << "Ostrel";
    }
    void appName()
    {
        QFETCH(QString, bundle);
        QFETCH(QString, plist);
        QFETCH(QString, expected);
        PlistFixture fixture;
        fixture.install(bundle, plist);
        QCOMPARE(AppPaths::appName(), expected);
    }

    void bareExecutableIsNoApplicationBundle()
    {
        // init() has reset the main bundle, so this looks at the test executable itself.
        QVERIFY(!Bundle::isApplicationBundle(Bundle::mainPath()));
        QCOMPARE(AppPaths::appName(), QString("Ostrel"));
        QCOMPARE(Bundle::bundlePathFor("/opt/x/Ostrel.app/Contents/MacOS/ostrel"),
                 QString("/opt/x/Ostrel.app"));
        QCOMPARE(Bundle::bundlePathFor("/opt/x/build/tst"), QString("/opt/x/build"));
        // Contents/MacOS alone doesn't make a bundle. Without .app the result is simply the
        // executable's folder.
        QCOMPARE(Bundle::bundlePathFor("/opt/x/Tool/Contents/MacOS/tool"),
                 QString("/opt/x/Tool/Contents/MacOS"));
    }
};

QTEST_GUILESS_MAIN(AppPathsTest)
#include "tst_apppaths.moc"
