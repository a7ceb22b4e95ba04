#pragma once
// The library: the application's one model and controller. It owns the opened
// projects with their ideas, the closed ideas that can be reopened, the live
// IdeaSession of every idea and the window-wide state the views show (scope,
// layout, draft, notice); it reads library.json once at start and writes it
// whole, debounced, after every change.
//
// Lives on the main thread for the whole run; the application entry creates
// exactly one, after SettingsKey::registerDefaults() and with the resolved
// AppPaths. It assumes it alone uses its data folder.
//
// Observation: every observed field has a getter and a `…Changed` signal. A
// field with equality notifies only when an assigned value differs; sessions,
// folderOpener, awaitingTrust and notice notify on every assignment, and a
// change made in place always notifies. Signals fire in the middle of
// operations (an idea may be appended before its session exists), so views
// coalesce them and rebuild on the next event-loop turn; no slot connected to
// these signals may call a mutating method of the Library.
//
// The declarations are grouped by area; each area's members are defined in the
// source file named in its heading.

#include "App/Model/Library/LibraryTypes.h"
#include "App/Model/Library/UndoStack.h"

#include "AgentKit/Claude/ClaudeConversationIndex.h"
#include "AgentKit/Control/ControlCommand.h"
#include "AgentKit/Control/ControlRequest.h"
#include "AgentKit/Detection/AgentDetector.h"
#include "AgentKit/Hooks/HookEvent.h"
#include "LindricCore/AppPaths.h"
#include "LindricCore/LibraryFile.h"
#include "LindricCore/Records.h"

#include <QDateTime>
#include <QFuture>
#include <QPromise>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <QCoroTask>

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace lindric {

class FolderOpener;
class IdeaSession;

class Library : public QObject {
    Q_OBJECT
    // The tests reach the private operations through it.
    friend struct LibraryTestAccess;

public:
    using Clock = std::function<QDateTime()>;
    using Detector = std::function<QCoro::Task<QList<AgentInstall>>()>;

    // What a test may replace; every default is the real thing.
    struct Options {
        // The debounce of scheduleSave().
        std::chrono::milliseconds saveDelay{300};
        // The current time; empty: QDateTime::currentDateTimeUtc().
        Clock now{};
        // The agent detection; empty: AgentDetector::detect().
        Detector detect{};
        // Claude Code's own folder; empty: ~/.claude.
        QString claudeHome{};
        // Called after every write of the library file, successful or not.
        std::function<void()> afterSave{};

        // The waits of the transcript, remote-control and helper areas.
        std::vector<std::chrono::milliseconds> renameFollowUps{std::chrono::seconds(1),
                                                               std::chrono::seconds(4)};
        std::chrono::milliseconds remoteControlTypingDelay{500};
        std::chrono::milliseconds remoteControlKeyDelay{1000};
        std::chrono::milliseconds remoteControlKeyGap{150};
        std::chrono::milliseconds remoteControlCheckInterval{500};
        int remoteControlChecks = 10;
        std::chrono::milliseconds copyWaitInterval{100};
        int copyWaitTries = 100;
        // How long after posting a helper request is still worth carrying out;
        // empty: the installed helper's reply wait less a margin for the reply
        // to reach it.
        std::optional<std::chrono::milliseconds> answerBudget{};

        // A held merge request is typed once the agent has been quiet this long;
        // whether it may be is checked this often.
        std::chrono::milliseconds mergeQuiet{1000};
        std::chrono::milliseconds mergeCheckInterval{100};
    };

    // A Claude launch waiting for the folder-trust sheet.
    struct TrustWait {
        QUuid ideaID;
        bool resume = false;
        bool operator==(const TrustWait &) const = default;
    };

    // The Claude transcript followed for an idea and how far it has been read.
    struct FollowedTranscript {
        QString file;
        qint64 end = 0;
        bool operator==(const FollowedTranscript &) const = default;
    };

    // ================================================ construction, load, save
    // Library.cpp

    // Reads the library file, installs the helper, empties the inbox, starts
    // the hook and request listeners, detects the agents and prunes the
    // projects' worktrees.
    explicit Library(AppPaths paths, QObject *parent = nullptr);
    Library(AppPaths paths, Options options, QObject *parent = nullptr);
    ~Library() override;

    const AppPaths &paths() const { return m_paths; }
    const Options &options() const { return m_options; }
    // False for the rest of the run once reading the library file failed.
    bool canSave() const { return m_canSave; }

    // Asks for the library file to be written one save delay after the last
    // request. Nothing while saving is disabled.
    void scheduleSave();
    // Whether a requested save has not been written yet.
    bool isSavePending() const;

    // The library as the file would hold it now: the projects with every
    // idea's live state folded in, and the closed ideas.
    LibraryFile libraryFile() const;

    ClaudeConversationIndex &conversationIndex() { return m_conversationIndex; }

private:
    void load();
    void clearInbox();
    void save();
    // A pending save written at once (at quit).
    void flushPendingSave();
    // The idea with its live session's sessionID, result and lock.
    Idea current(const Idea &idea) const;
    void foldSession(Idea &idea) const;
    QDateTime now() const;
    QCoro::Task<> pruneCopies();

    // ================================================ observed fields
    // Library.cpp (scope and layout rules: LibrarySelection.cpp)

public:
    const std::vector<Project> &projects() const { return m_projects; }

    std::optional<Scope> scope() const { return m_scope; }
    // Every assignment, equal or not, runs the compare check.
    void setScope(std::optional<Scope> scope);

    // The live sessions, keyed by idea identifier; owned by the Library.
    const QHash<QUuid, IdeaSession *> &sessions() const { return m_sessions; }
    IdeaSession *session(const QUuid &ideaID) const { return m_sessions.value(ideaID); }

    const QList<AgentInstall> &agents() const { return m_agents; }
    bool hasDetectedAgents() const { return m_hasDetectedAgents; }

    Layout layout() const { return m_layout; }
    // Entering compare from another layout reports a usage event.
    void setLayout(Layout layout);

    const std::optional<SessionDraft> &draft() const { return m_draft; }
    void setDraft(std::optional<SessionDraft> draft);

    bool isShowingGoTo() const { return m_isShowingGoTo; }
    void setShowingGoTo(bool showing);

    const std::vector<ClosedIdea> &closedIdeas() const { return m_closedIdeas; }

    // The voice folder opener while one is active; owned by its starter.
    FolderOpener *folderOpener() const { return m_folderOpener; }
    void setFolderOpener(FolderOpener *opener);

    const std::vector<TrustWait> &awaitingTrust() const { return m_awaitingTrust; }
    bool asksTrustPerSession() const { return m_asksTrustPerSession; }

    bool isShowingResult() const { return m_isShowingResult; }
    void setShowingResult(bool showing);

    const std::optional<Notice> &notice() const { return m_notice; }
    // Always notifies; the notice bar clears it with nothing.
    void setNotice(std::optional<Notice> notice);
    void setNotice(const QString &message) { setNotice(Notice::make(message)); }

    const QSet<QUuid> &remoteControlWaiting() const { return m_remoteControlWaiting; }

signals:
    void projectsChanged();
    void scopeChanged();
    void selectedIdeaIDsChanged();
    // Sessions announce their items: added after a session is registered;
    // about-to-remove while it is still registered; removed afterwards.
    void sessionAdded(const QUuid &ideaID);
    void aboutToRemoveSession(const QUuid &ideaID);
    void sessionRemoved(const QUuid &ideaID);
    void sessionsChanged();
    void agentsChanged();
    void hasDetectedAgentsChanged();
    void layoutChanged();
    void draftChanged();
    void isShowingGoToChanged();
    void closedIdeasChanged();
    void folderOpenerChanged();
    void awaitingTrustChanged();
    void isShowingResultChanged();
    void noticeChanged();
    void remoteControlWaitingChanged();

private:
    // Replace a list: no signal when equal.
    void setProjects(std::vector<Project> projects);
    void setClosedIdeas(std::vector<ClosedIdea> closed);
    // Change in place: always notifies, once.
    void changeProjects(const std::function<void(std::vector<Project> &)> &change);
    void setAgents(QList<AgentInstall> agents);
    void setHasDetectedAgents(bool detected);
    void setAwaitingTrust(std::vector<TrustWait> waits);
    void setRemoteControlWaiting(QSet<QUuid> waiting);
    // Registers a session (the Library becomes its parent).
    void addSession(IdeaSession *session);
    // Unregisters a session and stops it: cancelWork(), terminal stop, deleteLater.
    void dropSession(const QUuid &ideaID);

    // ================================================ notices and undo
    // LibraryUndo.cpp

public:
    // The main window's undo stack; none means no main window.
    void setUndoStack(UndoStack *stack);
    UndoStack *undoStack() const { return m_undoStack; }

private:
    // Puts up a notice with an Undo button and registers the reversal with the
    // undo stack under `name` ("Close Idea", "Keep Idea").
    void offerUndo(const QString &message, const QString &name, Reversal reversal);

    // ================================================ agents and settings
    // LibraryAgents.cpp

public:
    // Detects the installed agents; overlapping detections: the last to end wins.
    QCoro::Task<> detectAgents();
    // The agent a new idea gets: "defaultAgent" if installed (or nothing is
    // known yet), else the first installed one.
    // Kept current by newIdeaAgentChanged (agents and the setting).
    AgentKind newIdeaAgent() const;
    // Every agent until the first detection ends, then the installed ones.
    // Kept current by hasDetectedAgentsChanged and agentsChanged.
    std::vector<AgentKind> startableAgents() const;

signals:
    void newIdeaAgentChanged();

private:
    void settingChanged(const QString &key);
    // Emits newIdeaAgentChanged when the answer differs from the last one.
    void announceNewIdeaAgent();

    // ================================================ starting an idea
    // LibraryStarting.cpp

public:
    // Stores a new idea and starts it; returns the idea as created. A task too
    // long for Linux to pass to the agent is refused before anything is made:
    // the result is then the finished sentence, also shown as the notice.
    std::expected<Idea, QString> startIdea(const QString &task, AgentKind agent,
                                           const std::optional<Project> &project,
                                           std::optional<bool> remoteControl, bool askedForCopy,
                                           bool showing);
    bool usesCopy(const std::optional<Project> &project, AgentKind agent, bool askedForCopy) const;
    // The idea that works in the project's folder itself.
    std::optional<Idea> occupant(const Project &project) const;

    // Why a session started in the background failed to launch.
    const QHash<QUuid, QString> &startFailures() const { return m_startFailures; }

private:
    // Creates, wires and registers an idle session (Library.cpp). A new idea's
    // session is prepared (`copying` or not) before it is announced, so no
    // observer ever sees it idle and activates it.
    IdeaSession *makeSession(const Idea &idea, std::optional<bool> copying = std::nullopt);

    // What the background part of one start carries.
    struct StartWork {
        QString task;
        bool copy = false;
        Project target;  // as it was when the start began
        Idea idea;       // as created
        QString title;   // given at creation
        bool showing = false;
    };
    // The model's title, the copy and the launch, after startIdea() has returned.
    QCoro::Task<> prepareAndLaunch(StartWork work);
    // Takes a start that could not get its folder back out of the library.
    void failStart(const StartWork &work, const QString &error);

    // ================================================ new-session drafts
    // LibraryDrafts.cpp

public:
    void startDraft();
    std::optional<Project> destination(const SessionDraft &draft) const;
    void newSession(bool withoutProject);
    void openQuickSessions();

private:
    // The retry of startDraft() after a fresh detection of the agents.
    QCoro::Task<> startDraftAfterDetection();

    // ================================================ the quick-sessions project
    // LibraryQuickProject.cpp

public:
    std::optional<Project> quickProject() const;

private:
    Project makeQuickProject();

    // ================================================ launching and trust
    // LibraryLaunch.cpp

public:
    void activate(const Idea &idea);
    void finishTrust(bool askingPerSession);

private:
    void launch(const QUuid &id, bool resume);
    bool needsTrust(const Idea &idea) const;
    void putAway(const Idea &idea, const Project &project);
    // The sentence refusing an idea whose launch would pass Linux a string
    // longer than it takes; nothing when it fits.
    std::optional<QString> refusalOfLength(const Idea &idea) const;

    // ================================================ hook events and status
    // LibraryHooks.cpp

private:
    void listenToHooks();
    void statusChanged(IdeaSession *session);
    // Follows the inbox for the whole run; makes it again when it goes.
    QCoro::Task<> followInbox();
    // Reads, removes and applies one event file.
    void takeHookEvent(const QString &file);

    // ================================================ transcripts
    // LibraryTranscripts.cpp

private:
    void watchTranscript(const QString &file, const QUuid &id);
    void followRename(const QUuid &id, std::vector<std::chrono::milliseconds> delays);
    void nameBlankSession(const QUuid &id, const QString &prompt);
    // The reads of one follow-up, after each delay in turn.
    QCoro::Task<> readTranscript(QUuid id, std::vector<std::chrono::milliseconds> delays);
    void renameFromTranscript(const QUuid &id, const QString &title);
    // The model's title replaces the quick one while nothing else renamed the idea.
    QCoro::Task<> nameFromModel(QUuid id, QString prompt, QString quickTitle);

    // ================================================ remote control
    // LibraryRemoteControl.cpp

public:
    void toggleRemoteControl(const Idea &idea);

private:
    void switchIfWaiting(const QUuid &id);
    QCoro::Task<bool> switchInPlace(QUuid id, IdeaSession *session, QString transcript);
    void followRemoteControl(bool state, const QUuid &id);
    // The idea's own wish, else the setting read now.
    bool wantsRemoteControl(const Idea &idea) const;
    void stopWaitingForRemoteControl(const QUuid &id);
    // Runs one in-place switch, hands its outcome to the promise, then queues
    // the idea again when the wish moved meanwhile.
    QCoro::Task<> runSwitch(QUuid id, QPointer<IdeaSession> session, QString transcript,
                            std::shared_ptr<QPromise<bool>> promise);

    // ================================================ keeping an idea
    // Ideas/LibraryKeeping.cpp

public:
    void keep(const Idea &idea);

private:
    // A merge request waiting for its agent to be between turns.
    struct HeldMerge {
        QString text;   // typed as it is, with Return
        QString asked;  // the notice once it is typed
        QMetaObject::Connection runEnds;
    };
    // Submits the request now when the agent is ready for it, else holds it.
    void askToMerge(const QUuid &id, const QString &text, const QString &asked, const QString &held);
    // Whether the session is between turns, has written output in this run
    // and has been quiet for the merge quiet time.
    bool isReadyForMerge(const IdeaSession &session) const;
    void submitHeldMerges();
    void dropHeldMerge(const QUuid &id);
    // Writes the library file now: a folder has moved.
    void saveNow();

    QHash<QUuid, HeldMerge> m_heldMerges;
    QTimer *m_mergeTimer = nullptr;

    // ================================================ closing and reopening
    // Ideas/LibraryClosing.cpp (forget: Library.cpp)

public:
    void close(const Idea &idea);
    void reopen(const ClosedIdea &closed);
    // The closed ideas whose project is still open, newest first.
    // Kept current by closedIdeasChanged and projectsChanged.
    std::vector<ClosedIdea> reopenable() const;
    void reopenLastClosed();

private:
    void remember(const ClosedIdea &closed);
    // Releases what git holds for dropped closed ideas.
    void forget(const std::vector<ClosedIdea> &dropped);
    // False, and nothing made, when no project has the identifier.
    bool restore(const Idea &idea, const QUuid &projectID);
    // The lock and trashing of a closed idea's copy.
    QCoro::Task<> closeCopy(Idea idea, Project project);
    QCoro::Task<> reopenCopy(ClosedIdea closed, Project project);
    void offerReopen(const ClosedIdea &closed);
    // The ideas whose close or reopen is under way, put where the file keeps
    // them until the step ends: a closing idea in its project, a reopening
    // entry among the closed.
    void foldInFlight(std::vector<Project> &projects, std::vector<ClosedIdea> &closed) const;

    struct Closing {
        Idea idea;
        QUuid projectID;
    };
    std::vector<Closing> m_closing;
    std::vector<ClosedIdea> m_reopening;

    // ================================================ bringing in conversations
    // Ideas/LibraryBringIn.cpp

public:
    QCoro::Task<QList<ClaudeConversation>> conversationsToBringIn();
    void bringIn(const ClaudeConversation &conversation);

private:
    QCoro::Task<> bringInNow(ClaudeConversation conversation);
    std::optional<Idea> ideaHolding(const QString &conversationID) const;
    // The conversations whose bring-in is under way.
    QSet<QString> m_bringingIn;

    // ================================================ selection, scope, pins
    // LibrarySelection.cpp

public:
    // Projects other than the quick-sessions project. Kept current by projectsChanged.
    std::vector<Project> openProjects() const;
    // The project of a project scope. Kept current by scopeChanged and projectsChanged.
    std::optional<Project> selectedProject() const;
    // selectedProject, but not the quick-sessions project. Same signals.
    std::optional<Project> projectInView() const;
    // The first project holding the idea. Kept current by projectsChanged.
    std::optional<Project> project(const QUuid &ideaContained) const;
    // The idea as the project holding it has it (LibraryTranscripts.cpp).
    // Kept current by projectsChanged.
    std::optional<Idea> storedIdea(const QUuid &id) const;
    // The ideas of the scope. Kept current by scopeChanged and projectsChanged.
    std::vector<Idea> ideasInScope() const;
    // Pinned ideas, earliest pin first. Kept current by projectsChanged.
    std::vector<Idea> pinnedIdeas() const;
    // Ideas whose session needs the user, longest waiting first. Kept current by
    // projectsChanged, sessionsChanged and each session's status signals.
    std::vector<Idea> waitingIdeas() const;
    // Kept current by scopeChanged, projectsChanged and selectedIdeaIDsChanged.
    std::optional<Idea> selectedIdea() const;
    // Kept current by scopeChanged and projectsChanged.
    bool canCompare() const;
    // Kept current by layoutChanged, scopeChanged and projectsChanged.
    Layout shownLayout() const;
    // Kept current by draftChanged, isShowingGoToChanged and folderOpenerChanged.
    bool isTyping() const;

    void select(const Idea &idea);
    void go(const Idea &idea);
    void selectIdea(int position);
    void selectAdjacent(int offset);
    void jumpToWaiting();
    void togglePin(const Idea &idea);

private:
    // Changes one stored idea in place and schedules a save; nothing for an
    // idea that no project holds.
    void updateIdea(const QUuid &id, const std::function<void(Idea &)> &change);
    void applyScopeRule();

    // ================================================ opening and removing projects
    // LibraryProjects.cpp

public:
    QCoro::Task<Project> open(QString folder, bool showing);
    void showOpenPanel();
    void openByVoice();
    std::optional<AgentInstall> folderFindingAgent() const;
    void remove(const Project &project);

    // ================================================ helper commands
    // HelperServer/LibraryControl.cpp

public:
    static QString realPath(const QString &path);
    static QString absolutePath(const QString &path, const QString &directory);

private:
    using Reply = std::expected<QString, ControlError>;

    void listenToRequests();
    // Follows the requests folder for the whole run; makes it again when it goes.
    QCoro::Task<> followRequests();
    QCoro::Task<> answer(ControlRequest request);
    // Writes a reply, making the replies folder again when it has gone.
    void sendReply(const ControlRequest &request, const QString &text, bool failed) const;
    // Whether the request being answered has outlived its answer budget.
    bool isPastAnswerBudget() const;
    QCoro::Task<Reply> run(ControlCommand command, Idea caller, QString directory);
    std::expected<Idea, ControlError> session(const QString &name, const Idea &caller) const;
    QCoro::Task<Reply> setRemoteControl(bool on, Idea target, Idea caller);
    QCoro::Task<Reply> addProject(QString path, QString directory);
    QString sessionsTable(const Idea &caller) const;
    QString projectsTable() const;
    QString status(const Idea &idea) const;
    static QString format(const std::vector<QStringList> &rows, const QHash<int, QString> &details);
    QCoro::Task<Reply> start(ControlCommand::NewSession command, Idea caller, QString directory);
    std::expected<std::optional<Project>, ControlError>
    destination(const ControlCommand::ProjectChoice &choice, const Idea &caller, const QString &directory) const;
    QCoro::Task<std::expected<bool, ControlError>> waitForCopy(Idea idea);
    // When the answer to the request being carried out stops being useful.
    QDateTime m_answerBy;

    // ================================================ fields

private:
    // Observed.
    std::vector<Project> m_projects;
    std::optional<Scope> m_scope;
    QHash<Scope, QUuid> m_selectedIdeaIDs;
    QHash<QUuid, IdeaSession *> m_sessions;
    QList<AgentInstall> m_agents;
    bool m_hasDetectedAgents = false;
    Layout m_layout = Layout::grid;
    std::optional<SessionDraft> m_draft;
    bool m_isShowingGoTo = false;
    std::vector<ClosedIdea> m_closedIdeas;
    FolderOpener *m_folderOpener = nullptr;
    std::vector<TrustWait> m_awaitingTrust;
    bool m_asksTrustPerSession = false;
    bool m_isShowingResult = true;
    std::optional<Notice> m_notice;
    QSet<QUuid> m_remoteControlWaiting;

    // Plain.
    const AppPaths m_paths;
    const Options m_options;
    bool m_canSave = true;
    QTimer *m_saveTimer = nullptr;
    std::optional<QCoro::Task<>> m_hooksTask;
    // The in-place switch of an idea under way; true when it ended in the wanted
    // state. The switch's own end and the helper's reply both wait for it.
    QHash<QUuid, QFuture<bool>> m_switchingRemoteControl;
    QHash<QUuid, FollowedTranscript> m_transcripts;
    std::optional<QCoro::Task<>> m_requestsTask;
    std::vector<QDateTime> m_controlStarts;
    QHash<QUuid, QString> m_startFailures;
    ClaudeConversationIndex m_conversationIndex;
    QPointer<UndoStack> m_undoStack;
    AgentKind m_announcedNewIdeaAgent = AgentKind::claude;
};

} // namespace lindric
