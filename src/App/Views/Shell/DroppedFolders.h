#pragma once
// Folders handed to the window (dropped on it): which of the URLs are folders
// on this computer, and opening them in turn as projects.

#include <QList>
#include <QStringList>
#include <QUrl>

#include <QCoroTask>

namespace lindric {

class Library;

namespace DroppedFolders {

// The local file URLs that name existing folders, in the order given, as
// clean absolute paths. Files, missing paths and other schemes are left out.
QStringList folders(const QList<QUrl> &urls);

// Opens each folder in turn as a project and shows it, so the last one ends
// up in view; stops when the Library goes.
QCoro::Task<> open(Library *library, QStringList folders);

} // namespace DroppedFolders

} // namespace lindric
