# Plants one fault in copies of the two tables and wants the docs check
# (check_settings_docs.cmake) to fail naming it: FAULT "undocumented" adds a
# setting to the settings table without a docs row, "unknown" a docs row for
# no setting. Run with cmake -P.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(_table "${TABLE}")
set(_docs "${DOCS}")
if(FAULT STREQUAL "undocumented")
    set(_table "${WORK_DIR}/build_settings_table.cmake")
    file(WRITE "${_table}"
        "include(\"${TABLE}\")\n"
        "tarvik_build_setting(TARVIK_PLANTED_SETTING HOST DEFAULT \"x.invalid\" DOC \"planted\")\n")
    set(_expected "TARVIK_PLANTED_SETTING has no row")
elseif(FAULT STREQUAL "unknown")
    set(_docs "${WORK_DIR}/building.md")
    file(READ "${DOCS}" _text)
    # A row right below the table's first, inside the section.
    string(REGEX REPLACE "(\n## Build settings\n[^|]*\n\\|[^\n]*\n\\|[^\n]*\n)"
                         "\\1| `TARVIK_PLANTED_ROW` | planted | none |\n" _planted "${_text}")
    if(_planted STREQUAL _text)
        message(FATAL_ERROR "no Build settings table in ${DOCS} to plant a row in")
    endif()
    file(WRITE "${_docs}" "${_planted}")
    set(_expected "has a row for TARVIK_PLANTED_ROW, which is not in the settings table")
else()
    message(FATAL_ERROR "unknown FAULT \"${FAULT}\"")
endif()

execute_process(
    COMMAND ${CMAKE_COMMAND} "-DTABLE=${_table}" "-DDOCS=${_docs}" -P "${CHECK}"
    RESULT_VARIABLE _result
    OUTPUT_VARIABLE _output
    ERROR_VARIABLE _errors)
file(REMOVE_RECURSE "${WORK_DIR}")
if(_result EQUAL 0)
    message(FATAL_ERROR "the docs check passed with the fault \"${FAULT}\":\n${_output}")
endif()
string(FIND "${_errors}" "${_expected}" _named)
if(_named EQUAL -1)
    message(FATAL_ERROR "the docs check failed without saying \"${_expected}\":\n${_errors}")
endif()
message(STATUS "the docs check caught the fault:\n${_errors}")
