// Arbitrary bytes through the download check's header parser, as a Windows
// (PE32+, AMD64) and as a Linux (ELF64 x86-64, scripts) build reads them, and
// as x64, x86 and ARM64 Windows do with their lists of machines.
// Nothing may crash or read outside the bytes; every verdict is one line;
// what is accepted has the magic its format names; and the parser reads the
// bytes only through its source, so a source that hands them out in pieces
// from a copy gives the same verdict. A list accepts exactly what one of its
// formats accepts alone, with that format's words.
#include "executable_header.h"

#include "fuzz_require.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace tarvik::updater;
using tarvik::fuzz::require;

// Hands out a private copy, and counts reads past the end as refusals.
class copied_source final : public byte_source {
public:
    copied_source(const std::uint8_t* data, std::size_t size) : bytes_(data, data + size) {}
    std::uint64_t size() const override { return bytes_.size(); }
    bool read(std::uint64_t offset, void* out, std::size_t length) override {
        if (offset > bytes_.size() || length > bytes_.size() - offset)
            return false;
        if (length > 0)
            std::memcpy(out, bytes_.data() + offset, length);
        return true;
    }

private:
    std::vector<std::uint8_t> bytes_;
};

void check(const std::uint8_t* data, std::size_t size, const executable_format& format) {
    const header_verdict v = check_executable_header(data, size, format);
    require(!v.description.empty());
    require(v.description.find('\n') == std::string::npos);
    if (v.ok) {
        if (format.format == executable_format::kind::PE)
            require(size >= 64 && data[0] == 'M' && data[1] == 'Z');
        else
            require((size >= 2 && data[0] == '#' && data[1] == '!') ||
                    (size >= 64 && std::memcmp(data,
                                               "\x7f"
                                               "ELF",
                                               4) == 0));
    }
    copied_source copy(data, size);
    const header_verdict again = check_executable_header(copy, format);
    require(again.ok == v.ok && again.description == v.description);
}

void check_list(const std::uint8_t* data, std::size_t size,
                const std::vector<executable_format>& formats) {
    const header_verdict v = check_executable_header(data, size, formats);
    require(!v.description.empty());
    require(v.description.find('\n') == std::string::npos);
    const header_verdict* taken = nullptr;
    std::vector<header_verdict> alone;
    for (const auto& f : formats)
        alone.push_back(check_executable_header(data, size, f));
    for (const auto& a : alone)
        if (a.ok && !taken)
            taken = &a;
    require(v.ok == (taken != nullptr));
    if (taken)
        require(v.description == taken->description);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check(data, size, windows_x64_format());
    check(data, size, windows_x86_format());
    check(data, size, linux_x86_64_format());
    check_list(data, size, windows_startable_formats(0x8664, 0x8664));
    check_list(data, size, windows_startable_formats(0x014c, 0x014c));
    check_list(data, size, windows_startable_formats(0xaa64, 0x8664));
    return 0;
}
