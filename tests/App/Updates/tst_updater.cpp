/*
 * Drives Updater inside the test process, from reading the feed through download, unpacking and
 * signature check to staging and installing. A loopback server supplies the feed and archives, and
 * a fixture bundle in a temporary folder plays the running app. init() gives each test and data
 * row a new server, data folder and bundle, numbered by m_count. Outcomes are read from the
 * updater's state, the texts sent to its report callback, the captured update_failed events and
 * the files on disk. Checks go through check(), installs through installStaged(), so no test has
 * to quit the application.
 */
#include "App/Model/Analytics/Analytics.h"
#include "App/Model/Updates/Updater.h"
#include "LindricCore/UpdateFeed.h"
#include "Platform/Bundle/Bundle.h"
#include "Platform/Defaults/Defaults.h"

#include "LoopbackHttpServer.h"
#include "ReleaseFixture.h"
#include "TestFiles.h"
#include "TestSigning.h"
#include "ZipWriter.h"

#include <QCoro/QCoroTask>

#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <sys/stat.h>

using namespace lindric;
using namespace lindric::testing;
using namespace std::chrono_literals;

namespace {

// The kinds of download that release() can build. Only signedRelease should be accepted; the
// others each spoil one thing, so a refusal points to a single cause.
enum class Archive {
    signedRelease, otherTeam, otherRoot, tampered, sameVersion, nested, notAZip, zipSlip, absoluteName, escapingLink,
};

// Reports are compared as whole strings, so a change of wording in the updater has to be repeated
// here. The second constant is a prefix that the failure texts are appended to.
const QString readyText = QStringLiteral("Version 2.0 is ready. It installs when you quit, or choose Restart to Update.");
const QString failed = QStringLiteral("Couldn't check for updates. ");

} // namespace

Q_DECLARE_METATYPE(Archive)

class UpdaterTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // m_team1 is the leaf the running bundle expects: team TEAM1 under m_root. m_team2 differs
    // from it in the team alone, m_underOtherRoot in the root alone.
    Certificate m_root, m_otherRoot, m_team1, m_team2, m_underOtherRoot;
    std::unique_ptr<LoopbackHttpServer> m_server;
    QString m_running;     // the running bundle
    QString m_data;        // the data folder
    QStringList m_events;  // usage events of failed checks
    QStringList m_reports;
    // Raised by init() for each test and data row, and used in folder names so that runs don't
    // meet each other's files.
    int m_count = 0;

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // The running bundle at version 1.0 whose feed is the loopback server's.
    void makeRunningBundle(const QMap<QString, QString> &extra = {})
    {
        m_running = path(QStringLiteral("run%1/Ostrel.app").arg(m_count));
        QMap<QString, QString> info = releaseInfo(QStringLiteral("1.0"),
                                                  {{QStringLiteral("UpdatesHost"), m_server->url(QStringLiteral("/updates")).toString()},
                                                   {QStringLiteral("SigningTeam"), QStringLiteral("TEAM1")}});
        for (auto it = extra.begin(); it != extra.end(); ++it)
            info.insert(it.key(), it.value());
        becomeRunningBundle(m_running, info, m_root);
    }

    // The report callback captures this test object and fills m_reports; init() clears that list
    // but not the updater, which belongs to the caller.
    std::unique_ptr<Updater> makeUpdater()
    {
        auto updater = std::make_unique<Updater>(AppPaths(m_data));
        updater->report = [this](const QString &text) { m_reports.append(text); };
        return updater;
    }

    // Writes a signed bundle, then spoils it or its archive as kind asks, and returns the bytes to
    // serve. The folder name joins m_count and the enum value, so otherTeam in the third run goes
    // to release3-1, and one test can build two kinds without mixing their files.
    QByteArray release(Archive kind)
    {
        const QString bundle = path(QStringLiteral("release%1-%2/Ostrel.app").arg(m_count).arg(int(kind)));
        const QString version = kind == Archive::sameVersion ? QStringLiteral("1.0") : QStringLiteral("2.0");
        // The leaf under the other root also says TEAM1, so comparing team names alone would let
        // it through.
        const Certificate &leaf = kind == Archive::otherTeam ? m_team2 : kind == Archive::otherRoot ? m_underOtherRoot : m_team1;
        writeSignedBundle(bundle, releaseInfo(version), leaf);
        switch (kind) {
        case Archive::tampered:
            // Replaces the executable after signing, so the signature is present but no longer
            // matches the contents.
            writeFile(bundle + QStringLiteral("/Contents/MacOS/ostrel"), "#!/bin/sh\necho planted\n");
            break;
        case Archive::nested: {
            ZipWriter zip;
            // The app is intact and properly signed but sits one folder down, where the updater
            // must not go looking for it.
            zip.addTree(bundle, "Release/Ostrel.app");
            return zip.bytes();
        }
        case Archive::notAZip:
            return "<html>not found</html>";
        case Archive::zipSlip:
        case Archive::absoluteName:
        case Archive::escapingLink: {
            ZipWriter zip;
            zip.addTree(bundle, "Ostrel.app");
            // A complete signed app is already in the archive, so the extra entry is the only
            // reason to refuse it. From Ostrel.app, the first ".." reaches the extraction folder
            // and the second its parent, where slipped.txt would land. The link climbs from
            // Resources through Contents and Ostrel.app to the extraction folder, and its fourth
            // ".." leaves that too.
            if (kind == Archive::zipSlip)
                zip.addFile("Ostrel.app/../../slipped.txt", "x");
            else if (kind == Archive::absoluteName)
                zip.addFile(QFile::encodeName(path(QStringLiteral("absolute.txt"))), "x");
            else
                zip.addLink("Ostrel.app/Contents/Resources/out", "../../../..");
            return zip.bytes();
        }
        default:
            break;
        }
        return zipOf(bundle, "Ostrel.app");
    }

    void serveFeed(const QString &version, const QUrl &download)
    {
        m_server->serveJson("/updates/latest.json", {{QStringLiteral("version"), version},
                                                     {QStringLiteral("url"), download.toString()}});
    }

    // The feed announces 2.0 whatever the archive holds. That is how sameVersion gets past the
    // feed comparison and is caught only by the version inside the download.
    void serveRelease(Archive kind, int status = 200)
    {
        serveFeed(QStringLiteral("2.0"), m_server->url(QStringLiteral("/download/Ostrel.zip")));
        m_server->serve("/download/Ostrel.zip", {status, release(kind)});
    }

    // Checks from the menu, waiting for the check to end.
    void checkFromMenu(Updater &updater)
    {
        // waitFor runs an event loop until the coroutine finishes, so network replies and timers
        // keep working during the wait.
        QCoro::waitFor(updater.check(Updater::CheckSource::fromMenu));
    }

    // Stages version 2.0 and returns the updater holding it.
    std::unique_ptr<Updater> stagedUpdater()
    {
        serveRelease(Archive::signedRelease);
        auto updater = makeUpdater();
        checkFromMenu(*updater);
        if (!updater->state().isReady())
            qFatal("staging failed: %s", qPrintable(m_reports.join(u'|')));
        return updater;
    }

    // Reads the plist from disk on each call. An absent Contents folder gives an empty string,
    // which the rollback test uses as an expected value.
    QString runningVersion() const
    {
        return Bundle::readPlist(m_running + QStringLiteral("/Contents/Info.plist"))
            .value_or(QVariantMap())
            .value(QStringLiteral("CFBundleShortVersionString"))
            .toString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Downloads go to the temporary folder: one of our own, so that a
        // test can see that none is left behind.
        QVERIFY(QDir().mkpath(path(QStringLiteral("tmp"))));
        // Set before an updater is made, since Qt looks up TMPDIR when asked for the temporary
        // folder. m_dir already exists by now and stays where it is.
        qputenv("TMPDIR", QFile::encodeName(path(QStringLiteral("tmp"))));
        Defaults::setStandardFile(path(QStringLiteral("settings.conf")));
        m_root = makeRoot(QStringLiteral("Ostrel Root"));
        // Has the same name as m_root but is a separate certificate, so a check that compared only
        // the issuer's name would wrongly accept what it signed.
        m_otherRoot = makeRoot(QStringLiteral("Ostrel Root"));
        m_team1 = makeLeaf(m_root, {.team = QStringLiteral("TEAM1")});
        m_team2 = makeLeaf(m_root, {.team = QStringLiteral("TEAM2")});
        m_underOtherRoot = makeLeaf(m_otherRoot, {.team = QStringLiteral("TEAM1")});
        // Keeps only the error property of update_failed events; other events pass unrecorded. The
        // observer captures this, so cleanupTestCase() must remove it before the test object goes.
        Analytics::setCaptureObserver([this](const Analytics::Event &event) {
            if (event.name() == u"update_failed")
                m_events.append(event.properties().value(QStringLiteral("error")).toString());
        });
    }

    void init()
    {
        // The order matters: the count names the folders, and the server must be listening before
        // makeRunningBundle() asks for its address.
        ++m_count;
        m_server = std::make_unique<LoopbackHttpServer>();
        m_data = path(QStringLiteral("data%1").arg(m_count));
        m_events.clear();
        m_reports.clear();
        makeRunningBundle();
    }

    void cleanupTestCase()
    {
        Analytics::setCaptureObserver({});
        Bundle::resetMain();
    }

    void menuCheck_data()
    {
        QTest::addColumn<Archive>("archive");
        QTest::addColumn<QString>("report");
        // An empty event means the check is expected to succeed; menuCheck() derives the expected
        // state, staged bundle and work folder from it.
        QTest::addColumn<QString>("event");

        const QString untrusted = failed + QStringLiteral("The download isn't signed by Ostrel's developer.");
        const QString badArchive = failed + QStringLiteral("The download didn't contain the app.");
        QTest::newRow("newer signed build") << Archive::signedRelease << readyText << "";
        QTest::newRow("another team") << Archive::otherTeam << untrusted << "Ostrel.Updater.UpdateError 3";
        QTest::newRow("another root") << Archive::otherRoot << untrusted << "Ostrel.Updater.UpdateError 3";
        QTest::newRow("changed after signing") << Archive::tampered << untrusted << "Ostrel.Updater.UpdateError 3";
        // The feed promised 2.0 but the bundle inside says 1.0, the running version, so the check
        // fails with an error of its own instead of reporting the latest version.
        QTest::newRow("same version inside") << Archive::sameVersion
                                             << failed + QStringLiteral("The download isn't newer than this version.")
                                             << "Ostrel.Updater.UpdateError 2";
        QTest::newRow("app not at the top") << Archive::nested << badArchive << "Ostrel.Updater.UpdateError 1";
        QTest::newRow("not an archive") << Archive::notAZip << badArchive << "Ostrel.Updater.UpdateError 1";
        QTest::newRow("zip-slip name") << Archive::zipSlip << badArchive << "Ostrel.Updater.UpdateError 1";
        QTest::newRow("absolute name") << Archive::absoluteName << badArchive << "Ostrel.Updater.UpdateError 1";
        QTest::newRow("escaping link") << Archive::escapingLink << badArchive << "Ostrel.Updater.UpdateError 1";
    }

    void menuCheck()
    {
        QFETCH(Archive, archive);
        QFETCH(QString, report);
        QFETCH(QString, event);
        serveRelease(archive);
        auto updater = makeUpdater();
        checkFromMenu(*updater);

        QCOMPARE(m_reports, QStringList{report});
        QCOMPARE(m_events, event.isEmpty() ? QStringList() : QStringList{event});
        const bool ready = event.isEmpty();
        // State, staged path and work folder must agree: all present after a success, all absent
        // after a failure.
        QCOMPARE(updater->state(), ready ? Updater::State::ready(QStringLiteral("2.0")) : Updater::State::idle());
        QCOMPARE(updater->staged().has_value(), ready);
        QCOMPARE(QFileInfo::exists(updater->work()), ready);
        // Nothing lands outside the work folder, whatever the archive holds.
        QVERIFY(!QFileInfo::exists(m_data + QStringLiteral("/slipped.txt")));
        QVERIFY(!QFileInfo::exists(m_data + QStringLiteral("/Updates/slipped.txt")));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("absolute.txt"))));
        // The download is gone in every case.
        QCOMPARE(QDir(path(QStringLiteral("tmp"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    void feedFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // Used only in rows with status 200 and an empty body, where feedFailures() builds a valid
        // feed around it. A leading slash means a path on the loopback server; anything else is
        // taken as a full address.
        QTest::addColumn<QString>("download");
        QTest::addColumn<QString>("report");
        QTest::addColumn<QString>("event");

        QTest::newRow("feed missing") << 404 << QByteArray() << "" << failed + QStringLiteral("The update site didn't answer.")
                                      << "Ostrel.Updater.UpdateError 0";
        QTest::newRow("feed answers 500") << 500 << QByteArray("{}") << "" << failed + QStringLiteral("The update site didn't answer.")
                                          << "Ostrel.Updater.UpdateError 0";
        // The expected text comes from the parser itself, so the row requires its description to
        // be passed on and does not fix the wording.
        const QByteArray notJson("<html>");
        QTest::newRow("feed not JSON") << 200 << notJson << "" << failed + UpdateFeed::fromJson(notJson).error().description()
                                       << "Ostrel.DecodingError 0";
        const QByteArray noUrl(R"({"version":"2.0"})");
        QTest::newRow("feed without url") << 200 << noUrl << "" << failed + UpdateFeed::fromJson(noUrl).error().description()
                                          << "Ostrel.DecodingError 0";
        // QNetworkAccessManager can read file addresses, so this row requires a refusal even where
        // the file could be opened. 301 is Qt's ProtocolUnknownError.
        QTest::newRow("download not http") << 200 << QByteArray() << "file:///etc/passwd"
                                           << failed + QStringLiteral("Protocol \"file\" is unknown")
                                           << "QNetworkReply.NetworkError 301";
        // A 404 for the download counts as an archive without the app, error 1, while a 404 for
        // the feed is error 0.
        QTest::newRow("download answers 404") << 200 << QByteArray() << "/download/missing.zip"
                                              << failed + QStringLiteral("The download didn't contain the app.")
                                              << "Ostrel.Updater.UpdateError 1";
    }

    void feedFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, download);
        QFETCH(QString, report);
        QFETCH(QString, event);
        // The 404 row also has an empty body, so the status has to be tested too; without that it
        // would be served a working feed.
        if (body.isEmpty() && status == 200) {
            const QUrl url = download.startsWith(u'/') ? m_server->url(download) : QUrl(download);
            serveFeed(QStringLiteral("2.0"), url);
        } else {
            m_server->serve("/updates/latest.json", {status, body, "application/json"});
        }
        auto updater = makeUpdater();
        checkFromMenu(*updater);
        QCOMPARE(m_reports, QStringList{report});
        QCOMPARE(m_events, QStringList{event});
        QCOMPARE(updater->state(), Updater::State::idle());
        QVERIFY(!QFileInfo::exists(updater->work()));
    }

    void sameVersionIsTheLatest_data()
    {
        QTest::addColumn<QString>("running");
        QTest::addColumn<QString>("feed");
        QTest::addColumn<QString>("report");
        // Versions compare by numeric parts: 1.2 equals 1.2.0, and 1.10 is newer than 1.9 because
        // 10 exceeds 9, although as text 1.9 would sort later. The report names the running
        // version, not the feed's.
        QTest::newRow("equal") << "1.0" << "1.0" << "Ostrel 1.0 is the latest version.";
        QTest::newRow("trailing zero") << "1.2" << "1.2.0" << "Ostrel 1.2 is the latest version.";
        QTest::newRow("older feed") << "1.10" << "1.9" << "Ostrel 1.10 is the latest version.";
    }

    void sameVersionIsTheLatest()
    {
        QFETCH(QString, running);
        QFETCH(QString, feed);
        QFETCH(QString, report);
        // Replaces the 1.0 bundle from init() before the updater is made.
        makeRunningBundle({{QStringLiteral("CFBundleShortVersionString"), running}});
        serveFeed(feed, m_server->url(QStringLiteral("/download/Ostrel.zip")));
        auto updater = makeUpdater();
        checkFromMenu(*updater);
        QCOMPARE(m_reports, QStringList{report});
        QVERIFY(m_events.isEmpty());
        QCOMPARE(updater->state(), Updater::State::idle());
        // The feed alone settles the matter, so the archive must not be requested.
        QVERIFY(m_server->requestsTo("/download/Ostrel.zip").isEmpty());
        // An automatic check ends the same way, silently.
        m_reports.clear();
        QCoro::waitFor(updater->check(Updater::CheckSource::automatic));
        QVERIFY(m_reports.isEmpty());
    }

    // Silence concerns only the user: a failed automatic check still records its event.
    void automaticChecksReportNothing()
    {
        serveRelease(Archive::otherTeam);
        auto updater = makeUpdater();
        QCoro::waitFor(updater->check(Updater::CheckSource::automatic));
        QVERIFY(m_reports.isEmpty());
        QCOMPARE(m_events, QStringList{QStringLiteral("Ostrel.Updater.UpdateError 3")});

        // The same updater is used again, so a failed check must leave it able to stage a good
        // release later.
        serveRelease(Archive::signedRelease);
        QCoro::waitFor(updater->check(Updater::CheckSource::automatic));
        QVERIFY(m_reports.isEmpty());
        QCOMPARE(updater->state(), Updater::State::ready(QStringLiteral("2.0")));
    }

    void aStalledFeedTimesOut()
    {
        // The server accepts the request but stalls, so only the updater's own timeout can end the
        // check.
        m_server->serve("/updates/latest.json", {.status = 200, .body = {}, .contentType = "application/json", .stall = true});
        auto updater = makeUpdater();
        // Only the feed timeout is shortened; the other durations keep their defaults.
        updater->setDurations({.feedTimeout = 100ms});
        checkFromMenu(*updater);
        QCOMPARE(updater->state(), Updater::State::idle());
        // 4 is Qt's TimeoutError, so a timeout is recorded as a network error and not as an
        // UpdateError.
        QCOMPARE(m_events, QStringList{QStringLiteral("QNetworkReply.NetworkError 4")});
        QCOMPARE(m_reports, QStringList{failed + QStringLiteral("The request timed out.")});
    }

    void aStalledDownloadTimesOut()
    {
        serveFeed(QStringLiteral("2.0"), m_server->url(QStringLiteral("/download/Ostrel.zip")));
        // The feed answers normally here, so the stall hits the second request, which has a
        // separate timeout.
        m_server->serve("/download/Ostrel.zip", {.status = 200, .body = {}, .contentType = "application/zip", .stall = true});
        auto updater = makeUpdater();
        updater->setDurations({.downloadIdleTimeout = 100ms});
        checkFromMenu(*updater);
        QCOMPARE(updater->state(), Updater::State::idle());
        QCOMPARE(m_events, QStringList{QStringLiteral("QNetworkReply.NetworkError 4")});
        // Whatever the interrupted download had opened in the temporary folder must be removed as
        // well.
        QCOMPARE(QDir(path(QStringLiteral("tmp"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    void aNonHttpFeedIsATransportFailure()
    {
        makeRunningBundle({{QStringLiteral("UpdatesHost"), QStringLiteral("ftp://127.0.0.1/updates")}});
        auto updater = makeUpdater();
        checkFromMenu(*updater);
        QCOMPARE(m_events, QStringList{QStringLiteral("QNetworkReply.NetworkError 301")});
        // The address is refused before anything is sent, so the loopback server sees no request.
        QVERIFY(m_server->requests().isEmpty());
    }

    void aWorkFolderThatCannotBeMadeFailsTheCheck()
    {
        serveRelease(Archive::signedRelease);
        // A plain file occupies the path of the Updates folder, so creating anything below it
        // fails with ENOTDIR. The tests use the constant because its number depends on the
        // platform.
        writeFile(m_data + QStringLiteral("/Updates"), "a file where the folder belongs");
        auto updater = makeUpdater();
        checkFromMenu(*updater);
        QCOMPARE(updater->state(), Updater::State::idle());
        QCOMPARE(m_events, QStringList{QStringLiteral("Ostrel.FileError %1").arg(ENOTDIR)});
        const FileError notAFolder{ENOTDIR, m_data + QStringLiteral("/Updates")};
        QCOMPARE(m_reports, QStringList{failed + notAFolder.description()});
        QCOMPARE(QDir(path(QStringLiteral("tmp"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    void aCheckWhileReadyDoesNothing()
    {
        auto updater = stagedUpdater();
        // Staging made requests and a report of its own; both lists are emptied so that what
        // follows can be put down to the second check alone.
        m_server->clearRequests();
        m_reports.clear();
        checkFromMenu(*updater);
        QVERIFY(m_server->requests().isEmpty());
        QVERIFY(m_reports.isEmpty());
        QCOMPARE(updater->state(), Updater::State::ready(QStringLiteral("2.0")));
    }

    void aFileThroughALinkLandsInside()
    {
        const QString outside = path(QStringLiteral("outside%1").arg(m_count));
        QVERIFY(QDir().mkpath(outside));
        const QString bundle = path(QStringLiteral("linked/Ostrel.app"));
        writeSignedBundle(bundle, releaseInfo(QStringLiteral("2.0")), m_team1);
        ZipWriter zip;
        zip.addTree(bundle, "Ostrel.app");
        // The link comes before the file that passes through it. An extractor that created the
        // link and then opened evil/planted.txt would write into the outside folder, though
        // neither entry name contains "..".
        zip.addLink("evil", QFile::encodeName(outside));
        zip.addFile("evil/planted.txt", "x");
        serveFeed(QStringLiteral("2.0"), m_server->url(QStringLiteral("/download/Ostrel.zip")));
        m_server->serve("/download/Ostrel.zip", {200, zip.bytes()});
        auto updater = makeUpdater();
        checkFromMenu(*updater);
        QVERIFY(!QFileInfo::exists(outside + QStringLiteral("/planted.txt")));
        // Keeping the file out of the outside folder is not enough: although the archive holds a
        // correctly signed app, it must not be staged.
        QVERIFY(!updater->state().isReady());
    }

    void unavailableUpdaterDoesNothing_data()
    {
        QTest::addColumn<QString>("bundleName");
        QTest::addColumn<QString>("host");
        // The rows cover a missing feed address, one with a line break in it, and a program folder
        // whose name lacks the .app ending.
        QTest::newRow("no host") << "Ostrel.app" << "";
        QTest::newRow("host with a line break") << "Ostrel.app" << "http://127.0.0.1/\n";
        QTest::newRow("bare executable") << "bin" << "http://127.0.0.1/";
    }

    void unavailableUpdaterDoesNothing()
    {
        QFETCH(QString, bundleName);
        QFETCH(QString, host);
        const QString bundle = path(QStringLiteral("unavailable%1/").arg(m_count) + bundleName);
        QMap<QString, QString> info = releaseInfo(QStringLiteral("1.0"));
        // An empty host leaves the key out of the plist altogether, instead of writing a blank
        // value.
        if (!host.isEmpty())
            info.insert(QStringLiteral("UpdatesHost"), host);
        becomeRunningBundle(bundle, info, m_root);
        QVERIFY(!Updater::isAvailable());
        auto updater = makeUpdater();
        updater->start();
        // start() must leave no trace when updating is unavailable: no timer and no quit observer,
        // and even a check from the menu reports nothing.
        QVERIFY(!updater->timer());
        QVERIFY(!updater->hasQuitObserver());
        checkFromMenu(*updater);
        QCOMPARE(updater->state(), Updater::State::idle());
        QVERIFY(m_reports.isEmpty());
    }

    void startTwiceKeepsOneTimerAndObserver()
    {
        // Offers the running version, so the check that start() begins ends in idle without a
        // download.
        serveFeed(QStringLiteral("1.0"), m_server->url(QStringLiteral("/download/Ostrel.zip")));
        auto updater = makeUpdater();
        updater->start();
        const QTimer *timer = updater->timer();
        QVERIFY(timer && timer->isActive());
        // Four hours in milliseconds, 14,400,000.
        QCOMPARE(timer->interval(), 4 * 3600 * 1000);
        updater->start();
        QCOMPARE(updater->timer(), timer);
        // Counts direct children too, because a second timer could exist while timer() still
        // returned the first.
        QCOMPARE(updater->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
        // Waits for the check begun by start() to end; the single feed request then shows that the
        // second start() began no other.
        QTRY_COMPARE(updater->state(), Updater::State::idle());
        QCOMPARE(m_server->requestsTo("/updates/latest.json").size(), 1);
    }

    void leftoversOlderThanADayGo_data()
    {
        QTest::addColumn<int>("hoursLater");
        QTest::addColumn<bool>("holdsPreviousContents");
        QTest::addColumn<bool>("kept");
        // The limit is 24 hours, so the rows stand one hour to either side of it. A folder with
        // previous-Contents is kept at any age, as it may be the last copy of a replaced app.
        QTest::newRow("25 hours") << 25 << false << false;
        QTest::newRow("23 hours") << 23 << false << true;
        QTest::newRow("25 hours with previous contents") << 25 << true << true;
    }

    void leftoversOlderThanADayGo()
    {
        QFETCH(int, hoursLater);
        QFETCH(bool, holdsPreviousContents);
        QFETCH(bool, kept);
        const QString leftover = m_data + QStringLiteral("/Updates/0C3E3F0A-LEFT");
        writeFile(leftover + QStringLiteral("/Ostrel.app/Contents/Info.plist"), "x");
        if (holdsPreviousContents)
            QVERIFY(QDir().mkpath(leftover + QStringLiteral("/previous-Contents")));
        serveFeed(QStringLiteral("1.0"), m_server->url(QStringLiteral("/download/Ostrel.zip")));
        auto updater = makeUpdater();
        const QDateTime later = QDateTime::currentDateTimeUtc().addSecs(hoursLater * 3600);
        // The leftover was written just now, so the clock is moved forward instead of the file
        // being made older. 25 hours adds 90,000 seconds, against 86,400 in a day.
        updater->setClock([later] { return later; });
        updater->start();
        // Compared without waiting, so the clearing must be done by the time start() returns.
        QCOMPARE(QFileInfo::exists(leftover), kept);
        QTRY_COMPARE(updater->state(), Updater::State::idle());
    }

    void quittingInstallsTheStagedBuild()
    {
        auto updater = stagedUpdater();
        // Taken before installing, so the later check looks at the folder that held the staged
        // build.
        const QString work = updater->work();
        updater->installStaged();
        QCOMPARE(runningVersion(), QStringLiteral("2.0"));
        // The anchors are written outside the bundle from m_root, so the installed app is not
        // verified against a file it brought along itself.
        const QString anchors = path(QStringLiteral("anchors.pem"));
        writeFile(anchors, m_root.certPem());
        QVERIFY(CodeSignature::verify(m_running, {releaseIdentifier, QStringLiteral("TEAM1"), anchors}));
        QVERIFY(!QFileInfo::exists(work));
        QVERIFY(!updater->staged());
    }

    void quittingInstallsNothing_data()
    {
        QTest::addColumn<QString>("why");
        // Both changes are made between staging and installing, so the version and signature
        // checks done at staging have to be repeated by installStaged().
        QTest::newRow("newer version put in place by hand") << "replaced";
        QTest::newRow("staged build changed since") << "tampered";
    }

    void quittingInstallsNothing()
    {
        QFETCH(QString, why);
        auto updater = stagedUpdater();
        if (why == u"replaced")
            writeFile(m_running + QStringLiteral("/Contents/Info.plist"), plist(releaseInfo(QStringLiteral("3.0"))));
        else
            writeFile(*updater->staged() + QStringLiteral("/Contents/Resources/notes.txt"), "changed");
        // 3.0 in the replaced row and 1.0 in the tampered one. In both, the install must leave the
        // version alone and still delete the work folder.
        const QString before = runningVersion();
        updater->installStaged();
        QCOMPARE(runningVersion(), before);
        QVERIFY(!QFileInfo::exists(updater->work()));
    }

    void anotherFileSystemInstallsNothing()
    {
        const QString shm = QStringLiteral("/dev/shm");
        // The test needs two file systems. Where /dev/shm shares one with the temporary folder
        // there is nothing to test, so it is skipped.
        if (Updater::sameVolume(shm, m_dir.path()))
            QSKIP("/dev/shm is not a file system of its own here");
        QTemporaryDir elsewhere(shm + QStringLiteral("/ostrel-XXXXXX"));
        QVERIFY(elsewhere.isValid());
        const QString running = elsewhere.filePath(QStringLiteral("Ostrel.app"));
        auto updater = stagedUpdater();
        QVERIFY(!Updater::sameVolume(*updater->staged(), running));
        // The app moves to the other file system only after staging, so the staged build stays in
        // the data folder on the first one. A folder can't be renamed across file systems, and the
        // old version must stay in place.
        becomeRunningBundle(running, releaseInfo(QStringLiteral("1.0"), {{QStringLiteral("UpdatesHost"), QStringLiteral("http://127.0.0.1/")},
                                                                         {QStringLiteral("SigningTeam"), QStringLiteral("TEAM1")}}),
                            m_root);
        // runningVersion() reads through m_running, so it has to follow the app to its new place.
        m_running = running;
        updater->installStaged();
        QCOMPARE(runningVersion(), QStringLiteral("1.0"));
        QVERIFY(!QFileInfo::exists(updater->work()));
    }

    void aFailedMoveRollsBack_data()
    {
        // An install makes two moves: the old Contents out to the work folder, then the new
        // Contents in. If the second fails, a third puts the old Contents back.
        QTest::addColumn<int>("failingFrom");  // the first failing move, counted from 1
        QTest::addColumn<QString>("runningAfter");
        QTest::addColumn<bool>("workKept");
        QTest::newRow("old contents can't move away") << 1 << "1.0" << false;
        QTest::newRow("new contents can't move in") << 2 << "1.0" << false;
        QTest::newRow("rollback fails too") << 2 << "" << true;
    }

    void aFailedMoveRollsBack()
    {
        QFETCH(int, failingFrom);
        QFETCH(QString, runningAfter);
        QFETCH(bool, workKept);
        auto updater = stagedUpdater();
        // Calls from failingFrom to lastFailing fail. Row one fails call 1 only, row two call 2
        // only, so call 3 can restore 1.0. Row three fails calls 2 and 3, which leaves the app
        // without Contents and the version empty.
        const int lastFailing = runningAfter.isEmpty() ? 3 : failingFrom;
        // Shared, so that the count carries on if the callable is copied.
        auto calls = std::make_shared<int>(0);
        updater->setMove([calls, failingFrom, lastFailing](const QString &from, const QString &to) -> std::expected<void, FileError> {
            ++*calls;
            if (*calls >= failingFrom && *calls <= lastFailing)
                return std::unexpected(FileError{EXDEV, from});
            if (::rename(QFile::encodeName(from), QFile::encodeName(to)) != 0)
                return std::unexpected(FileError::fromErrno(from));
            return {};
        });
        const QString work = updater->work();
        updater->installStaged();
        QCOMPARE(runningVersion(), runningAfter);
        QCOMPARE(QFileInfo::exists(work), workKept);
        if (!workKept)
            return;
        // The only copy of the old contents survives, and later starts keep it.
        QVERIFY(QFileInfo(work + QStringLiteral("/previous-Contents/Info.plist")).isFile());
        // Puts a working 1.0 app back at the same path, since the failed rollback left none for
        // the next updater to start from.
        makeRunningBundle();
        auto later = makeUpdater();
        // Thirty days is far past the one-day limit, so only the previous-Contents folder can
        // explain why the leftover is kept.
        const QDateTime muchLater = QDateTime::currentDateTimeUtc().addDays(30);
        later->setClock([muchLater] { return muchLater; });
        serveFeed(QStringLiteral("1.0"), m_server->url(QStringLiteral("/download/Ostrel.zip")));
        later->start();
        QVERIFY(QFileInfo::exists(work + QStringLiteral("/previous-Contents")));
        // Lets the check begun by start() finish before the updater is destroyed.
        QTRY_COMPARE(later->state(), Updater::State::idle());
    }
};

// Runs on a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(UpdaterTest)
#include "tst_updater.moc"
