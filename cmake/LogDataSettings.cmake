# Build settings for sealed (protected) log values.
#
#   TARVIK_LOG_DATA_PUBLIC_KEY  the recipient's X25519 public key, 64 hex digits.
#                               Only the holder of the matching secret key can
#                               read protected log values.
#   TARVIK_LOG_DATA_CONTEXT     8 printable ASCII characters; the recipient opens
#                               with the same context.
#
# The defaults are a DEVELOPMENT key pair whose secret key is published with the
# test vectors (shared/hydrogen-vectors/real_seals.json, first key pair:
# secret key 767ef823...25e6), so developers can open the demo's sealed lines.
# A product build must set its own public key.
#
# A malformed value stops the configure step with a message naming the
# variable, rather than producing a program whose protected lines all say
# "[DATA SAVE FAILED]".

set(TARVIK_LOG_DATA_DEVELOPMENT_PUBLIC_KEY
    "22f06013979b7b38f157ee7fcc37c922c56c716def1d2c4c9f34f4933bddf611")

set(TARVIK_LOG_DATA_PUBLIC_KEY "${TARVIK_LOG_DATA_DEVELOPMENT_PUBLIC_KEY}" CACHE STRING
    "Recipient X25519 public key for protected log values (64 hex digits)")
set(TARVIK_LOG_DATA_CONTEXT "tarvklog" CACHE STRING
    "Context of sealed log values (8 printable ASCII characters)")

# The forms are checked by tarvik_check_setting of BuildSettings.cmake, which
# is included first.
tarvik_check_setting(TARVIK_LOG_DATA_PUBLIC_KEY "${TARVIK_LOG_DATA_PUBLIC_KEY}" HEX 64)
if(TARVIK_LOG_DATA_PUBLIC_KEY MATCHES "^0+$")
    message(FATAL_ERROR
        "TARVIK_LOG_DATA_PUBLIC_KEY is all zeros: every protected line would be "
        "\"[DATA SAVE FAILED]\"")
endif()
tarvik_check_setting(TARVIK_LOG_DATA_CONTEXT "${TARVIK_LOG_DATA_CONTEXT}" PRINTABLE 8)

string(TOLOWER "${TARVIK_LOG_DATA_PUBLIC_KEY}" _tarvik_key_lower)
if(_tarvik_key_lower STREQUAL TARVIK_LOG_DATA_DEVELOPMENT_PUBLIC_KEY)
    message(STATUS "Protected log values: DEVELOPMENT key (its secret key is public); "
                   "set TARVIK_LOG_DATA_PUBLIC_KEY for a product build")
endif()
unset(_tarvik_key_lower)
