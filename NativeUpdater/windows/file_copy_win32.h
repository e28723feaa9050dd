// The copy across volumes that os::move_file and verified_download::install
// share (os_files_win32.cpp). Internal to windows/.
#pragma once

#include "minisign/blake2b.h"

#include "filesystem/windows/windows_support.h"

#include <cstdint>
#include <functional>
#include <string>

namespace tarvik::updater::os::detail {

// What the copy must turn out to be.
struct copy_source {
    // Read from offset 0 to its end, whatever its file pointer.
    HANDLE handle = INVALID_HANDLE_VALUE;
    // The number of bytes the copy must have.
    unsigned long long size = 0;
    // The source's attributes, of which the copy keeps what CopyFileW keeps.
    DWORD attributes = 0;
    // Given: the BLAKE2b-512 the copied bytes must have.
    const minisign::blake2b::digest512* digest = nullptr;
    // Given: asked once the bytes are copied; false when the source has
    // changed meanwhile.
    std::function<bool()> unchanged;
};

enum class copy_result {
    DONE,
    FAILED,        // GetLastError says why
    NOT_THE_SOURCE // the copy is not what copy_source says (error untouched)
};

// Copies into a new hidden ".NAME.partial-XXXXXX" beside `to`, shared with
// no one while it is written, checks it against `source`, flushes it and
// renames it over `to` on its own volume (MoveFileExW, WRITE_THROUGH,
// replacing `to` only with REPLACE_EXISTING). Unless DONE, nothing is left
// beside `to` and `to` is untouched. A request to stop
// (os::stop_requested) ends the copy with ERROR_OPERATION_ABORTED.
copy_result copy_into_place(const copy_source& source, const std::wstring& to, std::uint32_t flags);

} // namespace tarvik::updater::os::detail
