// The record of the last update, for the launcher: a launcher started again
// with "--skipUpdate" learns from it what went wrong, so it can tell the
// player and report it.
//
// Every real run writes lastUpdate.json in the application-data folder
// (RunOptions::state_directory), one JSON object in UTF-8:
//
//   result      "COMPLETE_SUCCESS", "LEFTOVER_BACKUP", "BACKUP_FAILED",
//               "ROLLED_BACK", "COMPLETE_FAILURE", or "REFUSED" for a download
//               (or input) refused before anything moved
//   error_code  the platform's code (Win32 code or errno) of the failure the
//               message names; 0 after a success
//   message     that failure's error line as the log has it; "" after a
//               success
//   new_file    the downloaded file the run was given
//   time        when the record was written, UTC, YYYY-MM-DDThh:mm:ssZ
//   build       the build a verified signature named (installed or
//               refused); absent for an unsigned download
//
// A simulation changes no file, so it writes no record either, and a run cut
// short by an unexpected exception writes none (what it did is not known).
// The record is written before the launcher is started, so the launcher it
// starts reads this run's record; a success is recorded before the new
// launcher starts and replaced when the backup then stays (LEFTOVER_BACKUP)
// or the new launcher does not start (ROLLED_BACK). When no launcher can be
// started at the end, the record keeps its result and takes that failure's
// line and code ("Could not start the launcher ..."). The updater links no JSON library: these
// six flat members are written here with JSON's escaping, and text that is
// not valid UTF-8 (a POSIX file name is any bytes) has each bad byte written
// as U+FFFD, so the file is always valid JSON. The launcher library reads it
// (launcher/last_update_record.h).
//
// The file is replaced atomically (os::replace_record: a
// temporary file written, flushed to disk and renamed over it, mode 0600 on
// POSIX), so a run killed at any moment leaves the previous record or the
// new one, never a part. A folder of another user is not written to, nor
// another user's file at the record's name (make_app_data_directory).
#pragma once

#include "filesystem/path.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace tarvik::updater {

inline constexpr std::string_view LAST_UPDATE_FILE = "lastUpdate.json";

// The update_result values, and REFUSED after them.
enum class RecordedResult : std::int32_t {
    COMPLETE_SUCCESS = 0,
    LEFTOVER_BACKUP = 1,
    BACKUP_FAILED = 2,
    ROLLED_BACK = 3,
    COMPLETE_FAILURE = 4,
    REFUSED = 5,
};

// "COMPLETE_SUCCESS" ... "REFUSED"; empty for a value outside the list.
std::string_view recorded_result_name(RecordedResult result);

struct LastUpdateRecord {
    RecordedResult result = RecordedResult::COMPLETE_SUCCESS;
    std::int32_t error_code = 0;
    std::string message;  // UTF-8
    std::string new_file; // UTF-8
    std::time_t time = 0;
    std::optional<std::uint64_t> build;
};

// `when` (seconds since 1970-01-01 UTC) as YYYY-MM-DDThh:mm:ssZ in the
// proleptic Gregorian calendar; a year beyond 9999 takes more digits, one
// before year 0 a minus sign.
std::string iso8601_utc(std::time_t when);

// The record's JSON text: the members in the order above, on one line.
std::string last_update_json(const LastUpdateRecord& record);

// Replaces LAST_UPDATE_FILE in `directory`, making the folder when it is
// missing (mode 0700 on POSIX). False when it could not be written; the old
// record is then unchanged. Whole or absent after any kill, but not flushed
// to disk: it is written while the player waits for the relaunch, and the
// two syncs would cost more than the rest of the record. Never throws but
// std::bad_alloc.
bool write_last_update(const filesystem::path& directory, const LastUpdateRecord& record);

} // namespace tarvik::updater
