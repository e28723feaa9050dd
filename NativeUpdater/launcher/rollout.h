// Staged roll-out: each install takes a release when a hash of its own
// random id and the release's build falls under the manifest's percentage,
// so a release reaches a stable, growing share of installs as the
// percentage rises, and one install's answer for one build never changes.
#pragma once

#include "filesystem/path.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvik::launcher {

// The install's id: 32 lower-case hex digits from the OS's random source,
// kept in `folder`/"installId.txt" (made on first use, with the folder when
// missing; POSIX 0600 in a 0700 folder, written atomically). A file of
// this user there that does not hold an id (or a link at the name) is
// replaced by a new id; another user's file is neither read nor replaced.
// nullopt, with `error`, when no id can be had: the caller then treats the
// install as outside any partial roll-out.
std::optional<std::string> install_id(const filesystem::path& folder, std::string& error);

// True when the release `build` reaches the install `id` at
// `rollout_percent`: always at 100 and above, never at 0; in between when
// the first 8 bytes of BLAKE2b-512(id + ":" + decimal build), read
// little-endian, modulo 100 are below the percentage.
bool in_rollout(std::string_view id, std::uint64_t build, std::uint32_t rollout_percent);

} // namespace tarvik::launcher
