// Records used by the component framework tests, one per feature, and a
// reader that collects the (path, message) pairs of one read.
#pragma once

#include "utils/Component.h"

#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace component_test {

struct Single {
    std::int32_t a = 0;
    static void describe(ComponentObject<Single>& d) { d.field(&Single::a, "a"); }
};

struct Pair {
    std::int32_t a = 0;
    // The non-empty default tells a field that was read as empty text from one that was never set.
    std::string b = "keep";
    static void describe(ComponentObject<Pair>& d) { d.field(&Pair::a, "a").field(&Pair::b, "b"); }
};

struct Identified {
    std::string id;
    static void describe(ComponentObject<Identified>& d) { d.field(&Identified::id, "id"); }
};

struct Aliased {
    std::string name;
    // The third argument is an alias: looking up "title" leads to the same field, and the index
    // entry found that way is marked as an alias.
    static void describe(ComponentObject<Aliased>& d) { d.field(&Aliased::name, "name", "title"); }
};

// Two fields under one name: the later registration wins the lookup.
struct Shadowed {
    std::int32_t first = 0;
    std::string second;
    static void describe(ComponentObject<Shadowed>& d) {
        // Names are matched without regard to case, so "v" and "V" fall into one index entry that
        // holds both fields, second ahead of first.
        d.field(&Shadowed::first, "v").field(&Shadowed::second, "V");
    }
};

struct Base {
    std::string origin;
    std::int32_t shared = 0;
    static void describe(ComponentObject<Base>& d) {
        d.field(&Base::origin, "origin").field(&Base::shared, "shared");
    }
};

struct Derived : Base {
    std::int32_t depth = 0;
    std::string shared_text; // hides Base::shared under the same JSON name
    static void describe(ComponentObject<Derived>& d) {
        // The base is named first in the chain, yet its fields are written after the derived ones,
        // so Base::shared ends up as the value under "shared".
        d.base<Base>().field(&Derived::depth, "depth").field(&Derived::shared_text, "shared");
    }
};

// A JSON string "x:y" stands for the whole record; hooks see every read.
struct Coordinates {
    std::int32_t x = 0;
    std::int32_t y = 0;
    // Counts the before_read calls. It is not registered as a field, so it has no JSON name.
    int hook_calls = 0;
    static void describe(ComponentObject<Coordinates>& d) {
        d.field(&Coordinates::x, "x")
            .field(&Coordinates::y, "y")
            .from_string([](Coordinates& c, const std::string& text) {
                // "3:4" gives x = 3 and y = 4. Without a colon find returns npos, and npos + 1
                // wraps to 0, so both substr calls yield the whole text and "7" sets x and y to 7.
                // std::stoi throws when the text does not start with a number.
                const auto colon = text.find(':');
                c.x = std::stoi(text.substr(0, colon));
                c.y = std::stoi(text.substr(colon + 1));
            })
            .before_read([](Coordinates& c, const Json::Value&) { ++c.hook_calls; });
    }
};

enum class Colour { RED, GREEN, BLUE };
// An enum cannot have a static member function, so its description is a free function in the
// enum's own namespace, where argument-dependent lookup can find it.
inline void describe(ComponentEnumeration<Colour>& d) {
    d.value(Colour::RED, "red").value(Colour::GREEN, "green").value(Colour::BLUE, "blue");
}

// Every kind at once.
struct Everything {
    bool flag = false;
    // The three char types are treated as numbers, not as text: 'A' is written as 65.
    char letter = 0;
    signed char tiny = 0;
    unsigned char byte = 0;
    std::int16_t i16 = 0;
    std::uint16_t u16 = 0;
    std::int32_t i32 = 0;
    std::uint32_t u32 = 0;
    std::int64_t i64 = 0;
    std::uint64_t u64 = 0;
    float f = 0;
    double d = 0;
    std::string text;
    Colour colour = Colour::RED;
    // An empty optional leaves its key out of the written object, whereas an empty string or
    // sequence is still written.
    std::optional<std::string> note;
    std::optional<Pair> inner;
    std::vector<Pair> pairs;
    // std::vector<bool> packs its elements and hands out proxies instead of bool references, so
    // code that takes element addresses cannot serve it.
    std::vector<bool> bits;
    std::map<std::string, std::int64_t> counts;
    std::set<std::int32_t> unique;
    std::list<std::string> names;

    static void describe(ComponentObject<Everything>& d) {
        d.field(&Everything::flag, "flag")
            .field(&Everything::letter, "letter")
            .field(&Everything::tiny, "tiny")
            .field(&Everything::byte, "byte")
            .field(&Everything::i16, "i16")
            .field(&Everything::u16, "u16")
            .field(&Everything::i32, "i32")
            .field(&Everything::u32, "u32")
            .field(&Everything::i64, "i64")
            .field(&Everything::u64, "u64")
            .field(&Everything::f, "f")
            .field(&Everything::d, "d")
            .field(&Everything::text, "text")
            .field(&Everything::colour, "colour")
            .field(&Everything::note, "note")
            .field(&Everything::inner, "inner")
            .field(&Everything::pairs, "pairs")
            .field(&Everything::bits, "bits")
            .field(&Everything::counts, "counts")
            .field(&Everything::unique, "unique")
            .field(&Everything::names, "names");
    }
};

using Errors = std::vector<std::pair<std::string, std::string>>;

// Copies the errors out, so that the result stays valid after the context of the read is gone.
inline Errors errors_of(const ErrorContext& context) {
    return Errors(context.errors().begin(), context.errors().end());
}

// Parses text (which must be valid JSON) and reads it into value under a
// root labelled "root".
template <class T>
Errors read_text(T& value, const std::string& text) {
    ErrorContext context("root");
    const Json::Value json = parse_json_text(text, context);
    // A parse error ends the read here: value stays untouched and the caller gets the parser's
    // messages instead.
    if (!context.errors().empty())
        return errors_of(context);
    component_read(value, json, context);
    return errors_of(context);
}

} // namespace component_test
