// Termination on Windows (os.h): the console control events.
#include "../os.h"

#include "filesystem/windows/windows_support.h"

#include <atomic>

namespace tarvik::updater::os {

namespace {

// The handler runs on a thread the system starts for the event, so the
// decision "inside a section or not" and the main thread's leaving are
// serialised by this lock.
SRWLOCK section_lock = SRWLOCK_INIT;
bool in_section = false;
std::atomic<bool> pending{false};

BOOL WINAPI on_console_control(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        break;
    default:
        return FALSE;
    }
    AcquireSRWLockExclusive(&section_lock);
    const bool inside = in_section;
    if (inside)
        pending.store(true);
    ReleaseSRWLockExclusive(&section_lock);
    if (!inside)
        return FALSE; // the default handler ends the process at once
    // The main thread ends the process once the files are safe; until then
    // this thread keeps the event from reaching the default handler. For
    // close, logoff and shutdown the system ends the process anyway when
    // its grace time is over.
    for (;;)
        Sleep(INFINITE);
}

} // namespace

void install_stop_handlers() {
    SetConsoleCtrlHandler(on_console_control, TRUE);
}

bool stop_requested() {
    return pending.load(std::memory_order_relaxed);
}

critical_section::critical_section() {
    AcquireSRWLockExclusive(&section_lock);
    pending.store(false);
    in_section = true;
    ReleaseSRWLockExclusive(&section_lock);
}

critical_section::~critical_section() {
    AcquireSRWLockExclusive(&section_lock);
    in_section = false;
    const bool end_now = pending.load();
    ReleaseSRWLockExclusive(&section_lock);
    if (end_now)
        ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

} // namespace tarvik::updater::os
