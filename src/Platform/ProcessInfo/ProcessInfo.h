#pragma once

#include <QString>

#include <sys/types.h>

namespace lindric::ProcessInfo {

// Whether a process with this id exists: a signal-0 probe that succeeds, or that
// fails only because the process belongs to someone else (EPERM). Ids of 0 or less
// are never alive (they name process groups, not processes).
bool isAlive(pid_t pid);

// The absolute path of the program the process runs, read from /proc/<pid>/exe.
// A program replaced on disk while it runs reads as "<path> (deleted)"; that
// suffix is dropped so the path names the program, not the deletion. Empty when
// the process is gone or its executable cannot be read (another user's process).
QString executablePath(pid_t pid);

} // namespace lindric::ProcessInfo
