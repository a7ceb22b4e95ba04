// The folder bundle the build makes, and the interim ostrel program inside it.

#include "LindricCore/LibraryFile.h"
#include "Platform/Bundle/Bundle.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace lindric;

class BundleTest : public QObject {
    Q_OBJECT
    const QString bundle = QStringLiteral(OSTREL_BUNDLE_DIR);
    const QString executable = bundle + "/Contents/MacOS/ostrel";

    QString runOstrel(const QString &dataHome, int *exitCode)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", dataHome);
        p.setProcessEnvironment(env);
        p.start(executable, {});
        if (!p.waitForFinished(30000))
            return {};
        *exitCode = p.exitCode();
        return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    }

private slots:
    void infoPlistHoldsTheBundleKeys()
    {
        const auto info = Bundle::readPlist(bundle + "/Contents/Info.plist");
        QVERIFY2(info, qPrintable(info ? QString() : info.error().description()));
        QCOMPARE(info->value("CFBundleName").toString(), QString("Ostrel"));
        QCOMPARE(info->value("CFBundleDisplayName").toString(), QString("Ostrel"));
        QVERIFY(!info->value("CFBundleIdentifier").toString().isEmpty());
        QVERIFY(!info->value("CFBundleShortVersionString").toString().isEmpty());
        QVERIFY(!info->value("CFBundleVersion").toString().isEmpty());
        if (!OSTREL_UPDATES_HOST_SET)
            QVERIFY(!info->contains("UpdatesHost"));
        if (!OSTREL_APP_DATA_FOLDER_SET)
            QVERIFY(!info->contains("AppDataFolder"));
        QVERIFY(QFileInfo(bundle + "/Contents/Resources").isDir());
        QCOMPARE(Bundle::bundlePathFor(executable), bundle);
        QVERIFY(Bundle::isApplicationBundle(Bundle::bundlePathFor(executable)));
    }

    void ostrelReportsAnEmptyDataFolder()
    {
        QTemporaryDir home;
        int code = -1;
        const QString out = runOstrel(home.path(), &code);
        QCOMPARE(code, 0);
        QVERIFY2(out.contains("Data folder: " + home.path() + "/Ostrel"), qPrintable(out));
        QVERIFY2(out.contains("No library file yet"), qPrintable(out));
    }

    void ostrelCountsProjectsAndIdeas()
    {
        QTemporaryDir home;
        Idea idea{.id = QUuid::createUuid(), .title = "t", .slug = "t", .copyPath = "/tmp/t",
                  .createdAt = QDateTime::currentDateTimeUtc()};
        Project project{.id = QUuid::createUuid(), .name = "p", .path = "/tmp/p", .hue = "blue",
                        .ideas = {idea, idea}, .addedAt = QDateTime::currentDateTimeUtc()};
        QVERIFY(LibraryFile::make({project}, {}).write(home.path() + "/Ostrel/library.json"));
        int code = -1;
        const QString out = runOstrel(home.path(), &code);
        QCOMPARE(code, 0);
        QVERIFY2(out.contains("Projects: 1") && out.contains("Ideas: 2"), qPrintable(out));
    }

    void ostrelShowsTheReadError()
    {
        QTemporaryDir home;
        QVERIFY(QDir().mkpath(home.path() + "/Ostrel"));
        QFile f(home.path() + "/Ostrel/library.json");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{\"projects\": [], \"schemaVersion\": 7}");
        f.close();
        int code = -1;
        const QString out = runOstrel(home.path(), &code);
        QCOMPARE(code, 1);
        QVERIFY2(out.contains("library format 7; this version reads format 1"), qPrintable(out));
    }
};

QTEST_GUILESS_MAIN(BundleTest)
#include "tst_bundle.moc"
