// Arbitrary text through the path parsers and printers. Nothing may crash;
// every printer must read back through its parser to the same path (the
// forms are built to round-trip), and lexically_normal must be idempotent
// and leave no "." or inner "..".
#include "filesystem/path.h"

#include "fuzz_require.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

namespace fs = tarvik::filesystem;

namespace {

using tarvik::fuzz::require;

void check_components(const fs::path& p) {
    for (const auto& c : p.components)
        require(!c.empty() && c != ".");
}

void check_normal(const fs::path& p) {
    const fs::path normal = fs::lexically_normal(p);
    require(fs::lexically_normal(normal) == normal);
    require(normal.root == p.root);
    bool past_leading = false;
    for (const auto& c : normal.components) {
        if (c != "..")
            past_leading = true;
        // ".." survives only at the start of a relative path.
        require(c != ".." || (!past_leading && normal.root.empty()));
    }
}

void check_common(const fs::path& p) {
    check_components(p);
    check_normal(p);
    require(fs::parse_generic(fs::generic_string(p)) == p);
    const fs::path parent = fs::parent_path(p);
    if (!p.components.empty()) {
        require(parent.root == p.root);
        require(fs::join(parent, fs::path{{fs::file_name(p)}, ""}) == p);
    }
    // The checked wide form throws on malformed UTF-8; where it does not,
    // the wide text names the same path.
    try {
        const std::u16string wide = fs::native_wide_string(p);
        require(fs::parse_windows(fs::native_string(p)) == fs::from_wide(wide));
    } catch (const std::exception&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const fs::path windows = fs::parse_windows(text);
    check_common(windows);
    // A relative Windows path whose first component has ":" second prints
    // as a drive path; every other Windows path reads back unchanged.
    const bool drive_like = windows.root.empty() && !windows.components.empty() &&
                            windows.components.front().size() >= 2 &&
                            windows.components.front()[1] == ':';
    if (!drive_like)
        require(fs::parse_windows(fs::native_string(windows)) == windows);

    const fs::path posix = fs::parse_posix(text);
    check_common(posix);
    require(fs::parse_posix(fs::posix_string(posix)) == posix);

    const fs::path generic = fs::parse_generic(text);
    check_components(generic);
    check_normal(generic);
    (void)fs::native_string(generic);
    (void)fs::posix_string(generic);

    // Joining two halves of the text.
    const std::size_t half = size / 2;
    const fs::path joined = fs::join(windows, text.substr(half));
    check_components(joined);
    return 0;
}
