// The words of a refused download: how the line "Refusing to update: the new
// file NEW <refusal>. Nothing was changed." ends. The download check builds
// its refusals from these, the tests expect them from here, and a test
// checks that docs/releasing.md shows every one of samples(), so a reworded
// refusal cannot leave the player's documentation behind.
//
// Texts that go on with a detail (an OS error, the signature's complaint)
// are the part before it.
#pragma once

#include "download_check.h"
#include "os.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::updater::refusal {

// The verdict of a refusal: `reason`, with the OS error behind it, or the
// code of a refusal without one.
inline download_verdict verdict(std::string_view reason,
                                std::int32_t error = os::invalid_argument_error()) {
    download_verdict v;
    v.reason = std::string(reason);
    v.error = error;
    return v;
}

// Not a regular file: "is a FIFO, not a regular file". The kinds are the
// platform's (a FIFO, a socket, a directory, a symbolic link, a reparse
// point (a link, junction or mount point), ...).
inline std::string not_a_regular_file(std::string_view kind) {
    return "is " + std::string(kind) + ", not a regular file";
}

inline constexpr std::string_view EMPTY = "is empty";
inline constexpr std::string_view NOT_FOUND = "cannot be found";
inline constexpr std::string_view NOT_OPENED = "cannot be opened";
inline constexpr std::string_view NOT_EXAMINED = "cannot be examined";
inline constexpr std::string_view REPLACED = "was replaced while it was being checked";
inline constexpr std::string_view CHANGED = "was changed while it was being checked";
// Followed by the mode in octal and ")": "(mode 0644)".
inline constexpr std::string_view NOT_EXECUTABLE = "is not executable by its owner (mode ";
// Followed by what minisign found wrong.
inline constexpr std::string_view NO_VALID_SIGNATURE = "has no valid signature: ";
inline constexpr std::string_view NOT_A_WINDOWS_EXECUTABLE =
    "is not a Windows executable (no \"MZ\" header)";
inline constexpr std::string_view A_DLL = "is a DLL, not a program";
inline constexpr std::string_view NOT_ELF_OR_SCRIPT =
    "is neither an ELF executable nor a script starting with \"#!\"";

// One text of each kind, as the documentation's table of refusals shows it.
inline std::vector<std::string> samples() {
    std::vector<std::string> texts;
    for (const char* kind :
         {"a FIFO", "a socket", "a symbolic link", "a directory",
          "a reparse point (a link, junction or mount point)", "a pipe or a device"})
        texts.push_back(not_a_regular_file(kind));
    for (std::string_view text :
         {EMPTY, NOT_FOUND, NOT_OPENED, NOT_EXAMINED, REPLACED, CHANGED, NOT_EXECUTABLE,
          NO_VALID_SIGNATURE, NOT_A_WINDOWS_EXECUTABLE, A_DLL, NOT_ELF_OR_SCRIPT})
        texts.emplace_back(text);
    return texts;
}

} // namespace tarvik::updater::refusal
