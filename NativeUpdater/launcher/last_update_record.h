// What the updater did the last time it ran for real, as it recorded it in
// lastUpdate.json in the application-data folder: a launcher started with
// "--skipUpdate" reads it to tell the player why the update did not happen,
// and to report it.
//
//   if (const auto last = tarvik::launcher::last_update();
//       last && !last->succeeded())
//       show("The update failed: " + last->message);
//
// The updater writes the record before it starts a launcher, so the one it
// starts finds this run's record; a simulation, or a run that could not
// write it, leaves the previous one. `time` tells one run's record from an
// older one. Each member is as the updater wrote it:
//
//   result      the update's result, or REFUSED for a download refused before
//               anything moved (not signed, not a program of this platform,
//               not a newer build of this product, ...)
//   error_code  the platform's code (Win32 code or errno) of the failure
//               `message` names; 0 after a success
//   message     the updater's error line for that failure (English, as its
//               log has it, with the full paths); "" after a success
//   new_file    the downloaded file the updater was given, UTF-8
//   time        when the record was written, UTC, YYYY-MM-DDThh:mm:ssZ
//   build       the build the download's verified signature names; none for
//               an unsigned download
//
// Reading is strict about what is there and lenient about what is added: a
// member a later updater adds is skipped, while a missing or mistyped member,
// an unknown result, a malformed time or JSON that does not parse makes the
// record unreadable. So does a file that is not a regular file of this user
// (a link, a directory, another user's file on POSIX) or is larger than any
// record. Built with TARVIK_WITH_NETWORK: the record is read with the
// component framework, on JsonCpp. Nothing here throws but std::bad_alloc.
#pragma once

#include "filesystem/path.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tarvik::launcher {

// The updater's update_result values, and REFUSED after them.
enum class last_update_result : std::int32_t {
    COMPLETE_SUCCESS = 0, // the new launcher is in place
    LEFTOVER_BACKUP = 1,  // the new launcher is in place; its backup could not be deleted
    BACKUP_FAILED = 2,    // the installed launcher could not be moved aside; nothing changed
    ROLLED_BACK = 3,      // the new launcher could not be put in place or started; the old is back
    COMPLETE_FAILURE = 4, // no launcher is left at its path (the old one is at the backup path)
    REFUSED = 5,          // the download was refused before anything moved
};

struct last_update_record {
    last_update_result result = last_update_result::COMPLETE_SUCCESS;
    std::int32_t error_code = 0;
    std::string message;
    std::string new_file;
    std::string time;
    std::optional<std::uint64_t> build;

    // The new launcher is in place.
    bool succeeded() const {
        return result == last_update_result::COMPLETE_SUCCESS ||
               result == last_update_result::LEFTOVER_BACKUP;
    }
};

// The record in the application-data folder (tarvik::app_data_directory());
// nullopt when there is none or it cannot be read as one.
std::optional<last_update_record> last_update();

// The record in `directory`: where an updater run in process with its own
// RunOptions::state_directory keeps it, and for tests.
std::optional<last_update_record> last_update(const filesystem::path& directory);

} // namespace tarvik::launcher
