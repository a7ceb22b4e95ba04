#pragma once

// The live side of one idea while the application runs: its agent's terminal,
// what the application knows of the agent (status with a line of detail, when
// that status began, whether the agent runs or the idea is being prepared, the
// agent's conversation identifier, the remote-control state), and the idea's
// result with the user's lock on it. It follows the agent through the
// terminal's reports, the agents' hook events (handle), a start-up check and,
// for DeepSeek, a quiet timer, and finds results by itself: local servers in
// the agent's process tree, a static site, files the agent changes.
//
// Lives on the main thread. The Library owns exactly one per idea, creates it
// with the idea, sets the on… callbacks right after, and before letting it go
// calls cancelWork() and then terminal().stop(): destroying a session stops
// nothing by itself. Observed fields signal (…Changed) only when their value
// changes; assigning locksResult calls onSave every time. Timers are
// single-shot QTimers owned here; their lengths come from durations(), which
// tests shorten.

#include "AgentKit/Hooks/HookEvent.h"
#include "AgentKit/Launcher/LaunchPlan.h"
#include "AgentKit/Terminal/AgentTerminal.h"
#include "LindricCore/Records.h"
#include "ResultKit/Target/ResultTarget.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace lindric {

class FolderChanges;

class IdeaSession : public QObject {
    Q_OBJECT
public:
    // How long the session's timers and waits last. Process-wide so that a
    // test shortens them once for every session the Library makes.
    struct Durations {
        std::chrono::milliseconds startupCheck{8000}; // silent agent after a start
        std::chrono::milliseconds quiet{3000};        // DeepSeek done after its last output
        std::chrono::milliseconds serverPoll{2000};   // between local-server searches
        std::chrono::milliseconds fileSettle{800};    // a changed file before it is shown
    };
    static Durations durations();
    static void setDurations(const Durations &durations);

    // What typing the remote-control command came to.
    enum class Typed {
        skipped, // not between turns: nothing typed
        partly,  // the command typed, the keys after it not (turning off)
        typed,   // everything sent
    };

    // The command typed into Claude Code, with its carriage return (16 bytes).
    static QString remoteControlCommand();

    // An idle session for a stored or new idea; launches nothing. The terminal
    // uses the engine chosen by the current setting, for the session's life.
    explicit IdeaSession(const Idea &idea, QObject *parent = nullptr);
    ~IdeaSession() override;

    // ----------------------------------------------------------- observed fields
    const QUuid &ideaID() const { return m_ideaID; }

    IdeaStatus status() const { return m_status; }
    const std::optional<QString> &detail() const { return m_detail; }
    const QDateTime &statusSince() const { return m_statusSince; }

    const std::optional<ResultTarget> &result() const { return m_result; }
    int revision() const { return m_revision; }
    // Views bump it to reload the preview.
    void setRevision(int revision);

    bool locksResult() const { return m_locksResult; }
    // Calls onSave on every assignment, equal or not.
    void setLocksResult(bool locks);

    const std::optional<QString> &sessionID() const { return m_sessionID; }
    void setSessionID(const std::optional<QString> &sessionID);

    bool isPreparing() const { return m_isPreparing; }
    // The Library clears it when an activation finds the folder gone.
    void setPreparing(bool preparing);

    bool isRunning() const { return m_isRunning; }
    const std::optional<bool> &runningRemoteControl() const { return m_runningRemoteControl; }

    // ------------------------------------------------------------ plain state
    // start() has been called at least once; never reset.
    bool hasRun() const { return m_hasRun; }
    // A counting hook event has arrived since the last start.
    bool hasHeardFromAgent() const { return m_hasHeardFromAgent; }
    // The agent has written output since the last start.
    bool hasOutput() const { return m_hasOutput; }
    // The current needsYou is only the agent's reminder at its idle prompt.
    bool isAtPromptReminder() const { return m_isAtPromptReminder; }
    // When the agent last wrote output (any run); invalid when never.
    const QDateTime &lastOutputAt() const { return m_lastOutputAt; }
    // A restart waits for the agent to exit.
    bool isRestarting() const { return static_cast<bool>(m_afterStop); }

    // The current run watches the working folder for changed files, and the
    // watch covers every folder that was there at its start.
    bool watchesFiles() const;

    // The session's one terminal, with the engine chosen when the session was
    // made; the terminal itself is made when first asked for.
    AgentTerminal &terminal() const;

    // -------------------------------------------------- callbacks to the owner
    // Each starts empty and is set by the Library right after creating the session.
    std::function<void()> onSave;          // locksResult assigned, result or sessionID changed
    std::function<void()> onStatusChange;  // status changed to a different value
    std::function<void()> onClaudeSubmit;  // the user submitted a prompt in a Claude Code terminal
    std::function<void()> onClear;         // the user cleared the prompt line (any agent)

    // ------------------------------------------------------------- operations
    // Marks the idea as being prepared before its first launch: working with
    // "Making a copy…" when copying, else "Starting…".
    void prepare(bool copying);

    // Starts the agent in the terminal and begins following it. `folder` is the
    // idea's working folder; `remoteControl` the wish for a Claude Code start;
    // `watchesFolder` false when the folder must not be watched (home, "/").
    void start(const LaunchPlan &plan, const QString &folder, AgentKind agent, bool remoteControl,
               bool watchesFolder);

    // Stops the agent and runs `continuation` once it has exited, keeping the
    // status. A later call replaces an earlier continuation still waiting.
    void restart(std::function<void()> continuation);

    // Ends every timer, the folder watching and the tasks of the current run.
    void cancelWork();

    // The agent runs, no restart is pending, nothing typed waits in the prompt
    // line, and it is done or idle, or needs the user only as an idle-prompt reminder.
    bool isBetweenTurns() const;

    // Sets status and detail; clears the reminder flag; on a different status
    // stamps statusSince and calls onStatusChange.
    void set(IdeaStatus status, const std::optional<QString> &detail);

    // Applies one hook event's kind.
    void handle(const HookEvent::Kind &kind);

    // Where a candidate result comes from: found by the session itself, or
    // asked for (vask show, a local-server link the user opened).
    enum class Offer { automatic, explicitly };

    // Offers a candidate result: replaces the current one unless it is equal
    // (a file then reloads), locked, or a local server that an automatic
    // candidate may not replace.
    void show(const ResultTarget &target, Offer offer);

    // One search for a local server in the agent's process tree.
    QCoro::Task<> findServer();

    // Records the running Claude agent's remote-control state (nothing when
    // the session is not a running Claude session).
    void remoteControlChanged(bool isOn);

    // Types "/remote-control" and, turning off, after `menuPause` Down and
    // after `keyPause` Return in the menu it opens; each key only while the
    // session is still between turns.
    QCoro::Task<Typed> typeRemoteControl(bool on, std::chrono::milliseconds menuPause,
                                         std::chrono::milliseconds keyPause);

    // Texts the session shows, also used by tests.
    static QString notStartedText(AgentKind agent);
    static QString askingText(AgentKind agent);
    static QString exitCodeText(int32_t code);
    static QString closedText();
    static QString makingCopyText();
    static QString startingText();

signals:
    void statusChanged();
    void detailChanged();
    void statusSinceChanged();
    void resultChanged();
    void revisionChanged();
    void locksResultChanged();
    void sessionIDChanged();
    void isPreparingChanged();
    void isRunningChanged();
    void runningRemoteControlChanged();

private:
    void setRunning(bool running);
    void setRunningRemoteControl(const std::optional<bool> &state);
    void setResult(const std::optional<ResultTarget> &result);
    void setDetail(const std::optional<QString> &detail);
    void installTerminalCallbacks();
    bool openLink(const QUrl &url);
    void exited(std::optional<int32_t> code, const std::optional<QString> &failure);
    void checkStartupNow();
    void quietTimerFired();
    void waitForQuiet();
    void watch(const QString &folder, bool files);
    void watchFiles(const QString &folder);
    void filesChanged();
    void settle(const ResultTarget &target);
    QCoro::Task<> pollServer();

    QUuid m_ideaID;
    IdeaStatus m_status = IdeaStatus::idle;
    std::optional<QString> m_detail;
    QDateTime m_statusSince;
    std::optional<ResultTarget> m_result;
    int m_revision = 0;
    bool m_locksResult = false;
    std::optional<QString> m_sessionID;
    bool m_isPreparing = false;
    bool m_isRunning = false;
    std::optional<bool> m_runningRemoteControl;
    bool m_hasRun = false;
    TerminalEngine m_engine;
    mutable std::unique_ptr<AgentTerminal> m_terminal;

    std::function<void()> m_afterStop;
    std::optional<IdeaStatus> m_statusAcrossRestart;

    // The current run: bumped by cancelWork(), so a task that finds it changed
    // after a wait does nothing more.
    quint64 m_run = 0;
    AgentKind m_agent = AgentKind::claude;
    bool m_expectsHook = false;
    QTimer m_startupCheck;
    QTimer m_quietTimer;
    QTimer m_serverPoll;
    QTimer m_settleTimer;
    std::optional<ResultTarget> m_pendingFile;
    QString m_watchedFolder;
    std::unique_ptr<FolderChanges> m_folderChanges;

    bool m_hasOutput = false;
    bool m_hasHeardFromAgent = false;
    bool m_isAtPromptReminder = false;
    QDateTime m_lastOutputAt;
};

} // namespace lindric
