// Termination on POSIX (os.h): SIGTERM, SIGHUP and SIGINT.
#include "../os.h"

#include <csignal>
#include <unistd.h>

namespace tarvik::updater::os {

namespace {

constexpr int handled_signals[] = {SIGTERM, SIGHUP, SIGINT};

// The updater runs on one thread, so the handler interrupts the very code
// that reads these: sig_atomic_t is all they need.
volatile std::sig_atomic_t in_section = 0;
volatile std::sig_atomic_t pending_signal = 0;

// Ends the process the way the signal would have without our handler, so
// the parent sees it killed by that signal. Async-signal safe.
void end_by(int signal_number) {
    std::signal(signal_number, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(signal_number);
    // Only reached when the default action somehow did not end us.
    _exit(128 + signal_number);
}

extern "C" void on_termination_signal(int signal_number) {
    if (!in_section)
        end_by(signal_number);
    if (!pending_signal)
        pending_signal = signal_number;
}

} // namespace

void install_stop_handlers() {
    for (const int signal_number : handled_signals) {
        struct sigaction previous {};
        if (sigaction(signal_number, nullptr, &previous) != 0)
            continue;
        // A signal ignored by whoever started us (nohup, a background job)
        // stays ignored.
        if (previous.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = on_termination_signal;
        sigemptyset(&action.sa_mask);
        for (const int other : handled_signals)
            sigaddset(&action.sa_mask, other);
        // Restarted, so no read, write or wait of the run sees EINTR.
        action.sa_flags = SA_RESTART;
        sigaction(signal_number, &action, nullptr);
    }
}

bool stop_requested() {
    return pending_signal != 0;
}

critical_section::critical_section() {
    pending_signal = 0;
    in_section = 1;
}

critical_section::~critical_section() {
    in_section = 0;
    // A signal from here on ends the process in its handler.
    if (const int signal_number = pending_signal)
        end_by(signal_number);
}

} // namespace tarvik::updater::os
