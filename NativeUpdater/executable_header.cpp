/*
 * Decides from a file's headers whether it is a program of a given format, and describes the
 * outcome in one phrase. The overload for memory wraps its buffer in a byte_source and joins the
 * other, which refuses empty input and then picks check_pe or check_elf by the format. Those test
 * one field after another and return at the first mismatch, so the order of the tests decides
 * which reason is reported. Nothing is kept between calls.
 */
#include "executable_header.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace tarvik::updater {

namespace {

// PE/COFF (Microsoft's "PE Format" document).
constexpr std::uint64_t dos_header_size = 64;
constexpr std::uint64_t e_lfanew_offset = 0x3c;
constexpr std::uint64_t coff_header_size = 20;
constexpr std::uint16_t image_file_executable_image = 0x0002;
constexpr std::uint16_t image_file_dll = 0x2000;
constexpr std::uint16_t pe32_plus_magic = 0x20b; // PE32 is 0x10b
// The optional header's fields before its data directories.
constexpr std::uint16_t pe32_fixed_optional_header = 96;
// Sixteen more than PE32: five fields grow from 4 to 8 bytes and the 4-byte BaseOfData is gone, so
// 96 + 20 - 4.
constexpr std::uint16_t pe32_plus_fixed_optional_header = 112;

// ELF (System V ABI).
constexpr std::uint8_t elf_class_32 = 1;
constexpr std::uint8_t elf_class_64 = 2;
constexpr std::uint8_t elf_data_little = 1;
constexpr std::uint8_t elf_data_big = 2;
constexpr std::uint16_t et_exec = 2;
constexpr std::uint16_t et_dyn = 3;
constexpr std::uint64_t elf32_header_size = 52;
constexpr std::uint64_t elf64_header_size = 64;

// Built byte by byte, so neither the host's byte order nor the alignment of p matters: 0x64 0x86
// gives 0x8664 everywhere.
std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::string hex4(std::uint16_t value) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "0x%04x", static_cast<unsigned>(value));
    return buffer;
}

std::string pe_machine_name(std::uint16_t machine) {
    std::string name = hex4(machine);
    switch (machine) {
    case 0x8664:
        return name + " (x64)";
    case 0x014c:
        return name + " (x86)";
    case 0xaa64:
        return name + " (ARM64)";
    case 0x01c4:
        return name + " (ARM)";
    default:
        return name;
    }
}

std::string elf_class_name(std::uint8_t elf_class) {
    if (elf_class == elf_class_32)
        return "32-bit";
    if (elf_class == elf_class_64)
        return "64-bit";
    return "class " + std::to_string(elf_class);
}

std::string elf_data_name(std::uint8_t data) {
    if (data == elf_data_little)
        return "little-endian";
    if (data == elf_data_big)
        return "big-endian";
    return "byte order " + std::to_string(data);
}

header_verdict accepted(std::string what) {
    return {true, std::move(what)};
}
header_verdict refused(std::string why) {
    return {false, std::move(why)};
}

header_verdict check_pe(byte_source& bytes, const executable_format& format) {
    const std::uint64_t size = bytes.size();
    std::uint8_t dos[dos_header_size];
    if (size < dos_header_size || !bytes.read(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z')
        return refused("is not a Windows executable (no \"MZ\" header)");
    const std::uint64_t pe_offset = le32(dos + e_lfanew_offset);
    // The signature, the COFF header and the optional header's magic.
    std::uint8_t pe[4 + coff_header_size + 2];
    // The 32-bit offset from the file was widened to 64 bits, so this sum cannot wrap. The buffer
    // is 4 + 20 + 2 = 26 bytes; a PE offset of 128 needs a file of at least 154.
    if (pe_offset + sizeof pe > size || !bytes.read(pe_offset, pe, sizeof pe))
        return refused("has its PE header offset " + std::to_string(pe_offset) +
                       " outside the file (" + std::to_string(size) + " bytes)");
    if (std::memcmp(pe, "PE\0\0", 4) != 0)
        return refused("has no \"PE\\0\\0\" signature at its PE header offset " +
                       std::to_string(pe_offset));
    // Offsets now count from behind the signature: machine at 0, optional header size at 16,
    // characteristics at 18, and the optional header's magic at 20.
    const std::uint8_t* coff = pe + 4;
    const std::uint16_t machine = le16(coff);
    const std::uint16_t optional_header_size = le16(coff + 16);
    const std::uint16_t characteristics = le16(coff + 18);
    if (machine != format.machine)
        return refused("is built for machine " + pe_machine_name(machine) +
                       ", not this updater's " + pe_machine_name(format.machine));
    // A DLL normally carries the executable-image flag too, so the next test alone would let it
    // through.
    if (characteristics & image_file_dll)
        return refused("is a DLL, not a program");
    if (!(characteristics & image_file_executable_image))
        return refused("is not marked as an executable image");
    const std::uint16_t magic = le16(coff + coff_header_size);
    const char* wanted = format.pe_magic == pe32_plus_magic ? "PE32+" : "PE32";
    if (magic != format.pe_magic)
        return refused(std::string("has no ") + wanted + " optional header (magic " + hex4(magic) +
                       ")");
    const std::uint16_t fixed =
        magic == pe32_plus_magic ? pe32_plus_fixed_optional_header : pe32_fixed_optional_header;
    // So far only the first 2 bytes of the optional header are known to exist. The declared size
    // must cover the fixed fields and end inside the file: 240 declared at PE offset 128 needs 128
    // + 4 + 20 + 240 = 392 bytes.
    if (optional_header_size < fixed ||
        pe_offset + 4 + coff_header_size + optional_header_size > size)
        return refused(std::string("has a truncated ") + wanted + " optional header (" +
                       std::to_string(optional_header_size) + " bytes declared)");
    return accepted(std::string("a ") + wanted + " executable");
}

header_verdict check_elf(byte_source& bytes, const executable_format& format) {
    const std::uint64_t size = bytes.size();
    std::uint8_t head[elf64_header_size] = {};
    // A script may be shorter than an ELF header, so a short file is read as far as it goes and
    // the rest of head stays zero.
    const std::size_t got = static_cast<std::size_t>(size < sizeof head ? size : sizeof head);
    if (got < 2 || !bytes.read(0, head, got))
        return refused("is neither an ELF executable nor a script starting with \"#!\"");
    if (format.scripts && head[0] == '#' && head[1] == '!')
        return accepted("a script");
    // The literal is split because the E would otherwise be taken as another hex digit of \x7f.
    if (got < 4 || std::memcmp(head,
                               "\x7f"
                               "ELF",
                               4) != 0)
        return refused("is neither an ELF executable nor a script starting with \"#!\"");
    // Any class but 64-bit is measured by the smaller header; a class that differs from the
    // format's is refused just below. A 60-byte file is thus truncated as 64-bit but long enough
    // as 32-bit.
    const std::uint64_t header_size =
        head[4] == elf_class_64 ? elf64_header_size : elf32_header_size;
    if (got < header_size)
        return refused("is a truncated ELF file (" + std::to_string(size) + " bytes)");
    if (head[4] != format.elf_class)
        return refused("is a " + elf_class_name(head[4]) + " ELF file, not " +
                       elf_class_name(format.elf_class) + " like this updater");
    if (head[5] != format.elf_data)
        return refused("is a " + elf_data_name(head[5]) + " ELF file, not " +
                       elf_data_name(format.elf_data) + " like this updater");
    // Both classes keep type and machine at offsets 16 and 18, in the file's own byte order: 0x3e
    // 0x00 is 62 read as little-endian, but 15872 as big-endian.
    const bool little = head[5] == elf_data_little;
    const std::uint16_t type = little ? le16(head + 16) : be16(head + 16);
    const std::uint16_t machine = little ? le16(head + 18) : be16(head + 18);
    if (machine != format.machine)
        return refused("is built for ELF machine " + std::to_string(machine) +
                       ", not this updater's " + std::to_string(format.machine));
    if (type != et_exec && type != et_dyn)
        return refused("is an ELF file of type " + std::to_string(type) +
                       ", not an executable (ET_EXEC or ET_DYN)");
    return accepted("an ELF executable");
}

// Refers to the caller's buffer without copying it, so the buffer must outlive the source.
class memory_source final : public byte_source {
public:
    memory_source(const void* data, std::size_t size)
        : data_(static_cast<const std::uint8_t*>(data)), size_(size) {}
    std::uint64_t size() const override { return size_; }
    bool read(std::uint64_t offset, void* out, std::size_t length) override {
        // Subtracting avoids the wrap that offset + length could suffer: with 100 bytes and offset
        // 90, any length above 10 fails. The first test keeps the subtraction from going below
        // zero.
        if (offset > size_ || length > size_ - offset)
            return false;
        // An empty source may have a null data_, which memcpy must not be given even for zero
        // bytes.
        if (length > 0)
            std::memcpy(out, data_ + offset, length);
        return true;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

} // namespace

header_verdict check_executable_header(byte_source& bytes, const executable_format& format) {
    if (bytes.size() == 0)
        return refused("is empty");
    return format.format == executable_format::kind::PE ? check_pe(bytes, format)
                                                        : check_elf(bytes, format);
}

header_verdict check_executable_header(const void* data, std::size_t size,
                                       const executable_format& format) {
    memory_source source(data, size);
    return check_executable_header(source, format);
}

executable_format windows_x64_format() {
    executable_format f;
    f.format = executable_format::kind::PE;
    f.machine = 0x8664;
    f.pe_magic = 0x20b;
    return f;
}

executable_format linux_x86_64_format() {
    executable_format f;
    f.format = executable_format::kind::ELF;
    // 62 is EM_X86_64; the class and byte order below are elf_class_64 and elf_data_little.
    // pe_magic stays 0, as check_elf does not read it.
    f.machine = 62;
    f.elf_class = 2;
    f.elf_data = 1;
    f.scripts = true;
    return f;
}

} // namespace tarvik::updater
