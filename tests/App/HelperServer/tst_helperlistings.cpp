// The tables of `vask sessions` and `vask projects` and their column formatter.

#include "../Library/LibraryFixture.h"

#include "App/Model/Sessions/IdeaSession.h"

#include <QRegularExpression>
#include <QtTest>

using namespace lindric;
using namespace lindric::testing;

using Rows = std::vector<QStringList>;
using Details = QHash<int, QString>;
// The aliases are needed because a macro splits its arguments at commas: QHash<int, QString>
// written out here would count as two. QtTest needs the registration to keep these types in its
// data tables.
Q_DECLARE_METATYPE(Rows)
Q_DECLARE_METATYPE(Details)
Q_DECLARE_METATYPE(lindric::IdeaStatus)

class HelperListingsTest : public QObject {
    Q_OBJECT

    LibraryEnvironment m_environment;
    // Shared by all libraries in this class; none of the tests makes it report installed agents.
    ManualDetector m_detector;

    // Writes the projects to a library file and opens a Library on it, so the tables are built
    // from loaded data as in normal use. Pass `given` when the projects' folders must lie under
    // the same root as the library; otherwise a fresh root is taken.
    std::unique_ptr<Library> libraryWith(const std::vector<Project> &projects,
                                         std::optional<AppPaths> given = std::nullopt)
    {
        const AppPaths paths = given.value_or(m_environment.freshPaths());
        QDir().mkpath(paths.root());
        writeLibrary(paths, LibraryFile::make(projects, {}));
        return std::make_unique<Library>(paths, quietOptions(m_detector));
    }

private slots:
    void format_data()
    {
        QTest::addColumn<Rows>("rows");
        QTest::addColumn<Details>("details");
        QTest::addColumn<QString>("text");

        QTest::newRow("no rows") << Rows{} << Details{} << QString();
        // A column is as wide as its widest cell, plus two blanks. "bcd" makes the first one 3
        // wide, so "ID" is followed by three blanks; "PINNED" is 6 wide, so "yes" is followed by
        // five. The last cell of a line is not padded.
        QTest::newRow("a header wider than its cells, no trailing blanks")
            << Rows{{"ID", "PINNED", "TITLE"}, {"a", "yes", "One"}, {"bcd", "no", "Two"}} << Details{}
            << "ID   PINNED  TITLE\n"
               "a    yes     One\n"
               "bcd  no      Two";
        // "é" as e and a combining accent, and a thumb with a skin tone: one
        // character each, never shortened.
        QTest::newRow("accents and emoji count as one character")
            << Rows{{"NAME", "N"}, {QString::fromUtf8("Cafe\xcc\x81"), "1"}, {QString::fromUtf8("\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd"), "2"}}
            << Details{}
            << QString::fromUtf8("NAME  N\nCafe\xcc\x81  1\n\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd     2");
        // Detail keys count rows with the header as 0, so key 3 belongs to "cc". The detail gets
        // its own line, and its length does not widen any column.
        QTest::newRow("a detail under the third row only")
            << Rows{{"ID", "STATUS"}, {"aa", "idle"}, {"bb", "idle"}, {"cc", "starting"}} << Details{{3, "Making a copy…"}}
            << "ID  STATUS\naa  idle\nbb  idle\ncc  starting\n    ↳ Making a copy…";
    }

    void format()
    {
        QFETCH(Rows, rows);
        QFETCH(Details, details);
        QFETCH(QString, text);
        QCOMPARE(LibraryTestAccess::format(rows, details), text);
    }

    // Covers the cells that depend on the agent, the pin and the caller. No agent was started, so
    // every status reads "stopped".
    void sessionsTable()
    {
        Project site = makeProject("Site", "/srv/site");
        Idea landing = makeIdea("Landing page", "/srv/site");
        // Fixed identifiers make the ID column predictable: it shows the first eight characters.
        landing.id = QUuid::fromString(QLatin1String("aaaa1111-0000-4000-8000-000000000001"));
        landing.remoteControl = true;
        Idea docs = makeIdea("Docs", "/srv/site");
        docs.id = QUuid::fromString(QLatin1String("bbbb2222-0000-4000-8000-000000000002"));
        docs.agent = AgentKind::codex;
        docs.remoteControl = true; // a stored wish shows nowhere for Codex
        // The table shows only whether there is a pin time, so its value does not matter.
        docs.pinnedAt = at(5);
        site.ideas = {landing, docs};
        Project other = makeProject("Other", "/srv/other");
        Idea caller = makeIdea("Caller", "/srv/other");
        caller.id = QUuid::fromString(QLatin1String("cccc3333-0000-4000-8000-000000000003"));
        caller.agent = AgentKind::deepseek;
        other.ideas = {caller};

        const auto library = libraryWith({site, other});
        // The caller's own row is marked after its title. Agents other than Claude Code have "-"
        // under REMOTE, whatever is stored for them.
        QCOMPARE(LibraryTestAccess::sessionsTable(*library, caller),
                 QStringLiteral("ID        STATUS   AGENT     REMOTE  PINNED  PROJECT  TITLE\n"
                                "aaaa1111  stopped  claude    on      no      Site     Landing page\n"
                                "bbbb2222  stopped  codex     -       yes     Site     Docs\n"
                                "cccc3333  stopped  deepseek  -       no      Other    Caller  (this session)"));
    }

    void emptyLibraries()
    {
        const auto none = libraryWith({});
        QCOMPARE(LibraryTestAccess::projectsTable(*none),
                 QStringLiteral("No projects yet. Add one with `vask add-project FOLDER`."));

        // A default Idea serves as a caller that matches no row. A project without sessions gives
        // the sentence, not a table with a header alone.
        const auto idle = libraryWith({makeProject("Site", "/srv/site")});
        QCOMPARE(LibraryTestAccess::sessionsTable(*idle, Idea{}), QStringLiteral("No sessions."));

        // The quick project is stored first but listed last, and words take the place of its
        // folder.
        const auto quick = libraryWith({makeProject("Quick Sessions", "/srv/quick", ProjectKind::quick),
                                        makeProject("Site", "/srv/site")});
        QCOMPARE(LibraryTestAccess::projectsTable(*quick),
                 QStringLiteral("NAME            SESSIONS  FOLDER\n"
                                "Site            0         /srv/site\n"
                                "Quick Sessions  0         (sessions with no project)"));
    }

    // The status word of a session: the first rule that applies.
    void statusWords_data()
    {
        QTest::addColumn<bool>("trust");     // its launch waits for Claude Code's folder trust
        QTest::addColumn<bool>("session");   // it has a live session
        QTest::addColumn<bool>("running");   // its agent runs
        QTest::addColumn<bool>("preparing");
        QTest::addColumn<IdeaStatus>("status");
        QTest::addColumn<QString>("word");

        // Several conditions hold at once here, and waiting for trust must win over preparing.
        QTest::newRow("waiting for trust while preparing")
            << true << true << false << true << IdeaStatus::working << "asking-trust";
        QTest::newRow("never launched") << false << false << false << false << IdeaStatus::idle << "stopped";
        QTest::newRow("preparing") << false << true << false << true << IdeaStatus::working << "starting";
        QTest::newRow("ended by a failure") << false << true << false << false << IdeaStatus::failed << "failed";
        // The same status reads "done" while the agent runs and "stopped" after it has ended. A
        // failure reads "failed" in both cases.
        QTest::newRow("ended") << false << true << false << false << IdeaStatus::done << "stopped";
        QTest::newRow("working") << false << true << true << false << IdeaStatus::working << "working";
        QTest::newRow("needs you") << false << true << true << false << IdeaStatus::needsYou << "needs-you";
        QTest::newRow("done") << false << true << true << false << IdeaStatus::done << "done";
        QTest::newRow("reported an error") << false << true << true << false << IdeaStatus::failed << "failed";
        QTest::newRow("idle") << false << true << true << false << IdeaStatus::idle << "idle";
    }

    // Brings a real session into the state of the row, then reads its word from the finished
    // table, so the rule is tested through the same code that `vask sessions` uses.
    void statusWords()
    {
        QFETCH(bool, trust);
        QFETCH(bool, session);
        QFETCH(bool, running);
        QFETCH(bool, preparing);
        QFETCH(IdeaStatus, status);
        QFETCH(QString, word);

        // A Claude Code idea in a copy inside the data folder, which Claude
        // Code has not been told to trust.
        const AppPaths paths = m_environment.freshPaths();
        const QString folder = paths.root() + QStringLiteral("/copies/landing");
        QDir().mkpath(folder);
        Project site = makeProject("Site", folder);
        Idea landing = makeIdea("Landing page", folder);
        landing.agent = AgentKind::claude;
        site.ideas = {landing};
        const auto library = libraryWith({site}, paths);
        // The session is fetched while it surely exists. Rows that drop it also have `running`
        // false, so this pointer is not followed after the drop.
        IdeaSession *live = library->session(landing.id);
        QVERIFY(live);
        if (trust) {
            // Activating an idea in such a folder leaves its launch waiting for the trust answer,
            // which no one gives here, so the state holds until the table is read.
            library->activate(landing);
            QCOMPARE(library->awaitingTrust().size(), size_t(1));
        }
        if (!session)
            LibraryTestAccess::dropSession(*library, landing.id);
        // A plain sleeping process stands for the agent: it reports nothing, so the status set
        // below stays as it is.
        if (running) {
            live->start(LaunchPlan{"/bin/bash", {"-c", "exec sleep 60"}, {"PATH=/usr/bin:/bin"}, folder, false},
                        folder, AgentKind::claude, false, false);
            QTRY_VERIFY(live->isRunning());
        }
        // Set after the start has been seen, so that the table finds the row's values and not
        // those of the launch.
        if (session) {
            live->setPreparing(preparing);
            live->set(status, std::nullopt);
        }

        const QStringList lines = LibraryTestAccess::sessionsTable(*library, Idea{}).split('\n');
        QCOMPARE(lines.value(1).split(QRegularExpression(QStringLiteral(" {2,}"))).value(1), word);
        if (running) {
            live->terminal().stop();
            // The exit is awaited while the library still exists, as the session belongs to it.
            QTRY_VERIFY(!live->isRunning());
        }
    }
};

QTEST_MAIN(HelperListingsTest)
#include "tst_helperlistings.moc"
