// The install of a checked download on POSIX. rename(2) moves whatever the
// name leads to when it runs, so the name is checked against the descriptor
// held just before, and the launcher's name just after: a file swapped in
// between is found at the launcher's name and reported, and the caller puts
// the backup back over it.
#include "../os.h"
#include "../verified_download.h"
#include "file_copy_posix.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvik::updater {

namespace {

bool leads_to(const std::string& name, const verified_download::file_stamp& stamp) {
    struct stat st {};
    return ::lstat(name.c_str(), &st) == 0 &&
           static_cast<std::uint64_t>(st.st_dev) == stamp.device &&
           static_cast<std::uint64_t>(st.st_ino) == stamp.file_id;
}

} // namespace

bool verified_download::install(const filesystem::native_string_t& current_file,
                                bool& final_failure) {
    final_failure = false;
    if (handle_ < 0 || !verdict_.ok) {
        final_failure = true;
        errno = not_held_error();
        return false;
    }
    const auto no_longer_checked = [&] {
        close();
        final_failure = true;
        errno = no_longer_checked_error();
        return false;
    };
    if (!unchanged() || !leads_to(file_, stamp_))
        return no_longer_checked();

    if (::rename(file_.c_str(), current_file.c_str()) == 0) {
        os::detail::sync_directories(file_, current_file);
        // The rename itself sets the change time; the rest must be as
        // checked, and the bytes as verified.
        file_stamp now;
        if (!leads_to(current_file, stamp_) || !read_stamp(now) || now.size != stamp_.size ||
            now.mode != stamp_.mode || now.modified != stamp_.modified ||
            !still_has_verified_bytes())
            return no_longer_checked();
        close();
        return true;
    }
    if (errno != EXDEV)
        return false;

    os::detail::copy_source copy;
    copy.fd = static_cast<int>(handle_);
    copy.size = stamp_.size;
    copy.mode = static_cast<mode_t>(stamp_.mode & 0777);
    copy.digest = verdict_.digest ? &*verdict_.digest : nullptr;
    copy.unchanged = [this] { return unchanged(); };
    switch (os::detail::copy_into_place(copy, current_file, os::REPLACE_EXISTING)) {
    case os::detail::copy_result::DONE:
        break;
    case os::detail::copy_result::NOT_THE_SOURCE:
        return no_longer_checked();
    case os::detail::copy_result::FAILED:
        return false;
    }
    // The download's name goes only while it still leads to the file that
    // was copied; as with MoveFileExW, a source left behind does not undo
    // the move.
    {
        const int saved = errno;
        if (leads_to(file_, stamp_) && ::unlink(file_.c_str()) == 0)
            os::detail::sync_directory(os::detail::directory_of(file_));
        errno = saved;
    }
    close();
    return true;
}

} // namespace tarvik::updater
