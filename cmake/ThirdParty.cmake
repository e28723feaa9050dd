# Third-party libraries, all from Debian's packages; nothing is vendored.
#
# utfcpp and date are header-only. The MinGW build cannot put /usr/include on
# its include path (glibc's headers would shadow MinGW's), so the few headers
# it needs are linked into a private directory of the build tree.

set(_shim ${CMAKE_BINARY_DIR}/third_party_include)
file(MAKE_DIRECTORY ${_shim})
foreach(_entry utf8.h utf8 date)
    if(NOT EXISTS /usr/include/${_entry})
        message(FATAL_ERROR "/usr/include/${_entry} is missing: run scripts/setup")
    endif()
    file(CREATE_LINK /usr/include/${_entry} ${_shim}/${_entry} SYMBOLIC)
endforeach()

add_library(tarvik_utfcpp INTERFACE)
target_include_directories(tarvik_utfcpp SYSTEM INTERFACE ${_shim})
add_library(tarvik_date INTERFACE)
target_include_directories(tarvik_date SYSTEM INTERFACE ${_shim})
# Only the calendar/format part of date is used: no time-zone database.
target_compile_definitions(tarvik_date INTERFACE ONLY_C_LOCALE=1)

find_package(Threads REQUIRED)

# JsonCpp and libcurl through their own CMake packages: Debian's natively,
# the static ones of scripts/windows-deps (on CMAKE_PREFIX_PATH) for Windows.
if(TARVIK_WITH_NETWORK)
    if(WIN32)
        find_package(jsoncpp CONFIG)
        find_package(CURL CONFIG)
        if(NOT jsoncpp_FOUND OR NOT CURL_FOUND)
            message(FATAL_ERROR "curl and JsonCpp for Windows are missing: run scripts/windows-deps")
        endif()
    else()
        find_package(jsoncpp CONFIG REQUIRED)
        find_package(CURL REQUIRED)
    endif()
endif()
