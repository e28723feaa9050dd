# Build settings: the values of the build information record and the other
# product settings.
#
# Every setting is a row of build_settings_table.cmake: a cache variable
# with a development default, checked here for its form so that a bad value
# fails the configure step (with a message naming the variable) instead of
# producing a program that misbehaves later. This file defines the forms
# (tarvik_setting_kind), makes the rows cache variables, works out the
# derived values, checks every value and writes the build information record
# from the table (TARVIK_BUILD_INFO_ASSIGNMENTS, for build_info.cpp.in).
# The value each row settles on is TARVIK_EFFECTIVE_<name without TARVIK_>,
# e.g. TARVIK_EFFECTIVE_COMMIT_ID.
#
# TARVIK_UPDATER_ERROR_REPORTS ON makes the updater report its failures to
# the error-report service (NativeUpdater/updater_reports.h): it then links
# the network queue and libcurl, and keeps undelivered reports in "reports"
# in the application-data folder. OFF, the updater installs no error-report
# client and sends nothing.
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
# application-data folder is "." followed by it unless TARVIK_APP_DATA_NAME
# names another (~/.velmora_caverns), and a signed launcher release must name
# it in its trusted comment ("product=velmora_caverns build=230",
# scripts/sign): the updater installs no other product's release signed with
# the same key.
#
# TARVIK_APP_DATA_NAME and TARVIK_LAUNCHER_LOCK_NAME keep two products built
# from this project apart on one machine: the folder holds the log and the
# records, the lock name is the launcher's running-instance mark (the
# Windows mutex, the POSIX lock file <name>.lock). A product with an id of
# its own and the development lock name would wait for the other product's
# launcher, so the configure step warns about that.
#
# The development hosts use the reserved .invalid domain, so a development
# build can never reach a real service by accident.
#
# TARVIK_COMMIT_ID and TARVIK_BUILD_TIME left empty (the default) are derived
# from the checkout each time CMake configures: the commit id is HEAD, the
# build time is SOURCE_DATE_EPOCH when that is set (the reproducible-builds
# convention), else the commit time of HEAD, so two builds of one commit carry
# the same time. Outside a git checkout they fall back to 40 zeros and
# 1970-01-01T00:00:00Z.
#
# This file is also included on its own by a probe project in the tests, so it
# relies on nothing but the variables above.

# tarvik_setting_kind(<kind> PATTERN <regex> [COUNTED] [LENGTH <min> <max>]
#                     [LABELS <max>] [ANY_CASE] [TYPE <cache type>] FORM <text>)
#
# A form a setting's value can have, the one statement of its rule: the
# whole value matches <regex>, is <min> to <max> bytes long (COUNTED: exactly
# the row's <count>), each of its dot-separated labels is at most LABELS
# bytes, and ANY_CASE compares it upper-cased. The tests read the same rule
# (tests/build), so <regex> keeps to what CMake's and ECMAScript's regular
# expressions share: no counted repetition, no character-class escapes.
# FORM says it in words for the configure step's message (in one or more
# pieces, joined), "<count>" standing for the count.
function(tarvik_setting_kind kind)
    cmake_parse_arguments(PARSE_ARGV 1 K "COUNTED;ANY_CASE" "PATTERN;LABELS;TYPE" "LENGTH;FORM")
    if(NOT DEFINED K_PATTERN OR NOT DEFINED K_FORM OR DEFINED K_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "tarvik_setting_kind(${kind}): PATTERN and FORM are required")
    endif()
    # FORM may come in pieces, to keep the lines short.
    string(JOIN "" K_FORM ${K_FORM})
    set(_length_min "")
    set(_length_max "")
    if(DEFINED K_LENGTH)
        list(GET K_LENGTH 0 _length_min)
        list(GET K_LENGTH 1 _length_max)
    endif()
    if(NOT DEFINED K_TYPE)
        set(K_TYPE STRING)
    endif()
    list(APPEND TARVIK_SETTING_KINDS ${kind})
    set(TARVIK_SETTING_KINDS ${TARVIK_SETTING_KINDS} PARENT_SCOPE)
    foreach(_part PATTERN COUNTED ANY_CASE LABELS TYPE FORM)
        set(_TARVIK_KIND_${kind}_${_part} "${K_${_part}}" PARENT_SCOPE)
    endforeach()
    set(_TARVIK_KIND_${kind}_MIN "${_length_min}" PARENT_SCOPE)
    set(_TARVIK_KIND_${kind}_MAX "${_length_max}" PARENT_SCOPE)
endfunction()

# Up to nine digits: a build number that always fits a 32-bit int.
tarvik_setting_kind(DECIMAL PATTERN "[0-9]+" LENGTH 1 9
    FORM "a decimal number of one to nine digits")
tarvik_setting_kind(DIGITS PATTERN "[0-9]+" COUNTED
    FORM "exactly <count> decimal digits")
tarvik_setting_kind(HEX PATTERN "[0-9a-fA-F]+" COUNTED
    FORM "exactly <count> hexadecimal digits (0-9, a-f, A-F)")
tarvik_setting_kind(HEX_LOWER PATTERN "[0-9a-f]+" COUNTED
    FORM "exactly <count> lower-case hexadecimal digits")
# Byte-wise: any byte of a multi-byte UTF-8 character falls outside.
tarvik_setting_kind(PRINTABLE PATTERN "[ -~]+" COUNTED
    FORM "exactly <count> printable ASCII characters")
# 42 bytes give 56 base64 characters without padding; "Ed" followed by any
# byte encodes as "RW" and one of Q, R, S, T.
tarvik_setting_kind(MINISIGN_KEY PATTERN "RW[QRST][A-Za-z0-9+/]+" LENGTH 56 56
    FORM "a minisign public key, the 56-character base64 line minisign -G prints")
# A folder name on every platform and one token of a trusted comment:
# nothing that needs quoting, no dot, no space.
tarvik_setting_kind(PRODUCT_ID PATTERN "[a-z][a-z0-9_]*" LENGTH 1 64
    FORM "1 to 64 lower-case letters, digits and underscores, starting with a letter")
# One of CMake's boolean constants that are no question of taste.
tarvik_setting_kind(SWITCH PATTERN "ON|OFF|TRUE|FALSE|YES|NO|1|0" ANY_CASE TYPE BOOL
    FORM "ON or OFF")
tarvik_setting_kind(ISO_TIME
    PATTERN "[0-9][0-9][0-9][0-9]-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])T([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]Z"
    FORM "an ISO 8601 UTC time YYYY-MM-DDThh:mm:ssZ")
# A DNS host name (RFC 1123): dot-separated labels of letters, digits and
# inner hyphens, each at most 63 characters, 253 in all. Nothing else may
# reach the URL: no scheme, port, path, user or spaces.
tarvik_setting_kind(HOST
    PATTERN "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*"
    LENGTH 1 253 LABELS 63
    FORM "a host name (letters, digits, hyphens and dots)")
# The application-data folder's name, in the roaming folder on Windows and
# in $HOME elsewhere, where the dot hides it. One name on both systems:
# nothing Windows strips (a trailing dot) or refuses, no separator, never
# "." or "..". Up to 64 characters after the dot: room for any product id.
tarvik_setting_kind(DOT_FOLDER PATTERN "\\.[A-Za-z0-9_]([A-Za-z0-9._-]*[A-Za-z0-9_-])?" LENGTH 2 65
    FORM "a dot followed by 1 to 64 letters, digits, underscores, hyphens and dots, starting "
         "with a letter, digit or underscore and not ending in a dot")
# A Windows object name and a POSIX file name stem at once: no backslash (a
# namespace such as Global\ would change whose object it is), no slash, no
# leading dot or hyphen.
tarvik_setting_kind(LOCK_NAME PATTERN "[A-Za-z0-9][A-Za-z0-9_-]*" LENGTH 1 64
    FORM "1 to 64 letters, digits, underscores and hyphens, starting with a letter or digit")
# Appended to "https://<host>", so it must start the path: no query,
# fragment, user part or percent escape, no empty segment.
tarvik_setting_kind(URL_PATH PATTERN "(/[A-Za-z0-9._~-]+)*/?" LENGTH 1 255
    FORM "\"/\" or segments \"/name\" of letters, digits and . _ ~ - (at most 255 characters, "
         "no query or fragment)")
tarvik_setting_kind(FOLDER PATTERN ".*" TYPE PATH FORM "a folder")

# tarvik_setting_form(<kind> <count> <prefix>): the rule of <kind> with
# <count> ("" for an uncounted kind) as <prefix>_PATTERN, _MIN, _MAX (empty
# when unbounded), _LABELS, _ANY_CASE, _FIXED (the length is fixed) and
# _FORM; fails the configure step for an unknown kind or a count where none
# belongs (or none where one does).
function(tarvik_setting_form kind count prefix)
    if(NOT kind IN_LIST TARVIK_SETTING_KINDS)
        message(FATAL_ERROR "tarvik_check_setting: unknown kind ${kind} for ${_tarvik_setting_name}")
    endif()
    set(_min "${_TARVIK_KIND_${kind}_MIN}")
    set(_max "${_TARVIK_KIND_${kind}_MAX}")
    set(_form "${_TARVIK_KIND_${kind}_FORM}")
    if(_TARVIK_KIND_${kind}_COUNTED)
        if(NOT count MATCHES "^[1-9][0-9]*$")
            message(FATAL_ERROR
                "tarvik_check_setting: kind ${kind} for ${_tarvik_setting_name} needs one count")
        endif()
        set(_min ${count})
        set(_max ${count})
        string(REPLACE "<count>" "${count}" _form "${_form}")
    elseif(NOT count STREQUAL "")
        message(FATAL_ERROR
            "tarvik_check_setting: kind ${kind} for ${_tarvik_setting_name} takes no count")
    endif()
    set(_fixed FALSE)
    if(NOT _min STREQUAL "" AND _min STREQUAL _max)
        set(_fixed TRUE)
    endif()
    set(${prefix}_PATTERN "${_TARVIK_KIND_${kind}_PATTERN}" PARENT_SCOPE)
    set(${prefix}_MIN "${_min}" PARENT_SCOPE)
    set(${prefix}_MAX "${_max}" PARENT_SCOPE)
    set(${prefix}_LABELS "${_TARVIK_KIND_${kind}_LABELS}" PARENT_SCOPE)
    set(${prefix}_ANY_CASE "${_TARVIK_KIND_${kind}_ANY_CASE}" PARENT_SCOPE)
    set(${prefix}_FIXED ${_fixed} PARENT_SCOPE)
    set(${prefix}_FORM "${_form}" PARENT_SCOPE)
endfunction()

# tarvik_check_setting(<variable> <value> <kind> [<count>]): fails the
# configure step unless <value> has the form <kind> names (<count> for the
# COUNTED kinds).
function(tarvik_check_setting name value kind)
    if(ARGC GREATER 4)
        message(FATAL_ERROR "tarvik_check_setting: kind ${kind} for ${name} takes at most one count")
    endif()
    set(_count "")
    if(ARGC EQUAL 4)
        set(_count "${ARGV3}")
    endif()
    set(_tarvik_setting_name ${name})
    tarvik_setting_form(${kind} "${_count}" _rule)
    set(_subject "${value}")
    if(_rule_ANY_CASE)
        string(TOUPPER "${_subject}" _subject)
    endif()
    string(LENGTH "${value}" _length)
    set(_ok FALSE)
    if(_subject MATCHES "^(${_rule_PATTERN})$")
        set(_ok TRUE)
    endif()
    if(NOT _rule_MIN STREQUAL "" AND _length LESS _rule_MIN)
        set(_ok FALSE)
    endif()
    if(NOT _rule_MAX STREQUAL "" AND _length GREATER _rule_MAX)
        set(_ok FALSE)
    endif()
    if(_ok AND NOT _rule_LABELS STREQUAL "")
        string(REPLACE "." ";" _labels "${value}")
        foreach(_label IN LISTS _labels)
            string(LENGTH "${_label}" _label_length)
            if(_label_length GREATER _rule_LABELS)
                set(_ok FALSE)
            endif()
        endforeach()
    endif()
    if(NOT _ok)
        set(_measured "")
        if(_rule_FIXED)
            set(_measured " (${_length} bytes)")
        endif()
        message(FATAL_ERROR "${name} must be ${_rule_FORM}, not \"${value}\"${_measured}")
    endif()
endfunction()

# The table's rows, in order, and the fields of the record.
set(TARVIK_BUILD_SETTINGS "")
set(TARVIK_BUILD_INFO_FIELDS "")

function(tarvik_build_setting name kind)
    cmake_parse_arguments(PARSE_ARGV 2 S "" "DEFAULT;EMPTY;FIELD;DOC" "")
    # An empty DEFAULT leaves S_DEFAULT undefined: the keyword is what counts.
    if(NOT "DEFAULT" IN_LIST ARGN)
        message(FATAL_ERROR "tarvik_build_setting(${name}): DEFAULT is required")
    endif()
    if(NOT DEFINED S_DOC)
        message(FATAL_ERROR "tarvik_build_setting(${name}): DOC is required")
    endif()
    if(DEFINED S_EMPTY AND NOT S_EMPTY MATCHES "^(NONE|DERIVED)$")
        message(FATAL_ERROR "tarvik_build_setting(${name}): EMPTY is NONE or DERIVED")
    endif()
    if(NOT name MATCHES "^TARVIK_[A-Z0-9_]+$")
        message(FATAL_ERROR "tarvik_build_setting(${name}): the name is TARVIK_ and upper case")
    endif()
    if(name IN_LIST TARVIK_BUILD_SETTINGS)
        message(FATAL_ERROR "tarvik_build_setting(${name}): the setting has two rows")
    endif()
    if(DEFINED S_FIELD AND S_FIELD IN_LIST TARVIK_BUILD_INFO_FIELDS)
        message(FATAL_ERROR "tarvik_build_setting(${name}): the field ${S_FIELD} is filled twice")
    endif()
    set(_count "${S_UNPARSED_ARGUMENTS}")
    # Checked now, so that a row with a wrong count fails even while its
    # value is empty.
    set(_tarvik_setting_name ${name})
    tarvik_setting_form(${kind} "${_count}" _rule)
    set(${name} "${S_DEFAULT}" CACHE ${_TARVIK_KIND_${kind}_TYPE} "${S_DOC}: ${_rule_FORM}")
    set(TARVIK_BUILD_SETTINGS ${TARVIK_BUILD_SETTINGS} ${name} PARENT_SCOPE)
    set(_TARVIK_SETTING_${name}_KIND ${kind} PARENT_SCOPE)
    set(_TARVIK_SETTING_${name}_COUNT "${_count}" PARENT_SCOPE)
    set(_TARVIK_SETTING_${name}_EMPTY "${S_EMPTY}" PARENT_SCOPE)
    set(_TARVIK_SETTING_${name}_DEFAULT "${S_DEFAULT}" PARENT_SCOPE)
    if(DEFINED S_FIELD)
        set(TARVIK_BUILD_INFO_FIELDS ${TARVIK_BUILD_INFO_FIELDS} ${S_FIELD} PARENT_SCOPE)
        set(_TARVIK_FIELD_${S_FIELD}_TEMPLATE "@${name}@" PARENT_SCOPE)
    endif()
endfunction()

function(tarvik_build_info_field field template)
    if(field IN_LIST TARVIK_BUILD_INFO_FIELDS)
        message(FATAL_ERROR "tarvik_build_info_field(${field}): the field is filled twice")
    endif()
    set(TARVIK_BUILD_INFO_FIELDS ${TARVIK_BUILD_INFO_FIELDS} ${field} PARENT_SCOPE)
    set(_TARVIK_FIELD_${field}_TEMPLATE "${template}" PARENT_SCOPE)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/build_settings_table.cmake)

# The derived values of the EMPTY DERIVED rows.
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
endif()

if(TARVIK_APP_DATA_NAME STREQUAL "")
    set(TARVIK_EFFECTIVE_APP_DATA_NAME ".${TARVIK_PRODUCT_ID}")
endif()

# Every row's value, checked.
foreach(_name IN LISTS TARVIK_BUILD_SETTINGS)
    string(REGEX REPLACE "^TARVIK_" "TARVIK_EFFECTIVE_" _effective ${_name})
    set(_empty "${_TARVIK_SETTING_${_name}_EMPTY}")
    if(NOT "${${_name}}" STREQUAL "" OR NOT _empty STREQUAL "DERIVED")
        set(${_effective} "${${_name}}")
    elseif(NOT DEFINED ${_effective})
        message(FATAL_ERROR "${_name} is EMPTY DERIVED, but nothing derives it")
    endif()
    if(NOT (_empty STREQUAL "NONE" AND "${${_effective}}" STREQUAL ""))
        tarvik_check_setting(${_name} "${${_effective}}" ${_TARVIK_SETTING_${_name}_KIND}
                             ${_TARVIK_SETTING_${_name}_COUNT})
    endif()
endforeach()

set(_default_product "${_TARVIK_SETTING_TARVIK_PRODUCT_ID_DEFAULT}")
set(_default_lock "${_TARVIK_SETTING_TARVIK_LAUNCHER_LOCK_NAME_DEFAULT}")
if(NOT TARVIK_EFFECTIVE_PRODUCT_ID STREQUAL _default_product
   AND TARVIK_EFFECTIVE_LAUNCHER_LOCK_NAME STREQUAL _default_lock)
    message(WARNING "TARVIK_PRODUCT_ID is ${TARVIK_EFFECTIVE_PRODUCT_ID}, but "
                    "TARVIK_LAUNCHER_LOCK_NAME is still ${_default_lock}: this product's updater "
                    "would wait for the launcher of any other product that keeps that name "
                    "(${_default_product}). Give it a lock name of its own.")
endif()

# tarvik_build_info_template(<out> <template> VALUE|PATTERN): <template> with
# each @<setting>@ replaced by the setting's value (VALUE), or as a regular
# expression for the text: the literal parts escaped, each setting as a
# group of its kind's pattern (PATTERN). Sets <out>_SETTINGS to the
# settings it names.
function(tarvik_build_info_template out template mode)
    set(_rest "${template}")
    set(_text "")
    set(_settings "")
    while(NOT _rest STREQUAL "")
        if(_rest MATCHES "^([^@]*)@([A-Z0-9_]+)@")
            set(_literal "${CMAKE_MATCH_1}")
            set(_setting "${CMAKE_MATCH_2}")
            string(LENGTH "${CMAKE_MATCH_0}" _taken)
        else()
            set(_literal "${_rest}")
            set(_setting "")
            string(LENGTH "${_rest}" _taken)
        endif()
        string(SUBSTRING "${_rest}" ${_taken} -1 _rest)
        if(mode STREQUAL "PATTERN")
            foreach(_special "\\" "^" "$" "." "|" "?" "*" "+" "(" ")" "[" "]" "{" "}")
                string(REPLACE "${_special}" "\\${_special}" _literal "${_literal}")
            endforeach()
        endif()
        string(APPEND _text "${_literal}")
        if(NOT _setting STREQUAL "")
            if(NOT _setting IN_LIST TARVIK_BUILD_SETTINGS)
                message(FATAL_ERROR "the build information template \"${template}\" names "
                                    "${_setting}, which is no build setting")
            endif()
            list(APPEND _settings ${_setting})
            if(mode STREQUAL "PATTERN")
                set(_tarvik_setting_name ${_setting})
                tarvik_setting_form(${_TARVIK_SETTING_${_setting}_KIND}
                                    "${_TARVIK_SETTING_${_setting}_COUNT}" _rule)
                string(APPEND _text "(${_rule_PATTERN})")
            else()
                string(REGEX REPLACE "^TARVIK_" "TARVIK_EFFECTIVE_" _effective ${_setting})
                string(APPEND _text "${${_effective}}")
            endif()
        endif()
    endwhile()
    set(${out} "${_text}" PARENT_SCOPE)
    set(${out}_SETTINGS "${_settings}" PARENT_SCOPE)
endfunction()

# tarvik_cxx_string(<out> <text>): <text> as the inside of a C++ string
# literal.
function(tarvik_cxx_string out text)
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "\"" "\\\"" text "${text}")
    string(REPLACE "\n" "\\n" text "${text}")
    string(REPLACE "\r" "\\r" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The record: TARVIK_BUILD_INFO_<field> for each field, and the code that
# fills the record field by field, by name.
set(TARVIK_BUILD_INFO_ASSIGNMENTS "")
foreach(_field IN LISTS TARVIK_BUILD_INFO_FIELDS)
    tarvik_build_info_template(TARVIK_BUILD_INFO_${_field} "${_TARVIK_FIELD_${_field}_TEMPLATE}" VALUE)
    tarvik_cxx_string(_literal "${TARVIK_BUILD_INFO_${_field}}")
    string(APPEND TARVIK_BUILD_INFO_ASSIGNMENTS "    record.${_field} = \"${_literal}\";\n")
endforeach()
# One name per field for build_info.cpp.in's count of them.
set(TARVIK_BUILD_INFO_FIELD_LIST "")
list(LENGTH TARVIK_BUILD_INFO_FIELDS _count)
foreach(_number RANGE 1 ${_count})
    list(APPEND TARVIK_BUILD_INFO_FIELD_LIST field_${_number})
endforeach()
string(REPLACE ";" ", " TARVIK_BUILD_INFO_FIELD_LIST "${TARVIK_BUILD_INFO_FIELD_LIST}")

set(TARVIK_LAUNCHER_MANIFEST_URL "${TARVIK_BUILD_INFO_launcher_manifest_url}")
set(TARVIK_DOWNLOAD_PAGE_URL "${TARVIK_BUILD_INFO_download_page_url}")

message(STATUS "Build information: build ${TARVIK_BUILD_NUMBER}, commit ${TARVIK_EFFECTIVE_COMMIT_ID}, "
               "time ${TARVIK_EFFECTIVE_BUILD_TIME}")
