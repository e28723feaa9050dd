// Arbitrary bytes through the four text conversions and their wide forms.
// Checked conversions either throw one of utfcpp's exceptions or give text
// that converts back to the input; unchecked conversions never throw, never
// read past the end, agree with the checked ones on well-formed text, and
// towards UTF-8 always produce well-formed UTF-8.
#include "filesystem/encoding.h"

#include "fuzz_require.h"

#include <utf8.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace fs = tarvik::filesystem;

namespace {

using tarvik::fuzz::require;

template <class F>
auto checked(F&& f) -> std::optional<decltype(f())> {
    try {
        return f();
    } catch (const utf8::exception&) {
        return std::nullopt;
    }
}

bool valid_utf8(const std::string& text) {
    return utf8::is_valid(text.begin(), text.end());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The input as UTF-8 bytes. Copied so that a read past the end is seen.
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    const auto utf16 = checked([&] { return fs::utf8_to_utf16(bytes); });
    const std::u16string lenient16 = fs::utf8_to_utf16_unchecked(bytes);
    require(lenient16.size() <= bytes.size());
    if (utf16) {
        require(valid_utf8(bytes));
        require(*utf16 == lenient16);
        require(fs::utf16_to_utf8(*utf16) == bytes);
        require(fs::wide_to_utf8(fs::utf8_to_wide(bytes)) == bytes);
    } else {
        // utfcpp and our validity check agree on what is malformed.
        require(!valid_utf8(bytes));
    }
    require(valid_utf8(fs::utf16_to_utf8_unchecked(lenient16)));
    require(fs::utf8_to_wide_unchecked(bytes).size() == lenient16.size());

    // The input as UTF-16 units (an odd last byte is dropped).
    std::u16string units(size / 2, u'\0');
    if (!units.empty())
        std::memcpy(units.data(), data, units.size() * 2);
    const auto utf8 = checked([&] { return fs::utf16_to_utf8(units); });
    const std::string lenient8 = fs::utf16_to_utf8_unchecked(units);
    require(valid_utf8(lenient8));
    if (utf8) {
        require(*utf8 == lenient8);
        require(fs::utf8_to_utf16(*utf8) == units);
    }

    // The input as wchar_t values: on Linux whole 32-bit code points, on
    // Windows UTF-16 units.
    std::wstring wide(size / sizeof(wchar_t), L'\0');
    if (!wide.empty())
        std::memcpy(wide.data(), data, wide.size() * sizeof(wchar_t));
    const auto wide8 = checked([&] { return fs::wide_to_utf8(wide); });
    const std::string lenient_wide8 = fs::wide_to_utf8_unchecked(wide);
    require(valid_utf8(lenient_wide8));
    if (wide8)
        require(*wide8 == lenient_wide8);

    // Native strings: identity on POSIX, lenient on Windows.
    const fs::native_string_t native = fs::utf8_to_native_unchecked(bytes);
    (void)fs::native_to_utf8_unchecked(native);
    return 0;
}
