#include "component_test_types.h"

#include <json/writer.h>

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

using namespace component_test;

namespace {

// Compact text, so a whole document fits one expectation.
std::string compact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    // An empty indentation makes the jsoncpp writer drop all line breaks and blanks between
    // tokens, which the literal expectations below rely on.
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

TEST(ComponentWrite, AbsentOptionalAndEmptyMapAreLeftOutEmptySequenceIsAnArray) {
    const Everything e;
    const Json::Value json = component_write(e);
    // Indexing a const Json::Value with a missing key yields null, just as a stored null would.
    // Only isMember shows that the key is really absent.
    EXPECT_FALSE(json.isMember("note"));
    EXPECT_FALSE(json.isMember("inner"));
    EXPECT_FALSE(json.isMember("counts"));
    ASSERT_TRUE(json.isMember("pairs"));
    // size() is 0 for a null value too, so the array check is what proves that [] was written.
    EXPECT_TRUE(json["pairs"].isArray());
    EXPECT_EQ(json["pairs"].size(), 0u);
    EXPECT_EQ(compact(json["bits"]), "[]");
    EXPECT_EQ(compact(json["unique"]), "[]");
    EXPECT_EQ(json["text"], Json::Value(""));
}

// Members come out in ascending byte order, whatever the declaration order.
TEST(ComponentWrite, EveryKindWritesItsJsonForm) {
    Everything e;
    e.flag = true;
    e.letter = 'A';
    e.tiny = -5;
    // 200 and the 60000 below lie above the signed range of their width. Handled as signed, 200
    // would come out as -56 and 60000 as -5536.
    e.byte = 200;
    e.i16 = -30000;
    e.u16 = 60000;
    e.i32 = std::numeric_limits<std::int32_t>::min();
    e.u32 = std::numeric_limits<std::uint32_t>::max();
    e.i64 = std::numeric_limits<std::int64_t>::min();
    e.u64 = std::numeric_limits<std::uint64_t>::max();
    // 0.5 and -1.25 have exact binary forms, so their text is short and the same at any precision.
    e.f = 0.5f;
    e.d = -1.25;
    e.text = "t";
    e.colour = Colour::GREEN;
    e.note = "n";
    e.inner = Pair{1, "b"};
    e.pairs = {Pair{2, "x"}};
    e.bits = {true, false};
    e.counts = {{"z", 1}, {"a", 2}};
    e.unique = {3, 1};
    e.names = {"q", "p"};
    // Digits sort before letters, so i16, i32 and i64 precede inner. The set comes out sorted as
    // [1,3], while the list keeps q before p.
    EXPECT_EQ(compact(component_write(e)),
              R"({"bits":[true,false],"byte":200,"colour":"green","counts":{"a":2,"z":1},)"
              R"("d":-1.25,"f":0.5,"flag":true,"i16":-30000,"i32":-2147483648,)"
              R"("i64":-9223372036854775808,"inner":{"a":1,"b":"b"},"letter":65,)"
              R"("names":["q","p"],"note":"n","pairs":[{"a":2,"b":"x"}],"text":"t",)"
              R"("tiny":-5,"u16":60000,"u32":4294967295,"u64":18446744073709551615,)"
              R"("unique":[1,3]})");
}

// The value 7 would fit either JSON integer type, so the result shows that the C++ type decides.
// Unsigned 32 and 64 bit values become uintValue; the narrower unsigned types, whose whole range
// fits an int, become intValue. This matters to callers because Json::Value equality also compares
// the type.
TEST(ComponentWrite, IntegerSignednessFollowsTheType) {
    Everything e;
    e.u32 = 7;
    e.u64 = 7;
    e.i64 = 7;
    const Json::Value json = component_write(e);
    EXPECT_EQ(json["u32"].type(), Json::uintValue);
    EXPECT_EQ(json["u64"].type(), Json::uintValue);
    EXPECT_EQ(json["i64"].type(), Json::intValue);
    EXPECT_EQ(json["byte"].type(), Json::intValue);
    EXPECT_EQ(json["u16"].type(), Json::intValue);
}

TEST(ComponentWrite, MapEntriesThatWriteNullAreLeftOut) {
    const std::map<std::string, std::optional<std::int32_t>> none = {{"a", std::nullopt}};
    // With its only entry dropped the map gives null, not {}, the same result as for an empty map.
    EXPECT_TRUE(component_write(none).isNull());
    const std::map<std::string, std::optional<std::int32_t>> some = {{"a", std::nullopt}, {"b", 2}};
    EXPECT_EQ(compact(component_write(some)), R"({"b":2})");
}

// Dropping a null here would move later elements: [1,null,3] would turn into [1,3], and 3 would
// change its index.
TEST(ComponentWrite, SequenceAndCollectionKeepNullElementsInPlace) {
    const std::vector<std::optional<std::int32_t>> sequence = {1, std::nullopt, 3};
    EXPECT_EQ(compact(component_write(sequence)), "[1,null,3]");
    const std::list<std::optional<std::int32_t>> collection = {std::nullopt, 2};
    EXPECT_EQ(compact(component_write(collection)), "[null,2]");
}

TEST(ComponentWrite, BaseFieldsAreWrittenAfterOwnFields) {
    Derived d;
    d.origin = "o";
    d.shared = 5;
    d.shared_text = "mine";
    d.depth = 1;
    // On a name the two share, the base's value is written last and stays.
    EXPECT_EQ(compact(component_write(d)), R"({"depth":1,"origin":"o","shared":5})");
}

TEST(ComponentWrite, WhatIsWrittenReadsBackUnchanged) {
    Everything e;
    e.flag = true;
    e.letter = -3;
    e.u64 = std::numeric_limits<std::uint64_t>::max();
    e.i64 = std::numeric_limits<std::int64_t>::min();
    e.d = 1.0 / 3.0;
    // One third has no finite binary form, so this and the line above need enough written digits
    // to get back the same bits.
    e.f = 1.0f / 3.0f;
    e.text = "line\n\"quoted\" \xc3\xa9";
    e.colour = Colour::BLUE;
    // The empty text must be written out, because a freshly made Pair starts with "keep" in b and
    // would keep it if the key were missing.
    e.inner = Pair{4, ""};
    e.pairs = {Pair{1, "a"}, Pair{2, "b"}};
    e.bits = {false, true, true};
    e.counts = {{"k", -1}};
    e.unique = {5, -5};
    e.names = {"b", "a", "b"};

    const std::string text = Json::writeString(Json::StreamWriterBuilder(), component_write(e));
    Everything back;
    EXPECT_EQ(read_text(back, text), Errors{});
    // Everything has no operator==, so the written forms are compared instead. The two
    // floating-point members are then also compared directly.
    EXPECT_EQ(compact(component_write(back)), compact(component_write(e)));
    EXPECT_EQ(back.d, e.d);
    EXPECT_EQ(back.f, e.f);
}

// A descriptor that claims to be primitive but is none of the fixed ones.
TEST(ComponentWrite, UnknownPrimitiveDescriptorWritesNullAndReadsNothing) {
    // The copy has the contents of the INT32 descriptor but another address, and that is enough
    // for it not to be recognised.
    ComponentType stray = primitive_component_type(ComponentPrimitive::INT32);
    std::int32_t value = 3;
    EXPECT_TRUE(component_write(stray, &value).isNull());
    ErrorContext context("root");
    component_read(stray, &value, Json::Value("x"), context);
    EXPECT_TRUE(context.errors().empty());
    EXPECT_EQ(value, 3);
}

TEST(ComponentTypeDescriptors, AreSingletonsWithFieldsInDeclarationOrder) {
    const ComponentType& type = component_type<Pair>();
    EXPECT_EQ(&type, &component_type<Pair>());
    EXPECT_EQ(type.kind, ComponentKind::OBJECT);
    EXPECT_EQ(type.size, sizeof(Pair));
    const auto& fields = type.info_as<ObjectInfo>().table.fields();
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0].name, "a");
    EXPECT_EQ(fields[0].offset, offsetof(Pair, a));
    // There is one descriptor per type, so comparing addresses is enough to compare types.
    EXPECT_EQ(fields[0].type, &component_type<std::int32_t>());
    EXPECT_EQ(fields[1].name, "b");
    EXPECT_EQ(fields[1].offset, offsetof(Pair, b));
    EXPECT_EQ(fields[1].type, &primitive_component_type(ComponentPrimitive::STRING));
    EXPECT_EQ(&component_type<std::int64_t>(),
              &primitive_component_type(ComponentPrimitive::INT64));
    EXPECT_EQ(component_type<std::vector<Pair>>().kind, ComponentKind::SEQUENCE);
    EXPECT_EQ(component_type<std::set<int>>().kind, ComponentKind::COLLECTION);
    EXPECT_EQ(component_type<Colour>().kind, ComponentKind::ENUMERATION);
}

TEST(ComponentTypeDescriptors, FieldPlacesListOwnFieldsThenTheBasesAtTheirAddresses) {
    const Derived d;
    std::vector<std::pair<std::string, const void*>> places;
    for (const ComponentFieldPlace& place : component_fields(component_type<Derived>()))
        places.emplace_back(place.field->name, reinterpret_cast<const char*>(&d) + place.offset);
    const std::vector<std::pair<std::string, const void*>> expected = {{"depth", &d.depth},
                                                                       {"shared", &d.shared_text},
                                                                       {"origin", &d.origin},
                                                                       {"shared", &d.shared}};
    EXPECT_EQ(places, expected);
}

TEST(ComponentTypeDescriptors, NameIndexIgnoresCaseAndListsTheLatestFirst) {
    const auto& table = component_type<Shadowed>().info_as<ObjectInfo>().table;
    EXPECT_EQ(table.index().size(), 1u);
    const auto* entries = table.find("v");
    ASSERT_NE(entries, nullptr);
    ASSERT_EQ(entries->size(), 2u);
    // The field member is a position in fields(): 1 is second, registered last, and 0 is first.
    EXPECT_EQ((*entries)[0].field, 1u);
    EXPECT_EQ((*entries)[1].field, 0u);
    const auto& aliased = component_type<Aliased>().info_as<ObjectInfo>().table;
    ASSERT_NE(aliased.find("Title"), nullptr);
    EXPECT_TRUE(aliased.find("Title")->front().alias);
    EXPECT_FALSE(aliased.find("NAME")->front().alias);
    // A lookup needs the whole name; a leading part such as "nam" finds nothing.
    EXPECT_EQ(aliased.find("nam"), nullptr);
}

// The two checks on "Id" and "iD" are false both ways, which makes the spellings one key. '_' has
// code 95, between 'A' (65) and 'a' (97), so the last check comes out true only if letters are
// folded to lower case.
TEST(ComponentTypeDescriptors, CaseInsensitiveOrderPutsAPrefixFirst) {
    const CaseInsensitiveLess less;
    EXPECT_TRUE(less("ab", "ABC"));
    EXPECT_FALSE(less("ABC", "ab"));
    EXPECT_FALSE(less("Id", "iD"));
    EXPECT_FALSE(less("iD", "Id"));
    EXPECT_TRUE(less("a", "B"));
    EXPECT_TRUE(less("_", "A")); // 'a' is compared, which follows '_'
}

} // namespace
