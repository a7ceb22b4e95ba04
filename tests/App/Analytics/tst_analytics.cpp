/*
 * Drives the analytics calls against a loopback HTTP server and checks both what is raised and
 * what is sent. Before each test or data row, init() switches to a new settings file, starts a new
 * server, sets the clock and points Bundle at a test bundle whose AnalyticsHost is that server. An
 * event can then be seen twice: by name in m_captured, filled by the capture observer, and as a
 * request in posts(). With sharing off the first can grow while the second stays empty. Posts
 * arrive later than the call, so tests wait for them with the QTRY_ macros.
 */
#include "App/Model/Analytics/Analytics.h"
#include "App/Model/Library/SettingsKey.h"
#include "Platform/Bundle/Bundle.h"
#include "Platform/Defaults/Defaults.h"

#include "LoopbackHttpServer.h"
#include "TestFiles.h"
#include "TestSigning.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using namespace lindric;
using namespace lindric::testing;

using OptionalText = std::optional<QString>;
// Lets a data column hold an optional string, so a row can tell "no version stored" from a stored
// one.
Q_DECLARE_METATYPE(OptionalText)

namespace {

// Spelled out as literals, so a check fails if the analytics code stores the value under another
// name.
const QString installIDKey = QStringLiteral("analyticsInstallID");
const QString lastVersionKey = QStringLiteral("analyticsLastVersion");
const QString lastActiveDayKey = QStringLiteral("analyticsLastActiveDay");
const QString shareUsageKey = SettingsKey::shareUsage;

// The trailing Z in the text makes Qt::ISODate yield a UTC time. Without it the result would be
// local time, and the day checks would depend on the machine's time zone.
QDateTime utc(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
}

} // namespace

class AnalyticsTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Must exist before runFrom(), which asks it for its address. It is replaced for each test, so
    // posts() starts empty.
    std::unique_ptr<LoopbackHttpServer> m_server;
    QStringList m_captured;  // names of every event handed to capture()
    // What the injected clock returns. A test moves time by assigning to it.
    QDateTime m_now;
    // Raised by init() for each test and data row, to keep their settings files and bundle folders
    // apart within one temporary folder.
    int m_count = 0;

    Defaults &defaults() { return Defaults::standard(); }

    // The running bundle: version `version`, the loopback endpoint, a key.
    void runFrom(const QString &version, const QMap<QString, QString> &changes = {}, const QString &bundleName = QStringLiteral("Ostrel.app"))
    {
        QMap<QString, QString> info{{QStringLiteral("CFBundleIdentifier"), QStringLiteral("org.ostrel.Test")},
                                    {QStringLiteral("CFBundleShortVersionString"), version},
                                    {QStringLiteral("AnalyticsKey"), QStringLiteral("phc_test")},
                                    {QStringLiteral("AnalyticsHost"), m_server->url(QStringLiteral("/ingest")).toString()}};
        // A null value removes the key, while any other value, even a blank one, replaces or adds
        // it. That is how the data rows can test a missing key and a blank key separately.
        for (auto it = changes.begin(); it != changes.end(); ++it) {
            if (it.value().isNull())
                info.remove(it.key());
            else
                info.insert(it.key(), it.value());
        }
        // With a count of 2 and version 1.4 this gives "run2-1.4/Ostrel.app". Another version in
        // the same test gets its own folder; the same version again is written over the first.
        const QString bundle = m_dir.filePath(QStringLiteral("run%1-%2/").arg(m_count).arg(version) + bundleName);
        writeBundle(bundle, info);
        Bundle::overrideMain(bundle, bundle + QStringLiteral("/Contents/Info.plist"));
    }

    // The configured host ends in /ingest, so a match here also shows that the host's own path is
    // kept in front of the rest.
    QList<LoopbackHttpServer::Request> posts() const { return m_server->requestsTo("/ingest/i/v0/e/"); }

    QStringList postedEvents() const
    {
        QStringList names;
        for (const auto &request : posts())
            names.append(request.json().value(QStringLiteral("event")).toString());
        return names;
    }

    // Nothing was posted: no identifier exists (it is made only for an event
    // that is sent) and no request arrives.
    void expectNothingSent()
    {
        QVERIFY(!defaults().contains(installIDKey));
        // A post could still be on its way when the call returns, so an empty list means something
        // only after a wait.
        QTest::qWait(100);
        QVERIFY(posts().isEmpty());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Both lambdas hold `this` and stay installed for the whole run; cleanupTestCase()
        // replaces them before the test object goes away.
        Analytics::setCaptureObserver([this](const Analytics::Event &event) { m_captured.append(event.name()); });
        // Reads m_now at each call, so a later assignment takes effect without installing the
        // clock again.
        Analytics::setClock([this] { return m_now; });
    }

    void init()
    {
        ++m_count;
        Defaults::setStandardFile(m_dir.filePath(QStringLiteral("settings%1.conf").arg(m_count)));
        // Sharing is on through its registered default, as at a real start.
        SettingsKey::registerDefaults();
        // The order counts: runFrom() below writes this server's address into the bundle.
        m_server = std::make_unique<LoopbackHttpServer>();
        m_captured.clear();
        m_now = utc("2026-12-18T03:04:05Z");
        runFrom(QStringLiteral("1.4"));
    }

    void cleanupTestCase()
    {
        Analytics::setCaptureObserver({});
        Analytics::setClock({});
        Bundle::resetMain();
    }

    // Pins the exact form of a post. The full list of member names and the count of properties
    // make an extra entry fail as surely as a missing one.
    void aPostedEventCarriesExactlyTheFiveMembers()
    {
        QVERIFY(Analytics::isAvailable());
        Analytics::capture(Analytics::Event::sessionStarted(AgentKind::codex, true, false));
        QTRY_COMPARE(posts().size(), 1);
        const auto request = posts().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));

        const QJsonObject body = request.json();
        QStringList members = body.keys();
        members.sort();
        QCOMPARE(members, (QStringList{"api_key", "distinct_id", "event", "properties", "timestamp"}));
        QCOMPARE(body.value("api_key").toString(), QStringLiteral("phc_test"));
        QCOMPARE(body.value("event").toString(), QStringLiteral("session_started"));
        QCOMPARE(body.value("timestamp").toString(), QStringLiteral("2026-12-18T03:04:05Z"));
        const QString id = body.value("distinct_id").toString();
        // A UUID in lower case, 8-4-4-4-12 hex digits, without braces.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")).match(id).hasMatch());
        QCOMPARE(defaults().string(installIDKey), id);

        const QJsonObject properties = body.value("properties").toObject();
        QCOMPARE(properties.value("agent").toString(), QStringLiteral("codex"));
        QCOMPARE(properties.value("in_project"), QJsonValue(true));
        QCOMPARE(properties.value("with_task"), QJsonValue(false));
        QCOMPARE(properties.value("$app_version").toString(), QStringLiteral("1.4"));
        // runFrom() gives the bundle no build number, and "0" is what is reported then.
        QCOMPARE(properties.value("$app_build").toString(), QStringLiteral("0"));
        QCOMPARE(properties.value("$os").toString(), QStringLiteral("Linux"));
        QVERIFY(QRegularExpression(QStringLiteral("^\\d+\\.\\d+$")).match(properties.value("$os_version").toString()).hasMatch());
        // This value and "Linux" above tie the test to that platform.
        QCOMPARE(properties.value("arch").toString(), QStringLiteral("x86_64"));
        QCOMPARE(properties.value("$lib").toString(), QStringLiteral("org.ostrel.Test"));
        QCOMPARE(properties.value("$process_person_profile"), QJsonValue(false));
        // Three properties come from the event (agent, in_project, with_task) and seven are added
        // to it, from $app_version to $process_person_profile.
        QCOMPARE(properties.size(), 10);

        // The identifier stays the same for later events.
        Analytics::capture(Analytics::Event::compareOpened(3));
        QTRY_COMPARE(posts().size(), 2);
        QCOMPARE(posts().last().json().value("distinct_id").toString(), id);
    }

    void launches_data()
    {
        QTest::addColumn<bool>("hasID");
        QTest::addColumn<OptionalText>("lastVersion");
        QTest::addColumn<QString>("running");
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("fromVersion");
        // An empty event means that none is expected. A missing identifier makes a launch the
        // first open. With one, any change of version is an update, downwards too, but without a
        // remembered version there is nothing to report.
        QTest::newRow("first launch") << false << OptionalText() << "1.4" << "app_first_open" << "";
        QTest::newRow("same version") << true << OptionalText("1.4") << "1.4" << "" << "";
        QTest::newRow("update") << true << OptionalText("1.4") << "1.5" << "app_updated" << "1.4";
        QTest::newRow("downgrade") << true << OptionalText("1.5") << "1.4" << "app_updated" << "1.5";
        QTest::newRow("no version remembered") << true << OptionalText() << "1.4" << "" << "";
    }

    void launches()
    {
        QFETCH(bool, hasID);
        QFETCH(OptionalText, lastVersion);
        QFETCH(QString, running);
        QFETCH(QString, event);
        QFETCH(QString, fromVersion);
        if (hasID)
            defaults().setString(installIDKey, QStringLiteral("0b7c8a3e-6f0d-4a55-9b1e-2f6a8c1d4e9f"));
        if (lastVersion)
            defaults().setString(lastVersionKey, *lastVersion);
        runFrom(running);
        Analytics::appLaunched();
        // The running version is stored in every row, even where no event is raised, so that the
        // next launch has something to compare with.
        QCOMPARE(defaults().string(lastVersionKey), running);
        if (event.isEmpty()) {
            QVERIFY(m_captured.isEmpty());
            return;
        }
        // The observer has already run when appLaunched() returns, so this needs no wait; the post
        // on the next line does.
        QCOMPARE(m_captured, QStringList{event});
        QTRY_COMPARE(postedEvents(), QStringList{event});
        const QJsonObject properties = posts().first().json().value("properties").toObject();
        // For a first launch the expected text is empty, which toString() also gives for an absent
        // property.
        QCOMPARE(properties.value("from_version").toString(), fromVersion);
        QVERIFY(defaults().contains(installIDKey));
    }

    void sharingOffMakesNoIdentifier()
    {
        defaults().setBool(shareUsageKey, false);
        Analytics::appLaunched();
        Analytics::appLaunched();
        // Each launch tries the first-open event again, and none is sent.
        QCOMPARE(m_captured, (QStringList{"app_first_open", "app_first_open"}));
        expectNothingSent();

        // The first launch with sharing on is the first open, whatever the versions did meanwhile.
        defaults().setBool(shareUsageKey, true);
        // Going from 1.4 to 1.5 would be app_updated if an identifier were stored. Without one it
        // still counts as the first open.
        runFrom(QStringLiteral("1.5"));
        Analytics::appLaunched();
        QTRY_COMPARE(postedEvents(), QStringList{"app_first_open"});
    }

    void activeAtMostOncePerUtcDay()
    {
        m_now = utc("2026-12-18T10:00:00Z");
        Analytics::activeToday({AgentKind::claude});
        QTRY_COMPARE(postedEvents(), QStringList{"app_active"});
        const QJsonObject properties = posts().first().json().value("properties").toObject();
        QCOMPARE(properties.value("claude_installed"), QJsonValue(true));
        // An absent property would be undefined and unequal to false, so this also demands that
        // agents not installed are reported.
        QCOMPARE(properties.value("codex_installed"), QJsonValue(false));
        QCOMPARE(properties.value("deepseek_installed"), QJsonValue(false));
        QCOMPARE(defaults().string(lastActiveDayKey), QStringLiteral("2026-12-18"));

        // Same UTC day as the stored one, so this call is dropped before the observer sees it:
        // three calls in this test, two events.
        m_now = utc("2026-12-18T23:59:59Z");
        Analytics::activeToday({AgentKind::claude});
        // Just after midnight UTC, whatever the local day is.
        m_now = utc("2026-12-19T00:00:01Z");
        // A day with no agent installed still counts as active.
        Analytics::activeToday({});
        QCOMPARE(m_captured, (QStringList{"app_active", "app_active"}));
        QTRY_COMPARE(postedEvents(), (QStringList{"app_active", "app_active"}));
        QCOMPARE(defaults().string(lastActiveDayKey), QStringLiteral("2026-12-19"));
    }

    // Unlike appLaunched(), this raises no event at all with sharing off. Leaving the day unset
    // means it is not used up if sharing is turned on later that day.
    void activeWithSharingOffRemembersNoDay()
    {
        defaults().setBool(shareUsageKey, false);
        Analytics::activeToday({AgentKind::codex});
        QVERIFY(!defaults().contains(lastActiveDayKey));
        QVERIFY(m_captured.isEmpty());
    }

    void nothingIsSentWithout_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");  // null: the key is removed
        QTest::addColumn<QString>("bundleName");
        QTest::addColumn<bool>("available");
        // The last column shows what isAvailable() depends on: a key that is not blank and a
        // bundle named like an app. A missing or unusable host leaves it true, yet still nothing
        // may be sent.
        QTest::newRow("no key") << "AnalyticsKey" << QString() << "Ostrel.app" << false;
        QTest::newRow("blank key") << "AnalyticsKey" << " \t" << "Ostrel.app" << false;
        QTest::newRow("no host") << "AnalyticsHost" << QString() << "Ostrel.app" << true;
        QTest::newRow("host without scheme") << "AnalyticsHost" << "127.0.0.1:1" << "Ostrel.app" << true;
        QTest::newRow("host without host") << "AnalyticsHost" << "http:///ingest" << "Ostrel.app" << true;
        QTest::newRow("not http") << "AnalyticsHost" << "file:///tmp/ingest" << "Ostrel.app" << true;
        // Here the folder name "bin" is what matters; the extra CFBundleName only fills the key
        // and value columns.
        QTest::newRow("bare executable") << "CFBundleName" << "Ostrel" << "bin" << false;
    }

    void nothingIsSentWithout()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, bundleName);
        QFETCH(bool, available);
        runFrom(QStringLiteral("1.4"), {{key, value}}, bundleName);
        QCOMPARE(Analytics::isAvailable(), available);
        // Both ways in are tried, a direct event and a launch that would otherwise be a first
        // open, and neither may leave an identifier behind.
        Analytics::capture(Analytics::Event::sessionKept(true));
        Analytics::appLaunched();
        expectNothingSent();
    }

    void aStallingServerIsNotRetried()
    {
        m_server->serve("/ingest/i/v0/e/", {.status = 200, .body = {}, .contentType = "application/json", .stall = true});
        Analytics::capture(Analytics::Event::updateFailed(QStringLiteral("Ostrel.Updater.UpdateError 0")));
        QTRY_COMPARE(posts().size(), 1);
        QCOMPARE(posts().first().json().value("properties").toObject().value("error").toString(),
                 QStringLiteral("Ostrel.Updater.UpdateError 0"));
        // Gives a second attempt 100 ms to show itself.
        QTest::qWait(100);
        QCOMPARE(posts().size(), 1);
    }
};

// Runs on a QCoreApplication: the network code needs an event loop, but no display.
QTEST_GUILESS_MAIN(AnalyticsTest)
#include "tst_analytics.moc"
