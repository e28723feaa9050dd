// Arbitrary text through parse_json_text and component_read: into an event
// (the records the service exchanges), into a reply, and into a record that
// holds every kind of component, so every conversion rule meets hostile
// numbers and shapes. Nothing may throw, crash or hit undefined behaviour;
// what was read must write back as a document.
#include "component_test_types.h"
#include "utils/SentryEvent.h"

#include "fuzz_require.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

using tarvik::fuzz::require;

struct Inner {
    std::uint8_t u8 = 0;
    std::optional<std::int16_t> i16;
    static void describe(ComponentObject<Inner>& d) {
        d.field(&Inner::u8, "u8", "byte").field(&Inner::i16, "i16");
    }
};

// The framework tests' record of every kind, with the kinds it leaves out:
// a base record, a deque, unordered containers, optionals in a list.
struct AllKinds : component_test::Everything {
    std::deque<Inner> inners;
    std::unordered_map<std::string, std::set<std::int64_t>> sets;
    std::list<std::optional<std::string>> maybe_names;
    std::unordered_set<std::string> tags;

    static void describe(ComponentObject<AllKinds>& d) {
        d.base<component_test::Everything>()
            .field(&AllKinds::inners, "inners")
            .field(&AllKinds::sets, "sets")
            .field(&AllKinds::maybe_names, "maybe_names")
            .field(&AllKinds::tags, "tags");
    }
};

template <class T>
void read_and_write(const Json::Value& json) {
    ErrorContext context("fuzz");
    T value;
    component_read(value, json, context);
    (void)component_write(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ErrorContext context("fuzz");
    const Json::Value json =
        parse_json_text(std::string_view(reinterpret_cast<const char*>(data), size), context);

    ErrorContext event_context("event");
    SentryEvent event;
    component_read(event, json, event_context);
    const std::string text = event_to_json_text(event);
    // The document written from whatever was read is well-formed JSON of the
    // event's shape. Keys that differ only in malformed UTF-8 may come out
    // equal (JsonCpp's writer does not keep such bytes), so a duplicate key
    // is the one reader complaint allowed here.
    ErrorContext again("again");
    const Json::Value reparsed = parse_json_text(text, again);
    for (const auto& [path, message] : again.errors())
        require(message.find("Duplicate key") != std::string::npos);
    if (again.errors().empty()) {
        SentryEvent reread;
        component_read(reread, reparsed, again);
        require(again.errors().empty());
    }

    read_and_write<SentryResponse>(json);
    read_and_write<AllKinds>(json);
    return 0;
}
