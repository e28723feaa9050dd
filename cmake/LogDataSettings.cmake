# What the log-data settings need beyond their rows in build_settings_table.cmake
# (which declares TARVIK_LOG_DATA_PUBLIC_KEY and TARVIK_LOG_DATA_CONTEXT and
# checks their forms): BuildSettings.cmake is included first.
#
# The public key's default is a DEVELOPMENT key pair whose secret key is
# published with the test vectors (shared/hydrogen-vectors/real_seals.json,
# first key pair: secret key 767ef823...25e6), so developers can open the
# demo's sealed lines. A product build must set its own public key.

set(TARVIK_LOG_DATA_DEVELOPMENT_PUBLIC_KEY "${_TARVIK_SETTING_TARVIK_LOG_DATA_PUBLIC_KEY_DEFAULT}")

# A key of zeros has the right form but seals nothing anyone can open:
# stopped here rather than producing a program whose protected lines all
# say "[DATA SAVE FAILED]".
if(TARVIK_LOG_DATA_PUBLIC_KEY MATCHES "^0+$")
    message(FATAL_ERROR
        "TARVIK_LOG_DATA_PUBLIC_KEY is all zeros: every protected line would be "
        "\"[DATA SAVE FAILED]\"")
endif()

string(TOLOWER "${TARVIK_LOG_DATA_PUBLIC_KEY}" _tarvik_key_lower)
if(_tarvik_key_lower STREQUAL TARVIK_LOG_DATA_DEVELOPMENT_PUBLIC_KEY)
    message(STATUS "Protected log values: DEVELOPMENT key (its secret key is public); "
                   "set TARVIK_LOG_DATA_PUBLIC_KEY for a product build")
endif()
unset(_tarvik_key_lower)
