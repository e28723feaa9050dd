/*
 * Decides from a file's leading bytes whether it is a program of one of the given formats, and
 * answers with a verdict whose text says what the file is or why it was refused. The public
 * overloads all end in the one taking a byte_source and a list, which splits the list into PE and
 * ELF formats. It runs check_pe once for all PE formats and check_elf once per ELF format, and the
 * first acceptance wins. Offsets taken from the file are compared with its size before they are
 * read. The format builders at the end describe the machines to accept, and nothing is kept
 * between calls.
 */
#include "executable_header.h"

#include "download_refusals.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace tarvik::updater {

namespace {

// PE/COFF (Microsoft's "PE Format" document).
constexpr std::uint64_t dos_header_size = 64;
// The field's four bytes end at 0x3c + 4 = 64, so a read of the DOS header holds it whole.
constexpr std::uint64_t e_lfanew_offset = 0x3c;
constexpr std::uint64_t coff_header_size = 20;
constexpr std::uint16_t image_file_executable_image = 0x0002;
constexpr std::uint16_t image_file_dll = 0x2000;
constexpr std::uint16_t pe32_plus_magic = 0x20b;
constexpr std::uint16_t pe32_magic = 0x10b;
// The optional header's fields before its data directories.
constexpr std::uint16_t pe32_fixed_optional_header = 96;
// Sixteen more than PE32: the four stack and heap sizes grow by 4 bytes each, while the wider
// image base takes up the room of PE32's BaseOfData.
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

// Built byte by byte, so neither the host's byte order nor the pointer's alignment matters. The
// caller guarantees two readable bytes.
std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t le32(const std::uint8_t* p) {
    // Each byte is widened before its shift: as an int, a top byte of 0x80 or more shifted by 24
    // would run into the sign bit.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::string hex4(std::uint16_t value) {
    // "0x" and four digits take 6 characters and the terminator a seventh; a 16-bit value never
    // needs more digits.
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "0x%04x", static_cast<unsigned>(value));
    return buffer;
}

// The common name of a PE machine, or null for one without.
const char* pe_machine_label(std::uint16_t machine) {
    switch (machine) {
    case image_file_machine_amd64:
        return "x64";
    case image_file_machine_i386:
        return "x86";
    case image_file_machine_arm64:
        return "ARM64";
    case image_file_machine_armnt:
        return "ARM";
    default:
        return nullptr;
    }
}

// "ARM64 (machine 0xaa64)", or "machine 0x01c2" for one without a name.
std::string file_machine(std::uint16_t machine) {
    const char* label = pe_machine_label(machine);
    return label ? std::string(label) + " (machine " + hex4(machine) + ")"
                 : "machine " + hex4(machine);
}

// "x64 (0x8664) and x86 (0x014c)".
std::string accepted_machines(const std::vector<executable_format>& formats) {
    std::string out;
    for (std::size_t i = 0; i < formats.size(); ++i) {
        // The separator goes before each entry but the first, with "and" before the last: "ARM64
        // (0xaa64), x64 (0x8664) and x86 (0x014c)".
        if (i > 0)
            out += i + 1 == formats.size() ? " and " : ", ";
        const char* label = pe_machine_label(formats[i].machine);
        out += label ? std::string(label) + " (" + hex4(formats[i].machine) + ")"
                     : "machine " + hex4(formats[i].machine);
    }
    return out;
}

std::string elf_class_name(std::uint8_t elf_class) {
    if (elf_class == elf_class_32)
        return "32-bit";
    if (elf_class == elf_class_64)
        return "64-bit";
    // The value can come straight from the file, so unknown ones need a text too. to_string takes
    // the byte as an int and prints 3 as "3", not as a character.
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
    // The braces fill header_verdict by position, so its ok field has to stay ahead of
    // description.
    return {true, std::move(what)};
}
header_verdict refused(std::string why) {
    return {false, std::move(why)};
}

// `formats` are PE formats, one per machine.
header_verdict check_pe(byte_source& bytes, const std::vector<executable_format>& formats) {
    const std::uint64_t size = bytes.size();
    std::uint8_t dos[dos_header_size];
    // The order matters: dos holds nothing readable until the size test and the read have both
    // succeeded.
    if (size < dos_header_size || !bytes.read(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z')
        return refused(std::string(refusal::NOT_A_WINDOWS_EXECUTABLE));
    // Widened to 64 bits, so that adding header sizes to the largest 32-bit offset cannot wrap in
    // the bounds tests below.
    const std::uint64_t pe_offset = le32(dos + e_lfanew_offset);
    // The signature, the COFF header and the optional header's magic.
    std::uint8_t pe[4 + coff_header_size + 2];
    if (pe_offset + sizeof pe > size || !bytes.read(pe_offset, pe, sizeof pe))
        return refused("has its PE header offset " + std::to_string(pe_offset) +
                       " outside the file (" + std::to_string(size) + " bytes)");
    // Compares four bytes with memcmp because the signature contains zeros, at which a string
    // comparison would stop.
    if (std::memcmp(pe, "PE\0\0", 4) != 0)
        return refused("has no \"PE\\0\\0\" signature at its PE header offset " +
                       std::to_string(pe_offset));
    const std::uint8_t* coff = pe + 4;
    const std::uint16_t machine = le16(coff);
    const std::uint16_t optional_header_size = le16(coff + 16);
    const std::uint16_t characteristics = le16(coff + 18);
    const executable_format* format = nullptr;
    for (const auto& f : formats)
        if (f.machine == machine && !format)
            format = &f;
    // The machine is judged before the flags, so a DLL for another machine is refused for its
    // machine, not for being a DLL.
    if (!format)
        return refused("is built for " + file_machine(machine) + "; this system starts " +
                       accepted_machines(formats) + " programs");
    // Tested on its own because DLLs normally carry the executable-image flag as well and would
    // pass the next test.
    if (characteristics & image_file_dll)
        return refused(std::string(refusal::A_DLL));
    if (!(characteristics & image_file_executable_image))
        return refused("is not marked as an executable image");
    // The magic is the last two bytes of the 26 read above. They were read before the declared
    // optional header size is judged, which happens further down.
    const std::uint16_t magic = le16(coff + coff_header_size);
    const char* wanted = format->pe_magic == pe32_plus_magic ? "PE32+" : "PE32";
    if (magic != format->pe_magic)
        return refused(std::string("has no ") + wanted + " optional header (magic " + hex4(magic) +
                       ")");
    const std::uint16_t fixed =
        magic == pe32_plus_magic ? pe32_plus_fixed_optional_header : pe32_fixed_optional_header;
    // The declared size must cover the fixed fields and also lie inside the file. With a PE offset
    // of 128 and 240 bytes declared, the file needs at least 128 + 4 + 20 + 240 = 392 bytes.
    if (optional_header_size < fixed ||
        pe_offset + 4 + coff_header_size + optional_header_size > size)
        return refused(std::string("has a truncated ") + wanted + " optional header (" +
                       std::to_string(optional_header_size) + " bytes declared)");
    return accepted(std::string("a ") + wanted + " executable");
}

header_verdict check_elf(byte_source& bytes, const executable_format& format) {
    const std::uint64_t size = bytes.size();
    // Zeroed because a short file fills only part of it, and head[4] is looked at once four bytes
    // are known to be there.
    std::uint8_t head[elf64_header_size] = {};
    // Reads at most 64 bytes but accepts fewer, since a script or a 32-bit ELF header can be
    // shorter than that.
    const std::size_t got = static_cast<std::size_t>(size < sizeof head ? size : sizeof head);
    if (got < 2 || !bytes.read(0, head, got))
        return refused(std::string(refusal::NOT_ELF_OR_SCRIPT));
    // Two bytes are enough to accept a script; the interpreter it names is not looked at.
    if (format.scripts && head[0] == '#' && head[1] == '!')
        return accepted("a script");
    // The literal is split because "\x7fELF" would take the E as another hex digit of the escape.
    if (got < 4 || std::memcmp(head,
                               "\x7f"
                               "ELF",
                               4) != 0)
        return refused(std::string(refusal::NOT_ELF_OR_SCRIPT));
    // Any class but 64-bit is held to the 52-byte size, so an unknown class in a long enough file
    // reaches the class test and is named there. A bare four-byte magic reads as class 0 and is
    // refused as truncated.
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
    // Type and machine sit at offsets 16 and 18 in both ELF classes, so only the byte order
    // matters. Machine 62 is stored as 3e 00 in a little-endian file; read the other way it would
    // be 15872.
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

// Borrows the caller's buffer without copying it, so the buffer must outlive the source.
class memory_source final : public byte_source {
public:
    memory_source(const void* data, std::size_t size)
        : data_(static_cast<const std::uint8_t*>(data)), size_(size) {}
    std::uint64_t size() const override { return size_; }
    bool read(std::uint64_t offset, void* out, std::size_t length) override {
        // Subtracts instead of adding, as offset + length could wrap for a huge offset. With 100
        // bytes, offset 90 and length 20, the test is 20 > 10 and the read fails.
        if (offset > size_ || length > size_ - offset)
            return false;
        // memcpy needs valid pointers even for a length of zero, and an empty buffer may come with
        // a null one.
        if (length > 0)
            std::memcpy(out, data_ + offset, length);
        return true;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

} // namespace

header_verdict check_executable_header(byte_source& bytes,
                                       const std::vector<executable_format>& formats) {
    if (bytes.size() == 0)
        return refused(std::string(refusal::EMPTY));
    // Also keeps formats.front() at the end of this function valid.
    if (formats.empty())
        return refused("is of no format this system starts");
    std::vector<executable_format> pe_formats;
    // These point into the caller's list, which stays alive for the whole call.
    std::vector<const executable_format*> elf_formats;
    for (const auto& f : formats) {
        if (f.format == executable_format::kind::PE)
            pe_formats.push_back(f);
        else
            elf_formats.push_back(&f);
    }
    header_verdict pe;
    if (!pe_formats.empty()) {
        pe = check_pe(bytes, pe_formats);
        if (pe.ok)
            return pe;
    }
    header_verdict elf;
    for (const executable_format* f : elf_formats) {
        header_verdict v = check_elf(bytes, *f);
        if (v.ok)
            return v;
        // An empty description means that no refusal is held yet, so later formats do not replace
        // the first reason.
        if (elf.description.empty())
            elf = std::move(v);
    }
    // When both kinds refuse, the first format of the list decides whose reason is given. That
    // kind has at least one format, so its check did run.
    return formats.front().format == executable_format::kind::PE ? pe : elf;
}

header_verdict check_executable_header(byte_source& bytes, const executable_format& format) {
    return check_executable_header(bytes, std::vector<executable_format>{format});
}

header_verdict check_executable_header(const void* data, std::size_t size,
                                       const std::vector<executable_format>& formats) {
    // The source lives only for this call; the verdict owns its text and does not refer to the
    // bytes afterwards.
    memory_source source(data, size);
    return check_executable_header(source, formats);
}

header_verdict check_executable_header(const void* data, std::size_t size,
                                       const executable_format& format) {
    memory_source source(data, size);
    return check_executable_header(source, format);
}

header_verdict check_startable_executable(byte_source& bytes) {
    return check_executable_header(bytes, startable_executable_formats());
}

executable_format windows_format(std::uint16_t machine) {
    executable_format f;
    f.format = executable_format::kind::PE;
    f.machine = machine;
    // Any machine other than these two gets PE32+, including one that has no label here.
    const bool word_32 = machine == image_file_machine_i386 || machine == image_file_machine_armnt;
    f.pe_magic = word_32 ? pe32_magic : pe32_plus_magic;
    return f;
}

executable_format windows_x64_format() {
    return windows_format(image_file_machine_amd64);
}

executable_format windows_x86_format() {
    return windows_format(image_file_machine_i386);
}

executable_format windows_arm64_format() {
    return windows_format(image_file_machine_arm64);
}

std::vector<executable_format> windows_startable_formats(std::uint16_t system_machine,
                                                         std::uint16_t own_machine) {
    std::vector<std::uint16_t> machines = {system_machine};
    // Both additions skip a machine already listed, since check_pe expects one format per machine.
    // An ARM64 system with an x64 updater gives ARM64, x64, x86; an x86 system with an x86 updater
    // gives x86 alone.
    if (own_machine != system_machine)
        machines.push_back(own_machine);
    // WOW64 runs x86 programs on x64 and ARM64 Windows.
    const bool wow64_x86 =
        system_machine == image_file_machine_amd64 || system_machine == image_file_machine_arm64;
    if (wow64_x86 && own_machine != image_file_machine_i386)
        machines.push_back(image_file_machine_i386);
    std::vector<executable_format> formats;
    for (std::uint16_t m : machines)
        formats.push_back(windows_format(m));
    return formats;
}

executable_format linux_x86_64_format() {
    executable_format f;
    f.format = executable_format::kind::ELF;
    // 62 is EM_X86_64. pe_magic stays 0, as check_elf does not use it.
    f.machine = 62;
    f.elf_class = 2;
    f.elf_data = 1;
    f.scripts = true;
    return f;
}

} // namespace tarvik::updater
