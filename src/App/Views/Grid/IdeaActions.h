#pragma once
// The menu items of one idea: "Pin"/"Unpin", "Keep This One" (not for an idea
// of the quick-sessions project or one that works in the project folder
// itself), "Show in Files", a divider, "Close Idea". They fill the tile
// header's More menu and context menu and the idea tabs' context menu.
//
// Main thread. The items act on the idea as the Library holds it when chosen.

#include <QString>
#include <QUuid>

class QMenu;

namespace lindric {

class Library;

namespace IdeaActions {

// Appends the idea's items to the menu (nothing for an idea no project holds,
// except that the menu stays usable).
void fill(QMenu *menu, Library *library, const QUuid &ideaID);

// Shows the idea's folder in the file manager; a folder that is gone becomes
// the Library's notice instead, and nothing opens.
void showInFiles(Library *library, const QUuid &ideaID);

// "Its folder is gone from <path>." or "Its copy is gone from <path>.".
QString goneText(bool inPlace, const QString &path);

} // namespace IdeaActions

} // namespace lindric
