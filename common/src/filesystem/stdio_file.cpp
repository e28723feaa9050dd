/*
 * Does the shared work on stdio streams: measuring, reading, writing, seeking and closing, with
 * failures reported through `ec`. The stream functions rest on tell_stream and seek_stream, while
 * the functions taking a base_filesystem go through its virtual operations and so work with either
 * platform's open and status calls. An error is fetched from errno before another call can replace
 * it, and errors of cleanup steps go to a separate variable so that the first failure is the one
 * reported.
 */
#include "filesystem/stdio_file.h"

#include <cerrno>
#include <climits>

namespace tarvik::filesystem::detail {

error generic_error_from_errno() {
    return error(errno, std::generic_category());
}

error generic_error(std::errc code) {
    return std::make_error_code(code);
}

bool is_retryable(int code) {
    return code == EINTR || code == EAGAIN || code == EWOULDBLOCK;
}

std::int32_t checked_size(long long size, error& ec) {
    // The largest size accepted is 2147483647; 2147483648 bytes gives -1 and EOVERFLOW.
    if (size < 0 || size > INT32_MAX) {
        ec = generic_error(std::errc::value_too_large);
        return -1;
    }
    return static_cast<std::int32_t>(size);
}

std::int32_t stream_size(std::FILE* file, error& ec) {
    if (!file) {
        ec = generic_error(std::errc::invalid_argument);
        return -1;
    }
    const std::int64_t position = tell_stream(file);
    if (position < 0 || seek_stream(file, 0, SEEK_END) != 0) {
        ec = generic_error_from_errno();
        return -1;
    }
    const std::int64_t size = tell_stream(file);
    // Kept now because the seek back may overwrite errno before the failure is reported.
    const int tell_errno = errno;
    // Back to where the caller was even when the end could not be told: the
    // stream stays usable and the error reported is the first one.
    const bool restored = seek_stream(file, position, SEEK_SET) == 0;
    if (size < 0) {
        ec = error(tell_errno, std::generic_category());
        return -1;
    }
    if (!restored) {
        ec = generic_error_from_errno();
        return -1;
    }
    return checked_size(size, ec);
}

bool close_stream(file_handle& file, error& ec) {
    if (!file)
        return true;
    // fclose releases the stream even when it fails, so the handle is
    // dropped either way: a second fclose would be undefined.
    const int result = std::fclose(file);
    file = nullptr;
    if (result != 0) {
        ec = generic_error_from_errno();
        return false;
    }
    ec.clear();
    return true;
}

bool read_stream(std::FILE* file, std::vector<std::uint8_t>& buffer, std::size_t count, error& ec) {
    if (!file) {
        ec = generic_error(std::errc::invalid_argument);
        return false;
    }
    buffer.resize(count);
    std::size_t filled = 0;
    while (filled < count) {
        const std::size_t got = std::fread(buffer.data() + filled, 1, count - filled, file);
        filled += got;
        if (got == 0) {
            // A short read alone proves nothing, so the loop goes on until fread gives 0 and
            // ferror tells failure from end of file. With count 100 and 30 bytes left, the first
            // pass fills 30, the second gets 0, and the buffer shrinks to 30.
            if (std::ferror(file)) {
                buffer.resize(filled);
                ec = generic_error(std::errc::io_error);
                return false;
            }
            break; // end of file
        }
    }
    buffer.resize(filled);
    return true;
}

bool write_stream(std::FILE* file, const void* bytes, std::size_t count, error& ec) {
    if (count == 0)
        return true;
    if (!file) {
        ec = generic_error(std::errc::invalid_argument);
        return false;
    }
    const auto* data = static_cast<const std::uint8_t*>(bytes);
    std::size_t written = 0;
    while (written < count) {
        // A short fwrite need not set errno, and a stale EINTR from an earlier call would be taken
        // for a reason to retry.
        errno = 0;
        // A retry resumes behind the bytes already accepted: with 4 of 10 written, the next call
        // gets data + 4 and 6 bytes.
        written += std::fwrite(data + written, 1, count - written, file);
        if (written < count) {
            if (is_retryable(errno)) {
                std::clearerr(file);
                continue;
            }
            ec = errno ? generic_error_from_errno() : generic_error(std::errc::io_error);
            return false;
        }
    }
    return true;
}

bool seek_stream_to(std::FILE* file, std::uint32_t offset, error& ec) {
    if (!file) {
        ec = generic_error(std::errc::invalid_argument);
        return false;
    }
    if (seek_stream(file, static_cast<std::int64_t>(offset), SEEK_SET) != 0) {
        ec = generic_error_from_errno();
        return false;
    }
    return true;
}

bool create_file_of_size(base_filesystem& fs, const path& p, std::uint32_t size, error& ec) {
    file_handle file = fs.open_file(p, "w", ec);
    if (!file)
        return false;
    // "w" already left an empty file; writing a byte would make it one long.
    if (size == 0)
        return fs.close_file(file, ec);
    error ignored;
    // For size 10 this seeks to 9 and the single byte written there makes the file 10 long. Size 0
    // has returned already, so size - 1 cannot wrap.
    if (!fs.seek_file(file, size - 1, ec)) {
        fs.close_file(file, ignored);
        return false;
    }
    const std::uint8_t zero = 0;
    const bool written = fs.write_file(file, &zero, 1, ec);
    fs.close_file(file, ignored);
    return written;
}

bool can_create_file_in(base_filesystem& fs, const path& directory, error& ec) {
    const path probe = join(directory, ".is_writable_check");
    file_handle file = fs.open_file(probe, "w", ec);
    if (!file)
        return false;
    const bool written = fs.write_file(file, "_", 1, ec);
    error ignored;
    // The probe is closed before it is removed, since Windows refuses to delete a file that a
    // stdio stream holds open. Both steps run whether or not the write succeeded.
    fs.close_file(file, ignored);
    fs.remove_file_if_exists(probe, ignored);
    if (!written)
        return false;
    ec.clear();
    return true;
}

error access_error(int code) {
    // Any other code becomes an I/O error, ENOENT for a missing file included.
    return generic_error(code == EACCES   ? std::errc::permission_denied
                         : code == EINVAL ? std::errc::invalid_argument
                                          : std::errc::io_error);
}

path space_query_folder(base_filesystem& fs, const path& p, error& ec) {
    path folder = p;
    while (!folder.components.empty()) {
        const file_status st = fs.status(folder, ec);
        if (ec)
            return path{};
        // For dir/new/file.bin with only dir present, two components are dropped and dir is
        // returned. The walk may end with no components left, which is not an error here.
        if (st.type == file_type::not_found || st.type == file_type::regular)
            folder.components.pop_back();
        else
            break;
    }
    ec.clear();
    return folder;
}

} // namespace tarvik::filesystem::detail
