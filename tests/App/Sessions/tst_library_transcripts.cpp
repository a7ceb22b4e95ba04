// Following Claude transcripts that hooks report: custom titles rename the
// idea, new remote-control records move the running state and the wish, and a
// blank session is named from its first prompt.
#include "SessionLibrary.h"

#include "App/Model/Ideas/IdeaNamer.h"

#include <QApplication>

using namespace lindric;
using namespace lindric::testing;

// Each test appends lines to a transcript file, sends a hook through s.vask and then looks at the
// session and the idea's title. The results arrive later, so a change is polled for with a
// timeout, while the absence of a change is checked after a fixed wait.
class LibraryTranscriptsTest : public QObject {
    Q_OBJECT
    LibraryEnvironment m_environment;

    static QStringList stop() { return {QStringLiteral("hook"), QStringLiteral("stop")}; }
    // The payload carries just the path. Titles and records have to be in the file itself, so
    // tests append their lines before they send the hook.
    static QByteArray reporting(const QString &transcript)
    {
        return json({{QStringLiteral("transcript_path"), transcript}});
    }

private slots:
    void initTestCase()
    {
        // A minute outlasts the longest single wait below, 5 s, which keeps the startup check from
        // coming due while a test polls.
        IdeaSession::Durations durations;
        durations.startupCheck = std::chrono::seconds(60);
        IdeaSession::setDurations(durations);
    }

    void customTitlesRenameTheIdea_data()
    {
        QTest::addColumn<QString>("custom");
        QTest::addColumn<QString>("title");
        // The idea is called "Site", so the leading "Site · " is dropped and "Landing" is left as
        // its new title.
        QTest::newRow("the idea's title and more") << QStringLiteral("Site · Landing") << QStringLiteral("Landing");
        QTest::newRow("a new title") << QStringLiteral("Pricing page") << QStringLiteral("Pricing page");
        QTest::newRow("the same title") << QStringLiteral("Site") << QStringLiteral("Site");
        // Trimmed on reading, it no longer carries the separator's last space.
        QTest::newRow("the separator with nothing after") << QStringLiteral("Site · ") << QStringLiteral("Site ·");
    }

    void customTitlesRenameTheIdea()
    {
        QFETCH(QString, custom);
        QFETCH(QString, title);
        const Idea idea = claudeIdea(QStringLiteral("Site"));
        SessionLibrary s(m_environment, {idea});
        const QString transcript = s.paths.root() + QStringLiteral("/conversation.jsonl");
        // Two titles in one file: the later line has to win, so "Older" must not be what the idea
        // ends up with.
        appendLines(transcript, {customTitle(QStringLiteral("Older")), customTitle(custom)});
        QCOMPARE(s.vask(idea.id, stop(), reporting(transcript)), 0);
        // Reaching done shows that the stop hook was handled. The title is polled for separately
        // because it may change later than the status.
        QTRY_COMPARE_WITH_TIMEOUT(s.session(idea).status(), IdeaStatus::done, 5000);
        // With an unchanged title a poll would succeed at once and prove nothing. The wait gives
        // an unwanted rename time to show, and zero saves means that not even the same title was
        // written again.
        if (title == idea.title) {
            QTest::qWait(300);
            QCOMPARE(s.saves, 0);
            QCOMPARE(s.stored(idea).title, title);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(s.stored(idea).title, title, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(s.saved(idea)->title, title, 5000);
    }

    void promptsReadOnlyWhatWasAdded()
    {
        const Idea idea = claudeIdea(QStringLiteral("Site"));
        SessionLibrary s(m_environment, {idea});
        s.startSilent(idea);
        const QString transcript = s.paths.root() + QStringLiteral("/conversation.jsonl");
        // Before any hook reported the transcript, a prompt reads nothing.
        appendLines(transcript, {customTitle(QStringLiteral("First"))});
        s.session(idea).terminal().edited(PromptEdit::submit);
        // Nothing can be polled for when no change is expected, so the test waits a fixed 400 ms
        // before it looks.
        QTest::qWait(400);
        QCOMPARE(s.stored(idea).title, QStringLiteral("Site"));

        QCOMPARE(s.vask(idea.id, stop(), reporting(transcript)), 0);
        QTRY_COMPARE_WITH_TIMEOUT(s.stored(idea).title, QStringLiteral("First"), 5000);
        // The same path again starts no read.
        appendLines(transcript, {customTitle(QStringLiteral("Second"))});
        QCOMPARE(s.vask(idea.id, stop(), reporting(transcript)), 0);
        // "Second" is already in the file here. The title staying "First" shows that the repeated
        // report did not lead to a read.
        QTest::qWait(400);
        QCOMPARE(s.stored(idea).title, QStringLiteral("First"));
        // A prompt does, after its delays.
        s.session(idea).terminal().edited(PromptEdit::submit);
        QTRY_COMPARE_WITH_TIMEOUT(s.stored(idea).title, QStringLiteral("Second"), 5000);
    }

    // A state in the transcript's history says nothing about the running
    // agent; one in new lines is the agent's own change, which the wish follows.
    void remoteControlFollowsOnlyNewRecords()
    {
        Idea idea = claudeIdea(QStringLiteral("Site"));
        // The wish starts as false, and so does the running state passed to startSilent below.
        // Both must therefore really change for the last two checks to pass.
        idea.remoteControl = false;
        SessionLibrary s(m_environment, {idea});
        s.startSilent(idea, false);
        const QString transcript = s.paths.root() + QStringLiteral("/conversation.jsonl");
        // Written before the path is first reported, so this record counts as history.
        appendLines(transcript, {remoteControlOn});
        QCOMPARE(s.vask(idea.id, stop(), reporting(transcript)), 0);
        QTRY_COMPARE_WITH_TIMEOUT(s.session(idea).status(), IdeaStatus::done, 5000);
        QTest::qWait(300);
        QCOMPARE(s.session(idea).runningRemoteControl(), std::optional<bool>(false));

        // The same record as before; what differs is its place after the lines already read, which
        // makes it new.
        appendLines(transcript, {remoteControlOn});
        s.session(idea).terminal().edited(PromptEdit::submit);
        QTRY_COMPARE_WITH_TIMEOUT(s.session(idea).runningRemoteControl(), std::optional<bool>(true), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(s.stored(idea).remoteControl, std::optional<bool>(true), 5000);
    }

    void blankSessionsAreNamedByTheirFirstPrompt()
    {
        // The empty second argument leaves this idea without a task. The next one keeps the
        // helper's default task, and that alone must stop a prompt from naming it.
        const Idea blank = claudeIdea(IdeaNamer::blankTitle(), QString());
        const Idea tasked = claudeIdea(IdeaNamer::blankTitle());
        SessionLibrary s(m_environment, {blank, tasked});
        const QStringList prompt{QStringLiteral("hook"), QStringLiteral("prompt")};
        const auto saying = [](const QString &text) { return json({{QStringLiteral("prompt"), text}}); };

        QCOMPARE(s.vask(blank.id, prompt, saying(QStringLiteral("/compact"))), 0);
        QCOMPARE(s.vask(tasked.id, prompt, saying(QStringLiteral("Build a pricing table"))), 0);
        // Both sessions working means both prompts were handled, so the blank titles checked next
        // are a result and not just a delay. For the idea without a task it shows that "/compact"
        // gives no name.
        QTRY_COMPARE_WITH_TIMEOUT(s.session(blank).status(), IdeaStatus::working, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(s.session(tasked).status(), IdeaStatus::working, 5000);
        QCOMPARE(s.stored(blank).title, IdeaNamer::blankTitle());
        QCOMPARE(s.stored(tasked).title, IdeaNamer::blankTitle()); // it has a task

        // The expected title comes from the namer itself, so this test does not depend on how a
        // prompt is shortened.
        const QString quick = IdeaNamer::quickTitle(QStringLiteral("Build a pricing table"));
        QCOMPARE(s.vask(blank.id, prompt, saying(QStringLiteral("Build a pricing table"))), 0);
        QTRY_COMPARE_WITH_TIMEOUT(s.stored(blank).title, quick, 5000);
        // The title is no longer the blank one, so a second prompt must leave it alone.
        QCOMPARE(s.vask(blank.id, prompt, saying(QStringLiteral("Now add a footer"))), 0);
        QTest::qWait(300);
        QCOMPARE(s.stored(blank).title, quick);
        QTRY_COMPARE_WITH_TIMEOUT(s.saved(blank)->title, quick, 5000);
    }
};

QTEST_MAIN(LibraryTranscriptsTest)
#include "tst_library_transcripts.moc"
