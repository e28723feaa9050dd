// Build information and the application-data directory.
//
// The build information is a fixed record of UTF-8 strings that identify
// the build and the product and carry the endpoints and names the product's
// native programs use. Its values come from the build settings table
// (cmake/build_settings_table.cmake: each setting's form and the field it
// fills; docs/building.md lists them), checked when the build is
// configured; nothing changes at run time. The record is built during
// static initialisation and lives until the process exits, so it may be read
// from anywhere, including other static initialisers.
#pragma once

#include "filesystem/path.h"

#include <string>

namespace tarvik {

// Each field is named after what fills it in the table.
struct build_info_record {
    std::string build_number;          // TARVIK_BUILD_NUMBER
    std::string build_time;            // TARVIK_BUILD_TIME
    std::string commit_id;             // TARVIK_COMMIT_ID
    std::string launcher_manifest_url; // https, TARVIK_MANIFEST_HOST and TARVIK_MANIFEST_ID
    std::string download_page_url;     // https, TARVIK_SHORTLINK_HOST, TARVIK_DOWNLOAD_PAGE_PATH
    std::string launcher_main_class;   // fixed by the table
    std::string product_name;          // fixed by the table
    std::string product_id;            // TARVIK_PRODUCT_ID
    std::string error_report_host;     // TARVIK_ERROR_REPORT_HOST
    std::string error_report_project;  // TARVIK_ERROR_REPORT_PROJECT
    std::string error_report_key;      // TARVIK_ERROR_REPORT_KEY
    // The application-data folder's name (app_data_directory below):
    // TARVIK_APP_DATA_NAME, by default "." followed by product_id.
    std::string app_data_name;
    // The launcher's running-instance mark, the Windows mutex and the POSIX
    // lock file's stem (NativeUpdater/launcher_lock_path.h):
    // TARVIK_LAUNCHER_LOCK_NAME.
    std::string launcher_lock_name;
};

// The process-wide, read-only record.
const build_info_record& build_info();

// The per-user directory where the product keeps its files: the roaming
// application-data folder (Windows) or $HOME (POSIX) joined with
// app_data_name, e.g. C:\Users\name\AppData\Roaming\.velmora_caverns. When
// that folder cannot be had, the empty relative path, so that files placed
// under it land in the current directory. The directory is not created here.
// Throws utfcpp's invalid_utf16 when the Windows folder is not valid UTF-16.
filesystem::path app_data_directory();

// Makes `directory` with every missing folder above it and says whether the
// product may keep the user's files there. On POSIX each folder it makes is
// mode 0700, and the directory must be the effective user's own (the name
// followed): one of another owner is not used, since that owner could read
// or replace whatever is put in it. On Windows any directory will do: the
// roaming profile's ACLs keep it the user's. The empty relative path (the
// working directory of the fallback above) is always usable; each file put
// there is checked where it is opened, and another user's file at its name
// is left alone. Never throws.
bool make_app_data_directory(const filesystem::path& directory);

} // namespace tarvik
