// Linked into every test program: SIGCHLD starts at its default action, as the
// application's entry sets it. An ignored SIGCHLD survives exec, so a test run
// started by a parent that ignores it could otherwise wait for no child at all.

#include <csignal>

namespace {

const bool childSignalReset = [] {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGCHLD, &action, nullptr) == 0;
}();

} // namespace
