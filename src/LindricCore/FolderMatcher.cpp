/*
 * Reduces a spoken phrase and folder names to the same blank-free key and compares those.
 * candidates() reads the disk to list folders, while folder() works on the path strings it is
 * given, so the caller passes the result of one to the other. An ambiguous match yields nothing
 * rather than a guess.
 */
#include "LindricCore/FolderMatcher.h"

#include "LindricCore/ProjectMatcher.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace lindric {

const QStringList &FolderMatcher::fillerWords()
{
    // Words here must have the form ProjectMatcher::normalized() produces, since spokenName()
    // compares them exactly.
    static const QStringList words{"open", "add", "show", "load", "the", "a", "an", "my",
                                   "our", "this", "that", "please", "can", "you", "repo",
                                   "repository", "project", "folder", "directory", "codebase",
                                   "called", "named", "in", "lindric"};
    return words;
}

const QStringList &FolderMatcher::places()
{
    // Documents/GitHub comes before Documents on purpose of order: candidates() has then already
    // marked it as searched and does not offer it as a folder of Documents.
    static const QStringList list{"Documents/GitHub", "Developer", "Projects", "Code",
                                  "code", "src", "Documents", "Desktop"};
    return list;
}

QString FolderMatcher::key(const QString &text)
{
    return ProjectMatcher::normalized(text).remove(u' ');
}

QString FolderMatcher::spokenName(const QString &text)
{
    static const QSet<QString> filler(fillerWords().begin(), fillerWords().end());
    QStringList kept;
    for (const QString &word : ProjectMatcher::normalized(text).split(u' ', Qt::SkipEmptyParts))
        if (!filler.contains(word))
            kept.append(word);
    return kept.join(u' ');
}

std::optional<QString> FolderMatcher::folder(const QString &spoken, const QStringList &candidates)
{
    const QString wanted = key(spokenName(spoken));
    // A key this short would be contained in too many names. It also covers phrases made of filler
    // words alone, such as "open my folder", whose key is empty.
    if (wanted.size() < 3)
        return std::nullopt;
    QStringList exact;
    QStringList partial;
    for (const QString &candidate : candidates) {
        const QString k = key(QFileInfo(QDir::cleanPath(candidate)).fileName());
        if (k == wanted)
            exact.append(candidate);
        else if (k.size() >= 4 && k.contains(wanted))
            partial.append(candidate);
    }
    // An exact match outranks partial ones: "website" picks website even beside websites. Two
    // exact matches in different places give nothing, and partial ones are then not tried.
    if (!exact.isEmpty())
        return exact.size() == 1 ? std::optional(exact.first()) : std::nullopt;
    return partial.size() == 1 ? std::optional(partial.first()) : std::nullopt;
}

QStringList FolderMatcher::candidates(const QString &home, const QStringList &projectPaths)
{
    QStringList searched;
    for (const QString &place : places())
        searched.append(home + u'/' + place);
    for (const QString &path : projectPaths)
        searched.append(QFileInfo(QDir::cleanPath(path)).path());

    // Holds searched places and offered folders alike, so a project's parent that is also a usual
    // place is read once.
    QSet<QString> seen;
    QStringList result;
    for (const QString &place : searched) {
        const QString standard = QDir::cleanPath(place);
        if (seen.contains(standard))
            continue;
        seen.insert(standard);
        const QFileInfoList entries = QDir(standard).entryInfoList(
            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
        // A place that does not exist gives an empty list. Names ending in ".ideas" are skipped
        // because AppPaths::clone() puts ideas' copies in such folders.
        for (const QFileInfo &entry : entries) {
            if (entry.fileName().startsWith(u'.'))
                continue;
            // Links are not folders here, even when they point at one.
            if (entry.isSymLink() || !entry.isDir() || entry.fileName().endsWith(QStringLiteral(".ideas")))
                continue;
            const QString path = QDir::cleanPath(entry.absoluteFilePath());
            if (seen.contains(path))
                continue;
            seen.insert(path);
            result.append(path);
        }
    }
    return result;
}

} // namespace lindric
