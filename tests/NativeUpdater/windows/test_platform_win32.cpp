/*
 * Gives the updater's tests their Windows answers: paths, error codes, file attributes, locks and
 * child processes. Whatever holds a system resource comes back as an object whose destructor lets
 * it go, so a test keeps a block, a turn or a child only as long as it keeps the object. Both ways
 * of starting a child go through start_with_handles(), which limits what the child inherits and
 * wraps the process in a Win32Child. Where Wine behaves differently, the code asks at run time and
 * takes another path. Features without a counterpart here are answered with a fixed false, null or
 * empty string.
 */
#include "../test_platform.h"

#include "NativeUpdater.h"
#include "filesystem/windows/windows_support.h"
#include "test_support.h"
#include "wine_host.h"

#include <shellapi.h>

#include <algorithm>
#include <iostream>
#include <vector>

namespace tarvik::updater::test {

native_string_t native_path(const std::filesystem::path& p) {
    return p.wstring();
}

std::string host_file_path(const std::filesystem::path& p) {
    // The folder exists; the file itself may not yet.
    const std::string folder = tarvik::test::unix_path(p.parent_path().u8string());
    // An empty folder is passed on as empty; adding the name to it would give "/name", a file in
    // the host's root.
    return folder.empty() ? folder : folder + "/" + p.filename().u8string();
}

std::filesystem::path build_tree_path(const std::string& compiled_path) {
    // Under Wine the build tree is reached through drive Z:, the host's root.
    if (!compiled_path.empty() && compiled_path[0] == '/') {
        // For example, "/src/build/app" becomes "Z:\src\build\app". A path that does not start
        // with a slash is taken as it stands.
        std::string dos = "Z:" + compiled_path;
        for (char& c : dos)
            if (c == '/')
                c = '\\';
        return std::filesystem::u8path(dos);
    }
    return std::filesystem::u8path(compiled_path);
}

std::optional<std::vector<native_string_t>> split_command_line(const native_string_t& line) {
    int count = 0;
    // The array and its strings are one block, copied before LocalFree() releases it. An empty
    // line does not give zero arguments: the function then returns the path of the running
    // program.
    LPWSTR* argv = CommandLineToArgvW(line.c_str(), &count);
    if (!argv)
        return std::nullopt;
    std::vector<native_string_t> out(argv, argv + count);
    LocalFree(argv);
    return out;
}

// The values are matched to the struct's fields by position, so their order must follow its
// declaration. The download tests also read a nonzero sharing_violation as the sign that a held
// file cannot be changed.
failure_codes platform_failure_codes() {
    return {ERROR_FILE_NOT_FOUND,    ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED,
            ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED, ERROR_NOT_SAME_DEVICE,
            ERROR_ALREADY_EXISTS};
}

namespace {

// Owns a handle whose mere being open is the block: a file opened with limited sharing, or a mutex
// whose name must exist.
class HandleBlocker final : public file_blocker {
public:
    explicit HandleBlocker(HANDLE h) : handle_(h) {}
    ~HandleBlocker() override { CloseHandle(handle_); }

private:
    HANDLE handle_;
};

// Owns a mutex that was also waited for. It must be destroyed on the thread that took the turn,
// since Windows lets only the owning thread release a mutex.
class Turn final : public file_blocker {
public:
    explicit Turn(HANDLE h) : handle_(h) {}
    ~Turn() override {
        ReleaseMutex(handle_);
        CloseHandle(handle_);
    }

private:
    HANDLE handle_;
};

class Win32Child final : public child_process {
public:
    Win32Child(HANDLE process, DWORD id, std::filesystem::path program,
               std::vector<native_string_t> args)
        : process_(process), id_(id), program_(std::move(program)), args_(std::move(args)) {}
    // A child still running is ended here, so no test leaves one behind. TerminateProcess() only
    // starts the end; the second wait makes sure the process is gone before the test goes on to
    // its files.
    ~Win32Child() override {
        if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) {
            TerminateProcess(process_, 1);
            WaitForSingleObject(process_, INFINITE);
        }
        CloseHandle(process_);
    }
    // A limit of zero only polls, and after a timeout the child can be waited for again. The
    // unsigned exit code is cast to int, so 0xC000013A is returned as -1073741510; expected codes
    // need the same cast.
    std::optional<int> wait(std::chrono::milliseconds limit) override {
        if (WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
            return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        return static_cast<int>(code);
    }
    // Under Wine a real SIGKILL from the Linux side; TerminateProcess would
    // let Wine's exit path run in the process, and the process object would
    // count as ended while its last write may still be under way.
    void kill_now() override {
        // TerminateProcess() below is the way on Windows itself, and under Wine when the signal
        // could not be sent or the process has not ended within 30 seconds. That path returns
        // without waiting for the end.
        std::string why_not;
        if (tarvik::test::running_under_wine() &&
            tarvik::test::wine_sigkill(program_, args_, why_not) &&
            WaitForSingleObject(process_, 30000) == WAIT_OBJECT_0)
            return;
        TerminateProcess(process_, 1);
    }
    bool request_stop(int event) override {
        // Sent on the child's own console, to every process attached to it:
        // this one ignores it from now on. The tests have no console of
        // their own to lose (ctest gives them pipes).
        FreeConsole();
        // A process can have only one console, hence the FreeConsole() before this. Attaching
        // fails when the child has ended or has no console.
        if (!AttachConsole(id_))
            return false;
        SetConsoleCtrlHandler(nullptr, TRUE);
        // Group 0 means every process on the console. The ignore rule must be set before this
        // line, or the event would end the test as well.
        const bool sent = GenerateConsoleCtrlEvent(static_cast<DWORD>(event), 0) != 0;
        FreeConsole();
        return sent;
    }

private:
    HANDLE process_;
    DWORD id_;
    std::filesystem::path program_;
    std::vector<native_string_t> args_;
};

} // namespace

// Until the returned object is destroyed, others can read and write the file, but deleting it or
// renaming it fails with a sharing violation. Null means the file could not be opened.
std::unique_ptr<file_blocker> open_without_delete_sharing(const std::filesystem::path& p) {
    HANDLE h = CreateFileW(p.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    return std::make_unique<HandleBlocker>(h);
}

// Shares reading, writing and deleting, so it can read a file that another handle has open for any
// of these, as long as that handle shares reading. A file that cannot be opened gives "", the same
// as an empty one.
std::string read_file_sharing_all(const std::filesystem::path& p) {
    HANDLE h = CreateFileW(p.wstring().c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return "";
    std::string out;
    char buffer[64 * 1024];
    DWORD got = 0;
    while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0)
        out.append(buffer, got);
    CloseHandle(h);
    return out;
}

// Only four attributes are kept, so that others the system may set do not upset a comparison:
// 0x2021 is returned as 0x21. The failure value has all bits set and so cannot equal a real
// result.
std::uint32_t file_marks(const std::filesystem::path& p) {
    const DWORD attributes = GetFileAttributesW(p.wstring().c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return 0xFFFFFFFF;
    return attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                         FILE_ATTRIBUTE_ARCHIVE);
}

// This replaces the whole set of attributes: hidden, system and archive marks are cleared too.
bool make_read_only(const std::filesystem::path& p) {
    return SetFileAttributesW(p.wstring().c_str(), FILE_ATTRIBUTE_READONLY) != 0;
}

// The mutex is created but not owned, because the existence of its name is the mark. If the name
// exists already, the call still succeeds and gives another handle to the same mutex.
std::unique_ptr<file_blocker> hold_launcher_mark(const std::string& name) {
    HANDLE h = CreateMutexA(nullptr, FALSE, name.c_str());
    if (!h)
        return nullptr;
    return std::make_unique<HandleBlocker>(h);
}

// The expected exit code is cast to int as in Win32Child::wait(), so the two compare equal.
std::vector<stop_request> stop_requests() {
    return {{"CTRL_C_EVENT", CTRL_C_EVENT, static_cast<int>(STATUS_CONTROL_C_EXIT)}};
}

namespace {

// Starts `program` with `args` and these standard handles, which must be
// inheritable; they are the only handles it inherits.
std::unique_ptr<child_process> start_with_handles(const std::filesystem::path& program,
                                                  const std::vector<native_string_t>& args,
                                                  HANDLE input, HANDLE output, HANDLE error,
                                                  DWORD flags) {
    const std::wstring application = program.wstring();
    // Not const, because CreateProcessW() may write into the command line it is given.
    std::wstring command_line = build_command_line(application, args);
    // Each handle is listed once, however many streams use it: start_child() passes NUL three
    // times and gets a list of one, start_child_into_pipe() gets a list of two.
    std::vector<HANDLE> inherited = {input};
    for (HANDLE h : {output, error})
        if (std::find(inherited.begin(), inherited.end(), h) == inherited.end())
            inherited.push_back(h);
    SIZE_T attributes_size = 0;
    // This first call is expected to fail; it only reports how much memory a list with one
    // attribute needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attributes_size);
    std::vector<unsigned char> attributes_memory(attributes_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes_memory.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &attributes_size))
        return nullptr;
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input;
    startup.StartupInfo.hStdOutput = output;
    startup.StartupInfo.hStdError = error;
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION info{};
    // The attribute list keeps a pointer to the handles and does not copy them, so `inherited`
    // must live until the list is deleted. Inheritance must still be switched on with TRUE; the
    // list then narrows it to these handles.
    const bool started = UpdateProcThreadAttribute(
                             attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                             inherited.size() * sizeof(HANDLE), nullptr, nullptr) &&
                         CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr,
                                        TRUE, EXTENDED_STARTUPINFO_PRESENT | flags, nullptr,
                                        nullptr, &startup.StartupInfo, &info);
    // Read at once, before the cleanup below can change the last error.
    const DWORD failure = started ? 0 : GetLastError();
    DeleteProcThreadAttributeList(attributes);
    if (!started) {
        std::cerr << "starting " << program.string() << " failed: error " << failure << std::endl;
        return nullptr;
    }
    // Nothing uses the main thread's handle; the process handle now belongs to the Win32Child.
    CloseHandle(info.hThread);
    return std::make_unique<Win32Child>(info.hProcess, info.dwProcessId, program, args);
}

// The caller closes the handle. Failure is INVALID_HANDLE_VALUE, not null.
HANDLE open_inheritable_nul() {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    return CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inheritable, OPEN_EXISTING, 0, nullptr);
}

class Win32OutputPipe final : public output_pipe {
public:
    explicit Win32OutputPipe(HANDLE read_end) : read_end_(read_end) {}
    ~Win32OutputPipe() override { CloseHandle(read_end_); }
    // Polled, so that a writer that never lets go cannot block the test.
    bool read_to_end(std::chrono::milliseconds limit, std::string& text) override {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            DWORD available = 0;
            // A broken pipe means every writer has closed its end and all data has been read,
            // which is the end wanted here. Any other error returns false.
            if (!PeekNamedPipe(read_end_, nullptr, 0, nullptr, &available, nullptr))
                return GetLastError() == ERROR_BROKEN_PIPE;
            if (available > 0) {
                std::string buffer(available, '\0');
                DWORD got = 0;
                // Asks for no more than the peek reported, so the read does not block.
                if (!ReadFile(read_end_, buffer.data(), available, &got, nullptr))
                    return GetLastError() == ERROR_BROKEN_PIPE;
                text.append(buffer, 0, got);
                continue;
            }
            // Looked at only when the pipe is empty, so waiting data is taken even after the
            // deadline. On a timeout, `text` keeps what was read so far.
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            Sleep(10);
        }
    }

private:
    HANDLE read_end_;
};

} // namespace

std::unique_ptr<child_process> start_child(const std::filesystem::path& program,
                                           const std::vector<native_string_t>& args,
                                           const std::filesystem::path&, bool own_console) {
    // The child's standard handles are NUL, not the test's own, which are
    // ctest's pipes. Under Wine a process killed while it starts another
    // can leave that other process half made in the wineserver, holding the
    // handles it was to get; ctest then waits on its pipe until its time
    // limit, long after the test has ended. Only these handles are passed.
    HANDLE nul = open_inheritable_nul();
    if (nul == INVALID_HANDLE_VALUE)
        return nullptr;
    auto child =
        start_with_handles(program, args, nul, nul, nul, own_console ? CREATE_NEW_CONSOLE : 0);
    // The child has its own inherited copy, so this one can go whether or not the start worked.
    CloseHandle(nul);
    return child;
}

std::unique_ptr<child_process> start_child_into_pipe(const std::filesystem::path& program,
                                                     const std::vector<native_string_t>& args,
                                                     std::unique_ptr<output_pipe>& output) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inheritable, 0))
        return nullptr;
    // The pipe was made with both ends inheritable; the reading end is for the test alone.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    // From here `output` owns the reading end, so the failure paths below close only the other
    // handles. It stays set even when null is returned.
    output = std::make_unique<Win32OutputPipe>(read_end);
    HANDLE nul = open_inheritable_nul();
    if (nul == INVALID_HANDLE_VALUE) {
        CloseHandle(write_end);
        return nullptr;
    }
    // Standard output and standard error share one writing end, so the test reads both as a single
    // text.
    auto child = start_with_handles(program, args, nul, write_end, write_end, 0);
    // Only the child holds the writing end from here on.
    CloseHandle(write_end);
    CloseHandle(nul);
    return child;
}

// Does nothing on Windows itself.
void end_processes_of(const std::filesystem::path& program) {
    std::string why_not;
    if (tarvik::test::running_under_wine())
        tarvik::test::wine_sigkill(program, {}, why_not);
}

// Created unowned and then waited for, so it makes no difference who created the mutex first. The
// wait has no limit: a caller stays here until the holder lets go.
std::unique_ptr<file_blocker> take_turn(const std::string& name) {
    HANDLE h = CreateMutexA(nullptr, FALSE, name.c_str());
    if (!h)
        return nullptr;
    // An abandoned turn (a crashed test) is a turn all the same.
    WaitForSingleObject(h, INFINITE);
    return std::make_unique<Turn>(h);
}

std::string executable_suffix() {
    return ".exe";
}

// Windows keeps all 32 bits of an exit code, so the value comes back unchanged: -1 becomes
// 0xFFFFFFFF and then -1 again.
int exit_code_of(int code) {
    return static_cast<int>(static_cast<DWORD>(code));
}

bool on_same_file_system(const std::filesystem::path&, const std::filesystem::path&) {
    return true;
}

std::filesystem::path other_file_system_base(const std::filesystem::path& work,
                                             std::string& why_not) {
    return tarvik::test::wine_drive_apart_from(work, tarvik::test::wine_drive::SECOND, why_not);
}

// The launcher's mark is a named mutex here, as in hold_launcher_mark().
bool lock_is_a_file() {
    return false;
}

std::string user_id() {
    return "";
}

bool give_to_another_user(const std::filesystem::path&) {
    return false;
}

bool permissions_are_bypassed() {
    return false;
}

void sleep_ms(int ms) {
    Sleep(static_cast<DWORD>(ms));
}

bool make_fifo(const std::filesystem::path&) {
    return false;
}

std::unique_ptr<file_blocker> make_socket(const std::filesystem::path&) {
    return nullptr;
}

// Returns "" on success, otherwise the reason.
std::string make_symbolic_link(const std::filesystem::path& target,
                               const std::filesystem::path& link) {
    // 0x2: SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE (developer mode).
    if (!CreateSymbolicLinkW(link.wstring().c_str(), target.wstring().c_str(), 0x2))
        return "CreateSymbolicLinkW failed with error " + std::to_string(GetLastError());
    return "";
}

// GetFileAttributesW() describes the link and not its target, so a link to nothing is recognised
// too. Any other reparse point, such as a junction, also counts.
bool is_link_itself(const std::filesystem::path& p) {
    const DWORD attributes = GetFileAttributesW(p.wstring().c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool message_boxes_return_at_once() {
    // Wine's MessageBoxW returns at once when Wine has no display to show
    // it on; Windows itself always waits for the click.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports this function and the one of Windows does not.
    const bool under_wine = ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    wchar_t display[8];
    // Only whether the variable has a value matters, so eight characters are enough: for a longer
    // one such as "wayland-0" the call returns the size needed, which is above zero as well. An
    // unset or empty variable gives zero.
    const bool has_display = GetEnvironmentVariableW(L"DISPLAY", display, 8) > 0 ||
                             GetEnvironmentVariableW(L"WAYLAND_DISPLAY", display, 8) > 0;
    return under_wine && !has_display;
}

} // namespace tarvik::updater::test
