// The header check of the download check, over bytes made field by field:
// every rule of both formats, and the programs each kind of Windows starts,
// on both platforms.
#include "download_refusals.h"
#include "executable_header.h"
#include "executable_images.h"

#include <gtest/gtest.h>

namespace tarvik::updater::test {
namespace {

// The system a case's bytes are checked for.
enum class platform {
    X64_WINDOWS,   // starts x64 and x86 programs
    X86_WINDOWS,   // x86 only
    ARM64_WINDOWS, // ARM64, x86 and (running this x64 updater) x64
    LINUX,
};

std::vector<executable_format> formats_of(platform target) {
    switch (target) {
    case platform::X64_WINDOWS:
        return windows_startable_formats(image_file_machine_amd64, image_file_machine_amd64);
    case platform::X86_WINDOWS:
        return windows_startable_formats(image_file_machine_i386, image_file_machine_i386);
    case platform::ARM64_WINDOWS:
        return windows_startable_formats(image_file_machine_arm64, image_file_machine_amd64);
    case platform::LINUX:
        break;
    }
    return {linux_x86_64_format()};
}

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

// A 32-bit x86 program: PE32, whose fixed optional header is 96 bytes.
pe_fields x86_fields() {
    pe_fields f;
    f.machine = 0x014c;
    f.magic = 0x10b;
    f.characteristics = 0x0102; // EXECUTABLE_IMAGE | 32BIT_MACHINE
    f.optional_header_size = 0xe0;
    return f;
}

pe_fields x86_with(void (*change)(pe_fields&)) {
    pe_fields f = x86_fields();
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

const HeaderCase header_cases[] = {
    // Windows: the program the MinGW build links, and what is not one.
    {"PeProgram", platform::X64_WINDOWS, pe_image(), true, "a PE32+ executable"},
    {"PeHeaderFarIntoTheFile", platform::X64_WINDOWS, pe_image(pe_with([](pe_fields& f) {
         f.e_lfanew = 70000;
         f.total_size = 80000;
     })),
     true, "a PE32+ executable"},
    {"Empty", platform::X64_WINDOWS, "", false, refusal::EMPTY.data()},
    {"TextFile", platform::X64_WINDOWS,
     "just some text, no program at all, but long enough for a header", false,
     refusal::NOT_A_WINDOWS_EXECUTABLE.data()},
    {"MzShorterThanItsHeader", platform::X64_WINDOWS, "MZ", false,
     refusal::NOT_A_WINDOWS_EXECUTABLE.data()},
    {"PeOffsetBeyondTheEnd", platform::X64_WINDOWS,
     pe_image(pe_with([](pe_fields& f) { f.e_lfanew = 0xfffffff0u; })), false,
     "has its PE header offset 4294967280 outside the file (1024 bytes)"},
    {"PeHeaderCutByTheEnd", platform::X64_WINDOWS, pe_image(pe_with([](pe_fields& f) {
         f.e_lfanew = 1000;
         f.total_size = 1020;
     })),
     false, "has its PE header offset 1000 outside the file (1020 bytes)"},
    {"NoPeSignature", platform::X64_WINDOWS, with_byte(pe_image(), 0x81, 'X'), false,
     "has no \"PE\\0\\0\" signature at its PE header offset 128"},
    {"Dos16BitProgram", platform::X64_WINDOWS, with_byte(pe_image(), 0x82, 'x'), false,
     "has no \"PE\\0\\0\" signature at its PE header offset 128"},
    {"X86Program", platform::X64_WINDOWS, pe_image(x86_fields()), true, "a PE32 executable"},
    {"Arm64Program", platform::X64_WINDOWS,
     pe_image(pe_with([](pe_fields& f) { f.machine = 0xaa64; })), false,
     "is built for ARM64 (machine 0xaa64); this system starts x64 (0x8664) and x86 (0x014c) "
     "programs"},
    {"MachineWithoutAName", platform::X64_WINDOWS,
     pe_image(pe_with([](pe_fields& f) { f.machine = 0x01c2; })), false,
     "is built for machine 0x01c2; this system starts x64 (0x8664) and x86 (0x014c) programs"},
    {"Dll", platform::X64_WINDOWS,
     pe_image(pe_with([](pe_fields& f) { f.characteristics = 0x2022; })), false,
     refusal::A_DLL.data()},
    {"ObjectFileNotAnImage", platform::X64_WINDOWS,
     pe_image(pe_with([](pe_fields& f) { f.characteristics = 0x0020; })), false,
     "is not marked as an executable image"},
    {"Pe32OptionalHeaderOnX64", platform::X64_WINDOWS,
     pe_image(pe_with([](pe_fields& f) { f.magic = 0x10b; })), false,
     "has no PE32+ optional header (magic 0x010b)"},
    {"RomImage", platform::X64_WINDOWS, pe_image(pe_with([](pe_fields& f) { f.magic = 0x107; })),
     false, "has no PE32+ optional header (magic 0x0107)"},
    {"OptionalHeaderTooSmall", platform::X64_WINDOWS,
     pe_image(pe_with([](pe_fields& f) { f.optional_header_size = 2; })), false,
     "has a truncated PE32+ optional header (2 bytes declared)"},
    {"OptionalHeaderPastTheEnd", platform::X64_WINDOWS,
     pe_image(pe_with([](pe_fields& f) { f.total_size = 300; })), false,
     "has a truncated PE32+ optional header (240 bytes declared)"},
    {"ElfOnWindows", platform::X64_WINDOWS, elf_image(), false,
     refusal::NOT_A_WINDOWS_EXECUTABLE.data()},
    {"ScriptOnWindows", platform::X64_WINDOWS, "#!/bin/sh\necho hi\n", false,
     refusal::NOT_A_WINDOWS_EXECUTABLE.data()},

    // Each machine with the optional header of its word size.
    {"X86ProgramWithPe32PlusHeader", platform::X64_WINDOWS,
     pe_image(x86_with([](pe_fields& f) { f.magic = 0x20b; })), false,
     "has no PE32 optional header (magic 0x020b)"},
    {"X86Dll", platform::X64_WINDOWS,
     pe_image(x86_with([](pe_fields& f) { f.characteristics = 0x2102; })), false,
     refusal::A_DLL.data()},
    {"X86OptionalHeaderTooSmall", platform::X64_WINDOWS,
     pe_image(x86_with([](pe_fields& f) { f.optional_header_size = 95; })), false,
     "has a truncated PE32 optional header (95 bytes declared)"},
    {"X86OptionalHeaderWithoutDirectories", platform::X64_WINDOWS,
     pe_image(x86_with([](pe_fields& f) { f.optional_header_size = 96; })), true,
     "a PE32 executable"},
    {"X86ProgramOnX86Windows", platform::X86_WINDOWS, pe_image(x86_fields()), true,
     "a PE32 executable"},
    {"X64ProgramOnX86Windows", platform::X86_WINDOWS, pe_image(), false,
     "is built for x64 (machine 0x8664); this system starts x86 (0x014c) programs"},
    {"Arm64ProgramOnX86Windows", platform::X86_WINDOWS,
     pe_image(pe_with([](pe_fields& f) { f.machine = 0xaa64; })), false,
     "is built for ARM64 (machine 0xaa64); this system starts x86 (0x014c) programs"},
    {"Arm64ProgramOnArm64Windows", platform::ARM64_WINDOWS,
     pe_image(pe_with([](pe_fields& f) { f.machine = 0xaa64; })), true, "a PE32+ executable"},
    {"X64ProgramOnArm64Windows", platform::ARM64_WINDOWS, pe_image(), true, "a PE32+ executable"},
    {"X86ProgramOnArm64Windows", platform::ARM64_WINDOWS, pe_image(x86_fields()), true,
     "a PE32 executable"},
    {"Arm32ProgramOnArm64Windows", platform::ARM64_WINDOWS,
     pe_image(x86_with([](pe_fields& f) { f.machine = 0x01c4; })), false,
     "is built for ARM (machine 0x01c4); this system starts ARM64 (0xaa64), x64 (0x8664) and "
     "x86 (0x014c) programs"},

    // Linux: ELF programs of the build's own kind and scripts.
    {"PositionIndependentElf", platform::LINUX, elf_image(), true, "an ELF executable"},
    {"StaticElf", platform::LINUX, elf_image(elf_with([](elf_fields& f) { f.type = 2; })), true,
     "an ELF executable"},
    {"Script", platform::LINUX, "#!/bin/sh\nexec true\n", true, "a script"},
    {"BareShebang", platform::LINUX, "#!", true, "a script"},
    {"EmptyOnLinux", platform::LINUX, "", false, refusal::EMPTY.data()},
    {"TextWithoutShebang", platform::LINUX, "echo this is no program\n", false,
     refusal::NOT_ELF_OR_SCRIPT.data()},
    {"OneByte", platform::LINUX, "#", false, refusal::NOT_ELF_OR_SCRIPT.data()},
    {"PeOnLinux", platform::LINUX, pe_image(), false, refusal::NOT_ELF_OR_SCRIPT.data()},
    {"ElfMagicOnly", platform::LINUX,
     std::string("\x7f"
                 "ELF\x02\x01\x01",
                 7),
     false, "is a truncated ELF file (7 bytes)"},
    {"Elf32HeaderCut", platform::LINUX, elf_image(elf_with([](elf_fields& f) {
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
    const header_verdict v =
        check_executable_header(c.bytes.data(), c.bytes.size(), formats_of(c.target));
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

// Several ELF formats: the first that takes the file wins, and a file none
// takes is refused for the first one's reason.
TEST(ExecutableHeaderFormat, ElfFormatsAreTriedInOrder) {
    executable_format elf32 = linux_x86_64_format();
    elf32.elf_class = 1;
    elf32.machine = 3;
    elf32.scripts = false;
    const std::vector<executable_format> formats = {linux_x86_64_format(), elf32};
    const std::string i386 = elf_image(elf_with([](elf_fields& f) {
        f.elf_class = 1;
        f.machine = 3;
    }));
    const header_verdict v = check_executable_header(i386.data(), i386.size(), formats);
    EXPECT_TRUE(v.ok) << v.description;
    const std::string arm64 = elf_image(elf_with([](elf_fields& f) { f.machine = 183; }));
    EXPECT_EQ(check_executable_header(arm64.data(), arm64.size(), formats).description,
              "is built for ELF machine 183, not this updater's 62");
}

TEST(ExecutableHeaderFormat, AnEmptyListStartsNothing) {
    const std::string program = pe_image();
    EXPECT_FALSE(
        check_executable_header(program.data(), program.size(), std::vector<executable_format>{})
            .ok);
}

// Which programs each Windows starts, by its own machine and the updater's.
struct SystemCase {
    const char* name;
    std::uint16_t system_machine;
    std::uint16_t own_machine;
    std::vector<std::uint16_t> machines; // in the order of the refusal text
};

void PrintTo(const SystemCase& c, std::ostream* os) {
    *os << c.name;
}

const SystemCase system_cases[] = {
    {"X64UpdaterOnX64Windows", 0x8664, 0x8664, {0x8664, 0x014c}},
    {"X86UpdaterOnX64Windows", 0x8664, 0x014c, {0x8664, 0x014c}},
    {"X86UpdaterOnX86Windows", 0x014c, 0x014c, {0x014c}},
    // x64 emulation on ARM64 Windows 11 runs this updater: it starts x64.
    {"X64UpdaterOnArm64Windows", 0xaa64, 0x8664, {0xaa64, 0x8664, 0x014c}},
    {"Arm64UpdaterOnArm64Windows", 0xaa64, 0xaa64, {0xaa64, 0x014c}},
    {"X86UpdaterOnArm64Windows", 0xaa64, 0x014c, {0xaa64, 0x014c}},
};

class StartableFormats : public ::testing::TestWithParam<SystemCase> {};

TEST_P(StartableFormats, NameTheMachinesWithTheirWordSize) {
    const SystemCase& c = GetParam();
    const auto formats = windows_startable_formats(c.system_machine, c.own_machine);
    std::vector<std::uint16_t> machines;
    for (const auto& f : formats) {
        machines.push_back(f.machine);
        EXPECT_EQ(f.format, executable_format::kind::PE);
        EXPECT_EQ(f.pe_magic, f.machine == 0x014c ? 0x10b : 0x20b) << f.machine;
    }
    EXPECT_EQ(machines, c.machines);
}

INSTANTIATE_TEST_SUITE_P(Table, StartableFormats, ::testing::ValuesIn(system_cases),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// What the running system says: every Windows that runs this updater starts
// its own kind and x86 programs (under Wine too); POSIX its own format alone.
TEST(ExecutableHeaderFormat, TheRunningSystemStartsThisBuildsKind) {
    const executable_format native = native_executable_format();
    const auto formats = startable_executable_formats();
    ASSERT_FALSE(formats.empty());
    const auto has = [&](std::uint16_t machine) {
        for (const auto& f : formats)
            if (f.machine == machine && f.format == native.format)
                return true;
        return false;
    };
    EXPECT_TRUE(has(native.machine));
    if (native.format == executable_format::kind::PE)
        EXPECT_TRUE(has(image_file_machine_i386)) << "no x86 programs";
    else
        EXPECT_EQ(formats.size(), 1u);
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
