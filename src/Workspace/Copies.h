#pragma once
// An idea's own copy of its project: its name and folder, making it, and what
// happens to it when the idea is closed, reopened, kept or forgotten.
//
// Three kinds of copy, chosen by the project alone: an empty folder in the quick
// project's folder; a git worktree on a new branch idea/<slug> for a repository
// on a branch; a copy-on-write clone beside the project for anything else.
//
// Before any folder is moved to the Trash, moved back or replaced, isDisposable()
// confirms that it is a copy the application made.

#include "LindricCore/AppPaths.h"
#include "LindricCore/Records.h"
#include "LindricCore/Shell.h"
#include "Platform/Trash/FileError.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <expected>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

namespace lindric::Copies {

// The copies' own errors, each with a finished sentence.
struct Failure {
    enum class Kind {
        cannotClone, // carries the project's name
        notACopy,    // carries the folder's path
        folderGone,  // carries the folder's path
        folderInUse, // carries the folder's path: a live idea works there
        leftInTrash, // carries the project's name, its place in the Trash and why
    };
    Kind kind = Kind::notACopy;
    QString value;
    QString trashedPath{}; // leftInTrash only
    QString cause{};       // leftInTrash only: the failure that stopped the keep

    static Failure cannotClone(QString projectName) { return {Kind::cannotClone, std::move(projectName)}; }
    static Failure notACopy(QString path) { return {Kind::notACopy, std::move(path)}; }
    static Failure folderGone(QString path) { return {Kind::folderGone, std::move(path)}; }
    static Failure folderInUse(QString path) { return {Kind::folderInUse, std::move(path)}; }
    static Failure leftInTrash(QString projectName, QString trashedPath, QString cause)
    {
        return {Kind::leftInTrash, std::move(projectName), std::move(trashedPath), std::move(cause)};
    }

    QString errorDescription() const;
    QString description() const { return errorDescription(); }
    bool operator==(const Failure &) const = default;
};

// Whatever a copy operation can fail with: its own failures, git's, or the file
// system's.
class Error {
public:
    Error(Failure f) : m_value(std::move(f)) {}
    Error(Shell::Error e) : m_value(std::move(e)) {}
    Error(FileError e) : m_value(std::move(e)) {}

    const Failure *failure() const { return std::get_if<Failure>(&m_value); }
    const Shell::Error *shellError() const { return std::get_if<Shell::Error>(&m_value); }
    const FileError *fileError() const { return std::get_if<FileError>(&m_value); }
    bool is(Failure::Kind kind) const { return failure() && failure()->kind == kind; }
    QString description() const;
    bool operator==(const Error &) const = default;

private:
    std::variant<Failure, Shell::Error, FileError> m_value;
};

template <class T> using Result = std::expected<T, Error>;

struct Plan {
    QString slug;
    QString path;
    bool operator==(const Plan &) const = default;
};

// ------------------------------------------------------------ places and making

// A slug free in this project and the folder its copy will have. Taken are the
// slugs and folders of the project's ideas, open and closed (`closed` may hold
// other projects' closed ideas; only this project's count), and any folder that
// exists on disk. Never fails.
Plan plan(const Project &project, const QString &title, const AppPaths &paths,
          const std::vector<ClosedIdea> &closed = {});

// The folder of the copy an idea with this slug gets.
QString folderFor(const Project &project, const QString &slug, const AppPaths &paths);

// Makes the copy planned for `slug` at `path`, off the main thread. Returns the
// new branch for a worktree, nothing for the other kinds.
QCoro::Task<Result<std::optional<QString>>> make(Project project, QString slug, QString path);

// The path absolute and standard, with every symbolic link resolved (as far as
// the path exists).
QString canonical(const QString &path);

// Whether the idea's folder is a copy the application made: not in place, not
// the home or project folder or one above them, and where copies go.
bool isDisposable(const Idea &idea, const Project &project);

// Whether the path lies in a place where copies are made: a folder ending in
// ".ideas", "Quick Sessions", or a project's folder under "Worktrees".
bool isWhereCopiesGo(const QString &path);

// The lock reason of a closed idea's worktree.
QString lockReason();

// ------------------------------------------------------------------- life cycle

// Locks the idea's worktree before it goes to the Trash. Never fails.
QCoro::Task<> lock(Idea idea, Project project);

// Moves the idea's copy to the Trash; returns where it went, nothing when there
// was no folder.
Result<std::optional<QString>> discard(const Idea &idea, const Project &project);

// Brings a closed idea's folder back: true when the old contents are back,
// false when a fresh copy was made. Never takes a folder a live idea of the
// project works in.
QCoro::Task<Result<bool>> reopen(ClosedIdea closed, Project project);

// Unlocks a forgotten idea's worktree and lets git drop records of worktrees
// whose folders are gone. Never fails.
QCoro::Task<> forget(ClosedIdea closed, Project project);

// Swaps a clone into the project folder's place; returns where the original
// went in the Trash, for undoKeep().
Result<QString> keep(const Idea &idea, const Project &project);

// Reverses keep(): the clone back to its copy path, the original back in place.
Result<void> undoKeep(const Idea &idea, const Project &project, const QString &original);

// Lets git drop the records of worktrees whose folders are gone. Never fails.
QCoro::Task<> prune(Project project);

// Moves a folder from the Trash back to a path, making the path's parents.
Result<void> restore(const QString &trashed, const QString &path);

// How folders come out of the Trash: Trash::putBack unless a test replaced it
// (to see what a failed return leaves). Empty restores the real one.
using PutBack = std::function<std::expected<void, FileError>(const QString &trashed, const QString &destination)>;
void setPutBack(PutBack putBack);

} // namespace lindric::Copies
