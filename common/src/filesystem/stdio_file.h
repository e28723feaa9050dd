// The C stdio stream operations windows_filesystem and posix_filesystem share.
//
// Both implementations hand out std::FILE* streams and keep one contract on
// them; only opening a stream and 64-bit positioning differ per platform.
// Those two calls, tell_stream and seek_stream, are defined in the platform's
// filesystem source; everything written on top of them lives here once.
//
// Errors follow the filesystem contract: C runtime failures are errno values
// in std::generic_category(), a null stream is EINVAL, a size beyond 32 bits
// is EOVERFLOW. Where an operation below "leaves the error", a success does
// not clear `ec`, exactly as the public operation it serves documents.
#pragma once

#include "filesystem/base_filesystem.h"

#include <cstdint>
#include <cstdio>
#include <system_error>
#include <vector>

namespace tarvik::filesystem::detail {

// The platform's 64-bit ftell and fseek (ftello/fseeko, _ftelli64/_fseeki64):
// -1 and non-zero on failure with errno set, like the calls they wrap.
std::int64_t tell_stream(std::FILE* file);
int seek_stream(std::FILE* file, std::int64_t offset, int origin);

error generic_error_from_errno();
error generic_error(std::errc code);

// An errno the call is worth repeating for at once.
bool is_retryable(int code);

// A size for the 32-bit results; a larger file is EOVERFLOW, never a number
// that wrapped. Leaves `ec` on success.
std::int32_t checked_size(long long size, error& ec);

// The size of an open stream, its position kept. Leaves `ec` on success.
std::int32_t stream_size(std::FILE* file, error& ec);

// Closes and nulls the stream (fclose releases it even when it fails). A null
// stream is no error and leaves `ec`; otherwise clears it on success.
bool close_stream(file_handle& file, error& ec);

// Reads up to `count` bytes, fewer only at the end of the file; `buffer`
// ends up holding what was read. Leaves `ec` on success.
bool read_stream(std::FILE* file, std::vector<std::uint8_t>& buffer, std::size_t count, error& ec);

// Writes all `count` bytes, retrying interrupted writes. Writing nothing
// succeeds even without a stream. Leaves `ec` on success.
bool write_stream(std::FILE* file, const void* bytes, std::size_t count, error& ec);

// Moves to `offset` from the start. Leaves `ec` on success.
bool seek_stream_to(std::FILE* file, std::uint32_t offset, error& ec);

// Creates (or truncates) the file at `p` and makes it `size` zero bytes long
// by writing its last byte, through the operations of `fs`.
bool create_file_of_size(base_filesystem& fs, const path& p, std::uint32_t size, error& ec);

// Whether a file can be made in the folder `directory`: writes and removes a
// probe file, through the operations of `fs`. Clears `ec` on success.
bool can_create_file_in(base_filesystem& fs, const path& directory, error& ec);

// The error an access check (access / _waccess_s) returning `code` stands for.
error access_error(int code);

// The folder `space` asks the platform about: `p`, or its nearest ancestor
// that is not a file and not missing, since a volume is asked through a
// folder on it. On a status failure returns the empty path with `ec` set.
path space_query_folder(base_filesystem& fs, const path& p, error& ec);

} // namespace tarvik::filesystem::detail
