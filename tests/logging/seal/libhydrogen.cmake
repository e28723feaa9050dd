# The real libhydrogen at commit 850c6bd (the version whose N key exchange
# the seal follows), from libhydrogen-850c6bd.tar.gz in the shared folder. It
# is the oracle of the sealing tests and the yardstick of seal_bench, and is
# never linked into a shipped program. Included from tests/logging/seal and
# bench/logging (each sets TARVIK_LIBHYDROGEN_ARCHIVE in its own scope).

set(TARVIK_LIBHYDROGEN_ARCHIVE ${TARVIK_SHARED_DIR}/libhydrogen-850c6bd.tar.gz)

# Sets out_var to the unpacked source folder (hydrogen.c, hydrogen.h), or to
# "" when the archive is not there.
function(tarvik_libhydrogen_source out_var)
    if(NOT EXISTS ${TARVIK_LIBHYDROGEN_ARCHIVE})
        set(${out_var} "" PARENT_SCOPE)
        return()
    endif()
    set(_dest ${CMAKE_BINARY_DIR}/libhydrogen)
    set(_src ${_dest}/libhydrogen-850c6bd)
    if(NOT EXISTS ${_src}/hydrogen.c)
        file(ARCHIVE_EXTRACT INPUT ${TARVIK_LIBHYDROGEN_ARCHIVE} DESTINATION ${_dest})
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TARVIK_LIBHYDROGEN_ARCHIVE})
    set(${out_var} ${_src} PARENT_SCOPE)
endfunction()

# A static library `target` of the real library, built with the given
# compiler options. Its own warnings are not ours to fix, so they are off,
# and it gets none of the project's options (no sanitizers either: the
# library reads its state through casts that only its own builds vouch for).
function(tarvik_add_libhydrogen target)
    tarvik_libhydrogen_source(_src)
    add_library(${target} STATIC ${_src}/hydrogen.c)
    target_include_directories(${target} SYSTEM PUBLIC ${_src})
    target_compile_options(${target} PRIVATE ${ARGN} -w)
    if(WIN32)
        # Its Windows random source is RtlGenRandom (SystemFunction036).
        target_link_libraries(${target} PUBLIC advapi32)
    endif()
endfunction()
