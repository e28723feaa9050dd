// A download opened once, checked through that one handle or descriptor and
// kept open until it is installed, so that what is installed is exactly what
// was checked: a file put at the download's name after its check is never
// installed, on either platform.
//
// The checks are check_download's (download_check.h); the signed file is
// hashed through the same handle, and the signature file beside it is read
// by name.
//
//   Windows  NEW is opened with GENERIC_READ | DELETE | SYNCHRONIZE, as
//            itself (FILE_FLAG_OPEN_REPARSE_POINT), shared for reading
//            only: while it is held no process can open it to write,
//            rename or delete it (ERROR_SHARING_VIOLATION), and a download
//            some process still has open for writing cannot be opened at
//            all. The install renames the file through that handle
//            (SetFileInformationByHandle, FileRenameInfo).
//   POSIX    nothing keeps another process from renaming NEW or writing to
//            it, so the install checks instead. Before the rename: the name
//            NEW still leads to the file held open (device and inode), and
//            the file is as it was checked (size, mode, modification and
//            change time). After it: the launcher's name leads to that
//            file, still of that size, mode and modification time, and,
//            when a key verified it, its bytes still hash to the verified
//            BLAKE2b-512 (which also catches a rewrite faster than the
//            clock's tick).
//
// Across volumes (EXDEV, ERROR_NOT_SAME_DEVICE) the copy is made from the
// handle held open, read from its start, into the temporary beside the
// launcher that os::move_file uses (".NAME.partial-XXXXXX", so that
// os::remove_leftover_temporaries finds one left by a crash); the copy must
// have the checked size and, when a key verified the download, the verified
// BLAKE2b-512 before it takes the launcher's name. The source is removed
// afterwards: on Windows through the handle, on POSIX only while its name
// still leads to the file held open. A request to stop
// (os::stop_requested) cuts a long copy short.
//
// Errors follow os.h: install() leaves its reason in
// os::last_error(). A failure that another attempt may mend (a sharing
// violation, a full disk, a request to stop) leaves the download held; one
// that no attempt can mend (the file is no longer the one checked) sets
// `final_failure`, closes the download, and reports ESTALE (POSIX) or
// ERROR_FILE_INVALID (Windows). install() on a download that is not held (a
// refused, installed or closed one) is final too: EBADF,
// ERROR_INVALID_HANDLE.
//
// open() lives in the download-check library (the launcher checks with it);
// install() in the updater's, beside the moves it shares its copy with.
#pragma once

#include "download_check.h"

#include "filesystem/encoding.h"
#include "minisign/minisign.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvik::updater {

class verified_download {
public:
    // Opens and checks `new_file`; the verdict says whether it may be
    // installed. `update_public_key` is the base64 line of a minisign key
    // (empty: no signature is asked for), with check_download's rules: a key
    // that cannot be read refuses every download. A refused download is not
    // held.
    static verified_download open(const filesystem::native_string_t& new_file,
                                  std::string_view update_public_key);
    static verified_download open(const filesystem::native_string_t& new_file,
                                  const std::optional<minisign::public_key>& key);

    verified_download(verified_download&& other) noexcept;
    verified_download& operator=(verified_download&& other) noexcept;
    verified_download(const verified_download&) = delete;
    verified_download& operator=(const verified_download&) = delete;
    ~verified_download();

    const download_verdict& verdict() const { return verdict_; }
    // True while an accepted download is held: not yet installed, found
    // changed or closed.
    bool is_open() const { return handle_ != -1; }

    // Moves the checked file to `current_file`, replacing whatever is there,
    // durably: what os::move_file gives with REPLACE_EXISTING | COPY_ALLOWED
    // | WRITE_THROUGH. True: the file is at `current_file` and no longer
    // held. False: the error in os::last_error(), and `final_failure` when
    // no further attempt can help (see above); after a final failure at or
    // after the rename, `current_file` may hold something else, which the
    // caller must replace (roll back).
    bool install(const filesystem::native_string_t& current_file, bool& final_failure);

    // Lets go of the file (it stays where it is). Idempotent.
    void close();

    // The codes of install's final failures: the file is no longer the one
    // checked (ESTALE, ERROR_FILE_INVALID); nothing is held (EBADF,
    // ERROR_INVALID_HANDLE).
    static std::int32_t no_longer_checked_error();
    static std::int32_t not_held_error();

    // The file as it was checked, in the platform's own terms: device and
    // inode, size, mode, modification and change time (POSIX); volume
    // serial and file index, size, attributes, last write and change time
    // (Windows). Times in the platform's units.
    struct file_stamp {
        std::uint64_t device = 0;
        std::uint64_t file_id = 0;
        std::uint64_t size = 0;
        std::uint32_t mode = 0;
        std::int64_t modified = 0;
        std::int64_t changed = 0;
        bool operator==(const file_stamp& other) const;
        bool operator!=(const file_stamp& other) const { return !(*this == other); }
    };

private:
    verified_download() = default;

    // The platform parts (download_check_posix.cpp, download_check_win32.cpp).
    // open_file opens file_ and checks what the handle leads to (type, size,
    // the owner's execute bit on POSIX), leaving handle_ and stamp_ set; a
    // refusal leaves nothing open.
    download_verdict open_file();
    // Reads at `offset`, at most `size` bytes; `got` 0 at the end.
    bool read_at(std::uint64_t offset, void* out, std::size_t size, std::size_t& got,
                 std::string& reason) const;
    bool read_stamp(file_stamp& out) const;

    // The header and the signature, read through the handle (bytes).
    class bytes;
    void check_contents(const std::optional<minisign::public_key>& key);
    // Whether the file held has the stamp it was checked with (all of it).
    bool unchanged() const;
    // Whether the file held still has the verified size and BLAKE2b-512
    // (true when no key verified it).
    bool still_has_verified_bytes() const;

    filesystem::native_string_t file_;
    download_verdict verdict_;
    // The descriptor (POSIX) or HANDLE (Windows, whose INVALID_HANDLE_VALUE
    // is -1 too); -1 when nothing is held.
    std::intptr_t handle_ = -1;
    file_stamp stamp_;
};

} // namespace tarvik::updater
