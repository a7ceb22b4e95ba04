// Bringing Claude conversations started elsewhere in: which are offered, the
// project each one lands in, and the refusals.

#include "IdeasFixture.h"

#include <QProcess>

using namespace lindric;
using namespace lindric::testing;

class BringInTest : public QObject {
    Q_OBJECT

private:
    IdeasEnvironment env;
    QList<QProcess *> m_processes;

    QString claudeHome() const { return env.home() + QStringLiteral("/.claude"); }

    // Exists only in memory: unlike fileConversation, this leaves no history line and no
    // transcript on disk.
    static ClaudeConversation conversation(const QString &id, const QString &folder, const QString &title)
    {
        ClaudeConversation c;
        c.id = id;
        c.folder = folder;
        c.title = title;
        c.lastUsed = QDateTime::currentDateTimeUtc();
        return c;
    }

    // A conversation as Claude files it: a line of history and a transcript.
    void fileConversation(const QString &id, const QString &folder, qint64 ageSeconds)
    {
        // Ages are given in seconds and stored as milliseconds since the epoch, so an age of 60
        // becomes now minus 60000.
        const qint64 at = QDateTime::currentMSecsSinceEpoch() - ageSeconds * 1000;
        const QJsonObject line{{"sessionId", id}, {"project", folder}, {"timestamp", double(at)},
                               {"display", QStringLiteral("Work on ") + id}};
        QFile history(claudeHome() + QStringLiteral("/history.jsonl"));
        QDir().mkpath(claudeHome());
        // Appending keeps the lines of conversations filed earlier in the same test. A failed
        // check here returns from this helper only, not from the calling test.
        QVERIFY(history.open(QIODevice::Append));
        // The compact form has no line breaks, which keeps one record to a line.
        history.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
        // The folder's path becomes a single folder name: every character that is not a letter or
        // digit turns into a dash, so /tmp/a.b/site gives -tmp-a-b-site.
        QString encoded = folder;
        for (QChar &c : encoded)
            if (!c.isLetterOrNumber())
                c = QLatin1Char('-');
        writeFile(claudeHome() + QStringLiteral("/projects/") + encoded + QLatin1Char('/') + id
                      + QStringLiteral(".jsonl"),
                  "{}\n");
    }

    // A live process called claude that has the conversation open.
    void openElsewhere(const QString &id)
    {
        // A copy of sleep under the name claude gives a real process with that name which does
        // nothing for 300 seconds, far longer than the 20 seconds a test waits for its notice.
        const QString program = env.scratch(QStringLiteral("bin/claude"));
        QDir().mkpath(QFileInfo(program).path());
        // QFile::copy refuses to overwrite, so a second call has to reuse the program already
        // there.
        if (!QFile::exists(program))
            QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), program));
        auto *process = new QProcess(this);
        process->start(program, {QStringLiteral("300")});
        // The process id is 0 until the process has started, and the session file below needs the
        // real one.
        QVERIFY(process->waitForStarted());
        m_processes << process;
        writeFile(claudeHome() + QStringLiteral("/sessions/") + id + QStringLiteral(".json"),
                  QJsonDocument(QJsonObject{{"sessionId", id}, {"pid", double(process->processId())}}).toJson());
    }

    // Looks through every project, so a duplicate that landed in another project is counted too.
    // The ideas are copies and stay valid when the library changes afterwards.
    static std::vector<Idea> holding(const Library &library, const QString &id)
    {
        std::vector<Idea> found;
        for (const Project &project : library.projects())
            for (const Idea &idea : project.ideas)
                if (idea.sessionID == id)
                    found.push_back(idea);
        return found;
    }

private slots:
    void initTestCase() { env.setUp(); }
    // Runs before every data row as well, so history, transcripts and session files from one row
    // can't affect the next.
    void init() { QDir(claudeHome()).removeRecursively(); }
    void cleanupTestCase()
    {
        for (QProcess *process : m_processes) {
            process->kill();
            process->waitForFinished();
        }
    }

    void aConversationLandsInTheProjectThatHoldsItsFolder_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("project"); // "quick", "site" or "new"
        QTest::newRow("home") << "home" << "quick";
        QTest::newRow("the root folder") << "root" << "quick";
        QTest::newRow("above home") << "above home" << "quick";
        QTest::newRow("the project folder") << "project" << "site";
        QTest::newRow("a subfolder of the project") << "subfolder" << "site";
        // The link's own path lies outside the project folder, so this row matches the project
        // only if the link is resolved.
        QTest::newRow("under a link to the project") << "link" << "site";
        QTest::newRow("a folder no project holds") << "elsewhere" << "new";
    }
    void aConversationLandsInTheProjectThatHoldsItsFolder()
    {
        QFETCH(QString, where);
        QFETCH(QString, project);
        env.fresh();
        Project site = env.folderProject(QStringLiteral("site"));
        QDir().mkpath(site.path + QStringLiteral("/docs"));
        // The scratch folder is shared by all rows and fresh() doesn't empty it, so links and
        // folders made here need a new name each time.
        const QString link = env.scratch(QStringLiteral("link-") + QUuid::createUuid().toString(QUuid::Id128));
        QVERIFY(QFile::link(site.path, link));
        const QString elsewhere = env.scratch(QStringLiteral("notes-") + QUuid::createUuid().toString(QUuid::Id128));
        QDir().mkpath(elsewhere);
        const QHash<QString, QString> folders{
            {QStringLiteral("home"), env.home()},
            {QStringLiteral("root"), QStringLiteral("/")},
            {QStringLiteral("above home"), QFileInfo(env.home()).path()},
            {QStringLiteral("project"), site.path},
            {QStringLiteral("subfolder"), site.path + QStringLiteral("/docs")},
            {QStringLiteral("link"), link + QStringLiteral("/docs")},
            {QStringLiteral("elsewhere"), elsewhere},
        };
        const QString folder = folders.value(where);
        // Only the site project is written to the file, so in the rows that expect the quick
        // project the library has to supply it itself.
        std::unique_ptr<Library> library = env.library({site});
        // Starts from another layout so that the check for grid below proves that bringing in
        // switched it.
        library->setLayout(Layout::compare);

        library->bringIn(conversation(QStringLiteral("c-1"), folder, QStringLiteral("Fix the menu")));
        QTRY_COMPARE_WITH_TIMEOUT(holding(*library, QStringLiteral("c-1")).size(), size_t(1), 20000);
        const Idea idea = holding(*library, QStringLiteral("c-1")).front();
        const Project holder = *library->project(idea.id);
        if (project == QLatin1String("quick"))
            QCOMPARE(holder.kind, ProjectKind::quick);
        else if (project == QLatin1String("site"))
            QCOMPARE(holder.id, site.id);
        else {
            QCOMPARE(holder.path, elsewhere);
            // Just the site and the newly made project.
            QCOMPARE(library->projects().size(), size_t(2));
            QCOMPARE(holder.hue, QStringLiteral("indigo"));
        }
        // The folder is kept as the conversation named it: in the link row this is the path
        // through the link, even though the project was found by what it points to.
        QCOMPARE(idea.copyPath, folder);
        QVERIFY(idea.isInPlace());
        QCOMPARE(idea.agent, AgentKind::claude);
        QCOMPARE(idea.title, QStringLiteral("Fix the menu"));
        QCOMPARE(idea.slug, QStringLiteral("fix-the-menu"));
        QVERIFY(!idea.branch);
        QVERIFY(library->scope()->isProject(holder.id));
        QCOMPARE(library->layout(), Layout::grid);
        QCOMPARE(library->selectedIdea()->id, idea.id);
        QTRY_VERIFY_WITH_TIMEOUT(env.atPrompt(idea.id), 20000);
        // The file may be written a little after the idea appears, hence the polling.
        QTRY_VERIFY_WITH_TIMEOUT(env.fileHoldsIdea(idea.id), 5000);
        IdeasEnvironment::stopAll(*library);
    }

    void aConversationIsBroughtInOnce()
    {
        env.fresh();
        Project site = env.folderProject(QStringLiteral("site"));
        std::unique_ptr<Library> library = env.library({site});
        const ClaudeConversation c = conversation(QStringLiteral("c-2"), site.path, QStringLiteral("Menu"));

        library->bringIn(c);
        library->bringIn(c); // picked twice before the first has made its idea
        QTRY_COMPARE_WITH_TIMEOUT(holding(*library, c.id).size(), size_t(1), 20000);
        const Idea idea = holding(*library, c.id).front();

        // Moves the view away from the project, so that the third call has something visible to
        // bring back.
        library->setScope(Scope::pinned());
        library->bringIn(c); // goes to the idea
        // Checked without waiting: for a conversation that already has an idea, the scope and
        // selection change within the call.
        QVERIFY(library->scope()->isProject(site.id));
        QCOMPARE(library->selectedIdea()->id, idea.id);
        // Gives a late second idea time to show up; the polling above stops as soon as there is
        // one.
        QTest::qWait(50);
        QCOMPARE(holding(*library, c.id).size(), size_t(1));
        IdeasEnvironment::stopAll(*library);
    }

    void refusalsSayWhyAndMakeNothing_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::newRow("folder gone") << "gone";
        QTest::newRow("folder is a file") << "file";
        QTest::newRow("open in another terminal") << "elsewhere";
        QTest::newRow("another idea works in the project folder") << "occupied";
    }
    void refusalsSayWhyAndMakeNothing()
    {
        QFETCH(QString, reason);
        env.fresh();
        Project site = env.folderProject(QStringLiteral("site"));
        // This idea occupies the site folder in all rows, but it matters only where the
        // conversation's folder is the site.
        site.ideas = {IdeasEnvironment::inPlaceIdea(QStringLiteral("Main work"), site.path)};
        const QString id = QStringLiteral("c-") + reason;
        // Nothing creates this path, so the first row uses it as it is. The file row puts a plain
        // file there and expects the same message.
        QString folder = env.scratch(QStringLiteral("gone-") + QUuid::createUuid().toString(QUuid::Id128));
        QString expected = QStringLiteral("“Menu”'s folder is gone from %1.").arg(folder);
        if (reason == QLatin1String("file")) {
            writeFile(folder, "not a folder\n");
        } else if (reason == QLatin1String("elsewhere")) {
            // The folder is also occupied by “Main work” here, so the expected text shows that
            // being open elsewhere is reported ahead of that.
            folder = site.path;
            openElsewhere(id);
            expected = QStringLiteral("“Menu” is open in another terminal. Quit Claude there, then bring it in here.");
        } else if (reason == QLatin1String("occupied")) {
            folder = site.path;
            expected = QStringLiteral("Close “Main work” first: it's working in site, where “Menu” has to carry on.");
        }
        std::unique_ptr<Library> library = env.library({site});
        // Comparing the whole library file before and after catches any leftover, not just an
        // extra idea.
        const LibraryFile before = library->libraryFile();

        library->bringIn(conversation(id, folder, QStringLiteral("Menu")));
        QTRY_VERIFY_WITH_TIMEOUT(library->notice(), 20000);
        QCOMPARE(library->notice()->message, expected);
        QCOMPARE(library->libraryFile(), before);
    }

    void onlyConversationsNotYetKnownAndOutsideTheDataFolderAreOffered()
    {
        env.fresh();
        Project site = env.folderProject(QStringLiteral("site"));
        Idea known = IdeasEnvironment::inPlaceIdea(QStringLiteral("Known"), site.path);
        known.sessionID = QStringLiteral("known");
        Idea closed = IdeasEnvironment::inPlaceIdea(QStringLiteral("Closed"), site.path);
        closed.sessionID = QStringLiteral("closed");
        site.ideas = {known};
        // A conversation held in a folder below the data folder's root must not be offered, even
        // though no idea in the library has its id.
        const QString copy = env.paths().root() + QStringLiteral("/Worktrees/site-1234/x");
        QDir().mkpath(copy);
        fileConversation(QStringLiteral("known"), site.path, 60);
        fileConversation(QStringLiteral("closed"), site.path, 60);
        fileConversation(QStringLiteral("copy"), copy, 60);
        // 31 days, or 2678400 seconds, is expected to be too old to offer.
        fileConversation(QStringLiteral("old"), site.path, 31 * 24 * 3600);
        // Filed before the newer one, so the expected result, newest first, can't come from the
        // order of the history lines.
        fileConversation(QStringLiteral("older-fresh"), site.path, 120);
        fileConversation(QStringLiteral("fresh"), site.path, 10);
        std::unique_ptr<Library> library =
            env.library({site}, {makeClosed(closed, site, QDateTime::currentDateTimeUtc())});

        // Runs the event loop until the coroutine has finished and returns its list.
        const QList<ClaudeConversation> offered = QCoro::waitFor(library->conversationsToBringIn());
        QStringList ids;
        for (const ClaudeConversation &c : offered)
            ids << c.id;
        QCOMPARE(ids, (QStringList{QStringLiteral("fresh"), QStringLiteral("older-fresh")}));
    }
};

QTEST_MAIN(BringInTest)
#include "tst_bringin.moc"
