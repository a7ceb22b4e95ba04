#pragma once
// The count on the application's dock icon: the Unity launcher-entry signal
// (com.canonical.Unity.LauncherEntry.Update on the session bus), which GNOME
// and KDE docks show as a badge on the launcher whose desktop file is
// application://<desktop file name>.desktop. Docks only find the launcher when
// that desktop file (packaging/ostrel.desktop) is installed. Main thread.

#include <QString>

namespace lindric::DockBadge {

// Shows `count` on the icon, none for 0. Sends only when the count differs
// from the last one sent; nothing without a session bus.
void setCount(int count);

// The count last sent (0 at start).
int count();

// The launcher's address: "application://" + the application's desktop file
// name ("ostrel" when unset) + ".desktop".
QString applicationURI();

} // namespace lindric::DockBadge
