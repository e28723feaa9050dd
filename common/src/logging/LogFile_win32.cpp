#include "logging/LogFile.h"

#include <share.h>
#include <stdio.h>

namespace logging::detail {

std::shared_ptr<std::FILE> open_log_file(const tarvik::filesystem::path& log_file,
                                         bool append) noexcept {
    try {
        // Throws for a path that is not valid UTF-8: treated as a file that
        // cannot be opened.
        const std::wstring name = tarvik::filesystem::native_wstring(log_file);
        // Text mode, so a line end (and a line feed inside a line) is CR LF;
        // _SH_DENYNO lets the launcher or a viewer read the file meanwhile.
        std::FILE* file = ::_wfsopen(name.c_str(), append ? L"a" : L"w", _SH_DENYNO);
        if (!file)
            return nullptr;
        return std::shared_ptr<std::FILE>(file, [](std::FILE* f) { std::fclose(f); });
    } catch (...) {
        return nullptr;
    }
}

} // namespace logging::detail
