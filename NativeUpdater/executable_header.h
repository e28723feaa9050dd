// Whether a file's bytes are a program this platform can start: the header
// checks of the download check, as pure code over bytes, so that both formats
// are tested (and fuzzed) on both platforms.
//
// Windows: "MZ", a PE header at e_lfanew inside the file, "PE\0\0", the
// machine of the updater's own build, IMAGE_FILE_EXECUTABLE_IMAGE set and
// IMAGE_FILE_DLL clear, and the optional header of the build's word size
// (PE32+ for 64-bit builds). POSIX: an ELF file of the updater's own class,
// byte order and machine whose type is ET_EXEC or ET_DYN (a position-
// independent executable is ET_DYN), or a script starting with "#!".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvik::updater {

// What the programs of one platform look like.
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

// The format of the updater's own build (per platform file).
executable_format native_executable_format();
// The formats of the two builds this project ships, whatever this build is:
// the tests and the fuzz target check both on either platform.
executable_format windows_x64_format();
executable_format linux_x86_64_format();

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
    // Accepted: what it is ("a PE32+ executable", "an ELF executable",
    // "a script"). Refused: what is wrong, as a predicate of the file
    // ("is a DLL, not a program"), one line.
    std::string description;
};

header_verdict check_executable_header(byte_source& bytes, const executable_format& format);

// The same over bytes in memory.
header_verdict check_executable_header(const void* data, std::size_t size,
                                       const executable_format& format);

} // namespace tarvik::updater
