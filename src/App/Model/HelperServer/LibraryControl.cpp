// The helper's commands: requests read from their folder, answered one at a time.

#include "App/Model/Library/Library.h"

#include "AgentKit/Claude/ClaudeTrust.h"
#include "AgentKit/Helper/Helper.h"
#include "App/Model/Library/FollowedFolder.h"
#include "App/Model/Sessions/IdeaSession.h"
#include "LindricCore/AppInfo.h"
#include "LindricCore/PrivateFolder.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QTextBoundaryFinder>
#include <QtConcurrent/QtConcurrentRun>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace lindric {

namespace {

// Removes every entry of a folder, hidden ones included; failures are ignored.
void empty(const QString &folder)
{
    // QDir::System also brings in broken links, sockets and pipes, which would otherwise stay
    // behind.
    QDirIterator entries(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        const QString entry = entries.next();
        const QFileInfo info(entry);
        // isDir follows links, so a link to a folder is singled out and removed as a link;
        // removing it recursively would reach into the folder it points to.
        if (info.isDir() && !info.isSymLink())
            QDir(entry).removeRecursively();
        else
            QFile::remove(entry);
    }
}

// How long the installed helper waits for its reply, less a margin: it looks
// only once a pause, and the reply takes a moment to write.
std::chrono::milliseconds defaultAnswerBudget()
{
    constexpr std::chrono::seconds margin{3};
    const Helper::ReplyWait wait;
    // The pause is in seconds. If there were 600 looks of 0.05 s, the wait would be 30,000 ms and
    // the budget 27,000 ms.
    const auto waited = std::chrono::milliseconds(qRound64(wait.replyLooks * wait.replyPause.toDouble() * 1000));
    return waited - margin;
}

QString onOff(bool on)
{
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

// The number of user-perceived characters of a text. Printable ASCII, which
// most cells are, is one character a code unit.
int graphemes(const QString &text)
{
    if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7f; }))
        return int(text.size());
    // toNextBoundary returns the end of the next character and -1 after the last, so each positive
    // result is one character. An "e" followed by a combining accent is two code units but counts
    // once.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

// The home folder of a user, or nothing for an unknown name.
std::optional<QString> homeOf(const QString &user)
{
    const QByteArray name = user.toLocal8Bit();
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no limit, so a plain starting size is used then.
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry{};
    passwd *found = nullptr;
    // ERANGE means the buffer was too small for the entry; any other result ends the loop. For an
    // unknown name found stays null.
    while (::getpwnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (!found || !found->pw_dir)
        return std::nullopt;
    // The strings of the entry lie inside the local buffer, so the path has to be converted before
    // returning.
    return QFile::decodeName(found->pw_dir);
}

// A leading "~" or "~name" replaced by the home folder it names; anything else
// (an unknown name included) as typed.
QString expandTilde(const QString &path)
{
    if (!path.startsWith(QLatin1Char('~')))
        return path;
    const qsizetype slash = path.indexOf(QLatin1Char('/'));
    // For "~user/work" the slash is at 5, so the name is the 4 characters after the tilde and the
    // rest is "/work". Without a slash, the length -1 takes everything after the tilde and the
    // rest is empty.
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : path.mid(slash);
    if (user.isEmpty())
        return QDir::homePath() + rest;
    const std::optional<QString> home = homeOf(user);
    return home ? *home + rest : path;
}

} // namespace

// ------------------------------------------------ listening

void Library::listenToRequests()
{
    // Requests and replies of an earlier run are dropped unanswered.
    empty(m_paths.requests());
    empty(m_paths.replies());
    // Started after both folders are emptied: the coroutine begins running at once, and would
    // otherwise pick up what an earlier run left.
    m_requestsTask.emplace(followRequests());
}

QCoro::Task<> Library::followRequests()
{
    // The library may be destroyed while this coroutine is suspended, so self is tested after each
    // co_await before a member is touched.
    QPointer<Library> self(this);
    // A helper looks for its reply every 50 ms: a request is not left waiting
    // long for the rest of a burst.
    FollowedFolder requests(m_paths.requests(), this, std::chrono::milliseconds(30));
    while (true) {
        QCoro::Task<std::optional<QStringList>> next = requests.next();
        const std::optional<QStringList> files = co_await next;
        // No list at all means that following the folder has ended, and the loop ends with it.
        if (!self || !files)
            co_return;
        // Each request is answered, its reply written, before the following
        // file is read. A file reported again after it was taken is passed
        // over here rather than sent off the main thread to find it gone.
        for (const QString &file : *files) {
            if (!QFileInfo::exists(file))
                continue;
            // Reading the file happens on a pool thread to keep the main thread free. The lambda
            // holds its own copy of the path, since the work may outlast this coroutine.
            QFuture<std::optional<ControlRequest>> taking =
                QtConcurrent::run([file] { return ControlRequest::take(file); });
            const std::optional<ControlRequest> request = co_await taking;
            if (!self)
                co_return;
            if (!request)
                continue;
            QCoro::Task<> answering = self->answer(*request);
            co_await answering;
            if (!self)
                co_return;
        }
    }
}

// Works out the deadline, turns away requests that are malformed, come from no stored session or
// don't parse, then runs the command. Each of these outcomes writes one reply; only when the
// library goes away during the command is there none.
QCoro::Task<> Library::answer(ControlRequest request)
{
    // The helper gives up a fixed time after posting; a posting time in the
    // future counts as now.
    const QDateTime clock = QDateTime::currentDateTimeUtc();
    const QDateTime posted = request.postedAt.isValid() && request.postedAt < clock ? request.postedAt : clock;
    // Read by run, setRemoteControl and waitForCopy. One member is enough because followRequests
    // finishes each answer before taking the next request. Posted at 12:00:00 and read at 12:00:10
    // with a budget of 27 s, a request has 17 s left.
    m_answerBy = posted.addMSecs(m_options.answerBudget.value_or(defaultAnswerBudget()).count());

    if (request.problem) {
        sendReply(request, *request.problem, true);
        co_return;
    }
    const std::optional<Idea> caller = storedIdea(request.callerID);
    if (!caller) {
        sendReply(request, tr("That isn't one of %1's sessions.").arg(AppInfo::appName()), true);
        co_return;
    }
    const std::expected<ControlCommand, ControlError> command = ControlCommand::parse(request.arguments);
    if (!command) {
        sendReply(request, command.error().message, true);
        co_return;
    }
    QPointer<Library> self(this);
    QCoro::Task<Reply> running = run(*command, *caller, request.directory);
    const Reply reply = co_await running;
    if (!self)
        co_return;
    if (reply)
        sendReply(request, *reply, false);
    else
        sendReply(request, reply.error().message, true);
}

// Looks at the replies folder before each reply, as it may have been removed or replaced while the
// application runs.
void Library::sendReply(const ControlRequest &request, const QString &text, bool failed) const
{
    const QString folder = m_paths.replies();
    if (!QFileInfo(folder).isDir() || QFileInfo(folder).isSymLink()) {
        // Removes a plain file or a link standing in the folder's place; for a link only the link
        // goes, not its target. With nothing there the call just fails, which is fine.
        QFile::remove(folder);
        (void)makePrivateFolders(folder);
    }
    request.reply(text, failed, folder);
}

bool Library::isPastAnswerBudget() const
{
    // Without a valid deadline nothing counts as late; the deadline itself already does.
    return m_answerBy.isValid() && QDateTime::currentDateTimeUtc() >= m_answerBy;
}

// ------------------------------------------------ commands

QCoro::Task<Library::Reply> Library::run(ControlCommand command, Idea caller, QString directory)
{
    if (auto *create = std::get_if<ControlCommand::NewSession>(&command.value)) {
        // Its helper has given up or is about to: starting now would leave a
        // session nobody hears of, and a retry would start it twice.
        if (isPastAnswerBudget())
            co_return std::unexpected(ControlError{
                tr("%1 was busy, so this request waited too long and started nothing. Run it again.")
                    .arg(AppInfo::appName())});
        QCoro::Task<Reply> starting = start(*create, caller, directory);
        const Reply reply = co_await starting;
        co_return reply;
    }
    if (const auto *pin = std::get_if<ControlCommand::Pin>(&command.value)) {
        const std::expected<Idea, ControlError> target = session(pin->session, caller);
        if (!target)
            co_return std::unexpected(target.error());
        // togglePin flips the state, so it is called only when the wish differs. Pinning a pinned
        // session leaves it pinned and gets the same reply.
        if (target->pinnedAt.has_value() != pin->on)
            togglePin(*target);
        co_return (pin->on ? tr("Pinned “%1”.") : tr("Unpinned “%1”.")).arg(target->title);
    }
    if (const auto *remote = std::get_if<ControlCommand::RemoteControl>(&command.value)) {
        const std::expected<Idea, ControlError> target = session(remote->session, caller);
        if (!target)
            co_return std::unexpected(target.error());
        QCoro::Task<Reply> switching = setRemoteControl(remote->on, *target, caller);
        const Reply reply = co_await switching;
        co_return reply;
    }
    if (const auto *add = std::get_if<ControlCommand::AddProject>(&command.value)) {
        QCoro::Task<Reply> adding = addProject(add->path, directory);
        const Reply reply = co_await adding;
        co_return reply;
    }
    if (std::holds_alternative<ControlCommand::Sessions>(command.value))
        co_return sessionsTable(caller);
    // Whatever wasn't matched above gets the project list, so a new kind of command needs its own
    // test before this line.
    co_return projectsTable();
}

// Finds the session a command names: first "this", then the start of an ID, then a whole title.
// Returns a copy, so the caller can keep it across a suspension.
std::expected<Idea, ControlError> Library::session(const QString &name, const Idea &caller) const
{
    if (name == QLatin1String("this"))
        return caller;
    // Pointers into m_projects, valid only because nothing in this function changes the projects
    // or suspends.
    std::vector<const Idea *> all;
    for (const Project &project : m_projects)
        for (const Idea &idea : project.ideas)
            all.push_back(&idea);

    const QString prefix = name.toLower();
    // Shorter text is tried as a title only. Where one ID matches, it wins over a session with
    // that very title; where "3f2a" starts two IDs, that is no error yet and the titles get their
    // turn.
    if (prefix.size() >= 4) {
        const Idea *only = nullptr;
        int count = 0;
        for (const Idea *idea : all) {
            if (idea->id.toString(QUuid::WithoutBraces).toLower().startsWith(prefix)) {
                only = idea;
                ++count;
            }
        }
        if (count == 1)
            return *only;
    }
    // Titles must match in full, apart from case. Two sessions with the same title are refused
    // rather than guessed between.
    const Idea *titled = nullptr;
    int count = 0;
    for (const Idea *idea : all) {
        if (idea->title.compare(name, Qt::CaseInsensitive) == 0) {
            titled = idea;
            ++count;
        }
    }
    if (count == 1)
        return *titled;
    if (count > 1)
        return std::unexpected(ControlError{
            tr("More than one session is called “%1”. Use its ID from `vask sessions`.").arg(name)});
    return std::unexpected(
        ControlError{tr("No session matches “%1”. Run `vask sessions` for their IDs.").arg(name)});
}

// Sets the wish for Remote Control and replies with what came of it: already so, waiting for a
// pause in the conversation, or switching now. Only in the last case does it wait, up to the
// deadline of the request.
QCoro::Task<Library::Reply> Library::setRemoteControl(bool on, Idea target, Idea caller)
{
    const QString title = target.title;
    if (target.agent != AgentKind::claude)
        co_return std::unexpected(ControlError{tr("Remote Control is for Claude sessions only; “%1” runs %2.")
                                                   .arg(title, displayName(target.agent))});
    // toggleRemoteControl flips the wish, so asking again for the state already wished for must
    // not call it. The sets tested below then show whether a switch is still due.
    if (wantsRemoteControl(target) != on)
        toggleRemoteControl(target);

    const QUuid id = target.id;
    // Built before the wait from local copies, so it can still be returned once the library is
    // gone. Passing all values in one arg call also keeps a "%3" inside a title from being taken
    // for a placeholder.
    const QString waitingText =
        tr("Remote Control turns %1 for “%2” when %3, in the same conversation.")
            .arg(onOff(on), title,
                 id == caller.id ? tr("this turn ends") : tr("it's between turns with nothing typed"));

    if (!m_switchingRemoteControl.contains(id)) {
        if (m_remoteControlWaiting.contains(id))
            co_return waitingText;
        co_return tr("Remote Control is %1 for “%2”.").arg(onOff(on), title);
    }

    // Wait for the switch under way, but no longer than the helper waits.
    QPointer<Library> self(this);
    QFutureWatcher<bool> watcher;
    watcher.setFuture(m_switchingRemoteControl.value(id));
    // A switch that has already finished needs no wait.
    if (!watcher.isFinished()) {
        // Kept from going negative, so a spent budget means no waiting time at all. With the
        // deadline 8 s away, the wait ends after 8 s at the latest.
        const qint64 left = std::max<qint64>(0, QDateTime::currentDateTimeUtc().msecsTo(m_answerBy));
        auto finished = qCoro(&watcher, &QFutureWatcher<bool>::finished, std::chrono::milliseconds(left));
        co_await finished;
    }
    if (!self)
        co_return waitingText;

    // The reply follows where the agent stands now, not the switch's own
    // outcome: a switch toward the other state may have ended "right".
    const IdeaSession *running = m_sessions.value(id);
    if (running && running->runningRemoteControl() == on)
        co_return tr("Remote Control is %1 for “%2”, in the same conversation.").arg(onOff(on), title);
    // Still listed in either place means the time ran out before the switch was done, which is not
    // a failure.
    if (m_remoteControlWaiting.contains(id) || m_switchingRemoteControl.contains(id))
        co_return waitingText;
    co_return tr("Remote Control didn't turn %1 for “%2”. Run `vask sessions` to see where it is.")
        .arg(onOff(on), title);
}

QCoro::Task<Library::Reply> Library::addProject(QString path, QString directory)
{
    // Resolved to its real path and compared below with the projects' real paths, so a link or a
    // trailing slash doesn't add the same folder twice.
    const QString resolved = absolutePath(path, directory);
    const QFileInfo info(resolved);
    if (!info.exists() || !info.isDir())
        co_return std::unexpected(ControlError{tr("There's no folder at %1.").arg(resolved)});
    for (const Project &project : m_projects)
        if (realPath(project.path) == resolved)
            co_return tr("“%1” is already a project.").arg(project.name);

    QPointer<Library> self(this);
    QCoro::Task<Project> opening = open(resolved, false);
    const Project added = co_await opening;
    // The empty text goes nowhere: answer makes the same test and sends no reply.
    if (!self)
        co_return QString();
    setNotice(tr("Added “%1”").arg(added.name));
    co_return tr("Added “%1” as a project. Start sessions in it with `vask new --project \"%1\" TASK`.")
        .arg(added.name);
}

// ------------------------------------------------ listings

QString Library::status(const Idea &idea) const
{
    // Tested first, so an open trust question shows whatever state the session itself reports.
    for (const TrustWait &wait : m_awaitingTrust)
        if (wait.ideaID == idea.id)
            return QStringLiteral("asking-trust");
    const IdeaSession *session = m_sessions.value(idea.id);
    if (!session)
        return QStringLiteral("stopped");
    if (session->isPreparing())
        return QStringLiteral("starting");
    // Once the agent isn't running, of its last states only a failure is still shown; a leftover
    // "working" or "done" reads as stopped.
    if (!session->isRunning())
        return session->status() == IdeaStatus::failed ? QStringLiteral("failed") : QStringLiteral("stopped");
    // Without a default case the compiler can warn when a new status is missing here; the return
    // below covers a value outside the list.
    switch (session->status()) {
    case IdeaStatus::working: return QStringLiteral("working");
    case IdeaStatus::needsYou: return QStringLiteral("needs-you");
    case IdeaStatus::done: return QStringLiteral("done");
    case IdeaStatus::failed: return QStringLiteral("failed");
    case IdeaStatus::idle: return QStringLiteral("idle");
    }
    return QStringLiteral("idle");
}

QString Library::sessionsTable(const Idea &caller) const
{
    std::vector<QStringList> rows{{QStringLiteral("ID"), QStringLiteral("STATUS"), QStringLiteral("AGENT"),
                                   QStringLiteral("REMOTE"), QStringLiteral("PINNED"), QStringLiteral("PROJECT"),
                                   QStringLiteral("TITLE")}};
    // Keyed by row number, with the headings as row 0. An entry is added just before its row, when
    // rows.size() is the number that row will get: 1 for the first session.
    QHash<int, QString> details;
    for (const Project &project : m_projects) {
        for (const Idea &idea : project.ideas) {
            QString remote = QStringLiteral("-");
            if (idea.agent == AgentKind::claude) {
                const QString wish = onOff(wantsRemoteControl(idea));
                // While a switch is waiting or under way the column shows the wish as "turning on"
                // or "turning off", as the agent hasn't followed yet.
                const bool pending =
                    m_remoteControlWaiting.contains(idea.id) || m_switchingRemoteControl.contains(idea.id);
                remote = pending ? QStringLiteral("turning ") + wish : wish;
            }
            QString title = idea.title;
            if (idea.id == caller.id)
                title += QStringLiteral("  (this session)");
            if (const IdeaSession *session = m_sessions.value(idea.id); session && session->detail())
                details.insert(int(rows.size()), *session->detail());
            // Eight characters of the ID in lower case, which session() accepts back as the start
            // of an ID.
            rows.push_back({idea.id.toString(QUuid::WithoutBraces).toLower().left(8), status(idea),
                            rawValue(idea.agent), remote,
                            idea.pinnedAt ? QStringLiteral("yes") : QStringLiteral("no"), project.name, title});
        }
    }
    // Only the headings are there.
    if (rows.size() == 1)
        return tr("No sessions.");
    return format(rows, details);
}

QString Library::projectsTable() const
{
    if (m_projects.empty())
        return tr("No projects yet. Add one with `vask add-project FOLDER`.");
    // The quick project is added last, and words stand in its folder column instead of a path.
    std::vector<Project> listed = openProjects();
    if (const std::optional<Project> quick = quickProject())
        listed.push_back(*quick);
    std::vector<QStringList> rows{{QStringLiteral("NAME"), QStringLiteral("SESSIONS"), QStringLiteral("FOLDER")}};
    for (const Project &project : listed)
        rows.push_back({project.name, QString::number(project.ideas.size()),
                        project.kind == ProjectKind::quick ? tr("(sessions with no project)") : project.path});
    return format(rows, {});
}

// Lays out rows as columns of text: a first pass measures the cells, a second writes them padded.
// Row 0 is the heading and sets the number of columns; a detail goes on a line of its own under
// its row.
QString Library::format(const std::vector<QStringList> &rows, const QHash<int, QString> &details)
{
    if (rows.empty())
        return QString();
    // Each cell is counted once; the widths come from the counts.
    const qsizetype columns = rows.front().size();
    std::vector<int> widths(size_t(columns), 0);
    std::vector<std::vector<int>> counts(rows.size());
    qsizetype length = 0;
    for (size_t r = 0; r < rows.size(); ++r) {
        counts[r].reserve(size_t(rows[r].size()));
        for (qsizetype c = 0; c < rows[r].size(); ++c) {
            const int count = graphemes(rows[r][c]);
            counts[r].push_back(count);
            if (c < columns)
                widths[size_t(c)] = std::max(widths[size_t(c)], count);
            length += rows[r][c].size() + 2;
        }
    }

    QString text;
    // Only an estimate in code units, with some room for padding, to save reallocations; the text
    // still grows if it is exceeded.
    text.reserve(length + rows.size() * columns * 8);
    for (size_t r = 0; r < rows.size(); ++r) {
        if (r > 0)
            text += QLatin1Char('\n');
        const QStringList &row = rows[r];
        for (qsizetype c = 0; c < row.size(); ++c) {
            text += row[c];
            // Pads to the column's width plus two spaces, counted in characters as seen: "idle" in
            // a column 7 wide gets 7 + 2 - 4 = 5 spaces. The last cell gets none, so lines don't
            // end in blanks.
            if (c + 1 < row.size())
                text.resize(text.size() + widths[size_t(std::min(c, columns - 1))] + 2 - counts[r][size_t(c)],
                            QLatin1Char(' '));
        }
        if (const auto detail = details.constFind(int(r)); detail != details.cend()) {
            text += QLatin1Char('\n');
            // Indents the detail to where the second column starts: 10 spaces when the IDs are 8
            // characters wide.
            text.resize(text.size() + widths[0] + 2, QLatin1Char(' '));
            text += QStringLiteral("↳ ") + *detail;
        }
    }
    return text;
}

// ------------------------------------------------ vask new

QCoro::Task<Library::Reply> Library::start(ControlCommand::NewSession command, Idea caller, QString directory)
{
    const AgentKind agent = command.agent.value_or(newIdeaAgent());
    const std::vector<AgentKind> startable = startableAgents();
    if (std::find(startable.begin(), startable.end(), agent) == startable.end())
        co_return std::unexpected(ControlError{tr("%1 isn't installed on this computer.").arg(displayName(agent))});
    if (command.remoteControl && agent != AgentKind::claude)
        co_return std::unexpected(ControlError{tr("Remote Control is for Claude sessions only.")});
    const std::expected<std::optional<Project>, ControlError> project =
        destination(command.project, caller, directory);
    // The result has two layers: no value is an error, while a value holding an empty optional
    // means a session with no project. Hence project, *project and **project below.
    if (!project)
        co_return std::unexpected(project.error());

    // Counted before the session is made, so a start that fails later counts too.
    constexpr int limit = 5;
    const QDateTime at = now();
    // Keeps the starts of the last 60 seconds. A start at 12:00:00 still counts at 12:01:00
    // exactly and drops out just after. Requests refused above this point never enter the list.
    std::erase_if(m_controlStarts, [&](const QDateTime &started) { return started < at.addSecs(-60); });
    if (int(m_controlStarts.size()) >= limit)
        co_return std::unexpected(ControlError{
            tr("%1 sessions started in the last minute already. Try again in a minute.").arg(limit)});
    m_controlStarts.push_back(at);

    const std::expected<Idea, QString> started =
        startIdea(command.task, agent, *project, command.remoteControl, command.copy, false);
    if (!started)
        co_return std::unexpected(ControlError{started.error()});
    const Idea created = *started;

    QString place;
    if (!*project)
        place = created.isInPlace() ? tr("with no project, in the home folder") : tr("with no project, in its own folder");
    else
        place = (created.isInPlace() ? tr("in %1's own folder") : tr("in its own copy of %1")).arg((*project)->name);

    setNotice(tr("“%1” started “%2”").arg(caller.title, created.title));

    QPointer<Library> self(this);
    QCoro::Task<std::expected<bool, ControlError>> waiting = waitForCopy(created);
    const std::expected<bool, ControlError> ready = co_await waiting;
    // The result lies in this coroutine's own frame, so its error can be returned before asking
    // whether the library still exists; the lines after the next test use members.
    if (!ready)
        co_return std::unexpected(ready.error());
    if (!self)
        co_return QString();

    QStringList lines{tr("Started %1 “%2” %3, with %4.")
                          .arg(created.id.toString(QUuid::WithoutBraces).toLower().left(8), created.title, place,
                               displayName(agent))};
    if (!*ready)
        lines << tr("It's still making its copy of the project.");
    // Explains a copy that wasn't asked for. The holder is looked up after the wait, so if the
    // folder has become free meanwhile the line is left out.
    if (*project && !created.isInPlace() && !command.copy) {
        const std::optional<Idea> holder = occupant(**project);
        if (holder && holder->id != created.id)
            lines << tr("It got a copy because “%1” is working in the folder itself.").arg(holder->title);
    }
    if (agent == AgentKind::claude) {
        lines << (wantsRemoteControl(created)
                      ? tr("Remote Control is on: it shows in the Claude app on the phone once it starts.")
                      : tr("Remote Control is off."));
        if (!ClaudeTrust::isTrusted(created.copyPath, ClaudeTrust::configFile()))
            lines << tr("Claude may first ask on this computer whether it can work in this folder; it waits for "
                        "that answer.");
    }
    if (command.task.isEmpty())
        lines << tr("It has no task, so it waits for a prompt.");
    lines << tr("Run `vask sessions` to see how it's doing.");
    co_return lines.join(QLatin1Char('\n'));
}

// Turns the choice of project into a project, an empty optional for a session with none, or an
// error that lists what could be chosen.
std::expected<std::optional<Project>, ControlError>
Library::destination(const ControlCommand::ProjectChoice &choice, const Idea &caller, const QString &directory) const
{
    using Kind = ControlCommand::ProjectChoice::Kind;
    if (choice.kind == Kind::none)
        return std::optional<Project>{};
    const QString text = choice.name;
    if (choice.kind == Kind::caller || text == QLatin1String("this")) {
        const std::optional<Project> holder = project(caller.id);
        // A caller in the quick project has no project folder to share, so its new session gets
        // none either.
        if (!holder || holder->kind == ProjectKind::quick)
            return std::optional<Project>{};
        return holder;
    }
    const std::vector<Project> open = openProjects();
    // Text with a slash or a leading tilde is taken as a path and never as a name, so a project
    // whose name holds a slash is reached through its folder.
    if (text.contains(QLatin1Char('/')) || text.startsWith(QLatin1Char('~'))) {
        const QString resolved = absolutePath(text, directory);
        for (const Project &candidate : open)
            if (realPath(candidate.path) == resolved)
                return std::optional<Project>(candidate);
        return std::unexpected(ControlError{
            tr("%1 isn't a project yet. Add it with `vask add-project %2`.").arg(resolved, text)});
    }
    // Tested before the projects' names, so a project called the same can be chosen only by its
    // path.
    if (text.compare(tr("Quick Sessions"), Qt::CaseInsensitive) == 0)
        return std::optional<Project>{};

    std::vector<Project> matches;
    for (const Project &candidate : open)
        if (candidate.name.compare(text, Qt::CaseInsensitive) == 0)
            matches.push_back(candidate);
    // Beginnings count only when no whole name matches. With "App" and "Apple", "app" picks the
    // first, "appl" the second, and "ap" is refused as matching both.
    if (matches.empty())
        for (const Project &candidate : open)
            if (candidate.name.toLower().startsWith(text.toLower()))
                matches.push_back(candidate);
    if (matches.size() == 1)
        return std::optional<Project>(matches.front());
    QStringList names;
    if (!matches.empty()) {
        for (const Project &match : matches)
            names << match.name;
        return std::unexpected(
            ControlError{tr("More than one project matches “%1”: %2.").arg(text, names.join(QStringLiteral(", ")))});
    }
    for (const Project &candidate : open)
        names << candidate.name;
    return std::unexpected(ControlError{
        tr("No project is called “%1”. Projects: %2. To add a folder, run `vask add-project FOLDER`.")
            .arg(text, names.isEmpty() ? tr("none yet") : names.join(QStringLiteral(", ")))});
}

// Polls a new session until its start is settled. True means ready, or held up only by a trust
// question; false means still preparing when the tries or the budget ran out; an error says why it
// didn't start.
QCoro::Task<std::expected<bool, ControlError>> Library::waitForCopy(Idea idea)
{
    QPointer<Library> self(this);
    const QUuid id = idea.id;
    const QString title = idea.title;
    for (int attempt = 0; attempt < m_options.copyWaitTries; ++attempt) {
        if (!self)
            co_return false;
        // Looked for before the session itself: if that is gone as well, the message about closing
        // would hide the real reason. take also removes the entry, so a failure is reported once.
        if (self->m_startFailures.contains(id)) {
            const QString failure = self->m_startFailures.take(id);
            co_return std::unexpected(ControlError{tr("Couldn't start “%1”. %2").arg(title, failure)});
        }
        const IdeaSession *session = self->m_sessions.value(id);
        if (!session)
            co_return std::unexpected(ControlError{tr("“%1” was closed before it started.").arg(title)});
        if (session->status() == IdeaStatus::failed)
            co_return std::unexpected(
                ControlError{tr("Couldn't start “%1”. %2").arg(title, session->detail().value_or(QString()))});
        if (!session->isPreparing())
            co_return true;
        // The answer to a trust question comes from a person and may take any time, so the reply
        // doesn't wait for it.
        for (const TrustWait &wait : self->m_awaitingTrust)
            if (wait.ideaID == id)
                co_return true;
        // The helper stops waiting at the end of the budget; say so while it still hears.
        if (self->isPastAnswerBudget())
            co_return false;
        QCoro::Task<> pause = QCoro::sleepFor(m_options.copyWaitInterval);
        co_await pause;
    }
    co_return false;
}

// ------------------------------------------------ paths

QString Library::realPath(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // Given no buffer, realpath allocates the result, which has to be released with free.
    if (char *resolved = ::realpath(native.constData(), nullptr)) {
        const QString canonical = QFile::decodeName(resolved);
        std::free(resolved);
        return canonical;
    }
    // Reached when the path can't be resolved, for instance because it doesn't exist. It is kept
    // apart from one trailing slash, so "/tmp/gone/" becomes "/tmp/gone"; the length test leaves
    // "/" whole.
    if (path.size() < 2)
        return path;
    return path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path;
}

QString Library::absolutePath(const QString &path, const QString &directory)
{
    QString expanded = expandTilde(path);
    // Relative paths start from the directory the request came with, not from the application's
    // own. An unknown "~name" was left as typed and so counts as relative too.
    if (!expanded.startsWith(QLatin1Char('/')))
        expanded = directory + QLatin1Char('/') + expanded;
    // cleanPath resolves ".." by text before links are followed: "../b" from "/home/u/a" gives
    // "/home/u/b" even where "a" is a link to somewhere else.
    return realPath(QDir::cleanPath(expanded));
}

} // namespace lindric
