#include "stop_signals.h"

#include <cerrno>
#include <initializer_list>

#include <fcntl.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t stop_signal = 0;
int wake_pipe[2] = {-1, -1};
sigset_t caught;

// A byte in the pipe that the main loop polls, so that no signal is missed
// between its checks.
void OnSignal(int sig) {
    const int saved = errno;
    if (sig != SIGCHLD && !stop_signal) stop_signal = sig;
    const char byte = 0;
    (void)!write(wake_pipe[1], &byte, 1);  // a full pipe wakes the loop all the same
    errno = saved;
}

}  // namespace

bool InstallStopSignals() {
    if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigemptyset(&caught);
    for (const int sig : {SIGHUP, SIGINT, SIGTERM}) {
        struct sigaction before;
        if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(sig, &action, nullptr);
        sigaddset(&caught, sig);
    }
    sigaction(SIGCHLD, &action, nullptr);
    sigaddset(&caught, SIGCHLD);
    for (const int sig : {SIGPIPE, SIGXFSZ}) {
        signal(sig, SIG_IGN);
        sigaddset(&caught, sig);
    }
    return true;
}

int StopSignal() { return stop_signal; }

int WakeDescriptor() { return wake_pipe[0]; }

void DrainWakes() {
    char drain[64];
    while (read(wake_pipe[0], drain, sizeof drain) > 0) {
    }
}

const sigset_t& CaughtSignals() { return caught; }
