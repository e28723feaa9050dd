// The half of read_release_manifest that comes after the signature: the
// document itself, read as if its signature had named `signed_build` and
// this product. Its own header so that the fuzz target and the tests can
// reach it with documents no key has signed; the client calls only
// read_release_manifest.
#pragma once

#include "release_manifest.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarvik::launcher {

// The largest manifest read: a few hundred bytes in practice.
constexpr std::size_t MAX_MANIFEST_SIZE = 64 * 1024;

// Every rule of read_release_manifest after the signature and its trusted
// comment, in the same order and with the same reasons.
manifest_reading read_manifest_document(std::string_view json, std::uint64_t signed_build,
                                        std::string_view product_id, std::uint64_t current_build,
                                        std::chrono::system_clock::time_point now);

} // namespace tarvik::launcher
