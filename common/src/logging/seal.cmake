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
    ${_seal_dir}/hash.cpp
    ${_seal_dir}/hex.cpp
    ${_seal_dir}/kx.cpp
    ${_seal_dir}/random_source.cpp
    ${_seal_dir}/random_${TARVIK_PLATFORM}.cpp
    ${_seal_dir}/secretbox.cpp
    ${_seal_dir}/x25519.cpp
)
target_include_directories(tarvik_seal PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
if(WIN32)
    target_link_libraries(tarvik_seal PRIVATE bcrypt)
endif()
tarvik_apply_options(tarvik_seal)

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

unset(_seal_dir)
unset(_seal_generated)
