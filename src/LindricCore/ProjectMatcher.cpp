#include "LindricCore/ProjectMatcher.h"

#include "LindricCore/TextOps.h"

#include <QFileInfo>
#include <QSet>

namespace lindric {

namespace {

// One project's two names, normalised, as matching needs them.
struct PreparedNames {
    QString name;   // the project's name as given, to see whether it changed
    QString path;   // the project's path as given
    bool quick = false;
    QString forms[2];  // the name and the folder's name, normalised
    QString framed[2]; // each between blanks, for the whole-word search
    bool severalWords[2] = {false, false};
};

PreparedNames prepare(const Project &project)
{
    PreparedNames prepared{project.name, project.path, project.kind == ProjectKind::quick, {}, {}, {}};
    if (prepared.quick)
        return prepared;
    prepared.forms[0] = ProjectMatcher::normalized(project.name);
    prepared.forms[1] = ProjectMatcher::normalized(QFileInfo(project.path).fileName());
    for (int i = 0; i < 2; ++i) {
        prepared.framed[i] = u' ' + prepared.forms[i] + u' ';
        prepared.severalWords[i] = prepared.forms[i].contains(u' ');
    }
    return prepared;
}

// The composer asks for the guess on every key with the same projects, and
// normalising their names is most of the work: the names of the projects last
// seen on this thread are kept, and an entry is made again only when its
// project's name, path or kind differs.
const std::vector<PreparedNames> &preparedNames(const std::vector<Project> &projects)
{
    thread_local std::vector<PreparedNames> cache;
    cache.resize(projects.size());
    for (size_t i = 0; i < projects.size(); ++i) {
        const Project &project = projects[i];
        PreparedNames &entry = cache[i];
        if (entry.name != project.name || entry.path != project.path
            || entry.quick != (project.kind == ProjectKind::quick))
            entry = prepare(project);
    }
    return cache;
}

} // namespace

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
    const QStringList words = foldedWords(text);
    const QString framed = u' ' + words.join(u' ') + u' ';
    // A one-word name counts only as a word right after a pointer word or
    // right before a container word: those words, gathered once.
    QSet<QString> pointedAt;
    for (qsizetype i = 0; i < words.size(); ++i) {
        if ((i > 0 && pointerWords().contains(words[i - 1]))
            || (i + 1 < words.size() && containerWords().contains(words[i + 1])))
            pointedAt.insert(words[i]);
    }

    const std::vector<PreparedNames> &prepared = preparedNames(projects);
    const Project *best = nullptr;
    qsizetype bestLength = 0;
    for (size_t i = 0; i < projects.size(); ++i) {
        const PreparedNames &names = prepared[i];
        if (names.quick)
            continue;
        qsizetype length = -1;
        for (int n = 0; n < 2; ++n) {
            const QString &form = names.forms[n];
            if (form.isEmpty())
                continue;
            const bool matches = names.severalWords[n] ? framed.contains(names.framed[n]) : pointedAt.contains(form);
            if (matches)
                length = std::max(length, form.size());
        }
        if (length < 0)
            continue;
        if (!best || bestLength < length
            || (bestLength == length && preferred && preferred->id == projects[i].id)) {
            best = &projects[i];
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
