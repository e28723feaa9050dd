// A minimal JSON reader for the test vectors: just enough for the shared
// vector files, so the Windows build (which has no JSON library) reads the
// same data as the native one. Numbers are kept as their text, because ids
// reach 2^64 - 1 and must not pass through a double.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvik::test {

class JsonValue {
public:
    enum class Kind { NUL, BOOL, NUMBER, STRING, ARRAY, OBJECT };

    // Empty on malformed input or trailing garbage.
    static std::optional<JsonValue> parse(std::string_view text);

    Kind kind() const { return kind_; }
    bool is_null() const { return kind_ == Kind::NUL; }

    // The accessors throw std::logic_error on a value of another kind or a
    // missing member: a vector file that does not look as expected fails
    // the test that reads it.
    bool as_bool() const;
    const std::string& as_string() const;
    std::uint64_t as_u64() const;
    long long as_i64() const;
    const std::vector<JsonValue>& items() const;
    bool has(const std::string& key) const;
    const JsonValue& operator[](const std::string& key) const;

private:
    friend class JsonParser;

    Kind kind_ = Kind::NUL;
    bool boolean_ = false;
    std::string text_; // string value, or the text of a number
    std::vector<JsonValue> items_;
    std::vector<std::pair<std::string, JsonValue>> members_;
};

} // namespace tarvik::test
