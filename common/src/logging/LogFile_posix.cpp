#include "logging/LogFile.h"

#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace logging::detail {

std::shared_ptr<std::FILE> open_log_file(const tarvik::filesystem::path& log_file,
                                         bool append) noexcept {
    try {
        const std::string name = tarvik::filesystem::os_string(log_file);
        // open(2) rather than fopen so the descriptor is close-on-exec: the
        // launcher the updater starts must not inherit the log file.
        const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
        const int fd = ::open(name.c_str(), flags, 0666);
        if (fd < 0)
            return nullptr;
        std::FILE* file = ::fdopen(fd, append ? "a" : "w");
        if (!file) {
            ::close(fd);
            return nullptr;
        }
        return std::shared_ptr<std::FILE>(file, [](std::FILE* f) { std::fclose(f); });
    } catch (...) {
        return nullptr;
    }
}

} // namespace logging::detail
