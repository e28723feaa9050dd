// The header check of the download check, over bytes made field by field:
// every rule of both formats, on both platforms.
#include "executable_header.h"
#include "executable_images.h"

#include <gtest/gtest.h>

namespace tarvik::updater::test {
namespace {

// Chosen by each row, not by the host, so a Linux build also runs the Windows rows and the other
// way round.
enum class platform { WINDOWS, LINUX };

struct HeaderCase {
    // Becomes part of the googletest test name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    platform target;
    std::string bytes;
    bool accepted;
    const char* description; // the verdict's text, accepted or refused
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// HeaderCase; without it a failure would print the struct's raw bytes.
void PrintTo(const HeaderCase& c, std::ostream* os) {
    *os << c.name;
}

// Starts from the defaults, which the PeProgram row expects to be accepted, so a row names just
// the fields that matter to its rule. The parameter is a plain function pointer: a lambda passed
// here must not capture.
pe_fields pe_with(void (*change)(pe_fields&)) {
    pe_fields f;
    change(f);
    return f;
}

elf_fields elf_with(void (*change)(elf_fields&)) {
    elf_fields f;
    change(f);
    return f;
}

// Works on its own copy and checks no bounds, so the position must lie inside the string. In a
// default PE image the signature starts at 0x80: 0x81 is its 'E' and 0x82 the first of its two
// zero bytes.
std::string with_byte(std::string s, std::size_t at, char value) {
    s[at] = value;
    return s;
}

// Where a file breaks several rules, the expected text fixes which one is reported, so reordering
// the checks can fail rows here. OptionalHeaderPastTheEnd declares the usual size in a file that
// is too short: the optional header starts at 128 + 24 = 152 and its 240 bytes would end at 392,
// past 300.
const HeaderCase header_cases[] = {
    // Windows: the program the MinGW build links, and what is not one.
    {"PeProgram", platform::WINDOWS, pe_image(), true, "a PE32+ executable"},
    {"PeHeaderFarIntoTheFile", platform::WINDOWS, pe_image(pe_with([](pe_fields& f) {
         // 70000 does not fit in 16 bits (it would be cut to 4464), so this row needs the offset
         // read at full width. The file is made longer so that the headers, which end at 70000 +
         // 24 + 240 = 70264, still fit.
         f.e_lfanew = 70000;
         f.total_size = 80000;
     })),
     true, "a PE32+ executable"},
    {"Empty", platform::WINDOWS, "", false, "is empty"},
    {"TextFile", platform::WINDOWS,
     "just some text, no program at all, but long enough for a header", false,
     "is not a Windows executable (no \"MZ\" header)"},
    {"MzShorterThanItsHeader", platform::WINDOWS, "MZ", false,
     "is not a Windows executable (no \"MZ\" header)"},
    {"PeOffsetBeyondTheEnd", platform::WINDOWS,
     pe_image(pe_with([](pe_fields& f) { f.e_lfanew = 0xfffffff0u; })), false,
     "has its PE header offset 4294967280 outside the file (1024 bytes)"},
    {"PeHeaderCutByTheEnd", platform::WINDOWS, pe_image(pe_with([](pe_fields& f) {
         // The offset itself lies inside the file, but the 4-byte signature and the 20-byte COFF
         // header after it would end at 1024, four bytes past the end.
         f.e_lfanew = 1000;
         f.total_size = 1020;
     })),
     false, "has its PE header offset 1000 outside the file (1020 bytes)"},
    {"NoPeSignature", platform::WINDOWS, with_byte(pe_image(), 0x81, 'X'), false,
     "has no \"PE\\0\\0\" signature at its PE header offset 128"},
    {"Dos16BitProgram", platform::WINDOWS, with_byte(pe_image(), 0x82, 'x'), false,
     "has no \"PE\\0\\0\" signature at its PE header offset 128"},
    {"X86Program", platform::WINDOWS, pe_image(pe_with([](pe_fields& f) {
         // Two fields differ from an x64 program, and the verdict must name the machine; the magic
         // is tested alone in Pe32OptionalHeaderOnX64.
         f.machine = 0x14c;
         f.magic = 0x10b;
     })),
     false, "is built for machine 0x014c (x86), not this updater's 0x8664 (x64)"},
    {"Arm64Program", platform::WINDOWS, pe_image(pe_with([](pe_fields& f) { f.machine = 0xaa64; })),
     false, "is built for machine 0xaa64 (ARM64), not this updater's 0x8664 (x64)"},
    {"Dll", platform::WINDOWS, pe_image(pe_with([](pe_fields& f) { f.characteristics = 0x2022; })),
     false, "is a DLL, not a program"},
    {"ObjectFileNotAnImage", platform::WINDOWS,
     pe_image(pe_with([](pe_fields& f) { f.characteristics = 0x0020; })), false,
     "is not marked as an executable image"},
    {"Pe32OptionalHeaderOnX64", platform::WINDOWS,
     pe_image(pe_with([](pe_fields& f) { f.magic = 0x10b; })), false,
     "has no PE32+ optional header (magic 0x010b)"},
    {"RomImage", platform::WINDOWS, pe_image(pe_with([](pe_fields& f) { f.magic = 0x107; })), false,
     "has no PE32+ optional header (magic 0x0107)"},
    {"OptionalHeaderTooSmall", platform::WINDOWS,
     pe_image(pe_with([](pe_fields& f) { f.optional_header_size = 2; })), false,
     "has a truncated PE32+ optional header (2 bytes declared)"},
    {"OptionalHeaderPastTheEnd", platform::WINDOWS,
     pe_image(pe_with([](pe_fields& f) { f.total_size = 300; })), false,
     "has a truncated PE32+ optional header (240 bytes declared)"},
    {"ElfOnWindows", platform::WINDOWS, elf_image(), false,
     "is not a Windows executable (no \"MZ\" header)"},
    {"ScriptOnWindows", platform::WINDOWS, "#!/bin/sh\necho hi\n", false,
     "is not a Windows executable (no \"MZ\" header)"},

    // Linux: ELF programs of the build's own kind and scripts.
    {"PositionIndependentElf", platform::LINUX, elf_image(), true, "an ELF executable"},
    {"StaticElf", platform::LINUX, elf_image(elf_with([](elf_fields& f) { f.type = 2; })), true,
     "an ELF executable"},
    {"Script", platform::LINUX, "#!/bin/sh\nexec true\n", true, "a script"},
    {"BareShebang", platform::LINUX, "#!", true, "a script"},
    {"EmptyOnLinux", platform::LINUX, "", false, "is empty"},
    {"TextWithoutShebang", platform::LINUX, "echo this is no program\n", false,
     "is neither an ELF executable nor a script starting with \"#!\""},
    {"OneByte", platform::LINUX, "#", false,
     "is neither an ELF executable nor a script starting with \"#!\""},
    {"PeOnLinux", platform::LINUX, pe_image(), false,
     "is neither an ELF executable nor a script starting with \"#!\""},
    {"ElfMagicOnly", platform::LINUX,
     std::string("\x7f"
                 "ELF\x02\x01\x01",
                 7),
     false, "is a truncated ELF file (7 bytes)"},
    {"Elf32HeaderCut", platform::LINUX, elf_image(elf_with([](elf_fields& f) {
         // A 32-bit ELF header takes 52 bytes, so 40 cut it short. The missing length must be
         // reported before the class: with 256 bytes the next row gets the 32-bit verdict instead.
         f.elf_class = 1;
         f.total_size = 40;
     })),
     false, "is a truncated ELF file (40 bytes)"},
    {"Elf32", platform::LINUX, elf_image(elf_with([](elf_fields& f) {
         f.elf_class = 1;
         f.machine = 3;
     })),
     false, "is a 32-bit ELF file, not 64-bit like this updater"},
    {"ElfOfAnUnknownClass", platform::LINUX,
     elf_image(elf_with([](elf_fields& f) { f.elf_class = 9; })), false,
     "is a class 9 ELF file, not 64-bit like this updater"},
    {"BigEndianElf", platform::LINUX, elf_image(elf_with([](elf_fields& f) { f.data = 2; })), false,
     "is a big-endian ELF file, not little-endian like this updater"},
    {"Arm64Elf", platform::LINUX, elf_image(elf_with([](elf_fields& f) { f.machine = 183; })),
     false, "is built for ELF machine 183, not this updater's 62"},
    {"RelocatableObject", platform::LINUX, elf_image(elf_with([](elf_fields& f) { f.type = 1; })),
     false, "is an ELF file of type 1, not an executable (ET_EXEC or ET_DYN)"},
    {"CoreDump", platform::LINUX, elf_image(elf_with([](elf_fields& f) { f.type = 4; })), false,
     "is an ELF file of type 4, not an executable (ET_EXEC or ET_DYN)"},
};

class ExecutableHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(ExecutableHeader, GivesItsVerdict) {
    const HeaderCase& c = GetParam();
    const executable_format format =
        c.target == platform::WINDOWS ? windows_x64_format() : linux_x86_64_format();
    const header_verdict v = check_executable_header(c.bytes.data(), c.bytes.size(), format);
    EXPECT_EQ(v.ok, c.accepted);
    EXPECT_EQ(v.description, c.description);
}

INSTANTIATE_TEST_SUITE_P(Table, ExecutableHeader, ::testing::ValuesIn(header_cases),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// A script is a program only where an interpreter line starts it.
TEST(ExecutableHeaderFormat, ScriptsAreRefusedWhereTheFormatHasNone) {
    // Only the scripts flag differs from the format under which the BareShebang row accepts a mere
    // "#!", so the refusal can be put down to the flag.
    executable_format no_scripts = linux_x86_64_format();
    no_scripts.scripts = false;
    const std::string script = "#!/bin/sh\n";
    EXPECT_FALSE(check_executable_header(script.data(), script.size(), no_scripts).ok);
}

// The format of this build accepts a program of its own kind.
TEST(ExecutableHeaderFormat, TheNativeFormatIsTheOneThisBuildProduces) {
    const executable_format native = native_executable_format();
    // Both initialisers are positional: reordering the members of pe_fields or elf_fields would
    // put values into the wrong fields. Machine, magic, class and byte order come from the native
    // format, so the test is not tied to one processor.
    const std::string own =
        native.format == executable_format::kind::PE
            ? pe_image(pe_fields{0x80, native.machine, 0x22, 0xf0, native.pe_magic, 1024})
            : elf_image(elf_fields{native.elf_class, native.elf_data, 3, native.machine, 256});
    EXPECT_TRUE(check_executable_header(own.data(), own.size(), native).ok);
}

} // namespace
} // namespace tarvik::updater::test
