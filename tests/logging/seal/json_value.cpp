/*
 * Recursive-descent JSON parsing plus kind-checked access to the result. JsonValue::parse hands
 * the text to a JsonParser, whose single cursor only moves forward while each parse function fills
 * the private fields of the JsonValue it is given. A false from any step passes straight up
 * through the callers, and the half-filled value is dropped in favour of nullopt. After a
 * successful parse the accessors test the kind before touching a field and throw when it does not
 * fit, so number syntax and range are judged on access and not while parsing.
 */
#include "json_value.h"

#include <stdexcept>

namespace tarvik::test {

// Holds a view and not a copy, so the text must outlive the parser. The values it fills own their
// strings and do not depend on the text afterwards.
class JsonParser {
public:
    explicit JsonParser(std::string_view text) : text_(text) {}

    bool parse_document(JsonValue& out) {
        if (!parse_value(out, 0))
            return false;
        // Space after the document is accepted, but anything else is refused: for "1 2" the cursor
        // stops at the 2, short of the end.
        skip_space();
        return pos_ == text_.size();
    }

private:
    // Bounds the recursion between parse_value, parse_array and parse_object. The root has depth
    // 0, so 65 nested arrays parse if the innermost is empty, while an element inside it would be
    // at depth 65 and fails.
    static constexpr int MAX_DEPTH = 64;

    void skip_space() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' ||
                                       text_[pos_] == '\r' || text_[pos_] == '\t'))
            ++pos_;
    }

    // Moves the cursor only on a full match, so callers can try one word after another from the
    // same place. substr shortens at the end of the text, which makes a cut-off word a mismatch.
    bool literal(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word)
            return false;
        pos_ += word.size();
        return true;
    }

    bool parse_value(JsonValue& out, int depth) {
        if (depth > MAX_DEPTH)
            return false;
        skip_space();
        if (pos_ >= text_.size())
            return false;
        const char c = text_[pos_];
        if (c == '{')
            return parse_object(out, depth);
        if (c == '[')
            return parse_array(out, depth);
        if (c == '"') {
            out.kind_ = JsonValue::Kind::STRING;
            return parse_string(out.text_);
        }
        // Nothing checks what follows a matched word. In "nullx" the x stays unread, and the
        // caller refuses it because it is no comma, closing bracket or end of text.
        if (literal("null")) {
            out.kind_ = JsonValue::Kind::NUL;
            return true;
        }
        for (const bool b : {true, false}) {
            if (literal(b ? "true" : "false")) {
                out.kind_ = JsonValue::Kind::BOOL;
                out.boolean_ = b;
                return true;
            }
        }
        return parse_number(out);
    }

    // Takes the longest run of characters that can occur in a number, without checking their
    // order. A character that starts no value at all, such as a stray ']', ends up here too and
    // fails because the run is empty.
    bool parse_number(JsonValue& out) {
        const std::size_t start = pos_;
        while (pos_ < text_.size() &&
               (std::string_view("+-.eE0123456789").find(text_[pos_]) != std::string_view::npos))
            ++pos_;
        if (pos_ == start)
            return false;
        out.kind_ = JsonValue::Kind::NUMBER;
        out.text_ = std::string(text_.substr(start, pos_ - start));
        return true;
    }

    bool parse_hex4(unsigned& value) {
        // Checked once up front so that the loop can read four characters without further bounds
        // tests.
        if (pos_ + 4 > text_.size())
            return false;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = text_[pos_++];
            value <<= 4;
            if (h >= '0' && h <= '9')
                value |= static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f')
                value |= static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                value |= static_cast<unsigned>(h - 'A' + 10);
            else
                return false;
        }
        return true;
    }

    // Picks the shortest form for the code point. U+20AC takes the three-byte branch: 0xe0|2,
    // 0x80|2 and 0x80|0x2c give e2 82 ac.
    static void append_utf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xc0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xe0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        }
    }

    // Expects the cursor on the opening quote and appends to out, so callers pass an empty string.
    // Unescaped bytes are copied as they are; text that ends before the closing quote fails.
    bool parse_string(std::string& out) {
        ++pos_; // opening quote
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == '"')
                return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= text_.size())
                return false;
            const char e = text_[pos_++];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out += e;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                unsigned cp = 0;
                if (!parse_hex4(cp))
                    return false;
                // A high surrogate must be followed at once by an escaped low one. For d83d and
                // de00 the sum is 0x10000 + (0x3d << 10) + 0x200 = 0x1f600.
                if (cp >= 0xd800 && cp < 0xdc00) {
                    unsigned low = 0;
                    if (!literal("\\u") || !parse_hex4(low) || low < 0xdc00 || low >= 0xe000)
                        return false;
                    cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
                }
                append_utf8(out, cp);
                break;
            }
            default:
                return false;
            }
        }
        return false;
    }

    bool parse_array(JsonValue& out, int depth) {
        ++pos_;
        out.kind_ = JsonValue::Kind::ARRAY;
        skip_space();
        if (pos_ < text_.size() && text_[pos_] == ']') {
            ++pos_;
            return true;
        }
        // A value must follow each comma, so "[1,]" fails when parse_value meets the ']'.
        for (;;) {
            JsonValue item;
            if (!parse_value(item, depth + 1))
                return false;
            out.items_.push_back(std::move(item));
            skip_space();
            if (pos_ >= text_.size())
                return false;
            const char c = text_[pos_++];
            if (c == ']')
                return true;
            if (c != ',')
                return false;
        }
    }

    bool parse_object(JsonValue& out, int depth) {
        ++pos_;
        out.kind_ = JsonValue::Kind::OBJECT;
        skip_space();
        if (pos_ < text_.size() && text_[pos_] == '}') {
            ++pos_;
            return true;
        }
        for (;;) {
            skip_space();
            std::string key;
            if (pos_ >= text_.size() || text_[pos_] != '"' || !parse_string(key))
                return false;
            skip_space();
            if (pos_ >= text_.size() || text_[pos_++] != ':')
                return false;
            JsonValue value;
            if (!parse_value(value, depth + 1))
                return false;
            // Members keep their order in the text, and repeated keys are all stored; lookups
            // return the first one.
            out.members_.emplace_back(std::move(key), std::move(value));
            skip_space();
            if (pos_ >= text_.size())
                return false;
            const char c = text_[pos_++];
            if (c == '}')
                return true;
            if (c != ',')
                return false;
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

std::optional<JsonValue> JsonValue::parse(std::string_view text) {
    JsonValue value;
    JsonParser parser(text);
    if (!parser.parse_document(value))
        return std::nullopt;
    return value;
}

namespace {

[[noreturn]] void wrong(const char* what) {
    throw std::logic_error(std::string("test vector JSON: ") + what);
}

} // namespace

bool JsonValue::as_bool() const {
    if (kind_ != Kind::BOOL)
        wrong("expected a boolean");
    return boolean_;
}

// Numbers keep their digits in text_ as well, so the kind check is what stops a number from being
// read as a string.
const std::string& JsonValue::as_string() const {
    if (kind_ != Kind::STRING)
        wrong("expected a string");
    return text_;
}

std::uint64_t JsonValue::as_u64() const {
    if (kind_ != Kind::NUMBER || text_.empty())
        wrong("expected an unsigned integer");
    std::uint64_t v = 0;
    for (const char c : text_) {
        if (c < '0' || c > '9')
            wrong("expected an unsigned integer");
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, because v * 10 + digit would wrap silently. At v =
        // 1844674407370955161 a final digit 5 gives exactly 2^64 - 1 and passes; a 6 lowers the
        // limit to 1844674407370955160 and throws.
        if (v > (UINT64_MAX - digit) / 10)
            wrong("integer beyond 64 bits");
        v = v * 10 + digit;
    }
    return v;
}

long long JsonValue::as_i64() const {
    if (kind_ == Kind::NUMBER && !text_.empty() && text_[0] == '-') {
        // Strips the sign from a copy and lets as_u64 check the rest, so "-" and "--5" throw
        // there.
        JsonValue magnitude = *this;
        magnitude.text_.erase(0, 1);
        const std::uint64_t m = magnitude.as_u64();
        if (m > static_cast<std::uint64_t>(INT64_MAX) + 1)
            wrong("integer beyond 64 bits");
        // The magnitude 2^63 does not fit in a long long, so the minimum is returned directly and
        // not by negation.
        return m == static_cast<std::uint64_t>(INT64_MAX) + 1 ? INT64_MIN
                                                              : -static_cast<long long>(m);
    }
    const std::uint64_t v = as_u64();
    if (v > static_cast<std::uint64_t>(INT64_MAX))
        wrong("integer beyond 64 bits");
    return static_cast<long long>(v);
}

const std::vector<JsonValue>& JsonValue::items() const {
    if (kind_ != Kind::ARRAY)
        wrong("expected an array");
    return items_;
}

// Unlike operator[], answers false for a value that is not an object instead of throwing.
bool JsonValue::has(const std::string& key) const {
    if (kind_ != Kind::OBJECT)
        return false;
    for (const auto& m : members_)
        if (m.first == key)
            return true;
    return false;
}

const JsonValue& JsonValue::operator[](const std::string& key) const {
    if (kind_ != Kind::OBJECT)
        wrong("expected an object");
    for (const auto& m : members_)
        if (m.first == key)
            return m.second;
    throw std::logic_error("test vector JSON: missing member \"" + key + "\"");
}

} // namespace tarvik::test
