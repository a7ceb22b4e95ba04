// Which agents the library offers, which one a new idea gets, and the
// settings' registered defaults.

#include "App/Model/Library/Library.h"
#include "App/Model/Library/SettingsKey.h"
#include "Platform/Defaults/Defaults.h"

#include "LibraryFixture.h"

#include <QSignalSpy>

using namespace lindric;
using namespace lindric::testing;

// Checks how the stored setting and the detected agents together decide which agents can be
// started and which one a new idea gets. Each test first points the shared settings at a file of
// its own, then builds a Library with a detector that answers only when the test calls finish().
// Results are read from the library's getters, and signal spies count the announcements. The
// settings must be switched before the Library is built, because it reads them from the shared
// Defaults. The last test uses the library's own detector on scripts placed in the temporary home.
Q_DECLARE_METATYPE(std::vector<lindric::AgentKind>)

class LibraryAgentsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<LibraryEnvironment> m_env;

    // Points the settings at a file of its own holding `contents` (none: no file).
    void useSettings(const std::optional<QByteArray> &contents)
    {
        // freshPaths() gives a new folder on every call, so values stored by one test or row never
        // reach the next.
        const QString file = m_env->freshPaths().root() + QStringLiteral("/Ostrel.conf");
        if (contents)
            writeFile(file, *contents);
        Defaults::setStandardFile(file);
    }

private slots:
    // Made before the first test, because the environment redirects HOME and the XDG folders that
    // every Library here depends on.
    void initTestCase() { m_env = std::make_unique<LibraryEnvironment>(); }

    void registeredDefaultsAnswerUntilTheUserSetsOne_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("contents");
        // An empty optional means no file at all, which the test later tells apart from a file
        // with unusable contents.
        QTest::newRow("no settings file") << std::optional<QByteArray>();
        QTest::newRow("garbage settings file") << std::optional<QByteArray>("\x01\x02[[[=\n\xff\xfe garbage = = =\n");
        QTest::newRow("unknown agent") << std::optional<QByteArray>("[General]\ndefaultAgent=cursor\n");
    }

    void registeredDefaultsAnswerUntilTheUserSetsOne()
    {
        QFETCH(std::optional<QByteArray>, contents);
        useSettings(contents);
        Defaults &defaults = Defaults::standard();
        QCOMPARE(defaults.boolean(SettingsKey::remoteControl), true);
        QCOMPARE(defaults.boolean(SettingsKey::skipPermissions), false);
        QCOMPARE(defaults.boolean(SettingsKey::shareUsage), true);
        // Checked only without a file, since a file may hold a word of its own, such as "cursor".
        // The library's answer below has to be claude in all three rows.
        if (!contents)
            QCOMPARE(defaults.string(SettingsKey::defaultAgent), QStringLiteral("claude"));
        // A registered default answers reads without counting as a stored value.
        QVERIFY(!defaults.contains(SettingsKey::remoteControl));

        ManualDetector detector;
        Library library(m_env->freshPaths(), quietOptions(detector));
        QCOMPARE(library.newIdeaAgent(), AgentKind::claude);
        // Syncing after nothing but reads must not create a settings file: one exists afterwards
        // only if the row supplied it.
        defaults.sync();
        QCOMPARE(QFileInfo::exists(defaults.file()), contents.has_value());
    }

    void newIdeaAgentAndStartableAgents_data()
    {
        QTest::addColumn<QString>("stored");              // "defaultAgent"; empty: nothing stored
        QTest::addColumn<bool>("detected");
        QTest::addColumn<QList<int>>("installed");        // AgentKind values
        QTest::addColumn<int>("newIdeaAgent");
        QTest::addColumn<std::vector<AgentKind>>("startable");

        const int claude = int(AgentKind::claude), codex = int(AgentKind::codex), deepseek = int(AgentKind::deepseek);
        const std::vector<AgentKind> all{AgentKind::claude, AgentKind::codex, AgentKind::deepseek};
        QTest::newRow("codex wanted, only claude installed")
            << "codex" << true << QList<int>{claude} << claude << std::vector{AgentKind::claude};
        // Until a detection has ended, the stored choice is taken at its word and all agents can
        // be started.
        QTest::newRow("codex wanted, nothing detected yet") << "codex" << false << QList<int>{} << codex << all;
        QTest::newRow("unknown word, claude installed")
            << "cursor" << true << QList<int>{claude, deepseek} << claude
            << std::vector{AgentKind::claude, AgentKind::deepseek};
        // When a detection finds nothing, claude is still named for new ideas although the list of
        // startable agents is empty.
        QTest::newRow("unknown word, nothing installed")
            << "cursor" << true << QList<int>{} << claude << std::vector<AgentKind>{};
        // An unknown word counts as the default, claude. As that is missing here, the choice falls
        // to codex, the first one installed.
        QTest::newRow("unknown word, claude missing")
            << "cursor" << true << QList<int>{codex, deepseek} << codex
            << std::vector{AgentKind::codex, AgentKind::deepseek};
        QTest::newRow("nothing stored, only deepseek")
            << "" << true << QList<int>{deepseek} << deepseek << std::vector{AgentKind::deepseek};
        QTest::newRow("deepseek wanted and installed")
            << "deepseek" << true << QList<int>{claude, codex, deepseek} << deepseek << all;
    }

    void newIdeaAgentAndStartableAgents()
    {
        QFETCH(QString, stored);
        QFETCH(bool, detected);
        QFETCH(QList<int>, installed);
        QFETCH(int, newIdeaAgent);
        QFETCH(std::vector<AgentKind>, startable);
        useSettings(std::nullopt);
        // Stored before the Library exists, so this tests the value it starts with and not its
        // reaction to a change.
        if (!stored.isEmpty())
            Defaults::standard().setString(SettingsKey::defaultAgent, stored);

        ManualDetector detector;
        Library library(m_env->freshPaths(), quietOptions(detector));
        if (detected) {
            QList<AgentInstall> found = installs({});
            // Uses the kind's number as an index, so installs() must list the kinds in the order
            // of their values, starting at 0.
            for (int kind : installed)
                found[kind].path = QStringLiteral("/opt/agents/") + rawValue(AgentKind(kind));
            detector.finish(0, found);
            QTRY_VERIFY(library.hasDetectedAgents());
        }
        QCOMPARE(library.newIdeaAgent(), AgentKind(newIdeaAgent));
        QCOMPARE(library.startableAgents(), startable);
    }

    // Two detections overlap: each assigns its own result when it ends, so the
    // one that ends last decides; an unchanged result notifies nobody.
    void detectionsAssignWholeResultsAsTheyEnd()
    {
        useSettings(std::nullopt);
        ManualDetector detector;
        Library library(m_env->freshPaths(), quietOptions(detector));
        QSignalSpy agents(&library, &Library::agentsChanged);
        QSignalSpy detected(&library, &Library::hasDetectedAgentsChanged);
        QSignalSpy newAgent(&library, &Library::newIdeaAgentChanged);

        // Building the library already started call 0, so this is call 1 and the detector has been
        // asked twice.
        auto second = library.detectAgents();
        QCOMPARE(detector.calls(), 2);
        // Ends the later call first. Claude was already the answer for new ideas, so the list
        // changes but newIdeaAgentChanged stays silent.
        detector.finish(1, installs({AgentKind::claude}));
        QTRY_COMPARE(agents.count(), 1);
        // The older call ends last and replaces the list with codex alone. That moves the new-idea
        // agent from claude to codex, its one announcement in this test.
        detector.finish(0, installs({AgentKind::codex}));
        QTRY_COMPARE(agents.count(), 2);
        QCOMPARE(library.agents(), installs({AgentKind::codex}));
        // Announced once, at the first result; the second one finds the flag already set.
        QCOMPARE(detected.count(), 1);
        QCOMPARE(newAgent.count(), 1);
        QCOMPARE(library.newIdeaAgent(), AgentKind::codex);

        auto third = library.detectAgents();
        detector.finish(2, installs({AgentKind::codex}));
        // An unchanged result sends no signal to wait for, so the test waits for the task itself
        // before it checks that the counts stood still.
        QTRY_VERIFY(third.isReady());
        QCOMPARE(agents.count(), 2);
        QCOMPARE(detected.count(), 1);
        QCOMPARE(newAgent.count(), 1);
    }

    // The answer can move because the setting changes or because a detection ends. It is announced
    // only when the resulting agent differs, not whenever one of its sources changes.
    void newIdeaAgentFollowsTheSetting()
    {
        useSettings(std::nullopt);
        ManualDetector detector;
        Library library(m_env->freshPaths(), quietOptions(detector));
        QSignalSpy newAgent(&library, &Library::newIdeaAgentChanged);

        Defaults::standard().setString(SettingsKey::defaultAgent, QStringLiteral("codex"));
        // Compared without waiting: the signal has to be sent while the setting is being stored.
        QCOMPARE(newAgent.count(), 1);
        QCOMPARE(library.newIdeaAgent(), AgentKind::codex);
        // A change to another setting must not be announced as a new agent.
        Defaults::standard().setString(SettingsKey::skipPermissions, QStringLiteral("true"));
        QCOMPARE(newAgent.count(), 1);
        // Codex is not installed after all: the answer moves, and is announced.
        detector.finish(0, installs({AgentKind::deepseek}));
        QTRY_COMPARE(newAgent.count(), 2);
        QCOMPARE(library.newIdeaAgent(), AgentKind::deepseek);
        // Claude is now wanted but not installed, so the answer stays deepseek and nothing is
        // announced.
        Defaults::standard().setString(SettingsKey::defaultAgent, QStringLiteral("claude"));
        QCOMPARE(newAgent.count(), 2);
    }

    // The real detector, once: agents put in ~/.local/bin are found.
    void realDetectorFindsInstalledAgents()
    {
        useSettings(std::nullopt);
        for (const char *name : {"claude", "deepseek"})
            writeFile(m_env->home + QStringLiteral("/.local/bin/") + QString::fromLatin1(name),
                      QByteArray("#!/bin/sh\necho \"") + name + " 1.0\"\n",
                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        Library::Options options;
        // Only the clock is set. With no detector in the options, the library uses its own.
        options.now = [] { return QDateTime::currentDateTimeUtc(); };
        Library library(m_env->freshPaths(), options);
        QTRY_VERIFY_WITH_TIMEOUT(library.hasDetectedAgents(), 30000);
        QCOMPARE(library.startableAgents(), (std::vector{AgentKind::claude, AgentKind::deepseek}));
        QCOMPARE(library.agents()[0].path, m_env->home + QStringLiteral("/.local/bin/claude"));
        // An agent that was not found keeps its place in the list, without a path, so the
        // positions stay the same whatever is installed.
        QVERIFY(!library.agents()[1].isInstalled());
    }
};

QTEST_MAIN(LibraryAgentsTest)
#include "tst_library_agents.moc"
