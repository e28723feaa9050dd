// What a copy across volumes must turn out to be before it may take the
// launcher's name, judged the same way by the copy of each platform
// (os_files_posix.cpp, os_files_win32.cpp).
#pragma once

#include "minisign/blake2b.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace tarvik::updater::os::detail {

class copy_check {
public:
    // The copy must have `size` bytes, hash to `digest` when one is given,
    // and `unchanged`, when given, must still say so of its source once the
    // bytes are copied.
    copy_check(std::uint64_t size, const minisign::blake2b::digest512* digest,
               std::function<bool()> unchanged)
        : size_(size), digest_(digest), unchanged_(std::move(unchanged)) {
        if (digest_)
            hash_.emplace();
    }

    // What the copy loop feeds the bytes it writes to; null when no digest
    // is asked for.
    minisign::blake2b* hash() { return hash_ ? &*hash_ : nullptr; }

    // Once, after `copied` bytes were written.
    bool is_the_source(std::uint64_t copied) {
        if (copied != size_)
            return false;
        if (hash_) {
            minisign::blake2b::digest512 digest{};
            hash_->final(digest.data());
            if (digest != *digest_)
                return false;
        }
        return !unchanged_ || unchanged_();
    }

private:
    std::uint64_t size_;
    const minisign::blake2b::digest512* digest_;
    std::function<bool()> unchanged_;
    std::optional<minisign::blake2b> hash_;
};

} // namespace tarvik::updater::os::detail
