#include "filesystem/windows/nt_path.h"

namespace tarvik::filesystem {
namespace {

bool is_ascii_letter(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}
bool same_letter(wchar_t c, wchar_t upper) {
    return c == upper || c == upper - L'A' + L'a';
}
bool starts_with(const std::wstring& text, const wchar_t* prefix) {
    return text.rfind(prefix, 0) == 0;
}

} // namespace

nt_prefix_result strip_nt_prefix(std::wstring& name) {
    if (!starts_with(name, L"\\??\\") && !starts_with(name, L"\\\\?\\")) {
        if (name.empty() || name[0] != L'\\')
            return nt_prefix_result::translated;
        return nt_prefix_result::unknown_absolute;
    }
    if (name.size() < 6)
        return nt_prefix_result::failed;
    if (name.size() >= 8 && same_letter(name[4], L'U') && same_letter(name[5], L'N') &&
        same_letter(name[6], L'C') && name[7] == L'\\') {
        name = L"\\\\" + name.substr(8);
        return nt_prefix_result::translated;
    }
    if (is_ascii_letter(name[4]) && name[5] == L':') {
        name.erase(0, 4);
        return nt_prefix_result::translated;
    }
    return nt_prefix_result::failed;
}

} // namespace tarvik::filesystem
