# Compiler settings shared by every target: warnings (as errors in CI) and the
# sanitizer configurations. Targets opt in with tarvik_apply_options(target).

add_library(tarvik_options INTERFACE)
target_compile_options(tarvik_options INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Woverloaded-virtual -Wimplicit-fallthrough)
if(TARVIK_WARNINGS_AS_ERRORS)
    target_compile_options(tarvik_options INTERFACE -Werror)
endif()
if(WIN32)
    # Wide entry points and Unicode Win32 calls everywhere.
    target_compile_definitions(tarvik_options INTERFACE UNICODE _UNICODE)
    target_link_options(tarvik_options INTERFACE -municode)
endif()

if(TARVIK_SANITIZE)
    set(_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_compile_options(tarvik_options INTERFACE ${_san})
    target_link_options(tarvik_options INTERFACE ${_san})
endif()
if(TARVIK_TSAN)
    set(_tsan -fsanitize=thread -fno-omit-frame-pointer)
    target_compile_options(tarvik_options INTERFACE ${_tsan})
    target_link_options(tarvik_options INTERFACE ${_tsan})
endif()

function(tarvik_apply_options target)
    target_link_libraries(${target} PRIVATE tarvik_options)
endfunction()
