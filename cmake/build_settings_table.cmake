# The build settings: one row each, the only list of them. Included by
# BuildSettings.cmake, which makes every row a checked cache variable, and
# read on its own by the test that holds docs/building.md's table to it.
#
#   tarvik_build_setting(<variable> <kind> [<count>] DEFAULT <value>
#                        [EMPTY NONE|DERIVED] [FIELD <field>] DOC <text>)
#
# <kind> (and <count>) name the form the value must have; the forms are
# defined once, by tarvik_setting_kind in BuildSettings.cmake. EMPTY NONE
# lets the value be empty (then nothing is checked), EMPTY DERIVED has the
# configure step work an empty value out (BuildSettings.cmake says how) and
# check what it found. FIELD puts the value in that field of
# build_info() (common/src/build/build_info.h). DOC says what the setting is;
# the cache variable's help adds the form in words.
#
#   tarvik_build_info_field(<field> <template>)
#
# A field of build_info() that is no one setting: <template> is its text,
# with @<variable>@ where a setting's value goes.
#
# A row must keep its place after the settings its derivation reads
# (TARVIK_APP_DATA_NAME after TARVIK_PRODUCT_ID), so that a bad value is
# reported under its own name.

tarvik_build_setting(TARVIK_BUILD_NUMBER DECIMAL DEFAULT "0" FIELD build_number
    DOC "Build number")
tarvik_build_setting(TARVIK_BUILD_TIME ISO_TIME DEFAULT "" EMPTY DERIVED FIELD build_time
    DOC "Build time (empty: SOURCE_DATE_EPOCH or the commit time)")
tarvik_build_setting(TARVIK_COMMIT_ID HEX_LOWER 40 DEFAULT "" EMPTY DERIVED FIELD commit_id
    DOC "Source revision (empty: git rev-parse HEAD)")
tarvik_build_setting(TARVIK_MANIFEST_HOST HOST DEFAULT "manifest.example.invalid"
    DOC "Host name serving the launcher's release manifest")
tarvik_build_setting(TARVIK_MANIFEST_ID HEX 40 DEFAULT "0000000000000000000000000000000000000000"
    DOC "Manifest id")
tarvik_build_setting(TARVIK_SHORTLINK_HOST HOST DEFAULT "go.example.invalid"
    DOC "Short-link host of the launcher's download page")
tarvik_build_setting(TARVIK_DOWNLOAD_PAGE_PATH URL_PATH DEFAULT "/velmoralauncher"
    DOC "Path of the launcher's download page on the short-link host")
tarvik_build_setting(TARVIK_ERROR_REPORT_HOST HOST DEFAULT "errors.example.invalid"
    FIELD error_report_host
    DOC "Host name of the hosted error-report service")
tarvik_build_setting(TARVIK_ERROR_REPORT_PROJECT DIGITS 7 DEFAULT "0000000"
    FIELD error_report_project
    DOC "Project id at the error-report service")
tarvik_build_setting(TARVIK_ERROR_REPORT_KEY HEX_LOWER 32 DEFAULT "00000000000000000000000000000000"
    FIELD error_report_key
    DOC "Client key at the error-report service")
tarvik_build_setting(TARVIK_UPDATE_PUBLIC_KEY MINISIGN_KEY DEFAULT "" EMPTY NONE
    DOC "Public key that signs launcher downloads (empty: none asked for)")
tarvik_build_setting(TARVIK_PRODUCT_ID PRODUCT_ID DEFAULT "velmora_caverns" FIELD product_id
    DOC "Product id")
tarvik_build_setting(TARVIK_APP_DATA_NAME DOT_FOLDER DEFAULT "" EMPTY DERIVED FIELD app_data_name
    DOC "Name of the application-data folder (empty: \".\" and the product id)")
tarvik_build_setting(TARVIK_LAUNCHER_LOCK_NAME LOCK_NAME DEFAULT "TarvikLauncher"
    FIELD launcher_lock_name
    DOC "Name of the launcher's running-instance mark: the Windows mutex, the POSIX lock file's stem")
tarvik_build_setting(TARVIK_UPDATER_ERROR_REPORTS SWITCH DEFAULT OFF
    DOC "The updater reports its failures to the error-report service")
tarvik_build_setting(TARVIK_LOG_DATA_PUBLIC_KEY HEX 64
    DEFAULT "22f06013979b7b38f157ee7fcc37c922c56c716def1d2c4c9f34f4933bddf611"
    DOC "Recipient X25519 public key for protected log values")
tarvik_build_setting(TARVIK_LOG_DATA_CONTEXT PRINTABLE 8 DEFAULT "tarvklog"
    DOC "Context of sealed log values")
tarvik_build_setting(TARVIK_SHARED_DIR FOLDER DEFAULT "${CMAKE_SOURCE_DIR}/../shared"
    DOC "The hydrogen test vectors")

tarvik_build_info_field(launcher_manifest_url
    "https://@TARVIK_MANIFEST_HOST@/v1/products/launcher-caverns/@TARVIK_MANIFEST_ID@/windows-x86.json")
tarvik_build_info_field(download_page_url "https://@TARVIK_SHORTLINK_HOST@@TARVIK_DOWNLOAD_PAGE_PATH@")
tarvik_build_info_field(launcher_main_class "net.velmora.launcher.Main")
tarvik_build_info_field(product_name "velmora")
