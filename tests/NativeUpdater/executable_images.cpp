/*
 * Builds program files in memory by writing header fields into a zeroed string of the wanted size.
 * Fields that fall past the end are dropped, so a test can ask for contradictory or cut-off
 * headers. Launcher bytes lay a PE image or a script line over seeded filler, and writing them to
 * disk adds the execute bit.
 */
#include "executable_images.h"

#include "test_support.h"

#include <algorithm>
#include <filesystem>

namespace tarvik::updater::test {

namespace {

void put16(std::string& s, std::size_t at, std::uint16_t v) {
    if (at + 2 > s.size())
        return;
    s[at] = static_cast<char>(v & 0xff);
    s[at + 1] = static_cast<char>(v >> 8);
}

void put16_be(std::string& s, std::size_t at, std::uint16_t v) {
    if (at + 2 > s.size())
        return;
    s[at] = static_cast<char>(v >> 8);
    s[at + 1] = static_cast<char>(v & 0xff);
}

// Unlike put16, which writes both bytes or none, this writes the bytes that fit: a 62-byte file
// gets the low two bytes of e_lfanew.
void put32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        if (at + i < s.size())
            s[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

std::string filler(std::size_t size, char seed) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>(seed + (i * 131) % 251);
    return s;
}

} // namespace

std::string pe_image(const pe_fields& f) {
    std::string s(f.total_size, '\0');
    if (s.size() >= 2) {
        s[0] = 'M';
        s[1] = 'Z';
    }
    put32(s, 0x3c, f.e_lfanew);
    const std::size_t pe = f.e_lfanew;
    if (pe + 4 <= s.size())
        s.replace(pe, 4, std::string("PE\0\0", 4));
    put16(s, pe + 4, f.machine);
    put16(s, pe + 4 + 2, 3); // sections
    put16(s, pe + 4 + 16, f.optional_header_size);
    put16(s, pe + 4 + 18, f.characteristics);
    put16(s, pe + 24, f.magic);
    return s;
}

std::string elf_image(const elf_fields& f) {
    std::string s(f.total_size, '\0');
    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // \x7f escape.
    const std::string ident = std::string("\x7f"
                                          "ELF",
                                          4) +
                              static_cast<char>(f.elf_class) + static_cast<char>(f.data) + '\x01';
    // Cut to the file's size, since a longer replacement would grow the string beyond total_size.
    s.replace(0, std::min(ident.size(), s.size()),
              ident.substr(0, std::min(ident.size(), s.size())));
    if (f.data == 2) {
        put16_be(s, 16, f.type);
        put16_be(s, 18, f.machine);
    } else {
        put16(s, 16, f.type);
        put16(s, 18, f.machine);
    }
    return s;
}

std::string native_launcher_bytes(char seed, std::size_t size) {
    const executable_format native = native_executable_format();
    std::string header;
    if (native.format == executable_format::kind::PE) {
        pe_fields fields;
        fields.machine = native.machine;
        fields.magic = native.pe_magic;
        header = pe_image(fields);
    } else {
        header = "#!/bin/true\n";
    }
    // The header covers the start of the filler, so seeds show only past it: for distinct files
    // the size must exceed 1024 for PE and 12 for the script.
    std::string s = filler(std::max(size, header.size()), seed);
    s.replace(0, header.size(), header);
    return s;
}

void write_launcher_file(const std::filesystem::path& file, const std::string& bytes) {
    tarvik::test::write_file_bytes(file, bytes);
    std::filesystem::permissions(file, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
}

} // namespace tarvik::updater::test
