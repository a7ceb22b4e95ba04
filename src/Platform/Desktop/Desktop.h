#pragma once
// The desktop's file manager and browser: showing a file in its folder and
// opening a web address. Main thread; asynchronous, never waits for an answer.

#include <QString>
#include <QUrl>

#include <functional>

namespace lindric::Desktop {

// Shows the item selected in a file manager window: the freedesktop
// FileManager1 ShowItems call with the item's file URI, and when that gets no
// answer (no file manager on the session bus, an error, a time-out) the
// parent folder through the desktop's URL handler. Never builds a command line.
void reveal(const QString &path);

// Opens an http or https address in the default browser; any other scheme is
// refused (the desktop would hand it to whatever program claims it). Returns
// whether the address was handed to the desktop.
bool openWebAddress(const QUrl &url);

// How long reveal() waits for the file manager before opening the folder; tests
// shorten it.
void setRevealTimeout(int milliseconds);

} // namespace lindric::Desktop
