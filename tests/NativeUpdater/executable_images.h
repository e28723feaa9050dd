// Headers of programs made byte by byte, for the tests of the download
// check and its fuzz seeds: a PE image and an ELF file whose every field the
// check reads can be set, the rest of the file being filler.
#pragma once

#include "executable_header.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace tarvik::updater::test {

struct pe_fields {
    std::uint32_t e_lfanew = 0x80;
    std::uint16_t machine = 0x8664;            // AMD64
    std::uint16_t characteristics = 0x0022;    // EXECUTABLE_IMAGE | LARGE_ADDRESS_AWARE
    std::uint16_t optional_header_size = 0xf0; // PE32+ with 16 data directories
    std::uint16_t magic = 0x20b;               // PE32+
    std::size_t total_size = 1024;             // at least the headers
};
std::string pe_image(const pe_fields& fields = {});

struct elf_fields {
    std::uint8_t elf_class = 2; // 64-bit
    std::uint8_t data = 1;      // little-endian
    std::uint16_t type = 3;     // ET_DYN
    std::uint16_t machine = 62; // x86-64
    std::size_t total_size = 256;
};
std::string elf_image(const elf_fields& fields = {});

// `size` bytes that pass this platform's download check (a PE32+ image on
// Windows, a "#!/bin/true" script on POSIX; give it an execute bit), differing
// with `seed`.
std::string native_launcher_bytes(char seed, std::size_t size);

// Writes `bytes` to `file` and lets its owner execute it.
void write_launcher_file(const std::filesystem::path& file, const std::string& bytes);

} // namespace tarvik::updater::test
