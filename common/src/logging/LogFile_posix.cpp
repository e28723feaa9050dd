#include "logging/LogFile.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace logging::detail {

std::shared_ptr<std::FILE> open_log_file(const tarvik::filesystem::path& log_file,
                                         bool append) noexcept {
    try {
        const std::string name = tarvik::filesystem::os_string(log_file);
        // open(2) rather than fopen so the descriptor is close-on-exec: the
        // launcher the updater starts must not inherit the log file.
        // O_NOFOLLOW: a link planted at the log's name would have the
        // updater overwrite whatever it points to (as root, any file).
        // O_NONBLOCK: a FIFO there must not hang the run; no O_TRUNC yet,
        // since only a regular file may be emptied.
        // Cut to one byte, which the first line overwrites, rather than to
        // none: cutting a file to zero frees its first block too, and a file
        // system that discards freed blocks synchronously (ext4 without a
        // journal, mounted with discard) then waits for the device, about
        // 0.3 ms, a tenth of the updater's whole run. That byte is made a
        // line end at once, so a run killed before its first line leaves an
        // empty line, never the first byte of an older run. A file that gets
        // no line at all is emptied fully when it is closed.
        // Mode 0600: the log names the user's folders. A file of another
        // user at the name (planted in a shared working directory, where the
        // log goes without a home folder) is left alone: its owner could
        // read every line. One of ours that others may read (made by an
        // earlier version) is made private.
        const int flags =
            O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (append ? O_APPEND : 0);
        const int fd = ::open(name.c_str(), flags, 0600);
        if (fd < 0)
            return nullptr;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
            ((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0) ||
            ::fcntl(fd, F_SETFL, append ? O_APPEND : 0) != 0 ||
            (!append && st.st_size > 0 &&
             (::ftruncate(fd, 1) != 0 || ::pwrite(fd, "\n", 1, 0) != 1))) {
            ::close(fd);
            return nullptr;
        }
        std::FILE* file = ::fdopen(fd, append ? "a" : "w");
        if (!file) {
            ::close(fd);
            return nullptr;
        }
        if (append)
            return std::shared_ptr<std::FILE>(file, [](std::FILE* f) { std::fclose(f); });
        return std::shared_ptr<std::FILE>(file, [](std::FILE* f) {
            if (std::fflush(f) == 0 && ::ftello(f) == 0)
                static_cast<void>(::ftruncate(::fileno(f), 0));
            std::fclose(f);
        });
    } catch (...) {
        return nullptr;
    }
}

} // namespace logging::detail
