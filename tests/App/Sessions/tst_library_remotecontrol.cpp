// Switching Claude Code's remote control while it runs, against a fake Claude
// Code that reads its terminal raw, records every byte and answers the
// command in its transcript as the real one does.
#include "SessionLibrary.h"

#include <QApplication>

using namespace lindric;
using namespace lindric::testing;

// Each test toggles remote control through the library and checks the stored wish, the state the
// session believes is running, the waiting set and any notice. With a transcript, the library
// types into the terminal; the fake logs the keys and appends a record, from which the session
// learns the new state. Without one, a restart or a wait is expected instead. The agent must have
// finished its turn before keys are typed, so tests first send a stop event and wait for done. The
// metatype declaration allows AgentKind as a data column.
Q_DECLARE_METATYPE(lindric::AgentKind)

namespace {

// Arguments: the state it starts in (on, off), whether it answers (answers,
// mute), the transcript, the byte log and a file made once it reads raw.
const QByteArray fakeClaude = R"FAKE(
state=$1; answers=$2; transcript=$3; log=$4
stty raw -echo
: > "$5"
menu=0
# Bash's own read would put the terminal back into a mode that turns \r into \n.
cat | while IFS= read -r -d $'\r' line; do
  printf '%s\r' "$line" >> "$log"
  [ "$answers" = answers ] || continue
  case "$line" in
    */remote-control)
      if [ "$state" = off ]; then
        state=on
        printf '%s\n' '{"type":"system","subtype":"bridge_status","content":"connected"}' >> "$transcript"
      else
        menu=1
      fi ;;
    $'\e[B')
      if [ $menu = 1 ]; then
        state=off; menu=0
        printf '%s\n' '{"type":"bridge-session","bridgeSessionId":""}' >> "$transcript"
      fi ;;
  esac
done
)FAKE";

} // namespace

class LibraryRemoteControlTest : public QObject {
    Q_OBJECT
    LibraryEnvironment m_environment;

    // Paths shared with the running fake. It adds a line to the log when a carriage return
    // arrives, so keys without one do not show up there, and the log does not exist until the
    // first line.
    struct Claude {
        QString transcript;
        QString log;
    };

    // Starts the fake with remote control `on`, reports its transcript and
    // waits until it has finished its turn.
    Claude startFake(SessionLibrary &s, const Idea &idea, bool on, bool answers = true)
    {
        Claude claude{s.paths.root() + QStringLiteral("/conversation.jsonl"), s.paths.root() + QStringLiteral("/bytes")};
        const QString script = s.paths.root() + QStringLiteral("/fake-claude");
        const QString ready = s.paths.root() + QStringLiteral("/ready");
        writeFile(script, fakeClaude);
        // The transcript must exist before the stop event names it; the fake itself appends to it
        // only when it answers a switch.
        appendLines(claude.transcript, {customTitle(idea.title)});
        // The order must match the script's positional parameters: state, answers, transcript, log
        // and ready file. With exec, bash replaces the launching shell instead of running beneath
        // it.
        const QString command = QStringLiteral("exec /bin/bash '%1' %2 %3 '%4' '%5' '%6'")
                                    .arg(script, on ? QStringLiteral("on") : QStringLiteral("off"),
                                         answers ? QStringLiteral("answers") : QStringLiteral("mute"),
                                         claude.transcript, claude.log, ready);
        s.session(idea).start(s.agent(command), s.folder, AgentKind::claude, on, false);
        // The script makes this file after switching its terminal to raw mode. Keys sent earlier
        // could be echoed, or have their carriage return turned into a newline, and the command
        // would not be recognised.
        if (!QTest::qWaitFor([&] { return QFile::exists(ready); }, 10000))
            qFatal("the fake Claude Code did not start");
        // One event does two jobs: it tells the session where the transcript is and ends the turn,
        // so that a switch may be typed.
        s.vask(idea.id, {QStringLiteral("hook"), QStringLiteral("stop")},
               json({{QStringLiteral("transcript_path"), claude.transcript}}));
        if (!QTest::qWaitFor([&] { return s.session(idea).status() == IdeaStatus::done; }, 5000))
            qFatal("the stop event did not arrive");
        return claude;
    }

    static QString turnOnFailure(const QString &title)
    {
        // Compared with the notice's message as a whole, so a change to the library's wording must
        // be made here too.
        return QStringLiteral("Remote Control didn't turn on in “%1”. Type /remote-control there to turn it on.")
            .arg(title);
    }

private slots:
    void initTestCase()
    {
        IdeaSession::Durations durations;
        durations.startupCheck = std::chrono::seconds(60);
        IdeaSession::setDurations(durations);
    }

    void switchInPlaceIsTypedAndConfirmed_data()
    {
        QTest::addColumn<bool>("on");       // what runs before the toggle
        QTest::addColumn<bool>("answers");  // the fake writes its records
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("running");  // afterwards
        QTest::addColumn<bool>("wish");     // the idea's, afterwards
        QTest::addColumn<bool>("notice");
        const QByteArray command("/remote-control\r");
        // From off, one command is enough: the fake writes a connected record and the session
        // reports running.
        QTest::newRow("turning on") << false << true << command << true << true << false;
        // From on, the command only opens a menu. Down and Return then pick the entry that turns
        // it off, so the log holds two lines ending in a carriage return.
        QTest::newRow("turning off") << true << true << command + "\x1b[B\r" << false << false << false;
        // The fake logs the command but writes no record. The wish goes back to false and the
        // notice appears.
        QTest::newRow("ten checks find nothing") << false << false << command << false << false << true;
    }

    void switchInPlaceIsTypedAndConfirmed()
    {
        QFETCH(bool, on);
        QFETCH(bool, answers);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, running);
        QFETCH(bool, wish);
        QFETCH(bool, notice);
        Idea idea = claudeIdea(QStringLiteral("Landing"));
        idea.remoteControl = on;
        SessionLibrary s(m_environment, {idea});
        const Claude claude = startFake(s, idea, on, answers);

        // Passes the library's current copy, since the local idea does not follow changes to the
        // stored wish.
        s.library->toggleRemoteControl(s.stored(idea));
        QTRY_COMPARE_WITH_TIMEOUT(readFile(claude.log), bytes, 5000);
        if (notice) {
            // Without an answer there is no change of state to wait for, so the notice marks the
            // end of the attempt.
            QTRY_VERIFY_WITH_TIMEOUT(s.library->notice(), 5000);
            QCOMPARE(s.library->notice()->message, turnOnFailure(idea.title));
            QVERIFY(!s.library->notice()->hasUndo());
        } else {
            // The typed bytes are not enough: the running state changes once the fake's record has
            // been read from the transcript.
            QTRY_COMPARE_WITH_TIMEOUT(s.session(idea).runningRemoteControl(), std::optional<bool>(running), 5000);
        }
        QTRY_COMPARE_WITH_TIMEOUT(s.stored(idea).remoteControl, std::optional<bool>(wish), 5000);
        // Checked for both outcomes. In the unanswered row this shows that the session still
        // reports off and did not take the wish for the fact.
        QCOMPARE(s.session(idea).runningRemoteControl(), std::optional<bool>(running));
        QVERIFY(s.library->remoteControlWaiting().isEmpty());
        if (!notice)
            QVERIFY(!s.library->notice());
        // Nothing more is typed once the switch has settled.
        QTest::qWait(300);
        QCOMPARE(readFile(claude.log), bytes);
    }

    void aSwitchWaitsForTheAgentsPause()
    {
        Idea idea = claudeIdea(QStringLiteral("Landing"));
        idea.remoteControl = false;
        SessionLibrary s(m_environment, {idea});
        const Claude claude = startFake(s, idea, false);
        // A tool event puts the session back to working after the stop sent by startFake, so the
        // toggles below have to wait.
        s.vask(idea.id, {QStringLiteral("hook"), QStringLiteral("tool")}, "{}");
        QTRY_COMPARE_WITH_TIMEOUT(s.session(idea).status(), IdeaStatus::working, 5000);

        // Toggled twice while working: queued, then dequeued, nothing typed.
        s.library->toggleRemoteControl(s.stored(idea));
        QVERIFY(s.library->remoteControlWaiting().contains(idea.id));
        s.library->toggleRemoteControl(s.stored(idea));
        QVERIFY(s.library->remoteControlWaiting().isEmpty());
        // The second toggle also restores the wish: false to true to false.
        QCOMPARE(s.stored(idea).remoteControl, std::optional<bool>(false));

        // Toggled while working, then the user types without sending: the
        // turn's end does not start it, clearing the line does.
        s.library->toggleRemoteControl(s.stored(idea));
        // Reports unsent text at the prompt. A command typed now would be added to the user's own
        // line.
        s.session(idea).terminal().edited(PromptEdit::type);
        s.vask(idea.id, {QStringLiteral("hook"), QStringLiteral("stop")}, "{}");
        QTRY_COMPARE_WITH_TIMEOUT(s.session(idea).status(), IdeaStatus::done, 5000);
        // Gives a switch that wrongly starts at the end of the turn time to reach the log before
        // it is checked.
        QTest::qWait(200);
        QCOMPARE(readFile(claude.log), QByteArray());
        QVERIFY(s.library->remoteControlWaiting().contains(idea.id));
        // Clearing the line is the last condition to be met: the turn is over and the switch is
        // still queued.
        s.session(idea).terminal().edited(PromptEdit::clear);
        QTRY_COMPARE_WITH_TIMEOUT(readFile(claude.log), QByteArray("/remote-control\r"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(s.session(idea).runningRemoteControl(), std::optional<bool>(true), 5000);
        QVERIFY(s.library->remoteControlWaiting().isEmpty());
    }

    void typingIntoTheMenuPauseGivesTheWishBack()
    {
        Idea idea = claudeIdea(QStringLiteral("Landing"));
        idea.remoteControl = true;
        // A pause before Down long enough to type into.
        SessionLibrary s(m_environment, {idea},
                         [](Library::Options &options) { options.remoteControlKeyDelay = std::chrono::seconds(2); });
        const Claude claude = startFake(s, idea, true);
        s.library->toggleRemoteControl(s.stored(idea));
        QTRY_COMPARE_WITH_TIMEOUT(readFile(claude.log), QByteArray("/remote-control\r"), 5000);
        // The menu is waiting for Down at this point. Typing now must cancel the second half of
        // the switch.
        s.session(idea).terminal().edited(PromptEdit::type);
        // Longer than the 2 second pause, so a Down that was still sent would be in the log by
        // now.
        QTest::qWait(2300);
        QCOMPARE(readFile(claude.log), QByteArray("/remote-control\r"));
        // The toggle had set the wish to false. Remote control was not turned off, so the wish
        // must return to true, with nothing queued and no notice.
        QCOMPARE(s.stored(idea).remoteControl, std::optional<bool>(true));
        QVERIFY(s.library->remoteControlWaiting().isEmpty());
        QVERIFY(!s.library->notice());
    }

    // No transcript known: a restart applies the wish, unless that would give
    // the agent its task again.
    void withoutATranscriptTheAgentIsRestarted_data()
    {
        QTest::addColumn<QString>("task");
        QTest::addColumn<QString>("conversation"); // empty: none reported
        QTest::addColumn<bool>("restarted");
        // With no conversation to resume, a restart would hand over the task a second time, so the
        // switch stays queued.
        QTest::newRow("a task, no conversation yet") << QStringLiteral("Make a page") << QString() << false;
        QTest::newRow("a task and its conversation") << QStringLiteral("Make a page") << QStringLiteral("c-1") << true;
        QTest::newRow("a blank session") << QString() << QString() << true;
    }

    void withoutATranscriptTheAgentIsRestarted()
    {
        QFETCH(QString, task);
        QFETCH(QString, conversation);
        QFETCH(bool, restarted);
        Idea idea = claudeIdea(QStringLiteral("Landing"), task);
        idea.remoteControl = false;
        SessionLibrary s(m_environment, {idea});
        s.startSilent(idea, false);
        if (!conversation.isEmpty())
            s.vask(idea.id, {QStringLiteral("hook"), QStringLiteral("session")},
                   json({{QStringLiteral("source"), QStringLiteral("resume")},
                         {QStringLiteral("session_id"), conversation}}));
        // This stop carries no transcript path, which is what rules out typing the command and
        // leaves a restart as the way to switch.
        s.vask(idea.id, {QStringLiteral("hook"), QStringLiteral("stop")}, "{}");
        QTRY_COMPARE_WITH_TIMEOUT(s.session(idea).status(), IdeaStatus::done, 5000);
        // The conversation decides whether a restart is allowed, so it must have arrived before
        // the toggle.
        if (!conversation.isEmpty())
            QTRY_COMPARE_WITH_TIMEOUT(s.session(idea).sessionID(), conversation, 5000);
        // Taken before the toggle as the mark of the old agent; it must be present, or the
        // comparisons below would mean nothing.
        const std::optional<int32_t> agent = s.session(idea).terminal().processID();
        QVERIFY(agent);

        s.library->toggleRemoteControl(s.stored(idea));
        if (restarted) {
            QVERIFY(s.library->remoteControlWaiting().isEmpty());
            // The old agent is stopped; the relaunch is the library's to make.
            QTRY_VERIFY_WITH_TIMEOUT(s.session(idea).terminal().processID() != agent, 10000);
        } else {
            // Allows time for an unwanted restart to show before the process ID is compared.
            QTest::qWait(300);
            QVERIFY(s.library->remoteControlWaiting().contains(idea.id));
            QCOMPARE(s.session(idea).terminal().processID(), agent);
        }
    }

    void othersAndStoppedAgentsOnlyChangeTheWish_data()
    {
        QTest::addColumn<AgentKind>("agent");
        QTest::addColumn<bool>("running");
        QTest::newRow("Codex, running") << AgentKind::codex << true;
        QTest::newRow("Claude Code, not running") << AgentKind::claude << false;
    }

    void othersAndStoppedAgentsOnlyChangeTheWish()
    {
        QFETCH(AgentKind, agent);
        QFETCH(bool, running);
        Idea idea = claudeIdea(QStringLiteral("Landing"));
        idea.agent = agent;
        SessionLibrary s(m_environment, {idea});
        // The test gives the idea no wish of its own; with this default at true, one toggle is
        // expected to store false.
        Defaults::standard().setBool(SettingsKey::remoteControl, true);
        if (running)
            s.startSilent(idea, true);
        s.library->toggleRemoteControl(s.stored(idea));
        QCOMPARE(s.stored(idea).remoteControl, std::optional<bool>(false));
        QVERIFY(s.library->remoteControlWaiting().isEmpty());
        // Empty rather than false, since neither case has a known running state: Codex while it
        // runs, and Claude Code while it does not.
        QCOMPARE(s.session(idea).runningRemoteControl(), std::nullopt);
    }
};

QTEST_MAIN(LibraryRemoteControlTest)
#include "tst_library_remotecontrol.moc"
