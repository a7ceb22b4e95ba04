#pragma once
// Finds the folder a spoken or typed name means ("open my website folder")
// among candidate folders: only when exactly one fits.

#include <QString>
#include <QStringList>

#include <optional>

namespace lindric {

struct FolderMatcher {
    // The one candidate folder that the words name, else nothing.
    static std::optional<QString> folder(const QString &spoken, const QStringList &candidates);
    // The normalised words of `text` without the filler words, joined by blanks.
    static QString spokenName(const QString &text);
    // The immediate subfolders of the usual code places under `home` and of the
    // folders holding the open projects, each offered once.
    static QStringList candidates(const QString &home, const QStringList &projectPaths);
    // The normalised text without blanks: only letters and numbers.
    static QString key(const QString &text);

    static const QStringList &fillerWords();
    static const QStringList &places();
};

} // namespace lindric
