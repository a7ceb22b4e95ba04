/*
 * Carries a signal from its handler to the event loop over a socket pair kept in pipeEnds;
 * install() sets up the pair and its reader before any handler can write.
 */
#include "Platform/QuitSignals/QuitSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lindric::QuitSignals {

namespace {

int pipeEnds[2] = {-1, -1};

void onSignal(int)
{
    // write may change errno while the interrupted code is about to read it.
    const int saved = errno;
    const char byte = 1;
    // Nothing can be done in a handler if the pipe is full: a quit is already on its way.
    [[maybe_unused]] ssize_t n = ::write(pipeEnds[1], &byte, 1);
    errno = saved;
}

} // namespace

void install()
{
    auto *app = QCoreApplication::instance();
    if (!app || pipeEnds[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeEnds) != 0) {
        pipeEnds[0] = pipeEnds[1] = -1;
        return;
    }
    auto *notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [] {
        char buffer[64];
        // The descriptor does not block, so the loop ends once it is drained and several queued
        // signals are taken together.
        while (::read(pipeEnds[0], buffer, sizeof buffer) > 0) {
        }
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls that can be restarted resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &action, nullptr);
}

} // namespace lindric::QuitSignals
