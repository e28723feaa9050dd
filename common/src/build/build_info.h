// Build information and the application-data directory.
//
// The build information is a fixed record of eleven UTF-8 strings that
// identify the build and the product and carry the endpoints the product's
// native programs use. Its values are build settings (cmake/BuildSettings.cmake),
// checked for their form when the build is configured; nothing changes at run
// time. The record is built during static initialisation and lives until the
// process exits, so it may be read from anywhere, including other static
// initialisers.
#pragma once

#include "filesystem/path.h"

#include <string>

namespace tarvik {

struct build_info_record {
    std::string build_number; // decimal, e.g. "227"
    std::string build_time;   // UTC, YYYY-MM-DDThh:mm:ssZ
    std::string commit_id;    // 40 lower-case hex digits
    std::string
        launcher_manifest_url; // https://<host>/v1/products/launcher-caverns/<id>/windows-x86.json
    std::string download_page_url;    // https://<short-link host>/velmoralauncher
    std::string launcher_main_class;  // "net.velmora.launcher.Main"
    std::string product_name;         // "velmora"
    std::string product_id;           // TARVIK_PRODUCT_ID, default "velmora_caverns"
    std::string error_report_host;    // host name
    std::string error_report_project; // seven decimal digits
    std::string error_report_key;     // 32 lower-case hex digits
};

// The process-wide, read-only record.
const build_info_record& build_info();

// The per-user directory where the product keeps its files: the roaming
// application-data folder (Windows) or $HOME (POSIX) joined with "." followed
// by product_id, e.g. C:\Users\name\AppData\Roaming\.velmora_caverns. When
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
