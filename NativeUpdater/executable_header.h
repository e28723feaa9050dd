// Whether a file's bytes are a program this platform can start: the header
// checks of the download check, as pure code over bytes, so that both formats
// are tested (and fuzzed) on both platforms.
//
// Windows: "MZ", a PE header at e_lfanew inside the file, "PE\0\0", one of
// the machines the running Windows starts, IMAGE_FILE_EXECUTABLE_IMAGE set
// and IMAGE_FILE_DLL clear, and the optional header of that machine's word
// size (PE32 for x86, PE32+ for x64 and ARM64). Which machines those are is
// the system's answer, not the updater's build: x64 Windows starts x86 and
// x64 programs, ARM64 Windows ARM64 ones too, x86 Windows only x86 ones. A
// 32-bit launcher is a valid update for this 64-bit updater.
//
// POSIX: an ELF file of the updater's own class, byte order and machine
// whose type is ET_EXEC or ET_DYN (a position-independent executable is
// ET_DYN), or a script starting with "#!".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvik::updater {

// IMAGE_FILE_MACHINE_* values of the PE machines Windows runs today.
constexpr std::uint16_t image_file_machine_i386 = 0x014c;
constexpr std::uint16_t image_file_machine_amd64 = 0x8664;
constexpr std::uint16_t image_file_machine_arm64 = 0xaa64;
constexpr std::uint16_t image_file_machine_armnt = 0x01c4;

// What the programs of one kind look like.
struct executable_format {
    enum class kind { PE, ELF };
    kind format = kind::PE;
    // IMAGE_FILE_MACHINE_* (PE) or EM_* (ELF).
    std::uint16_t machine = 0;
    // PE: the optional header magic (0x20b PE32+, 0x10b PE32).
    std::uint16_t pe_magic = 0;
    // ELF: EI_CLASS (1 32-bit, 2 64-bit) and EI_DATA (1 little, 2 big endian).
    std::uint8_t elf_class = 0;
    std::uint8_t elf_data = 0;
    // POSIX starts a file beginning with "#!" through its interpreter.
    bool scripts = false;
};

// Windows programs of `machine`, with the optional header its word size
// takes (PE32 for x86 and 32-bit ARM, PE32+ for the others).
executable_format windows_format(std::uint16_t machine);
// The formats of the builds this project ships or updates, whatever this
// build is: the tests and the fuzz target check them on either platform.
executable_format windows_x64_format();
executable_format windows_x86_format();
executable_format windows_arm64_format();
executable_format linux_x86_64_format();

// The format of the updater's own build (per platform file).
executable_format native_executable_format();

// What a Windows whose own machine is `system_machine` starts for an updater
// built for `own_machine` (which it is running, so it starts that kind too):
// its own machine's programs, the updater's, and x86 ones where WOW64 runs
// them (x64 and ARM64 Windows). The system's machine comes first.
std::vector<executable_format> windows_startable_formats(std::uint16_t system_machine,
                                                         std::uint16_t own_machine);

// The formats the running system starts (per platform file). Windows asks
// the system for its machine (IsWow64Process2, looked up at run time since
// Windows before 10 version 1511 lacks it; without it: the build's own
// machine, as if the system were of that kind). POSIX: the build's own
// format alone.
std::vector<executable_format> startable_executable_formats();

// Random access to the bytes being checked: a file, or memory in tests.
class byte_source {
public:
    virtual ~byte_source() = default;
    virtual std::uint64_t size() const = 0;
    // Exactly `length` bytes at `offset`; false when they are not all there
    // or cannot be read.
    virtual bool read(std::uint64_t offset, void* out, std::size_t length) = 0;
};

struct header_verdict {
    bool ok = false;
    // Accepted: what it is ("a PE32+ executable", "a PE32 executable", "an
    // ELF executable", "a script"). Refused: what is wrong, as a predicate of
    // the file ("is a DLL, not a program"), one line. A PE file of another
    // machine is refused naming its machine and every one accepted ("is
    // built for ARM64 (machine 0xaa64); this system starts x64 (0x8664) and
    // x86 (0x014c) programs").
    std::string description;
};

// Accepted when the bytes are a program of one of `formats`. PE formats are
// told apart by machine; ELF formats are tried in order, and a file none of
// them takes is refused with the first one's reason. An empty list accepts
// nothing.
header_verdict check_executable_header(byte_source& bytes,
                                       const std::vector<executable_format>& formats);
header_verdict check_executable_header(byte_source& bytes, const executable_format& format);

// The same over bytes in memory.
header_verdict check_executable_header(const void* data, std::size_t size,
                                       const std::vector<executable_format>& formats);
header_verdict check_executable_header(const void* data, std::size_t size,
                                       const executable_format& format);

// The download check's header test: whether the running system can start
// the program (check_executable_header with startable_executable_formats()).
header_verdict check_startable_executable(byte_source& bytes);

} // namespace tarvik::updater
