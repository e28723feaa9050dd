// The signed release manifest: what the launcher's update client reads at
// build_info().launcher_manifest_url to learn of a new release.
//
// One JSON document per platform, signed like a launcher with the release
// key (a minisign signature at the manifest's URL + ".minisig" whose trusted
// comment carries product= and build=, release_identity.h):
//
//   {"product": "velmora_caverns", "channel": "stable", "build": 229,
//    "version": "2.3.1", "expires": "2027-02-10T12:00:00Z",
//    "rollout_percent": 100,
//    "launcher": {"url": "https://cdn.example.com/launcher-229.exe",
//                 "size": 4194304, "blake2b": "<128 hex digits>"},
//    "updater": {"url": "...", "size": 1234567, "blake2b": "..."}}
//
// "updater" is optional; members this reader does not know are ignored.
// The signature is what makes the document trustworthy, and the document is
// what makes the downloads trustworthy: their size and BLAKE2b-512 are
// checked against it. The two defences a signature alone lacks are here too:
// a manifest that has expired is refused (a mirror that freezes on an old
// release), and so is one whose build is older than the running launcher's
// (a replayed older release).
//
// Nothing throws except std::bad_alloc.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvik::launcher {

// A BLAKE2b-512 digest (minisign::blake2b::digest512, the same type).
using blake2b_digest = std::array<std::uint8_t, 64>;

// One file a manifest offers.
struct release_file {
    std::string url; // https, or http to a loopback address
    std::uint64_t size = 0;
    blake2b_digest blake2b{};
};

struct release_manifest {
    std::string product;
    std::string channel;
    std::uint64_t build = 0;
    std::string version;
    std::chrono::system_clock::time_point expires;
    std::uint32_t rollout_percent = 0; // 0 to 100
    release_file launcher;
    std::optional<release_file> updater;
};

enum class manifest_verdict {
    OFFER,      // a newer release, for this product, signed and current
    UP_TO_DATE, // the running launcher's own build
    REFUSED,    // see `reason`
};

struct manifest_reading {
    manifest_verdict verdict = manifest_verdict::REFUSED;
    // OFFER and UP_TO_DATE: the manifest as read.
    std::optional<release_manifest> manifest;
    // Why, in one line without control characters, as a predicate of the
    // manifest: "has no valid signature: ...", "expired at 2027-01-01T00:00:00Z",
    // "names build 228, older than the running build 229", "misses the member
    // launcher.blake2b", ... For UP_TO_DATE: "names build 229, the running build".
    std::string reason;
};

// Checks `signature_text` (the .minisig) against `manifest_text` with the
// release key `update_public_key` (the base64 line; empty refuses: an
// unsigned manifest cannot be trusted), then reads the document. Refused:
// a bad signature; a trusted comment without product= and build= or
// malformed; JSON that does not parse; a missing or ill-typed required
// member (strings, a build that fits 64 bits, an expiry of the form
// YYYY-MM-DDThh:mm:ssZ, a percentage 0..100, a size above 0, 128 hex
// digits); a file URL that is neither https nor http to a loopback address;
// a product other than `product_id` in the document or the comment; a
// document build other than the comment's; an expiry not after `now`; a
// build older than `current_build`.
manifest_reading read_release_manifest(std::string_view manifest_text,
                                       std::string_view signature_text,
                                       std::string_view update_public_key,
                                       std::string_view product_id, std::uint64_t current_build,
                                       std::chrono::system_clock::time_point now);

// Whether `url` may be fetched by the update client: https, or plain http
// to a loopback host (127.0.0.0/8, [::1], localhost). Scheme and host are
// compared without regard to case.
bool is_allowed_release_url(std::string_view url);

// "YYYY-MM-DDThh:mm:ssZ" (UTC) and back; nullopt when the text is not of
// that form or names no real time.
std::optional<std::chrono::system_clock::time_point> parse_utc_time(std::string_view text);
std::string format_utc_time(std::chrono::system_clock::time_point time);

} // namespace tarvik::launcher
