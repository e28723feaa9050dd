// Files and moves on POSIX (os.h).
//
// A move is rename(2). Across file systems (EXDEV, COPY_ALLOWED) it becomes
// a copy into a temporary file in the destination's directory (keeping the
// source's permission bits), an fsync, a rename over the destination and an
// unlink of the source: a crash at any moment leaves the destination name
// with either its old content or the complete new one, never a part.
#include "../copy_check.h"
#include "../os.h"
#include "descriptor_posix.h"
#include "file_copy_posix.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvik::updater::os {

using detail::errno_guard;
using detail::scoped_fd;
using detail::write_all;

namespace {

std::string name_of(const std::string& file) {
    const auto slash = file.find_last_of('/');
    return slash == std::string::npos ? file : file.substr(slash + 1);
}

// rename without replacing: link + unlink, which fails with EEXIST.
bool rename_no_replace(const std::string& from, const std::string& to) {
    if (::link(from.c_str(), to.c_str()) != 0)
        return false;
    if (::unlink(from.c_str()) != 0) {
        errno_guard keep;
        ::unlink(to.c_str());
        return false;
    }
    return true;
}

bool rename_into_place(const std::string& from, const std::string& to, std::uint32_t flags) {
    if (flags & REPLACE_EXISTING)
        return ::rename(from.c_str(), to.c_str()) == 0;
    return rename_no_replace(from, to);
}

// Copies from the start of `from` to its end; `copied` counts the bytes
// written, `hash` (when given) gets them too.
bool copy_contents(int from, int to, std::uint64_t& copied, minisign::blake2b* hash) {
    char buffer[64 * 1024];
    copied = 0;
    for (;;) {
        // A request to stop cuts a long copy short; the caller removes the
        // part.
        if (stop_requested()) {
            errno = EINTR;
            return false;
        }
        // Positioned reads: a descriptor the caller keeps may be anywhere.
        const ssize_t got = ::pread(from, buffer, sizeof buffer, static_cast<off_t>(copied));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == 0)
            return true;
        if (hash)
            hash->update(buffer, static_cast<std::size_t>(got));
        if (!write_all(to, std::string_view(buffer, static_cast<std::size_t>(got))))
            return false;
        copied += static_cast<std::uint64_t>(got);
    }
}

bool move_across_file_systems(const std::string& from, const std::string& to, std::uint32_t flags) {
    // O_NONBLOCK: whatever the name has become since it was checked, opening
    // it returns at once (a FIFO without a writer would block the open, and
    // then every read, for ever). It changes nothing for a regular file.
    scoped_fd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!source.valid())
        return false;
    struct stat st {};
    if (::fstat(source.get(), &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode)) {
        // Only files are copied, as MoveFileExW copies only files.
        errno = EXDEV;
        return false;
    }
    detail::copy_source copy;
    copy.fd = source.get();
    copy.size = static_cast<std::uint64_t>(st.st_size);
    copy.mode = st.st_mode & 0777;
    switch (detail::copy_into_place(copy, to, flags)) {
    case detail::copy_result::DONE:
        break;
    case detail::copy_result::NOT_THE_SOURCE:
        // A source that shrank or grew while it was copied (still being
        // written, or cut short) gives a copy that is not the file that was
        // checked: this attempt fails and the next one copies again.
        errno = EAGAIN;
        return false;
    case detail::copy_result::FAILED:
        return false;
    }
    source.reset();
    // As MoveFileExW: a source that cannot be deleted after a complete copy
    // leaves the move successful.
    {
        errno_guard keep;
        if (::unlink(from.c_str()) == 0)
            detail::sync_directory(detail::directory_of(from));
    }
    return true;
}

// The install move (COPY_ALLOWED) takes only files, on one file system as
// across two: rename(2) would put a directory in the launcher's place and
// the update would count as done.
bool refuse_directory_source(const std::string& from, const std::string& to) {
    struct stat source {};
    if (::lstat(from.c_str(), &source) != 0 || !S_ISDIR(source.st_mode))
        return false;
    struct stat target_dir {};
    const bool same_device = ::stat(detail::directory_of(to).c_str(), &target_dir) == 0 &&
                             target_dir.st_dev == source.st_dev;
    // The code a copy across file systems gives for a non-file, else EISDIR.
    errno = same_device ? EISDIR : EXDEV;
    return true;
}

} // namespace

namespace detail {

std::string directory_of(const std::string& file) {
    const auto slash = file.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return file.substr(0, slash);
}

// Makes a finished rename durable. Its failure does not undo the rename,
// so it is not reported: the move has happened.
void sync_directory(const std::string& dir) {
    errno_guard keep;
    scoped_fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid())
        ::fsync(fd.get());
}

void sync_directories(const std::string& from, const std::string& to) {
    const std::string to_dir = directory_of(to);
    const std::string from_dir = directory_of(from);
    sync_directory(to_dir);
    if (from_dir != to_dir)
        sync_directory(from_dir);
}

copy_result copy_into_place(const copy_source& source, const std::string& to, std::uint32_t flags) {
    std::string temp = directory_of(to) + "/." + name_of(to) + ".partial-XXXXXX";
    scoped_fd target(::mkostemp(temp.data(), O_CLOEXEC));
    if (!target.valid())
        return copy_result::FAILED;
    auto discard_temp = [&] {
        errno_guard keep;
        target.reset();
        ::unlink(temp.c_str());
    };
    // The permission bits come after the copy: a copy cut off by a crash
    // stays a private, non-executable part that cannot pass for the launcher.
    copy_check check(source.size, source.digest, source.unchanged);
    std::uint64_t copied = 0;
    if (!copy_contents(source.fd, target.get(), copied, check.hash())) {
        discard_temp();
        return copy_result::FAILED;
    }
    if (!check.is_the_source(copied)) {
        discard_temp();
        return copy_result::NOT_THE_SOURCE;
    }
    if (::fchmod(target.get(), source.mode) != 0 || ::fsync(target.get()) != 0 ||
        !target.close_checked()) {
        discard_temp();
        return copy_result::FAILED;
    }
    if (!rename_into_place(temp, to, flags)) {
        discard_temp();
        return copy_result::FAILED;
    }
    sync_directory(directory_of(to));
    return copy_result::DONE;
}

} // namespace detail

bool move_file(const native_string_t& from, const native_string_t& to, std::uint32_t flags) {
    if ((flags & COPY_ALLOWED) && refuse_directory_source(from, to))
        return false;
    if (rename_into_place(from, to, flags)) {
        if (flags & WRITE_THROUGH)
            detail::sync_directories(from, to);
        return true;
    }
    if (errno == EXDEV && (flags & COPY_ALLOWED))
        return move_across_file_systems(from, to, flags);
    return false;
}

bool delete_file(const native_string_t& file) {
    return ::unlink(file.c_str()) == 0;
}

bool same_file(const native_string_t& a, const native_string_t& b) {
    errno_guard keep;
    struct stat sa {};
    struct stat sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool owned_by_current_user(const native_string_t& file) {
    errno_guard keep;
    struct stat st {};
    return ::lstat(file.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

entry entry_at(const native_string_t& name) {
    errno_guard keep;
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0)
        return errno == ENOENT ? entry::MISSING : entry::OTHER;
    return S_ISREG(st.st_mode) ? entry::FILE : entry::OTHER;
}

std::vector<native_string_t> remove_leftover_temporaries(const native_string_t& file) {
    errno_guard keep;
    std::vector<native_string_t> removed;
    const std::string dir = detail::directory_of(file);
    // The name move_across_file_systems gives its temporary: mkostemp's six
    // characters after this prefix.
    const std::string prefix = "." + name_of(file) + ".partial-";
    DIR* listing = ::opendir(dir.c_str());
    if (!listing)
        return removed;
    std::vector<std::string> candidates;
    while (const dirent* e = ::readdir(listing)) {
        const std::string name = e->d_name;
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        bool template_characters = true;
        for (std::size_t i = prefix.size(); i < name.size(); ++i)
            template_characters &= std::isalnum(static_cast<unsigned char>(name[i])) != 0;
        if (template_characters)
            candidates.push_back(name);
    }
    ::closedir(listing);
    for (const std::string& name : candidates) {
        const std::string path = dir + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        if (::unlink(path.c_str()) == 0)
            removed.push_back(path);
    }
    if (!removed.empty())
        detail::sync_directory(dir);
    return removed;
}

bool refuse_backup_while_launcher_runs() {
    errno = EBUSY;
    return true;
}

} // namespace tarvik::updater::os
