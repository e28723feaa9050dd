# Configures the settings probe with one build setting overridden and checks
# the outcome: EXPECT "reject" wants the configure step to fail naming
# SETTING; "accept" wants it to succeed and, when OUTPUT is given, to say
# OUTPUT (the probe prints what the build information is made of). Run with
# cmake -P.
file(REMOVE_RECURSE "${WORK_DIR}")
set(_override)
if(NOT SETTING STREQUAL "")
    set(_override "-D${SETTING}=${VALUE}")
endif()
execute_process(
    COMMAND ${CMAKE_COMMAND} -S "${PROBE_DIR}" -B "${WORK_DIR}" -G "${GENERATOR}"
            "-DTARVIK_SOURCE_DIR=${SOURCE_DIR}" ${_override}
    RESULT_VARIABLE _result
    OUTPUT_VARIABLE _output
    ERROR_VARIABLE _errors)
file(REMOVE_RECURSE "${WORK_DIR}")

if(EXPECT STREQUAL "reject")
    if(_result EQUAL 0)
        message(FATAL_ERROR "configure accepted ${SETTING}=\"${VALUE}\"\n${_output}")
    endif()
    string(FIND "${_errors}" "${SETTING}" _named)
    if(_named EQUAL -1)
        message(FATAL_ERROR "the failure does not name ${SETTING}:\n${_errors}")
    endif()
    message(STATUS "rejected as expected:\n${_errors}")
else()
    if(NOT _result EQUAL 0)
        message(FATAL_ERROR "configure rejected ${SETTING}=\"${VALUE}\":\n${_errors}")
    endif()
    if(DEFINED OUTPUT)
        string(FIND "${_output}" "${OUTPUT}" _said)
        if(_said EQUAL -1)
            message(FATAL_ERROR "the configure step does not say \"${OUTPUT}\":\n${_output}")
        endif()
    endif()
    message(STATUS "accepted:\n${_output}")
endif()
