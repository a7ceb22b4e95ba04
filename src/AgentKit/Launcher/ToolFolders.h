#pragma once

#include <QString>
#include <QStringList>

namespace lindric {

// The folders that agents' installers commonly use, appended to the user's PATH
// after the login shell's start-up files have run. "$HOME" is left for the shell
// to expand, so each entry is meant to stand inside double quotes in a shell line.
inline const QStringList &agentToolFolders()
{
    static const QStringList folders{
        QStringLiteral("/opt/homebrew/bin"),
        QStringLiteral("/usr/local/bin"),
        QStringLiteral("$HOME/.local/bin"),
        QStringLiteral("$HOME/.npm-global/bin"),
        QStringLiteral("$HOME/.codex/bin"),
        QStringLiteral("$HOME/.deepseek/bin"),
    };
    return folders;
}

// The six folders joined by ":", in order, for use inside a double-quoted PATH value.
inline QString agentToolFoldersJoined()
{
    return agentToolFolders().join(QLatin1Char(':'));
}

} // namespace lindric
