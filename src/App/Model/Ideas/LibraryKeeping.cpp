// Keeping an idea: a worktree's agent is asked to merge its branch, a clone
// takes the project folder's place.

#include "App/Model/Library/Library.h"

#include "App/Model/Analytics/Analytics.h"
#include "App/Model/Sessions/IdeaSession.h"
#include "LindricCore/TextOps.h"
#include "Workspace/Copies.h"

#include <QTimer>

namespace lindric {

// Every guard comes before the first change, so a refused keep alters nothing but the notice.
// After them the idea takes one of two roads: with a branch to merge it stays in the library and
// its agent gets a request; otherwise the folders are swapped here and the idea leaves the
// library, with an undo to bring it back.
void Library::keep(const Idea &idea)
{
    const std::optional<Project> project = this->project(idea.id);
    if (!project || project->kind == ProjectKind::quick)
        return;
    const std::optional<Idea> stored = storedIdea(idea.id);
    if (!stored)
        return;
    // The stored idea lags behind its live session. current() folds in the session ID, result and
    // lock, so the copy that the undo holds brings them back too.
    const Idea kept = current(*stored);
    if (!Copies::isDisposable(kept, *project))
        return;
    // Checked before the roads part, because both change the project's own folder: one merges into
    // it, the other replaces it.
    if (const std::optional<Idea> occupying = occupant(*project)) {
        setNotice(tr("Close “%1” first: it's working in %2's own folder, which keeping “%3” changes.")
                      .arg(occupying->title, project->name, kept.title));
        return;
    }
    if (m_layout == Layout::compare)
        setLayout(Layout::grid);

    const QString agent = displayName(kept.agent);
    // The request names both branches, so an idea or project lacking either takes the folder swap
    // below.
    if (kept.branch && project->baseBranch) {
        select(kept);
        // Activated before the session is looked up, as the check that follows wants a running
        // agent to type into.
        activate(kept);
        const IdeaSession *session = this->session(kept.id);
        if (!session || !session->isRunning()) {
            setNotice(tr("Couldn't ask %1 to merge “%2”: its copy isn't ready.").arg(agent, kept.title));
            return;
        }
        // All values go into one arg() call, which fills the markers in a single pass: a branch
        // name that itself contains %2 is not expanded again. The path is quoted because it stands
        // inside a command line.
        const QString &branch = *kept.branch;
        const QString &base = *project->baseBranch;
        // Typed into the agent, never translated.
        const QString text = QStringLiteral("Keep this idea: commit everything on %1, then merge it into %2 in the "
                                            "main checkout (git -C %3 merge %1). Resolve any conflicts, then say "
                                            "when it's done.")
                                 .arg(branch, base, shellQuoted(project->path));
        askToMerge(kept.id, text, tr("Asked %1 to merge “%2” into %3").arg(agent, kept.title, base),
                   tr("%1 will be asked to merge “%2” into %3 once it's between turns.").arg(agent, kept.title, base));
        return;
    }

    // The folders move before the library changes, so a failure here leaves the idea and its
    // session as they were. On success the result is the trashed original, which the undo needs.
    const auto original = Copies::keep(kept, *project);
    if (!original) {
        setNotice(original.error().description());
        return;
    }
    // Dropped before the session, so that stopping the terminal no longer reaches the held
    // request's runEnds connection.
    dropHeldMerge(kept.id);
    dropSession(kept.id);
    changeProjects([&](std::vector<Project> &projects) {
        for (Project &p : projects)
            if (p.id == project->id)
                std::erase_if(p.ideas, [&](const Idea &i) { return i.id == kept.id; });
    });
    // Haptic feedback has no counterpart on Linux.
    saveNow();
    // False marks a keep by folder swap; the merge road reports true, and only once the request is
    // typed.
    Analytics::capture(Analytics::Event::sessionKept(false));

    // The undo may run after the library is gone. The folders are then still moved back, and the
    // library steps are skipped.
    QPointer<Library> self(this);
    const Project before = *project;
    const QString trashed = *original;
    offerUndo(tr("Kept “%1”. The original is in the Trash.").arg(kept.title), tr("Keep Idea"),
              [self, kept, before, trashed]() -> std::expected<void, QString> {
                  // An idea started in place in the kept folder meanwhile would
                  // have its folder moved away under its agent.
                  if (self) {
                      // The project is looked up afresh, since `before` can't show ideas started
                      // after the keep. If it has been removed meanwhile, there is no occupant to
                      // check.
                      const auto &projects = self->projects();
                      const auto now = std::find_if(projects.begin(), projects.end(),
                                                    [&](const Project &p) { return p.id == before.id; });
                      if (now != projects.end()) {
                          if (const std::optional<Idea> occupying = self->occupant(*now))
                              return std::unexpected(
                                  tr("Close “%1” first: it's working in %2's own folder, which undoing the keep "
                                     "of “%3” changes.")
                                      .arg(occupying->title, now->name, kept.title));
                      }
                  }
                  // Folders first again: when they can't be moved back, the error returns before
                  // the idea is restored to the library.
                  const auto undone = Copies::undoKeep(kept, before, trashed);
                  if (!undone)
                      return std::unexpected(undone.error().description());
                  if (self) {
                      self->restore(kept, before.id);
                      self->saveNow();
                  }
                  return {};
              });
}

// ---------------------------------------------------------------- merge requests

void Library::askToMerge(const QUuid &id, const QString &text, const QString &asked, const QString &held)
{
    IdeaSession *session = this->session(id);
    if (!session)
        return;
    // A second request for the same idea replaces the first, whose connection must be released
    // before its entry is overwritten.
    dropHeldMerge(id);
    // Typed into a permission question, Return would approve what the user
    // never saw; typed before the agent's prompt is drawn, it would land in a
    // shell. So it waits for the agent to settle between turns.
    if (isReadyForMerge(*session)) {
        session->terminal().submit(text);
        Analytics::capture(Analytics::Event::sessionKept(true));
        setNotice(asked);
        return;
    }
    HeldMerge merge{text, asked, {}};
    QPointer<Library> self(this);
    // A request belongs to the run it was made in: when that run ends the request is dropped, not
    // typed into a later one. The slot looks the session up by identifier, because it may have
    // been unregistered by then.
    merge.runEnds = connect(session, &IdeaSession::isRunningChanged, this, [this, id] {
        const IdeaSession *s = this->session(id);
        if (!s || !s->isRunning())
            dropHeldMerge(id);
    });
    m_heldMerges.insert(id, merge);
    setNotice(held);
    // One timer, made on first need, serves all held requests. Starting it while it runs only
    // begins its current interval again.
    if (!m_mergeTimer) {
        m_mergeTimer = new QTimer(this);
        m_mergeTimer->setObjectName(QStringLiteral("mergeTimer"));
        m_mergeTimer->setInterval(m_options.mergeCheckInterval);
        connect(m_mergeTimer, &QTimer::timeout, this, &Library::submitHeldMerges);
    }
    m_mergeTimer->start();
}

bool Library::isReadyForMerge(const IdeaSession &session) const
{
    if (!session.isRunning() || !session.isBetweenTurns() || !session.hasOutput())
        return false;
    // With the default quiet time of 1000 ms, output 900 ms ago gives false and output 1000 ms ago
    // gives true. A last output that lies in the future, after the clock was set back, also counts
    // as not ready.
    const QDateTime last = session.lastOutputAt();
    return last.isValid()
        && last.msecsTo(QDateTime::currentDateTimeUtc()) >= qint64(m_options.mergeQuiet.count());
}

void Library::submitHeldMerges()
{
    // The keys are copied because dropHeldMerge() erases entries while the loop runs.
    const QList<QUuid> ids = m_heldMerges.keys();
    for (const QUuid &id : ids) {
        IdeaSession *session = this->session(id);
        if (!session || !session->isRunning()) {
            dropHeldMerge(id);
            continue;
        }
        if (!isReadyForMerge(*session))
            continue;
        // Copied out, then dropped, then typed: dropping destroys the entry, and with it gone
        // nothing that submit() sets off can type the request twice.
        const HeldMerge merge = m_heldMerges.value(id);
        dropHeldMerge(id);
        session->terminal().submit(merge.text);
        Analytics::capture(Analytics::Event::sessionKept(true));
        setNotice(merge.asked);
    }
    if (m_heldMerges.isEmpty() && m_mergeTimer)
        m_mergeTimer->stop();
}

void Library::dropHeldMerge(const QUuid &id)
{
    const auto held = m_heldMerges.find(id);
    if (held == m_heldMerges.end())
        return;
    // The entry holds the only handle to this connection, so it is released before the entry is
    // erased.
    disconnect(held->runEnds);
    m_heldMerges.erase(held);
    if (m_heldMerges.isEmpty() && m_mergeTimer)
        m_mergeTimer->stop();
}

void Library::saveNow()
{
    if (!m_canSave)
        return;
    // This write covers whatever a pending save would have written, so the timer is stopped to
    // avoid a second one. Unlike flushPendingSave(), the write happens even when none was pending.
    m_saveTimer->stop();
    save();
}

} // namespace lindric
