/*
 * Builds a project record from a folder by looking at the files near its top and asking git for
 * the current branch. The directory walk feeds the choice of kind, and the blocking branch lookup
 * is shared by both coroutines. These hand their work to awaitedProcess in lambdas that capture
 * the arguments by value, so it does not depend on the caller's strings.
 */
#include "Workspace/ProjectInspector.h"

#include "LindricCore/Awaited.h"
#include "LindricCore/Shell.h"
#include "Platform/Trash/FileOps.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QUuid>

namespace lindric::ProjectInspector {

QStringList files(const QString &folder, int depth)
{
    QStringList result;
    if (depth < 1)
        return result;
    // Without QDir::Hidden, names starting with "." are skipped, so ".git" is never entered.
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot,
                                                             QDir::Name);
    for (const QFileInfo &entry : entries) {
        // A link to a folder is listed as a file and not followed, so the walk does not leave the
        // folder through it.
        if (entry.isSymLink() || !entry.isDir()) {
            result.append(entry.absoluteFilePath());
            continue;
        }
        if (entry.fileName() == QLatin1String("node_modules"))
            continue;
        // With depth 2, "a.txt" and "sub/b.txt" are listed, but "sub/deep/c.txt" is not, as depth
        // is 0 by then.
        result += files(entry.absoluteFilePath(), depth - 1);
    }
    return result;
}

ProjectKind kind(const QString &folder)
{
    QStringList names;
    for (const QString &file : files(folder, 1))
        names.append(QFileInfo(file).fileName().toLower());
    QStringList extensions;
    for (const QString &file : files(folder, 2))
        extensions.append(QFileInfo(file).suffix().toLower());

    auto anyName = [&](std::initializer_list<const char *> wanted) {
        for (const char *w : wanted)
            if (names.contains(QLatin1String(w)))
                return true;
        return false;
    };
    auto anyExtension = [&](std::initializer_list<const char *> wanted) {
        for (const char *w : wanted)
            if (extensions.contains(QLatin1String(w)))
                return true;
        return false;
    };

    // The first match wins: "package.json" beside "demo.mp4" gives website. Loose html and css
    // come last, so "part.stl" with "notes.html" gives model3D. The wanted names must be lower
    // case, like the collected ones.
    if (anyName({"package.json", "index.html", "vite.config.ts", "next.config.js", "astro.config.mjs"}))
        return ProjectKind::website;
    if (anyExtension({"mp4", "mov", "m4v", "prproj", "fcpxml", "drp", "aep"}))
        return ProjectKind::video;
    if (anyExtension({"stl", "3mf", "obj", "usdz", "scad", "step", "blend", "f3d"}))
        return ProjectKind::model3D;
    if (anyExtension({"key", "pptx", "pdf"}))
        return ProjectKind::deck;
    if (anyExtension({"html", "css"}))
        return ProjectKind::website;
    return ProjectKind::folder;
}

std::optional<QString> baseBranchNow(const QString &folder)
{
    // Stops subfolders of a repository here; git itself would search upwards and answer for the
    // parent.
    if (!FileOps::exists(QDir::cleanPath(folder) + QStringLiteral("/.git")))
        return std::nullopt;
    const auto head = Shell::git({QStringLiteral("rev-parse"), QStringLiteral("--abbrev-ref"), QStringLiteral("HEAD")},
                                 folder);
    if (!head)
        return std::nullopt;
    const QString name = head->trimmed();
    // Git prints the word HEAD itself when no branch is checked out.
    if (name == QLatin1String("HEAD"))
        return std::nullopt;
    return name;
}

QCoro::Task<std::optional<QString>> baseBranch(QString folder)
{
    return awaitedProcess([folder] { return baseBranchNow(folder); });
}

QCoro::Task<Project> project(QString folder, QString hue)
{
    return awaitedProcess([folder, hue] {
        // Drops a trailing slash, with which fileName() below would be empty.
        const QString path = QDir::cleanPath(folder);
        Project p;
        p.name = QFileInfo(path).fileName();
        p.path = path;
        p.kind = kind(path);
        p.hue = hue;
        p.baseBranch = baseBranchNow(path);
        p.id = QUuid::createUuid();
        p.addedAt = QDateTime::currentDateTimeUtc();
        return p;
    });
}

} // namespace lindric::ProjectInspector
