// The programs this system can start: ELF files of the build's own machine,
// and scripts.
#include "../executable_header.h"

namespace tarvik::updater {

executable_format native_executable_format() {
    executable_format f;
    f.format = executable_format::kind::ELF;
    f.scripts = true;
    f.elf_class = sizeof(void*) == 8 ? 2 : 1;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    f.elf_data = 2;
#else
    f.elf_data = 1;
#endif
    // EM_* of the machine this updater is built for.
#if defined(__x86_64__)
    f.machine = 62;
#elif defined(__aarch64__)
    f.machine = 183;
#elif defined(__i386__)
    f.machine = 3;
#elif defined(__arm__)
    f.machine = 40;
#elif defined(__riscv)
    f.machine = 243;
#elif defined(__powerpc64__)
    f.machine = 21;
#else
#error "the ELF machine of this build is not known: add its EM_ value"
#endif
    return f;
}

std::vector<executable_format> startable_executable_formats() {
    return {native_executable_format()};
}

} // namespace tarvik::updater
