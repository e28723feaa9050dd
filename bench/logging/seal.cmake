# Seals per second for a short and a 1 KiB protected line, with hex encoding
# of the same bytes alone as the floor any sealer pays; included from
# bench/logging/CMakeLists.txt.
add_executable(seal_bench ${CMAKE_CURRENT_LIST_DIR}/seal_bench.cpp)
target_link_libraries(seal_bench PRIVATE tarvik_protect benchmark::benchmark)
tarvik_apply_options(seal_bench)

# Against the real libhydrogen, when its archive is in the shared folder:
# built twice, with -O2 and with -O2 -march=native (its fastest build here:
# SSSE3 rotations, and whatever else the compiler finds for this processor).
# Each build is one object whose symbols are made local but for its entry
# points, so both copies of the library link into seal_bench.
include(${PROJECT_SOURCE_DIR}/tests/logging/seal/libhydrogen.cmake)
tarvik_libhydrogen_source(_hydrogen_dir)
if(_hydrogen_dir)
    foreach(_build IN ITEMS o2 native)
        set(_options -O2)
        if(_build STREQUAL "native")
            list(APPEND _options -march=native)
        endif()
        set(_objects seal_bench_hydrogen_${_build})
        add_library(${_objects} OBJECT ${CMAKE_CURRENT_LIST_DIR}/hydrogen_protect.c)
        target_include_directories(${_objects} SYSTEM PRIVATE ${_hydrogen_dir})
        target_compile_options(${_objects} PRIVATE ${_options} -w)
        target_compile_definitions(${_objects} PRIVATE TARVIK_HYDROGEN_BUILD=${_build})
        set(_local ${CMAKE_CURRENT_BINARY_DIR}/hydrogen_protect_${_build}.o)
        add_custom_command(OUTPUT ${_local}
            COMMAND ${CMAKE_OBJCOPY}
                --keep-global-symbol=tarvik_hydrogen_${_build}_start
                --keep-global-symbol=tarvik_hydrogen_${_build}_protect
                --keep-global-symbol=tarvik_hydrogen_${_build}_permute
                $<TARGET_OBJECTS:${_objects}> ${_local}
            DEPENDS ${_objects} $<TARGET_OBJECTS:${_objects}>
            COMMENT "Keeping libhydrogen (${_build}) to its entry points"
            VERBATIM)
        target_sources(seal_bench PRIVATE ${_local})
    endforeach()
    target_sources(seal_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/seal_hydrogen_bench.cpp)
else()
    message(STATUS "${TARVIK_LIBHYDROGEN_ARCHIVE} not found: seal_bench runs without libhydrogen")
endif()
