// Access to the libhydrogen test vectors (embedded at configure time from
// the shared hydrogen-vectors folder) and a scripted random source that
// replays their recorded draws.
#pragma once

#include "json_value.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::test::seal_vectors {

using Bytes = std::vector<std::uint8_t>;

// Text of <name>.json, or nullptr (generated source).
const char* json_text(const std::string& name);

// The parsed file, parsed once. Throws std::logic_error when it is missing
// or malformed, which fails the calling test.
const JsonValue& load(const std::string& name);

// The entries of `list` in <name>.json. Throws std::logic_error when the
// list is missing or empty, so a vector file that lost its cases fails the
// calling test instead of passing it with nothing checked.
const std::vector<JsonValue>& cases(const std::string& name, const std::string& list);

// The trace line naming the case at `index`: its number and its "note", if
// it has one.
std::string case_trace(std::size_t index, const JsonValue& v);

// Hex text to bytes; throws std::logic_error on bad hex.
Bytes from_hex(std::string_view hex);
inline Bytes bytes(const JsonValue& v) {
    return from_hex(v.as_string());
}
std::string to_hex(const Bytes& b);
std::string to_hex(const std::uint8_t* p, std::size_t len);

// Installed as the process's random source for its lifetime. Hands out the
// queued byte strings in order; a draw whose length does not match the next
// queued string (or with nothing queued) fails the draw and is recorded, so
// a sealer that draws in the wrong order or size is caught.
class ScriptedRandom {
public:
    ScriptedRandom();
    ~ScriptedRandom();
    ScriptedRandom(const ScriptedRandom&) = delete;
    ScriptedRandom& operator=(const ScriptedRandom&) = delete;

    void push(const Bytes& draw);
    // Lengths of all draws so far, in order (including refused ones).
    std::vector<std::size_t> draws() const;
    std::size_t pending() const;
    // Empty, or a description of the first refused draw.
    std::string error() const;

private:
    bool draw(std::uint8_t* out, std::size_t len);

    mutable std::mutex mutex_;
    std::deque<Bytes> queue_;
    std::vector<std::size_t> draws_;
    std::string error_;
};

} // namespace tarvik::test::seal_vectors
