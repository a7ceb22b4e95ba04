/*
 * Gives an idea a working folder apart from its project and moves that folder through closing,
 * reopening and keeping. A slug and folder are chosen first, then the copy is made there as an
 * empty folder, a git worktree or a clone. Git and clone work sits in blocking helpers handed to
 * awaitedProcess, while discarding, keeping and undoing a keep run directly on the calling thread.
 * Those three, like the git bookkeeping for closed and forgotten ideas, first ask isDisposable()
 * about the copy's folder. A worktree has to be locked before its folder goes to the Trash. The
 * replaceable way out of the Trash is the one piece of state shared between calls.
 */
#include "Workspace/Copies.h"

#include "LindricCore/Awaited.h"
#include "LindricCore/TextOps.h"
#include "Platform/Clone/TreeClone.h"
#include "Platform/Trash/FileOps.h"
#include "Platform/Trash/Trash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace lindric::Copies {

namespace {

const QString kLeft = QStringLiteral("\u201C");
const QString kRight = QStringLiteral("\u201D");

// Cleaning first drops a trailing slash: "/a/b/" gives "/a", where QFileInfo alone would answer
// "/a/b".
QString parentOf(const QString &path)
{
    return QFileInfo(QDir::cleanPath(path)).path();
}

// stat follows links, so a link to a folder counts as a folder and a dangling link does not.
bool isFolderFollowingLinks(const QString &path)
{
    struct stat st;
    return !path.isEmpty() && stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// For worktree bookkeeping that must not stop its caller, such as unlocking a worktree that was
// never locked, which git reports as an error.
void git(const QStringList &arguments, const Project &project)
{
    (void)Shell::git(arguments, project.path); // failures ignored by the callers' rules
}

// Tries the wanted name, then adds -2, -3 and so on until rev-parse finds no such branch. Any
// failure of rev-parse counts as free, so the loop also ends when git cannot run in the folder.
QString freeBranchName(const QString &wanted, const QString &folder)
{
    QString name = wanted;
    for (int counter = 2;; ++counter) {
        const auto found = Shell::git({QStringLiteral("rev-parse"), QStringLiteral("--verify"),
                                       QStringLiteral("--quiet"), QStringLiteral("refs/heads/") + name},
                                      folder);
        if (!found)
            return name;
        name = wanted + QLatin1Char('-') + QString::number(counter);
    }
}

bool samePlace(const QString &a, const QString &b)
{
    // canonical() maps an empty path to an empty one, so without this two ideas lacking a path
    // would seem to share a place.
    if (a.isEmpty() || b.isEmpty())
        return false;
    // The comparison of the text comes first because canonical() has to ask the file system.
    return QDir::cleanPath(a) == QDir::cleanPath(b) || canonical(a) == canonical(b);
}

// canonical(path), resolving the folder holding it through `folders` (a cache
// for one caller): when the last component is no link, the path resolves
// within its folder's resolution.
QString resolvedInFolders(const QString &path, QHash<QString, QString> &folders)
{
    const QString cleaned = QDir::cleanPath(path);
    const QFileInfo info(cleaned);
    // A link as the last component can lead out of its folder, and a relative path or the root has
    // no folder to look up, so these take the full route.
    if (!QDir::isAbsolutePath(cleaned) || cleaned == QLatin1String("/") || info.isSymLink())
        return canonical(cleaned);
    const QString folder = info.path();
    auto found = folders.find(folder);
    if (found == folders.end())
        found = folders.insert(folder, canonical(folder));
    // The root already ends in a slash; adding another would give "//name", which never equals a
    // canonical path.
    return *found == QLatin1String("/") ? *found + info.fileName() : *found + QLatin1Char('/') + info.fileName();
}

// A live idea of the project, other than `self`, that works in `path`.
bool usedByLiveIdea(const Project &project, const QUuid &self, const QString &path)
{
    // In-place ideas count here too. The idea being reopened is skipped by its id, since its own
    // path would match.
    for (const Idea &idea : project.ideas) {
        if (idea.id != self && samePlace(idea.copyPath, path))
            return true;
    }
    return false;
}

Result<void> makeParent(const QString &path)
{
    if (auto made = FileOps::makePath(parentOf(path)); !made)
        return std::unexpected(Error(made.error()));
    return {};
}

Result<void> makeFolder(const QString &path)
{
    // mkdir fails when something already has this name, so an existing folder is never mistaken
    // for a fresh copy. The error is built from errno and so has to come straight after the call.
    if (::mkdir(QFile::encodeName(path).constData(), 0777) != 0)
        return std::unexpected(Error(FileError::fromErrno(path)));
    return {};
}

// Holds the replacement set by setPutBack(), returned by reference so that it can be assigned.
// While it is empty, move() uses Trash::putBack.
PutBack &putBackFromTrash()
{
    static PutBack putBack;
    return putBack;
}

// Moves within one file system, never replacing anything; a folder coming out
// of the Trash loses its .trashinfo.
Result<void> move(const QString &from, const QString &to, bool fromTrash)
{
    // The parent may be missing by now: discard() and keep() try to remove it once the last copy
    // has left it.
    if (auto parent = makeParent(to); !parent)
        return parent;
    const PutBack &putBack = putBackFromTrash();
    auto moved = !fromTrash ? FileOps::renameNoReplace(from, to)
        : putBack           ? putBack(from, to)
                            : Trash::putBack(from, to);
    if (!moved)
        return std::unexpected(Error(moved.error()));
    return {};
}

// The quick kind is tested before git, in the same order as in folderFor(), so that the copy made
// fits the folder planned. Only the worktree case returns a value, its branch.
Result<std::optional<QString>> makeCopy(const Project &project, const QString &slug, const QString &path)
{
    if (auto parent = makeParent(path); !parent)
        return std::unexpected(parent.error());
    if (project.kind == ProjectKind::quick) {
        if (auto made = makeFolder(path); !made)
            return std::unexpected(made.error());
        return std::optional<QString>();
    }
    if (project.isGitRepository()) {
        // The branch can differ from the slug: with slug "demo" and a branch idea/demo left from
        // before, the worktree gets idea/demo-2. That is why the name is handed back to the
        // caller.
        const QString branch = freeBranchName(QStringLiteral("idea/") + slug, project.path);
        const auto added = Shell::git({QStringLiteral("worktree"), QStringLiteral("add"), QStringLiteral("-b"),
                                       branch, path},
                                      project.path);
        if (!added)
            return std::unexpected(Error(added.error()));
        return std::optional<QString>(branch);
    }
    const auto cloned = TreeClone::cloneTree(project.path, path);
    if (!cloned) {
        if (cloned.error().cannotClone)
            return std::unexpected(Error(Failure::cannotClone(project.name)));
        return std::unexpected(Error(cloned.error().file));
    }
    return std::optional<QString>();
}

Result<std::optional<QString>> makeBlocking(const Project &project, const QString &slug,
                                            const QString &path)
{
    const QString parent = QFileInfo(path).path();
    // Has to be read before makeCopy(), which makes the parent itself; afterwards it could no
    // longer be told whether the folder was there before.
    const bool hadParent = QFileInfo::exists(parent);
    Result<std::optional<QString>> made = makeCopy(project, slug, path);
    // A failed copy leaves no empty "<name>.ideas" (or worktree) folder behind;
    // rmdir takes the folder only while it is empty.
    if (!made && !hadParent)
        QDir().rmdir(parent);
    return made;
}

void lockBlocking(const Idea &idea, const Project &project)
{
    // A locked worktree keeps its record when git prunes, even though its folder is gone to the
    // Trash. The folder must still be in place here, so locking after discard() does nothing.
    if (isDisposable(idea, project) && project.isGitRepository() && FileOps::exists(idea.copyPath))
        git({QStringLiteral("worktree"), QStringLiteral("lock"), QStringLiteral("--reason"), lockReason(),
             idea.copyPath},
            project);
}

// A trashed folder without a recorded origin never matches. Links are resolved only when the
// recorded path differs in its text.
bool cameFrom(const QString &trashed, const QString &copy)
{
    const std::optional<QString> original = Trash::originalPath(trashed);
    return original && (*original == copy || canonical(*original) == canonical(copy));
}

// Tries the cheapest source first: the folder still in place, then the one in the Trash, then a
// fresh copy. The first two return true, the last false.
Result<bool> reopenBlocking(const ClosedIdea &closed, const Project &project)
{
    const Idea &idea = closed.idea;
    const QString copy = QDir::cleanPath(idea.copyPath);
    // An in-place idea has no copy to bring back, so all it needs is that its folder still exists.
    if (idea.isInPlace()) {
        if (isFolderFollowingLinks(copy))
            return true;
        return std::unexpected(Error(Failure::folderGone(idea.copyPath)));
    }
    if (!isDisposable(idea, project))
        return std::unexpected(Error(Failure::notACopy(idea.copyPath)));
    // Another idea may have been given this folder meanwhile; taking it would
    // have two ideas share one copy, and closing either would trash the other's work.
    if (usedByLiveIdea(project, idea.id, copy))
        return std::unexpected(Error(Failure::folderInUse(idea.copyPath)));
    if (FileOps::exists(copy))
        return true;

    // The Trash gives a name out again once it is emptied: what lies at the
    // remembered place now may be any other folder, so it is taken only while
    // its .trashinfo still says it came from this copy.
    if (closed.trashedPath && FileOps::exists(*closed.trashedPath) && cameFrom(*closed.trashedPath, copy)) {
        // The folder has to be back before git is called, because repair reads the worktree's own
        // link to the repository. The unlock ends the protection that lock() gave while the folder
        // was away.
        if (auto moved = move(*closed.trashedPath, copy, true); !moved)
            return std::unexpected(moved.error());
        if (project.isGitRepository()) {
            git({QStringLiteral("worktree"), QStringLiteral("unlock"), copy}, project);
            git({QStringLiteral("worktree"), QStringLiteral("repair"), copy}, project);
        }
        return true;
    }

    // From here on the old contents are out of reach, and each branch below makes a new folder at
    // the same path.
    if (auto parent = makeParent(copy); !parent)
        return std::unexpected(parent.error());
    if (project.kind == ProjectKind::quick) {
        if (auto made = makeFolder(copy); !made)
            return std::unexpected(made.error());
        return false;
    }
    if (project.isGitRepository() && idea.branch) {
        // Order matters: prune skips locked records, so the unlock comes first. A record left
        // behind would make git refuse to add a worktree at this path.
        git({QStringLiteral("worktree"), QStringLiteral("unlock"), copy}, project);
        git({QStringLiteral("worktree"), QStringLiteral("prune")}, project);
        const bool branchExists = bool(Shell::git({QStringLiteral("rev-parse"), QStringLiteral("--verify"),
                                                   QStringLiteral("--quiet"),
                                                   QStringLiteral("refs/heads/") + *idea.branch},
                                                  project.path));
        // A surviving branch is checked out again, which brings back the work committed on it. If
        // it was deleted, a new one of the same name starts from the project's current commit.
        const auto added = branchExists
            ? Shell::git({QStringLiteral("worktree"), QStringLiteral("add"), copy, *idea.branch}, project.path)
            : Shell::git({QStringLiteral("worktree"), QStringLiteral("add"), QStringLiteral("-b"), *idea.branch,
                          copy},
                         project.path);
        if (!added)
            return std::unexpected(Error(added.error()));
        return false;
    }
    // Also reached by a repository's idea that has no recorded branch.
    const auto cloned = TreeClone::cloneTree(project.path, copy);
    if (!cloned)
        return std::unexpected(Error(cloned.error().file));
    return false;
}

void forgetBlocking(const ClosedIdea &closed, const Project &project)
{
    // Unlocking comes first because prune leaves locked records alone. A worktree whose folder
    // still exists keeps its record.
    if (isDisposable(closed.idea, project) && project.isGitRepository()) {
        git({QStringLiteral("worktree"), QStringLiteral("unlock"), closed.idea.copyPath}, project);
        git({QStringLiteral("worktree"), QStringLiteral("prune")}, project);
    }
}

} // namespace

// ------------------------------------------------------------------- failures

QString Failure::errorDescription() const
{
    switch (kind) {
    case Kind::cannotClone:
        return kLeft + value + kRight
            + QStringLiteral(" is on a drive that can't make instant copies. "
                             "Move it to a Btrfs or XFS drive to try ideas on it.");
    case Kind::notACopy:
        return kLeft + value + kRight + QStringLiteral(" is a real folder, not a copy, so ") + AppPaths::appName()
            + QStringLiteral(" leaves it where it is.");
    case Kind::folderGone:
        return QStringLiteral("Its folder is gone from ") + value + QLatin1Char('.');
    case Kind::folderInUse:
        return kLeft + value + kRight + QStringLiteral(" is another idea's folder now, so ") + AppPaths::appName()
            + QStringLiteral(" leaves it where it is.");
    // The cause is a full sentence of its own and comes first, followed by where the project
    // folder can be found.
    case Kind::leftInTrash:
        return cause + QLatin1Char(' ') + kLeft + value + kRight + QStringLiteral(" is in the Trash at ")
            + trashedPath + QLatin1Char('.');
    }
    return {};
}

QString Error::description() const
{
    // Each type the variant can hold must offer description(), or this does not compile.
    return std::visit([](const auto &e) { return e.description(); }, m_value);
}

// ---------------------------------------------------------- places and making

QString folderFor(const Project &project, const QString &slug, const AppPaths &paths)
{
    if (project.kind == ProjectKind::quick)
        return QDir::cleanPath(project.path) + QLatin1Char('/') + slug;
    if (project.isGitRepository())
        return paths.worktree(project, slug);
    return AppPaths::clone(project, slug);
}

// Tries the slug of the title, then the same with -2, -3 and so on, until neither the slug nor its
// folder is taken. If "demo" belongs to a closed idea and the folder for "demo-2" exists on disk,
// the plan is "demo-3".
Plan plan(const Project &project, const QString &title, const AppPaths &paths,
          const std::vector<ClosedIdea> &closed)
{
    // Pointers into the project and the closed list, both of which outlive this call.
    std::vector<const Idea *> known;
    for (const Idea &idea : project.ideas)
        known.push_back(&idea);
    for (const ClosedIdea &c : closed) {
        if (c.projectID == project.id)
            known.push_back(&c.idea);
    }

    const QString base = slugified(title);
    QString candidate = base;
    // The copies of one project share a few folders: each is resolved once.
    QHash<QString, QString> resolvedFolders;
    for (int counter = 2;; ++counter) {
        bool taken = false;
        for (const Idea *idea : known) {
            if (idea->slug == candidate) {
                taken = true;
                break;
            }
        }
        const QString folder = folderFor(project, candidate, paths);
        if (!taken)
            taken = FileOps::exists(folder);
        if (!taken) {
            // A closed idea's folder may be in the Trash and so not exist on disk, yet its path
            // stays reserved for reopening. Paths are compared as written and with links resolved,
            // because two spellings can name one folder.
            const QString cleaned = QDir::cleanPath(folder);
            const QString resolved = canonical(folder);
            for (const Idea *idea : known) {
                if (!idea->isInPlace() && !idea->copyPath.isEmpty()
                    && (QDir::cleanPath(idea->copyPath) == cleaned
                        || resolvedInFolders(idea->copyPath, resolvedFolders) == resolved)) {
                    taken = true;
                    break;
                }
            }
        }
        if (!taken)
            return {candidate, folder};
        candidate = base + QLatin1Char('-') + QString::number(counter);
    }
}

QCoro::Task<Result<std::optional<QString>>> make(Project project, QString slug, QString path)
{
    // The arguments are captured by value, so the work does not depend on objects of the caller
    // that may be gone before it ends.
    return awaitedProcess([project, slug, path] { return makeBlocking(project, slug, path); });
}

QString canonical(const QString &path)
{
    if (path.isEmpty())
        return QString();
    QString absolute = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
    // Resolve the part that exists; what lies below it cannot hold links.
    QString existing = absolute;
    QStringList rest;
    struct stat st;
    // Strips components from the end until one exists, keeping their names in order. With /link
    // pointing to /data and no x inside it, /link/x/y splits into /link and x/y and comes out as
    // /data/x/y.
    while (existing != QLatin1String("/") && stat(QFile::encodeName(existing).constData(), &st) != 0) {
        rest.prepend(QFileInfo(existing).fileName());
        existing = QFileInfo(existing).path();
    }
    char resolved[PATH_MAX];
    // If realpath fails, the unresolved part is used, so a path that isn't empty never gives an
    // empty result.
    QString result = realpath(QFile::encodeName(existing).constData(), resolved) ? QFile::decodeName(resolved)
                                                                                : existing;
    // Cleaning removes the double slash that arises when the existing part is the root itself.
    if (!rest.isEmpty())
        result = QDir::cleanPath(result + QLatin1Char('/') + rest.join(QLatin1Char('/')));
    return result;
}

// The gate before a folder is trashed or swapped. It works on the resolved path, so a link
// standing at the copy's path is judged by where it leads. The folder need not exist, which
// undoKeep() relies on.
bool isDisposable(const Idea &idea, const Project &project)
{
    if (idea.isInPlace())
        return false;
    const QString c = canonical(idea.copyPath);
    if (c.isEmpty() || c == QLatin1String("/"))
        return false;
    // With home /home/u and project /home/u/p, this refuses /home, /home/u and /home/u/p, while
    // /home/u/p.ideas/demo passes. The added slash keeps /home/u from being taken for a folder
    // above /home/user.
    for (const QString &guarded : {canonical(QDir::homePath()), canonical(project.path)}) {
        if (guarded.isEmpty())
            continue;
        if (c == guarded || guarded.startsWith(c + QLatin1Char('/')))
            return false;
    }
    return isWhereCopiesGo(c);
}

bool isWhereCopiesGo(const QString &path)
{
    QStringList components;
    if (path.startsWith(QLatin1Char('/')))
        components.append(QStringLiteral("/"));
    components += path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const qsizetype n = components.size();
    if (n < 3)
        return false;
    const QString &parent = components.at(n - 2);
    const QString &grandparent = components.at(n - 3);
    return parent.endsWith(QLatin1String(".ideas")) || parent == QLatin1String("Quick Sessions")
        || grandparent == QLatin1String("Worktrees");
}

QString lockReason()
{
    return QStringLiteral("Closed in ") + AppPaths::appName() + QStringLiteral("; reopening it puts it back");
}

// ------------------------------------------------------------------ life cycle

QCoro::Task<> lock(Idea idea, Project project)
{
    return awaitedProcess([idea, project] { lockBlocking(idea, project); });
}

// For a worktree, lock() should have finished before this, since it does nothing once the folder
// is gone.
Result<std::optional<QString>> discard(const Idea &idea, const Project &project)
{
    if (!isDisposable(idea, project))
        return std::unexpected(Error(Failure::notACopy(idea.copyPath)));
    const QString copy = QDir::cleanPath(idea.copyPath);
    // A folder that is already gone counts as success, so the idea can still be closed.
    if (!FileOps::exists(copy))
        return std::optional<QString>();
    const auto trashed = Trash::moveToTrash(copy);
    if (!trashed)
        return std::unexpected(Error(trashed.error()));
    // The outcome is not looked at: the copy is already in the Trash, and a parent left behind
    // changes nothing about that.
    FileOps::removeEmptyFolder(parentOf(copy));
    return std::optional<QString>(*trashed);
}

QCoro::Task<Result<bool>> reopen(ClosedIdea closed, Project project)
{
    return awaitedProcess([closed, project] { return reopenBlocking(closed, project); });
}

QCoro::Task<> forget(ClosedIdea closed, Project project)
{
    return awaitedProcess([closed, project] { forgetBlocking(closed, project); });
}

Result<QString> keep(const Idea &idea, const Project &project)
{
    if (!isDisposable(idea, project))
        return std::unexpected(Error(Failure::notACopy(idea.copyPath)));
    // isDisposable() judges only the copy, but here the project folder itself goes to the Trash,
    // and that must never be the home folder.
    if (canonical(project.path) == canonical(QDir::homePath()))
        return std::unexpected(Error(Failure::notACopy(idea.copyPath)));

    const QString place = QDir::cleanPath(project.path);
    const QString copy = QDir::cleanPath(idea.copyPath);
    // The original has to leave first, because the rename that follows never replaces an existing
    // folder.
    const auto original = Trash::moveToTrash(place);
    if (!original)
        return std::unexpected(Error(original.error()));
    if (auto moved = move(copy, place, false); !moved) {
        // The project folder must not stay in the Trash behind a bare move
        // error: when it cannot come back, say where it is.
        if (auto back = move(*original, place, true); !back)
            return std::unexpected(
                Error(Failure::leftInTrash(project.name, *original, moved.error().description())));
        // The original is back in its place at this point, so the move's own error tells the whole
        // story.
        return std::unexpected(moved.error());
    }
    FileOps::removeEmptyFolder(parentOf(copy));
    return *original;
}

Result<void> undoKeep(const Idea &idea, const Project &project, const QString &original)
{
    if (!isDisposable(idea, project))
        return std::unexpected(Error(Failure::notACopy(idea.copyPath)));
    const QString place = QDir::cleanPath(project.path);
    const QString copy = QDir::cleanPath(idea.copyPath);
    // Frees the project's place for the original. move() also makes the copy's parent again, which
    // keep() may have removed.
    if (auto moved = move(place, copy, false); !moved)
        return moved;
    // If the original cannot return, the clone is moved back so that the project's place is not
    // left empty. The error reported is the one from the Trash, whether or not that second move
    // works.
    if (auto back = move(original, place, true); !back) {
        (void)FileOps::renameNoReplace(copy, place);
        return back;
    }
    return {};
}

QCoro::Task<> prune(Project project)
{
    return awaitedProcess([project] {
        // Worktrees of closed ideas survive this while they are locked, even with their folders in
        // the Trash.
        if (project.isGitRepository())
            git({QStringLiteral("worktree"), QStringLiteral("prune")}, project);
    });
}

Result<void> restore(const QString &trashed, const QString &path)
{
    return move(trashed, QDir::cleanPath(path), true);
}

void setPutBack(PutBack putBack)
{
    // Takes effect at the next move out of the Trash, whether from reopening, keeping, undoing a
    // keep or restoring.
    putBackFromTrash() = std::move(putBack);
}

} // namespace lindric::Copies
