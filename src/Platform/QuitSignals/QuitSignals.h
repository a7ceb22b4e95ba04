#pragma once
// Turns SIGTERM, SIGINT and SIGHUP (logout, `kill`, Ctrl+C in the starting
// terminal) into QCoreApplication::quit(), so the application ends through its
// event loop and aboutToQuit runs: the signal handler only writes one byte to a
// self-pipe, and a socket notifier on the main thread calls quit().
//
// Call on the main thread once a QCoreApplication exists; further calls do
// nothing.

namespace lindric::QuitSignals {

void install();

} // namespace lindric::QuitSignals
