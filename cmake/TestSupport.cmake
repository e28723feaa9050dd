# GoogleTest. The native build uses Debian's libgtest-dev; the Windows build
# compiles GoogleTest from the sources Debian installs under /usr/src and runs
# the tests through Wine (CMAKE_CROSSCOMPILING_EMULATOR).

include(GoogleTest)
if(WIN32 OR TARVIK_SANITIZE OR TARVIK_TSAN)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    add_library(tarvik_gtest INTERFACE)
    target_link_libraries(tarvik_gtest INTERFACE gtest gmock gtest_main)
    if(TARVIK_TSAN OR TARVIK_SANITIZE)
        foreach(_t gtest gmock gtest_main gmock_main)
            target_link_libraries(${_t} PRIVATE tarvik_options)
        endforeach()
    endif()
else()
    find_package(GTest REQUIRED)
    add_library(tarvik_gtest INTERFACE)
    target_link_libraries(tarvik_gtest INTERFACE GTest::gtest GTest::gmock GTest::gtest_main)
endif()

# tarvik_add_test(NAME SOURCES... [LIBS libs...] [LABELS labels...]
#                 [FIXTURES fixtures...])
# One executable per area; every TEST in it is registered with ctest, so the
# summary counts individual cases on both platforms. FIXTURES names ctest
# fixtures every case needs (set up before the first, cleaned after the last).
function(tarvik_add_test name)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;FIXTURES" ${ARGN})
    if(WIN32)
        # Under Wine every case runs with the tests' browser in the prefix
        # (tests/support/wine_browser.sh): none may start the host's.
        list(APPEND T_FIXTURES wine_browser)
    endif()
    add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
    if(WIN32)
        # -municode start-up code calls wmain, which gtest_main lacks.
        target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/test_main_win32.cpp)
    endif()
    tarvik_apply_options(${name})
    target_link_libraries(${name} PRIVATE ${T_LIBS} tarvik_test_support tarvik_gtest)
    # Listing the cases starts the program once more; under Wine on a loaded
    # machine that can take a while.
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 600
        DISCOVERY_MODE PRE_TEST
        TEST_LIST ${name}_TESTS
        PROPERTIES TIMEOUT 600)
    # gtest_discover_tests flattens list values in PROPERTIES, so labels and
    # fixtures are set by a script that ctest runs after the discovery script.
    if(T_LABELS OR T_FIXTURES)
        set(_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
        set(_properties "")
        if(T_LABELS)
            string(APPEND _properties " LABELS \"${T_LABELS}\"")
        endif()
        if(T_FIXTURES)
            string(APPEND _properties " FIXTURES_REQUIRED \"${T_FIXTURES}\"")
        endif()
        file(WRITE "${_script}"
            "foreach(_test IN LISTS ${name}_TESTS)\n"
            "    set_tests_properties(\"\${_test}\" PROPERTIES${_properties})\n"
            "endforeach()\n")
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_script}")
    endif()
endfunction()
