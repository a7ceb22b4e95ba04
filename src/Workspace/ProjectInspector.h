#pragma once
// Inspects a folder being opened as a project: its kind (from the names and
// extensions of the files in its top two levels) and its base branch (the
// branch its git repository is on).

#include "LindricCore/Records.h"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

namespace lindric::ProjectInspector {

// A new project record for the folder, with the given hue. Never fails: a
// problem gives kind folder and no base branch. Runs off the main thread.
QCoro::Task<Project> project(QString folder, QString hue);

// What the folder holds; never quick. Reads the disk on the caller's thread.
ProjectKind kind(const QString &folder);

// The short name of the branch the folder's repository is on; nothing when the
// folder is not the top of a repository (no ".git" in it), HEAD is detached, or
// git fails. The first is blocking; the second runs off the main thread.
std::optional<QString> baseBranchNow(const QString &folder);
QCoro::Task<std::optional<QString>> baseBranch(QString folder);

// The files (never folders) in the folder down to `depth` levels, skipping
// hidden entries and "node_modules"; a link counts as a file.
QStringList files(const QString &folder, int depth);

} // namespace lindric::ProjectInspector
