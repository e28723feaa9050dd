/*
 * Supplies the shared behaviour of the filesystem interface. Simple virtual operations fail with
 * not_supported and a neutral result, while copying, recursive directory creation and conditional
 * removal are composed from those virtual calls. An implementation therefore gains the composed
 * operations by overriding the primitives they use. The base class holds no data: handles, paths
 * and errors travel through parameters, and the composed operations use one helper to turn a bare
 * false into an error.
 */
#include "filesystem/base_filesystem.h"

#include <cerrno>

namespace tarvik::filesystem {
namespace {

error not_supported() {
    return std::make_error_code(std::errc::not_supported);
}

} // namespace

bool base_filesystem::exists(const path&, error& ec) {
    ec = not_supported();
    // False is also the answer for a missing path, so only `ec` tells the two apart.
    return false;
}

file_status base_filesystem::status(const path&, error& ec) {
    ec = not_supported();
    // The type is status_error and not not_found, so a caller that looks only at the type does not
    // take the path for missing.
    return file_status{file_type::status_error, 0xFFFF};
}

file_status base_filesystem::symlink_status(const path&, error& ec) {
    ec = not_supported();
    return file_status{file_type::status_error, 0xFFFF};
}

std::int32_t base_filesystem::handle_size(file_handle&, error& ec) {
    ec = not_supported();
    // Zero would be a valid size, hence -1.
    return -1;
}

std::int32_t base_filesystem::file_size(const path&, error& ec) {
    ec = not_supported();
    return -1;
}

path base_filesystem::read_symlink(const path&, error& ec) {
    ec = not_supported();
    return path{};
}

bool base_filesystem::is_writable(const path&, error& ec) {
    ec = not_supported();
    return false;
}

std::unique_ptr<base_directory> base_filesystem::open_directory(const path&, error& ec) {
    ec = not_supported();
    return nullptr;
}

space_info base_filesystem::space(const path&, error& ec) {
    ec = not_supported();
    return space_info{};
}

bool base_filesystem::create_file_of_size(const path&, std::uint32_t, error& ec) {
    ec = not_supported();
    return false;
}

path base_filesystem::temp_directory_path(error& ec) {
    ec = not_supported();
    return path{};
}

path base_filesystem::current_path(error& ec) {
    ec = not_supported();
    return path{};
}

bool base_filesystem::set_current_path(const path&, error& ec) {
    ec = not_supported();
    return false;
}

path base_filesystem::absolute(const path&, error& ec) {
    ec = not_supported();
    return path{};
}

bool base_filesystem::create_directory(const path&, error& ec) {
    ec = not_supported();
    return false;
}

bool base_filesystem::remove_directory(const path&, error& ec) {
    ec = not_supported();
    return false;
}

bool base_filesystem::rename(const path&, const path&, error& ec) {
    ec = not_supported();
    return false;
}

bool base_filesystem::reserved_18(const path&, const path&, error& ec) {
    ec = not_supported();
    return false;
}

bool base_filesystem::reserved_20(const path&, const path&, error& ec) {
    ec = not_supported();
    return false;
}

std::int64_t base_filesystem::last_write_time(const path&, error& ec) {
    ec = not_supported();
    // Zero is also a valid time, the start of 1970, so callers have to look at `ec`.
    return 0;
}

file_handle base_filesystem::open_file(const path&, std::string_view, error& ec) {
    ec = not_supported();
    return nullptr;
}

bool base_filesystem::close_file(file_handle&, error& ec) {
    ec = not_supported();
    return false;
}

bool base_filesystem::read_file(file_handle&, std::vector<std::uint8_t>&, std::size_t, error& ec) {
    ec = not_supported();
    return false;
}

bool base_filesystem::write_file(file_handle&, const void*, std::size_t, error& ec) {
    ec = not_supported();
    return false;
}

bool base_filesystem::seek_file(file_handle&, std::uint32_t, error& ec) {
    ec = not_supported();
    return false;
}

bool base_filesystem::remove_file(const path&, error& ec) {
    ec = not_supported();
    return false;
}

namespace {

// Implementations report failures through `ec`, but a false result that
// arrives without one must still stop the generic operations: renaming a
// short temporary file over the destination would report a truncated copy as
// success.
bool failed(bool ok, error& ec) {
    // Only `ok` decides the outcome. A true result with `ec` set is not a failure here, which is
    // why copy_file adds `!ec` to the condition when it opens files.
    if (!ok && !ec)
        ec = std::make_error_code(std::errc::io_error);
    return !ok;
}

// Skips null handles and discards the close error, so cleanup cannot overwrite the failure the
// caller is about to report.
void close_quietly(base_filesystem& fs, file_handle& file) {
    if (file) {
        error ignored;
        fs.close_file(file, ignored);
    }
}

} // namespace

// The source is opened first, so a missing source fails before any temporary file is created.
bool base_filesystem::copy_file(const path& from, const path& to, std::uint32_t, error& ec) {
    ec.clear();
    file_handle source = open_file(from, "rb", ec);
    if (failed(source != nullptr && !ec, ec)) {
        close_quietly(*this, source);
        return false;
    }
    // The suffix goes on the whole path text, so "/a/b.txt" gives "/a/b.txt.tmp" in the same
    // directory, and the final rename need not cross volumes.
    const path temporary = parse_generic(generic_string(to) + ".tmp");
    file_handle target = open_file(temporary, "wb", ec);
    if (failed(target != nullptr && !ec, ec)) {
        close_quietly(*this, source);
        close_quietly(*this, target);
        return false;
    }

    std::vector<std::uint8_t> buffer;
    for (;;) {
        // A read failure leaves with `ec` set, the end of the file with `ec` clear, and the code
        // after the loop relies on that difference. With full reads, 70000 bytes arrive as 32768,
        // 32768 and 4464, then an empty buffer.
        if (failed(read_file(source, buffer, 32768, ec), ec) || buffer.empty())
            break;
        if (failed(write_file(target, buffer.data(), buffer.size(), ec), ec))
            break;
    }

    close_quietly(*this, source);
    error close_error;
    // Closing flushes buffered data, so a write error may first show up here; it must come before
    // the rename. An earlier error in `ec` takes precedence over the close error.
    if (failed(close_file(target, close_error), close_error) && !ec)
        ec = close_error;

    // The rename runs only if reading, writing and closing all succeeded; otherwise `to` is left
    // alone.
    if (!ec && !failed(rename(temporary, to, ec), ec)) {
        ec.clear();
        return true;
    }

    const error first = ec;
    error ignored;
    remove_file_if_exists(temporary, ignored);
    ec = first;
    return false;
}

namespace {

// Recurses up to the nearest existing directory, then creates on the way back. For /a/b/c with
// only /a present, it checks c, b and a, then creates b and c.
bool ensure_directory(base_filesystem& fs, const path& p, error& ec) {
    // status follows links, so a link to a directory counts as a directory.
    file_status st = fs.status(p, ec);
    if (ec) {
        if (ec != std::errc::no_such_file_or_directory)
            return false;
        // An implementation may report "missing" as an error rather than as
        // a type; both mean the same here.
        st.type = file_type::not_found;
    }
    switch (st.type) {
    case file_type::directory:
        ec.clear();
        return true;
    case file_type::not_found:
    case file_type::none:
        // No components left means the root itself is missing: there is no parent to create, and
        // the recursion must end.
        if (p.components.empty()) {
            ec = std::make_error_code(std::errc::no_such_file_or_directory);
            return false;
        }
        if (!ensure_directory(fs, parent_path(p), ec))
            return false;
        if (failed(fs.create_directory(p, ec), ec))
            return false;
        ec.clear();
        return true;
    default:
        // Reached for files and other kinds of entry, also when they stand in place of an
        // ancestor.
        ec = std::make_error_code(std::errc::not_a_directory);
        return false;
    }
}

} // namespace

bool base_filesystem::create_directories(const path& p, error& ec) {
    ec.clear();
    path target;
    if (p.root.empty()) {
        const path current = current_path(ec);
        if (ec)
            return false;
        // Joining to the current directory gives ensure_directory a full chain of ancestors to
        // walk.
        target = lexically_normal(join(current, p));
    } else {
        target = lexically_normal(p);
    }
    return ensure_directory(*this, target, ec);
}

bool base_filesystem::remove_file_if_exists(const path& p, error& ec) {
    ec.clear();
    // symlink_status examines the link itself, so a link whose target is gone is still found and
    // removed.
    const file_status st = symlink_status(p, ec);
    if (ec)
        return false;
    if (st.type != file_type::not_found && st.type != file_type::none &&
        failed(remove_file(p, ec), ec))
        return false;
    ec.clear();
    return true;
}

} // namespace tarvik::filesystem
