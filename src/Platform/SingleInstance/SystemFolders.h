#pragma once
// The folders handed to the application from outside: command-line arguments
// (paths, relative to the starting folder, or file: URLs, as a desktop entry's
// %F gives them) and dropped URLs. What counts is whether the path names a
// folder on disk now; files, missing paths and other URL schemes are left out.
// Stateless; any thread.

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace lindric::SystemFolders {

// The clean absolute paths of the arguments that name folders, in order.
QStringList fromArguments(const QStringList &arguments, const QString &startingFolder);

// The same for URLs: only file: URLs count.
QStringList fromUrls(const QList<QUrl> &urls);

} // namespace lindric::SystemFolders
