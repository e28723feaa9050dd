// The programs this Windows can start. The machine is the system's, asked at
// run time: an x64 updater runs on x64 Windows and, emulated, on ARM64
// Windows, and each of those starts other kinds of program too.
#include "../executable_header.h"

#include "filesystem/windows/windows_support.h"

namespace tarvik::updater {

namespace {

// The machine this updater is built for.
constexpr std::uint16_t own_machine() {
#if defined(__x86_64__) || defined(_M_X64)
    return image_file_machine_amd64;
#elif defined(__aarch64__) || defined(_M_ARM64)
    return image_file_machine_arm64;
#elif defined(__i386__) || defined(_M_IX86)
    return image_file_machine_i386;
#else
#error "the PE machine of this build is not known: add its IMAGE_FILE_MACHINE_ value"
#endif
}

// The machine of the running Windows itself, not the one it emulates for
// this process. IsWow64Process2 is there from Windows 10 version 1511 on and
// is looked up by name so that the updater still starts without it; then the
// system is taken to be of the build's own kind, the one answer known to be
// right on every system that runs this program.
std::uint16_t system_machine() {
    using is_wow64_process2_function = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    const FARPROC found = kernel32 ? GetProcAddress(kernel32, "IsWow64Process2") : nullptr;
    if (!found)
        return own_machine();
    // Through void(*)(): the one function pointer type that casts to any
    // other without a warning.
    const auto is_wow64_process2 =
        reinterpret_cast<is_wow64_process2_function>(reinterpret_cast<void (*)()>(found));
    USHORT process_machine = 0;
    USHORT native_machine = 0;
    if (!is_wow64_process2(GetCurrentProcess(), &process_machine, &native_machine) ||
        native_machine == IMAGE_FILE_MACHINE_UNKNOWN)
        return own_machine();
    return native_machine;
}

} // namespace

executable_format native_executable_format() {
    return windows_format(own_machine());
}

std::vector<executable_format> startable_executable_formats() {
    return windows_startable_formats(system_machine(), own_machine());
}

} // namespace tarvik::updater
