# Sealing of protected log values: included from common/src/logging.
#
#   tarvik_seal     libhydrogen-compatible primitives (Gimli, hash, kdf, X25519,
#                   N key exchange, secretbox, hex) on the OS random source.
#   tarvik_protect  logging::protect_text and the process-wide state behind it,
#                   built with the log-data settings (cmake/LogDataSettings.cmake).
#
# Paths are relative to this file so it can be included from anywhere.

set(_seal_dir ${CMAKE_CURRENT_LIST_DIR}/seal)

add_library(tarvik_seal STATIC
    ${_seal_dir}/bytes.cpp
    ${_seal_dir}/gimli.cpp
    ${_seal_dir}/gimli_portable.cpp
    ${_seal_dir}/hash.cpp
    ${_seal_dir}/hex.cpp
    ${_seal_dir}/kx.cpp
    ${_seal_dir}/random_source.cpp
    ${_seal_dir}/random_${TARVIK_PLATFORM}.cpp
    ${_seal_dir}/secretbox.cpp
    ${_seal_dir}/x25519.cpp
)
# The vector Gimli engines of x86-64, each file compiled for its instruction
# set alone; gimli_engines_x86.cpp asks the processor which of them may run.
# Hex digits sixteen bytes at a time with SSE2, part of x86-64 itself.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    target_sources(tarvik_seal PRIVATE
        ${_seal_dir}/gimli_sse2.cpp
        ${_seal_dir}/gimli_ssse3.cpp
        ${_seal_dir}/gimli_avx512.cpp
        ${_seal_dir}/gimli_engines_x86.cpp
        ${_seal_dir}/hex_digits_sse2.cpp)
    set_source_files_properties(${_seal_dir}/gimli_ssse3.cpp PROPERTIES COMPILE_OPTIONS -mssse3)
    set_source_files_properties(${_seal_dir}/gimli_avx512.cpp
        PROPERTIES COMPILE_OPTIONS "-mavx512f;-mavx512vl")
else()
    target_sources(tarvik_seal PRIVATE
        ${_seal_dir}/gimli_engines_portable.cpp
        ${_seal_dir}/hex_digits_portable.cpp)
endif()
target_include_directories(tarvik_seal PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
# Windows: bcrypt.dll is loaded at run time from the system folder
# (random_win32.cpp), never imported.
tarvik_apply_options(tarvik_seal)
# The primitives, for an opener of protected values outside this tree (the
# engines and processor checks behind them stay internal).
tarvik_package_library(tarvik_seal NAME seal
    HEADERS ${_seal_dir}/bytes.h ${_seal_dir}/gimli.h ${_seal_dir}/hash.h ${_seal_dir}/hex.h
            ${_seal_dir}/kx.h ${_seal_dir}/random_source.h ${_seal_dir}/secretbox.h
            ${_seal_dir}/x25519.h)

# The settings reach the code through a generated header seen by
# tarvik_protect only. The context is escaped for a C++ string literal.
string(REPLACE "\\" "\\\\" TARVIK_SEAL_CONTEXT_LITERAL "${TARVIK_LOG_DATA_CONTEXT}")
string(REPLACE "\"" "\\\"" TARVIK_SEAL_CONTEXT_LITERAL "${TARVIK_SEAL_CONTEXT_LITERAL}")
set(_seal_generated ${CMAKE_CURRENT_BINARY_DIR}/tarvik_protect_generated)
configure_file(${_seal_dir}/log_data_settings.h.in ${_seal_generated}/log_data_settings.h @ONLY)

add_library(tarvik_protect STATIC
    ${CMAKE_CURRENT_LIST_DIR}/protect.cpp
    ${_seal_dir}/log_data_crypto.cpp
)
target_include_directories(tarvik_protect PRIVATE ${_seal_generated})
target_link_libraries(tarvik_protect PUBLIC tarvik_seal Threads::Threads)
tarvik_apply_options(tarvik_protect)
tarvik_package_library(tarvik_protect NAME protect HEADERS ${CMAKE_CURRENT_LIST_DIR}/protect.h)

unset(_seal_dir)
unset(_seal_generated)
