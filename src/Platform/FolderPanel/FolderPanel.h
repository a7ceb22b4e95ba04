#pragma once
// The system's folder picker: a modal dialog that chooses one existing folder.
// Main thread only. The dialog itself can be replaced, so that tests (and a
// run without a window system) decide what the user picked.

#include <QString>

#include <functional>
#include <optional>

namespace lindric::FolderPanel {

// What the panel shows: its window title and the label of its accept button.
struct Texts {
    QString title;
    QString accept;
};

// Asks the user for a folder; nothing when the panel was cancelled.
using Chooser = std::function<std::optional<QString>(const Texts &texts)>;

// Runs the panel modally and returns the chosen folder's path. Without a
// widget application there is no panel, and nothing is chosen.
std::optional<QString> chooseFolder(const Texts &texts);

// Replaces the panel; an empty chooser puts the real dialog back.
void setChooser(Chooser chooser);

} // namespace lindric::FolderPanel
