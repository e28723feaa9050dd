# Build settings: the values of the build information record.
#
# Every setting is a cache variable with a development default, checked here
# for its form so that a bad value fails the configure step (with a message
# naming the variable) instead of producing a program that misbehaves later.
#
#   TARVIK_BUILD_NUMBER          decimal build number                 default 0
#   TARVIK_BUILD_TIME            YYYY-MM-DDThh:mm:ssZ (UTC)           default: see below
#   TARVIK_COMMIT_ID             40 lower-case hex digits             default: git rev-parse HEAD
#   TARVIK_MANIFEST_HOST         host name of the release manifest    default manifest.example.invalid
#   TARVIK_MANIFEST_ID           40 hex digits                        default 40 zeros
#   TARVIK_SHORTLINK_HOST        host name of the download page link  default go.example.invalid
#   TARVIK_ERROR_REPORT_HOST     host name of the error-report service default errors.example.invalid
#   TARVIK_ERROR_REPORT_PROJECT  seven decimal digits                 default 0000000
#   TARVIK_ERROR_REPORT_KEY      32 lower-case hex digits             default 32 zeros
#   TARVIK_UPDATE_PUBLIC_KEY     minisign public key (below)          default empty
#   TARVIK_PRODUCT_ID            product id (below)                   default velmora_caverns
#
# TARVIK_UPDATE_PUBLIC_KEY is the key a product build signs its launcher
# releases with: the base64 line `minisign -G` prints (the second line of the
# .pub file), 56 characters that decode to "Ed", the 8-byte key id and the
# 32-byte Ed25519 key. When it is set, the updater installs only a download
# that comes with a valid signature by this key beside it (NEW.minisig).
# Empty (the development default) asks for no signature.
#
# TARVIK_PRODUCT_ID names the product: 1 to 64 lower-case letters, digits and
# underscores, starting with a letter. It is build_info().product_id, the
# application-data folder is "." followed by it (~/.velmora_caverns), and a
# signed launcher release must name it in its trusted comment
# ("product=velmora_caverns build=230", scripts/sign): the updater installs
# no other product's release signed with the same key.
#
# The development hosts use the reserved .invalid domain, so a development
# build can never reach a real service by accident.
#
# TARVIK_COMMIT_ID and TARVIK_BUILD_TIME left empty (the default) are derived
# from the checkout each time CMake configures: the commit id is HEAD, the
# build time is SOURCE_DATE_EPOCH when that is set (the reproducible-builds
# convention), else the commit time of HEAD, so two builds of one commit carry
# the same time. Outside a git checkout they fall back to 40 zeros and
# 1970-01-01T00:00:00Z. The results are in TARVIK_EFFECTIVE_COMMIT_ID and
# TARVIK_EFFECTIVE_BUILD_TIME.
#
# This file is also included on its own by a probe project in the tests, so it
# relies on nothing but the variables above.

set(TARVIK_SHARED_DIR "${CMAKE_SOURCE_DIR}/../shared" CACHE PATH "Folder holding the hydrogen test vectors")

set(TARVIK_BUILD_NUMBER "0" CACHE STRING "Decimal build number")
set(TARVIK_BUILD_TIME "" CACHE STRING
    "Build time, YYYY-MM-DDThh:mm:ssZ in UTC (empty: SOURCE_DATE_EPOCH or the commit time)")
set(TARVIK_COMMIT_ID "" CACHE STRING
    "Source revision, 40 lower-case hex digits (empty: git rev-parse HEAD)")
set(TARVIK_MANIFEST_HOST "manifest.example.invalid" CACHE STRING
    "Host name serving the launcher's release manifest")
set(TARVIK_MANIFEST_ID "0000000000000000000000000000000000000000" CACHE STRING
    "Manifest id, 40 hex digits")
set(TARVIK_SHORTLINK_HOST "go.example.invalid" CACHE STRING
    "Short-link host of the launcher's download page")
set(TARVIK_ERROR_REPORT_HOST "errors.example.invalid" CACHE STRING
    "Host name of the hosted error-report service")
set(TARVIK_ERROR_REPORT_PROJECT "0000000" CACHE STRING
    "Project id at the error-report service, seven decimal digits")
set(TARVIK_ERROR_REPORT_KEY "00000000000000000000000000000000" CACHE STRING
    "Client key at the error-report service, 32 lower-case hex digits")
set(TARVIK_UPDATE_PUBLIC_KEY "" CACHE STRING
    "minisign public key (base64 line of minisign -G) that signs launcher downloads; empty: none")
set(TARVIK_PRODUCT_ID "velmora_caverns" CACHE STRING
    "Product id: lower-case letters, digits and underscores, starting with a letter, 1-64 characters")

# tarvik_check_setting(<variable> <value> <kind> [<count>]): fails the
# configure step unless <value> has the form <kind> names:
#   DECIMAL            a decimal number of one to nine digits
#   ISO_TIME           YYYY-MM-DDThh:mm:ssZ
#   HOST               a DNS host name
#   DIGITS <count>     exactly <count> decimal digits
#   HEX <count>        exactly <count> hexadecimal digits, either case
#   HEX_LOWER <count>  exactly <count> lower-case hexadecimal digits
#   PRINTABLE <count>  exactly <count> printable ASCII characters (space to ~)
#   MINISIGN_KEY       a minisign public key line: 56 base64 characters
#                      decoding to "Ed", an 8-byte key id and a 32-byte key
#   PRODUCT_ID         1 to 64 lower-case letters, digits and underscores,
#                      starting with a letter
function(tarvik_check_setting name value kind)
    set(_ok FALSE)
    set(_class "")
    if(kind MATCHES "^(DIGITS|HEX|HEX_LOWER|PRINTABLE)$")
        if(NOT ARGC EQUAL 4 OR NOT ARGV3 MATCHES "^[1-9][0-9]*$")
            message(FATAL_ERROR "tarvik_check_setting: kind ${kind} for ${name} needs one count")
        endif()
        set(_count ${ARGV3})
    elseif(NOT ARGC EQUAL 3)
        message(FATAL_ERROR "tarvik_check_setting: kind ${kind} for ${name} takes no count")
    endif()
    if(kind STREQUAL "DECIMAL")
        # Up to nine digits: a build number that always fits a 32-bit int.
        if(value MATCHES "^[0-9]+$")
            string(LENGTH "${value}" _length)
            if(_length LESS_EQUAL 9)
                set(_ok TRUE)
            endif()
        endif()
        set(_form "a decimal number of one to nine digits")
    elseif(kind STREQUAL "DIGITS")
        set(_class "[0-9]")
        set(_form "exactly ${_count} decimal digits")
    elseif(kind STREQUAL "HEX")
        set(_class "[0-9a-fA-F]")
        set(_form "exactly ${_count} hexadecimal digits (0-9, a-f, A-F)")
    elseif(kind STREQUAL "HEX_LOWER")
        set(_class "[0-9a-f]")
        set(_form "exactly ${_count} lower-case hexadecimal digits")
    elseif(kind STREQUAL "PRINTABLE")
        # Byte-wise: any byte of a multi-byte UTF-8 character falls outside.
        set(_class "[ -~]")
        set(_form "exactly ${_count} printable ASCII characters")
    elseif(kind STREQUAL "MINISIGN_KEY")
        # 42 bytes give 56 base64 characters without padding; "Ed" followed
        # by any byte encodes as "RW" and one of Q, R, S, T.
        string(REPEAT "[A-Za-z0-9+/]" 53 _rest)
        if(value MATCHES "^RW[QRST]${_rest}$")
            set(_ok TRUE)
        endif()
        set(_form "a minisign public key, the 56-character base64 line minisign -G prints")
    elseif(kind STREQUAL "PRODUCT_ID")
        # A folder name on every platform and one token of a trusted
        # comment: nothing that needs quoting, no dot, no space.
        if(value MATCHES "^[a-z][a-z0-9_]*$")
            string(LENGTH "${value}" _length)
            if(_length LESS_EQUAL 64)
                set(_ok TRUE)
            endif()
        endif()
        set(_form "1 to 64 lower-case letters, digits and underscores, starting with a letter")
    elseif(kind STREQUAL "ISO_TIME")
        if(value MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])T([0-9][0-9]):([0-9][0-9]):([0-9][0-9])Z$")
            set(_month ${CMAKE_MATCH_2})
            set(_day ${CMAKE_MATCH_3})
            set(_hour ${CMAKE_MATCH_4})
            set(_minute ${CMAKE_MATCH_5})
            set(_second ${CMAKE_MATCH_6})
            if(_month GREATER_EQUAL 1 AND _month LESS_EQUAL 12 AND _day GREATER_EQUAL 1
               AND _day LESS_EQUAL 31 AND _hour LESS_EQUAL 23 AND _minute LESS_EQUAL 59
               AND _second LESS_EQUAL 59)
                set(_ok TRUE)
            endif()
        endif()
        set(_form "an ISO 8601 UTC time YYYY-MM-DDThh:mm:ssZ")
    elseif(kind STREQUAL "HOST")
        # A DNS host name (RFC 1123): dot-separated labels of letters, digits
        # and inner hyphens, each at most 63 characters, 253 in all. Nothing
        # else may reach the URL: no scheme, port, path, user or spaces.
        string(LENGTH "${value}" _length)
        if(_length GREATER 0 AND _length LESS_EQUAL 253
           AND value MATCHES "^[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*$")
            set(_ok TRUE)
            string(REPLACE "." ";" _labels "${value}")
            foreach(_label IN LISTS _labels)
                string(LENGTH "${_label}" _label_length)
                if(_label_length GREATER 63)
                    set(_ok FALSE)
                endif()
            endforeach()
        endif()
        set(_form "a host name (letters, digits, hyphens and dots)")
    else()
        message(FATAL_ERROR "tarvik_check_setting: unknown kind ${kind} for ${name}")
    endif()
    # The counted kinds only name a character class the whole value must
    # match <count> times: one pattern match, no separate length check.
    set(_measured "")
    if(NOT _class STREQUAL "")
        string(REPEAT "${_class}" ${_count} _pattern)
        if(value MATCHES "^${_pattern}$")
            set(_ok TRUE)
        endif()
        string(LENGTH "${value}" _length)
        set(_measured " (${_length} bytes)")
    elseif(kind STREQUAL "MINISIGN_KEY")
        string(LENGTH "${value}" _length)
        set(_measured " (${_length} bytes)")
    endif()
    if(NOT _ok)
        message(FATAL_ERROR "${name} must be ${_form}, not \"${value}\"${_measured}")
    endif()
endfunction()

set(_tarvik_checkout "${CMAKE_CURRENT_LIST_DIR}/..")
find_package(Git QUIET)

if(TARVIK_COMMIT_ID STREQUAL "")
    set(TARVIK_EFFECTIVE_COMMIT_ID "0000000000000000000000000000000000000000")
    if(GIT_EXECUTABLE)
        execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD
                        WORKING_DIRECTORY ${_tarvik_checkout}
                        RESULT_VARIABLE _git_result OUTPUT_VARIABLE _git_head
                        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        if(_git_result EQUAL 0 AND _git_head MATCHES "^[0-9a-f]+$")
            set(TARVIK_EFFECTIVE_COMMIT_ID "${_git_head}")
        endif()
    endif()
else()
    set(TARVIK_EFFECTIVE_COMMIT_ID "${TARVIK_COMMIT_ID}")
endif()

if(TARVIK_BUILD_TIME STREQUAL "")
    set(_epoch "")
    set(_epoch_from_git FALSE)
    if(DEFINED ENV{SOURCE_DATE_EPOCH})
        set(_epoch "$ENV{SOURCE_DATE_EPOCH}")
    elseif(GIT_EXECUTABLE)
        execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                        WORKING_DIRECTORY ${_tarvik_checkout}
                        RESULT_VARIABLE _git_result OUTPUT_VARIABLE _git_time
                        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        if(_git_result EQUAL 0 AND _git_time MATCHES "^[0-9]+$")
            set(_epoch "${_git_time}")
            set(_epoch_from_git TRUE)
        endif()
    endif()
    if(_epoch MATCHES "^[0-9]+$")
        # string(TIMESTAMP) formats SOURCE_DATE_EPOCH instead of the clock;
        # the commit time is lent to it for this one call.
        if(_epoch_from_git)
            set(ENV{SOURCE_DATE_EPOCH} "${_epoch}")
        endif()
        string(TIMESTAMP TARVIK_EFFECTIVE_BUILD_TIME "%Y-%m-%dT%H:%M:%SZ" UTC)
        if(_epoch_from_git)
            unset(ENV{SOURCE_DATE_EPOCH})
        endif()
    else()
        set(TARVIK_EFFECTIVE_BUILD_TIME "1970-01-01T00:00:00Z")
    endif()
else()
    set(TARVIK_EFFECTIVE_BUILD_TIME "${TARVIK_BUILD_TIME}")
endif()

tarvik_check_setting(TARVIK_BUILD_NUMBER "${TARVIK_BUILD_NUMBER}" DECIMAL)
tarvik_check_setting(TARVIK_BUILD_TIME "${TARVIK_EFFECTIVE_BUILD_TIME}" ISO_TIME)
tarvik_check_setting(TARVIK_COMMIT_ID "${TARVIK_EFFECTIVE_COMMIT_ID}" HEX_LOWER 40)
tarvik_check_setting(TARVIK_MANIFEST_HOST "${TARVIK_MANIFEST_HOST}" HOST)
tarvik_check_setting(TARVIK_MANIFEST_ID "${TARVIK_MANIFEST_ID}" HEX 40)
tarvik_check_setting(TARVIK_SHORTLINK_HOST "${TARVIK_SHORTLINK_HOST}" HOST)
tarvik_check_setting(TARVIK_ERROR_REPORT_HOST "${TARVIK_ERROR_REPORT_HOST}" HOST)
tarvik_check_setting(TARVIK_ERROR_REPORT_PROJECT "${TARVIK_ERROR_REPORT_PROJECT}" DIGITS 7)
tarvik_check_setting(TARVIK_ERROR_REPORT_KEY "${TARVIK_ERROR_REPORT_KEY}" HEX_LOWER 32)
tarvik_check_setting(TARVIK_PRODUCT_ID "${TARVIK_PRODUCT_ID}" PRODUCT_ID)
if(NOT TARVIK_UPDATE_PUBLIC_KEY STREQUAL "")
    tarvik_check_setting(TARVIK_UPDATE_PUBLIC_KEY "${TARVIK_UPDATE_PUBLIC_KEY}" MINISIGN_KEY)
endif()

set(TARVIK_LAUNCHER_MANIFEST_URL
    "https://${TARVIK_MANIFEST_HOST}/v1/products/launcher-caverns/${TARVIK_MANIFEST_ID}/windows-x86.json")
set(TARVIK_DOWNLOAD_PAGE_URL "https://${TARVIK_SHORTLINK_HOST}/velmoralauncher")

message(STATUS "Build information: build ${TARVIK_BUILD_NUMBER}, commit ${TARVIK_EFFECTIVE_COMMIT_ID}, "
               "time ${TARVIK_EFFECTIVE_BUILD_TIME}")
