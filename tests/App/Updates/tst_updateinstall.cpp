/*
 * Tests an update end to end with a separate process. The test signs and zips a 2.0 bundle, offers
 * it through a loopback feed, starts the program inside an installed 1.0 bundle and steers it
 * through environment variables. After the process ends it reads the marker file, the installed
 * version, the signature and the data folder. The data rows share this one path and differ in how
 * the program is told to quit.
 */
#include "Platform/Bundle/Bundle.h"

#include "LoopbackHttpServer.h"
#include "ReleaseFixture.h"
#include "TestFiles.h"
#include "TestSigning.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace lindric;
using namespace lindric::testing;

// A fixture bundle runs the real program: it checks the loopback feed, stages
// the signed 2.0 build and quits in one of three ways; the test then finds the
// new Contents in place of the old.
class UpdateInstallTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    Certificate m_root, m_leaf;
    QByteArray m_program;

    // A missing or unreadable plist gives an empty array, so a broken install shows up as a failed
    // comparison.
    QByteArray bundleVersion(const QString &bundle) const
    {
        return Bundle::readPlist(bundle + QStringLiteral("/Contents/Info.plist"))
            .value_or(QVariantMap())
            .value(QStringLiteral("CFBundleShortVersionString"))
            .toString()
            .toUtf8();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_root = makeRoot(QStringLiteral("Ostrel Root"));
        m_leaf = makeLeaf(m_root, {.team = QStringLiteral("TEAM1")});
        // Both bundles get these same program bytes; their versions differ only in Info.plist.
        m_program = readFile(QStringLiteral(FIXTURE_APP));
        QVERIFY(!m_program.isEmpty());
    }

    void quittingInstallsTheStagedBuild_data()
    {
        QTest::addColumn<QString>("then");
        // The exact marker contents expected at the end. Only the restart row expects a 2.0 line,
        // from the new build being launched.
        QTest::addColumn<QByteArray>("marks");
        QTest::newRow("quit") << "quit" << QByteArray("1.0\n");
        QTest::newRow("restart to update") << "restart" << QByteArray("1.0\n2.0\n");
        QTest::newRow("SIGTERM") << "signal" << QByteArray("1.0\nstaged\n");
    }

    void quittingInstallsTheStagedBuild()
    {
        QFETCH(QString, then);
        QFETCH(QByteArray, marks);
        // A folder per row, so no row sees the bundle, settings or marker of another.
        const QString root = m_dir.filePath(then);
        LoopbackHttpServer server;

        const QString release = root + QStringLiteral("/release/Ostrel.app");
        writeBundle(release, releaseInfo(QStringLiteral("2.0")), m_program);
        // Written before signing, since a file added to the bundle afterwards would not be covered
        // by the signature.
        writeFile(release + QStringLiteral("/Contents/Resources/update-anchors.pem"), m_root.certPem());
        QVERIFY(CodeSignature::sign(release, releaseIdentifier, m_leaf.keyPem(), m_leaf.certPem()));
        server.serve("/download/Ostrel.zip", {200, zipOf(release, "Ostrel.app")});
        server.serveJson("/latest.json", {{QStringLiteral("version"), QStringLiteral("2.0")},
                                          {QStringLiteral("url"), server.url(QStringLiteral("/download/Ostrel.zip")).toString()}});

        const QString installed = root + QStringLiteral("/Applications/Ostrel.app");
        // The test does not sign this 1.0 bundle, so the final signature check speaks for the
        // Contents that came from the release.
        writeBundle(installed,
                    releaseInfo(QStringLiteral("1.0"), {{QStringLiteral("UpdatesHost"), server.url().toString()},
                                                        {QStringLiteral("SigningTeam"), QStringLiteral("TEAM1")}}),
                    m_program);
        writeFile(installed + QStringLiteral("/Contents/Resources/update-anchors.pem"), m_root.certPem());

        const QString marker = root + QStringLiteral("/marker");
        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("OSTREL_TEST_MARKER"), marker);
        env.insert(QStringLiteral("OSTREL_TEST_DATA"), root + QStringLiteral("/data"));
        env.insert(QStringLiteral("OSTREL_TEST_THEN"), then);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(installed + QStringLiteral("/Contents/MacOS/ostrel"), {});
        QVERIFY(app.waitForStarted());

        if (then == u"signal") {
            // Also stops waiting when the process has ended, so an early exit fails in the checks
            // below without using up the 60 seconds.
            QTRY_VERIFY_WITH_TIMEOUT(readFile(marker).contains("staged") || app.state() == QProcess::NotRunning, 60'000);
            app.terminate();
        }
        QTRY_COMPARE_WITH_TIMEOUT(app.state(), QProcess::NotRunning, 60'000);
        // In the SIGTERM row a normal exit with code 0 means the program handled the signal and
        // quit by itself.
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        // Polled because the 2.0 line comes from a relaunched process that this QProcess does not
        // track.
        QTRY_COMPARE_WITH_TIMEOUT(readFile(marker), marks, 30'000);
        QCOMPARE(bundleVersion(installed), QByteArray("2.0"));
        QVERIFY(CodeSignature::verify(installed, {releaseIdentifier, QStringLiteral("TEAM1"),
                                                  installed + QStringLiteral("/Contents/Resources/update-anchors.pem")}));
        // The work folder with the emptied download and the old Contents is gone.
        QCOMPARE(QDir(root + QStringLiteral("/data/Updates")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }
};

QTEST_GUILESS_MAIN(UpdateInstallTest)
#include "tst_updateinstall.moc"
