// Requests to stop (POSIX SIGTERM, SIGHUP and SIGINT; Windows console
// control events) while the launcher's files are being swapped.
//
// Outside a critical section a request ends the process at once, as the
// platform's default would. Inside one, only a flag is set: the code in the
// section sees it through requested(), cuts its retries and copies short
// and brings the files to a safe state (the new launcher installed, or the
// backup moved back, no temporary left); leaving the section then ends the
// process the way the request asked.
//
//   POSIX    a handler for SIGTERM, SIGHUP and SIGINT (a signal that was
//            ignored when the program started, as nohup leaves SIGHUP,
//            stays ignored). The process ends by re-raising the signal
//            with its default action, so its parent sees it killed by that
//            signal.
//   Windows  a console control handler (SetConsoleCtrlHandler) for CTRL_C,
//            CTRL_BREAK, CTRL_CLOSE, CTRL_LOGOFF and CTRL_SHUTDOWN, when the
//            process has a console. The handler runs on a thread of its
//            own; inside a section it waits for the main thread to leave it,
//            bounded by the grace time the OS gives (it ends the process
//            after that anyway). The process ends with STATUS_CONTROL_C_EXIT,
//            as the default handler ends it.
//
// Sections do not nest; they run on the main thread.
#pragma once

namespace tarvik::updater::termination {

// Installs the handlers; once per process, before the first section.
void install_handlers();

// True once a request has arrived inside the current section. Async-signal
// safe and cheap: the copy loop asks it for every block.
bool requested();

// A section in which a request only sets the flag. Leaving it with a
// request pending ends the process.
class critical_section {
public:
    critical_section();
    ~critical_section();
    critical_section(const critical_section&) = delete;
    critical_section& operator=(const critical_section&) = delete;
};

} // namespace tarvik::updater::termination
