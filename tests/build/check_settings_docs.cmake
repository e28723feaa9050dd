# Holds the "Build settings" table of docs/building.md to the build settings
# table (cmake/build_settings_table.cmake): every setting has a row, and every
# variable a row names is a setting. Run with cmake -P, TABLE and DOCS naming
# the two files.
#
# The settings table is read by its own rows: the row commands, defined here,
# only collect the names.
cmake_minimum_required(VERSION 3.25)
set(_settings "")
function(tarvik_build_setting name)
    set(_settings ${_settings} ${name} PARENT_SCOPE)
endfunction()
function(tarvik_build_info_field)
endfunction()
include("${TABLE}")
if(_settings STREQUAL "")
    message(FATAL_ERROR "${TABLE} has no settings")
endif()

file(READ "${DOCS}" _docs)
string(FIND "${_docs}" "\n## Build settings\n" _start)
if(_start EQUAL -1)
    message(FATAL_ERROR "${DOCS} has no section \"## Build settings\"")
endif()
string(SUBSTRING "${_docs}" ${_start} -1 _section)
# The section ends where the next one starts.
string(SUBSTRING "${_section}" 1 -1 _after_heading)
string(FIND "${_after_heading}" "\n## " _end)
if(NOT _end EQUAL -1)
    string(SUBSTRING "${_after_heading}" 0 ${_end} _section)
endif()

# A row names its settings in its first cell (one or more, in backquotes).
set(_documented "")
string(REGEX MATCHALL "\n\\|[^|\n]*\\|" _first_cells "${_section}")
foreach(_cell IN LISTS _first_cells)
    string(REGEX MATCHALL "`TARVIK_[A-Z0-9_]+`" _names "${_cell}")
    foreach(_name IN LISTS _names)
        string(REPLACE "`" "" _name "${_name}")
        list(APPEND _documented ${_name})
    endforeach()
endforeach()

set(_faults "")
foreach(_name IN LISTS _settings)
    if(NOT _name IN_LIST _documented)
        string(APPEND _faults "\n  ${_name} has no row in the Build settings table of ${DOCS}")
    endif()
endforeach()
foreach(_name IN LISTS _documented)
    if(NOT _name IN_LIST _settings)
        string(APPEND _faults
            "\n  ${DOCS} has a row for ${_name}, which is not in the settings table ${TABLE}")
    endif()
endforeach()
if(NOT _faults STREQUAL "")
    message(FATAL_ERROR "The documented build settings do not match the table:${_faults}")
endif()
list(LENGTH _settings _count)
message(STATUS "All ${_count} build settings have their row in ${DOCS}")
