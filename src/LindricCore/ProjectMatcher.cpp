#include "LindricCore/ProjectMatcher.h"

#include "LindricCore/TextOps.h"

#include <QFileInfo>

namespace lindric {

QString ProjectMatcher::normalized(const QString &text) { return foldedWords(text).join(u' '); }

const QStringList &ProjectMatcher::pointerWords()
{
    static const QStringList words{"in", "on", "to", "into", "for", "from", "inside", "within"};
    return words;
}

const QStringList &ProjectMatcher::containerWords()
{
    static const QStringList words{"project", "repo", "repository", "folder", "app", "codebase"};
    return words;
}

std::optional<Project> ProjectMatcher::named(const QString &text, const std::vector<Project> &projects,
                                             const std::optional<Project> &preferred)
{
    const QString framed = u' ' + normalized(text) + u' ';
    auto matches = [&](const QString &name) {
        if (name.isEmpty() || !framed.contains(u' ' + name + u' '))
            return false;
        if (name.contains(u' '))
            return true;
        for (const QString &p : pointerWords())
            if (framed.contains(u' ' + p + u' ' + name + u' '))
                return true;
        for (const QString &c : containerWords())
            if (framed.contains(u' ' + name + u' ' + c + u' '))
                return true;
        return false;
    };

    const Project *best = nullptr;
    qsizetype bestLength = 0;
    for (const Project &project : projects) {
        if (project.kind == ProjectKind::quick)
            continue;
        const QString names[] = {normalized(project.name),
                                 normalized(QFileInfo(project.path).fileName())};
        qsizetype length = -1;
        for (const QString &n : names)
            if (matches(n))
                length = std::max(length, n.size());
        if (length < 0)
            continue;
        if (!best || bestLength < length
            || (bestLength == length && preferred && preferred->id == project.id)) {
            best = &project;
            bestLength = length;
        }
    }
    if (!best)
        return std::nullopt;
    return *best;
}

std::optional<Project> ProjectMatcher::destination(const QString &text, const std::vector<Project> &projects,
                                                   const std::optional<Project> &preferred)
{
    if (auto project = named(text, projects, preferred))
        return project;
    return preferred;
}

} // namespace lindric
