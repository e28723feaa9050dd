/*
 * Converts C++ values to and from JSON by walking type descriptors. component_write and
 * component_read switch on the descriptor's kind and are called again for fields, elements and
 * entries, with each field's offset added to the raw address of its object. Reading goes on after
 * an error: an ErrorContext node for each nested value knows its path, and errors gather in the
 * nearest container's list until finish_container hands them up. Text comes in through
 * parse_json_text, whose result can be passed to component_read.
 */
#include "utils/Component.h"

#include <json/reader.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>

namespace {

constexpr std::size_t primitive_count = static_cast<std::size_t>(ComponentPrimitive::STRING) + 1;

template <class T>
ComponentType primitive_descriptor() {
    return component_detail::make_type<T>(ComponentKind::PRIMITIVE, nullptr);
}

// Indexed by ComponentPrimitive; the descriptors' addresses are their identity.
const std::array<ComponentType, primitive_count>& primitives() {
    // primitive_of does not recognise a copy of a descriptor: component_write would give null for
    // it and component_read would leave the value untouched. Pass references to these elements
    // instead.
    static const std::array<ComponentType, primitive_count> table = {
        primitive_descriptor<bool>(),         primitive_descriptor<char>(),
        primitive_descriptor<signed char>(),  primitive_descriptor<unsigned char>(),
        primitive_descriptor<std::int16_t>(), primitive_descriptor<std::uint16_t>(),
        primitive_descriptor<std::int32_t>(), primitive_descriptor<std::uint32_t>(),
        primitive_descriptor<std::int64_t>(), primitive_descriptor<std::uint64_t>(),
        primitive_descriptor<float>(),        primitive_descriptor<double>(),
        primitive_descriptor<std::string>(),
    };
    return table;
}

bool primitive_of(const ComponentType& type, ComponentPrimitive& primitive) {
    const auto& table = primitives();
    // std::less orders unrelated pointers too; inside the range the
    // descriptor is an element of the table and its index names it.
    const std::less<const ComponentType*> before;
    // The pointer difference below is defined only within one array, hence this test first.
    // Example: the descriptor at index 4 is that of std::int16_t and yields the enumerator with
    // value 4.
    if (before(&type, table.data()) || !before(&type, table.data() + table.size()))
        return false;
    primitive = static_cast<ComponentPrimitive>(&type - table.data());
    return true;
}

// Every conversion below is checked before it happens: JsonCpp's asInt64()
// and asUInt64() throw on values out of range, and a double outside the
// target's range makes the cast undefined.
constexpr double two_pow_63 = 9223372036854775808.0;
// Both bounds are powers of two and exact as doubles. The largest integers are not: 2^63 - 1 would
// round up to 2^63, so the upper ends are tested with < against these.
constexpr double two_pow_64 = 18446744073709551616.0;

// False when the number does not fit a 64-bit signed integer.
bool to_int64(const Json::Value& json, std::int64_t& out) {
    switch (json.type()) {
    case Json::intValue:
        out = json.asInt64();
        return true;
    case Json::uintValue:
        if (json.asUInt64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return false;
        out = static_cast<std::int64_t>(json.asUInt64());
        return true;
    case Json::realValue: {
        // NaN fails every comparison; the infinities fall outside the range.
        const double truncated = std::trunc(json.asDouble());
        // The fraction is already gone here, so 2.9 reads as 2 and -0.5 as 0.
        if (!(truncated >= -two_pow_63 && truncated < two_pow_63))
            return false;
        out = static_cast<std::int64_t>(truncated);
        return true;
    }
    default:
        return false;
    }
}

// False when the number does not fit a 64-bit unsigned integer; negative
// numbers never do, with or without a fraction.
bool to_uint64(const Json::Value& json, std::uint64_t& out) {
    switch (json.type()) {
    case Json::intValue:
        if (json.asInt64() < 0)
            return false;
        out = static_cast<std::uint64_t>(json.asInt64());
        return true;
    case Json::uintValue:
        out = json.asUInt64();
        return true;
    case Json::realValue: {
        const double d = json.asDouble();
        // The sign is tested before the fraction is dropped, so -0.5 is refused here although
        // to_int64 reads it as 0; 2.9 becomes 2 in the cast.
        if (!(d >= 0.0 && d < two_pow_64))
            return false;
        out = static_cast<std::uint64_t>(d);
        return true;
    }
    default:
        return false;
    }
}

// Range is the type whose limits apply; char takes those of signed char on
// every platform, whatever its own signedness.
template <class T, class Range = T>
void read_signed(void* value, const Json::Value& json, ErrorContext& context) {
    if (!json.isNumeric()) {
        context.record(ComponentError::EXPECTED_INTEGER);
        return;
    }
    std::int64_t v = 0;
    // Tested before the cast, so nothing wraps: for a signed char 127.9 truncates to 127 and is
    // stored, while 128 is out of range and leaves the target as it was.
    if (!to_int64(json, v) || v < std::numeric_limits<Range>::min() ||
        v > std::numeric_limits<Range>::max()) {
        context.record(ComponentError::VALUE_OUT_OF_RANGE);
        return;
    }
    *static_cast<T*>(value) = static_cast<T>(v);
}

template <class T>
void read_unsigned(void* value, const Json::Value& json, ErrorContext& context) {
    if (!json.isNumeric()) {
        context.record(ComponentError::EXPECTED_NON_NEGATIVE_INTEGER);
        return;
    }
    std::uint64_t v = 0;
    // -1 ends here as VALUE_OUT_OF_RANGE, because it is a number; EXPECTED_NON_NEGATIVE_INTEGER is
    // for JSON that is no number at all.
    if (!to_uint64(json, v) || v > std::numeric_limits<T>::max()) {
        context.record(ComponentError::VALUE_OUT_OF_RANGE);
        return;
    }
    *static_cast<T*>(value) = static_cast<T>(v);
}

void read_bool(bool& value, const Json::Value& json, ErrorContext& context) {
    if (!json.isBool()) {
        context.record(ComponentError::EXPECTED_BOOLEAN);
        return;
    }
    value = json.asBool();
}

// value must point to the C++ type that goes with the enumerator, since the casts from void* check
// nothing. The JSON type is tested before the assignment, so a refused value leaves the target
// unchanged.
void read_primitive(ComponentPrimitive primitive, void* value, const Json::Value& json,
                    ErrorContext& context) {
    switch (primitive) {
    case ComponentPrimitive::BOOLEAN:
        read_bool(*static_cast<bool*>(value), json, context);
        return;
    case ComponentPrimitive::CHAR:
        read_signed<char, signed char>(value, json, context);
        return;
    case ComponentPrimitive::SIGNED_CHAR:
        read_signed<signed char>(value, json, context);
        return;
    case ComponentPrimitive::UNSIGNED_CHAR:
        read_unsigned<unsigned char>(value, json, context);
        return;
    case ComponentPrimitive::INT16:
        read_signed<std::int16_t>(value, json, context);
        return;
    case ComponentPrimitive::UINT16:
        read_unsigned<std::uint16_t>(value, json, context);
        return;
    case ComponentPrimitive::INT32:
        read_signed<std::int32_t>(value, json, context);
        return;
    case ComponentPrimitive::UINT32:
        read_unsigned<std::uint32_t>(value, json, context);
        return;
    case ComponentPrimitive::INT64:
        read_signed<std::int64_t>(value, json, context);
        return;
    case ComponentPrimitive::UINT64:
        read_unsigned<std::uint64_t>(value, json, context);
        return;
    case ComponentPrimitive::FLOAT:
        if (!json.isNumeric()) {
            context.record(ComponentError::EXPECTED_FLOAT);
            return;
        }
        // IEEE narrowing: a double beyond float's range becomes infinity.
        *static_cast<float*>(value) = json.asFloat();
        return;
    case ComponentPrimitive::DOUBLE:
        if (!json.isNumeric()) {
            context.record(ComponentError::EXPECTED_DOUBLE);
            return;
        }
        *static_cast<double*>(value) = json.asDouble();
        return;
    case ComponentPrimitive::STRING:
        if (!json.isString()) {
            context.record(ComponentError::EXPECTED_STRING);
            return;
        }
        *static_cast<std::string*>(value) = json.asString();
        return;
    }
}

// The narrow integers are widened to choose JsonCpp's integer constructor, so a char is written as
// a number, not as text: with all bits set it gives -1, an unsigned char 255.
Json::Value write_primitive(ComponentPrimitive primitive, const void* value) {
    switch (primitive) {
    case ComponentPrimitive::BOOLEAN:
        return Json::Value(*static_cast<const bool*>(value));
    case ComponentPrimitive::CHAR:
        // As signed char on every platform, matching what reading accepts.
        return Json::Value(
            static_cast<Json::Int>(static_cast<signed char>(*static_cast<const char*>(value))));
    case ComponentPrimitive::SIGNED_CHAR:
        return Json::Value(static_cast<Json::Int>(*static_cast<const signed char*>(value)));
    case ComponentPrimitive::UNSIGNED_CHAR:
        return Json::Value(static_cast<Json::Int>(*static_cast<const unsigned char*>(value)));
    case ComponentPrimitive::INT16:
        return Json::Value(static_cast<Json::Int>(*static_cast<const std::int16_t*>(value)));
    case ComponentPrimitive::UINT16:
        return Json::Value(static_cast<Json::Int>(*static_cast<const std::uint16_t*>(value)));
    case ComponentPrimitive::INT32:
        return Json::Value(static_cast<Json::Int>(*static_cast<const std::int32_t*>(value)));
    case ComponentPrimitive::UINT32:
        return Json::Value(static_cast<Json::UInt>(*static_cast<const std::uint32_t*>(value)));
    case ComponentPrimitive::INT64:
        return Json::Value(static_cast<Json::Int64>(*static_cast<const std::int64_t*>(value)));
    case ComponentPrimitive::UINT64:
        return Json::Value(static_cast<Json::UInt64>(*static_cast<const std::uint64_t*>(value)));
    // Widening is exact, so the JSON holds the float's own value, 0.10000000149... for 0.1f, and
    // narrowing it again gives the same float.
    case ComponentPrimitive::FLOAT:
        return Json::Value(static_cast<double>(*static_cast<const float*>(value)));
    case ComponentPrimitive::DOUBLE:
        return Json::Value(*static_cast<const double*>(value));
    case ComponentPrimitive::STRING:
        return Json::Value(*static_cast<const std::string*>(value));
    }
    return Json::Value();
}

// Writes each field under its name, not its alias, and then the bases into the same JSON object,
// so the output is flat and shows no trace of inheritance.
void write_fields(const ComponentType& type, const char* object, Json::Value& out) {
    const auto& info = type.info_as<ObjectInfo>();
    for (const ComponentField& field : info.table.fields()) {
        Json::Value member = component_write(*field.type, object + field.offset);
        // Absent rather than null: an empty optional or a map without entries leaves no key. An
        // empty sequence or collection is written as [].
        if (!member.isNull())
            out[field.name] = std::move(member);
    }
    if (info.base)
        write_fields(*info.base, object + info.base_offset, out);
}

// One object type of the chain (the type itself, then its bases) with the
// address of its subobject and where its read counts start.
struct ObjectLevel {
    const ObjectInfo* info;
    char* object;
    std::size_t first_count;
};

std::string member_segment(std::string_view name) {
    std::string segment;
    segment.reserve(name.size() + 1);
    segment += '.';
    segment += name;
    return segment;
}

// Matches each JSON member against the type and its bases. Fields the JSON does not name are not
// touched by the member loop, so a read updates an existing object.
void read_object(const ComponentType& type, void* value, const Json::Value& json,
                 ErrorContext& context) {
    const auto& info = type.info_as<ObjectInfo>();
    // The hooks run first and see the JSON whatever its type, before a string or a wrong type ends
    // the read below.
    for (const auto& hook : info.before_read)
        hook(value, json);
    // A type with from_string may stand as a string in place of an object; that form bypasses the
    // member and duplicate checks.
    if (json.isString() && info.from_string) {
        info.from_string(value, json.asString());
        return;
    }
    if (!json.isObject()) {
        context.record(ComponentError::EXPECTED_OBJECT);
        return;
    }

    // The counts of all levels share one array. With three fields in the type and two in its base,
    // first_count is 0 and 3, and the base's second field is counted at index 4.
    std::vector<ObjectLevel> levels;
    std::size_t total_fields = 0;
    for (const ComponentType* t = &type; t;) {
        const auto& level_info = t->info_as<ObjectInfo>();
        char* object = levels.empty() ? static_cast<char*>(value)
                                      : levels.back().object + levels.back().info->base_offset;
        levels.push_back(ObjectLevel{&level_info, object, total_fields});
        total_fields += level_info.table.fields().size();
        t = level_info.base;
    }
    std::vector<unsigned> read_counts(total_fields, 0);

    for (auto it = json.begin(); it != json.end(); ++it) {
        const char* end = nullptr;
        const char* begin = it.memberName(&end);
        const std::string_view name =
            begin ? std::string_view(begin, static_cast<std::size_t>(end - begin))
                  : std::string_view();
        ErrorContext member(context, [name] { return member_segment(name); });
        if (name.empty()) {
            member.record(ComponentError::INVALID_ENTRY_KEY);
            continue;
        }
        const ObjectLevel* found_level = nullptr;
        std::size_t found_field = 0;
        // The type comes before its bases and the search stops at the first hit, so a derived
        // field hides a base field that answers to the same name.
        for (const ObjectLevel& level : levels) {
            if (const auto* entries = level.info->table.find(name)) {
                found_level = &level;
                // front() is the entry added last, as ComponentFieldTable::add inserts at the
                // front.
                found_field = entries->front().field;
                break;
            }
        }
        if (!found_level) {
            member.record(ComponentError::UNKNOWN_KEY);
            continue;
        }
        const ComponentField& field = found_level->info->table.fields()[found_field];
        // A member counts as read when it added no error of its own; earlier
        // unrelated errors must not hide a field given twice.
        const std::size_t errors_before = member.errors().size();
        component_read(*field.type, found_level->object + field.offset, *it, member);
        if (member.errors().size() == errors_before)
            ++read_counts[found_level->first_count + found_field];
    }

    // A field can be given through both its name and its alias: its count is then 2 and the error
    // is recorded under the name. The value read last has been stored by then.
    for (const ObjectLevel& level : levels) {
        const auto& fields = level.info->table.fields();
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (read_counts[level.first_count + i] > 1) {
                const std::string& field_name = fields[i].name;
                ErrorContext member(context, [&field_name] { return member_segment(field_name); });
                member.record(ComponentError::FIELD_HAS_MULTIPLE_VALUES);
            }
        }
    }
}

std::string index_segment(std::size_t i) {
    return "[" + std::to_string(i) + "]";
}

// When the counts agree nothing is resized and the elements are read over in place, so an object
// element keeps the fields its JSON leaves out.
void read_sequence(const ComponentType& type, void* value, const Json::Value& json,
                   ErrorContext& context) {
    if (!json.isArray()) {
        context.record(ComponentError::EXPECTED_ARRAY);
        return;
    }
    const auto& info = type.info_as<SequenceInfo>();
    ErrorContext container(context, ErrorContext::ContainerTag{});
    const std::size_t n = json.size();
    if (n != info.size(value))
        info.resize(value, n);
    for (std::size_t i = 0; i < n; ++i) {
        ErrorContext element(container, [i] { return index_segment(i); });
        const Json::Value& item = json[static_cast<Json::ArrayIndex>(i)];
        if (info.packed_bits()) {
            // Packed bits have no address for component_read to write to. The copy starts with the
            // old value, so an item that read_bool refuses puts the same bit back.
            bool bit = info.bit(value, i);
            read_bool(bit, item, element);
            info.set_bit(value, i, bit);
        } else {
            component_read(info.element_type(), info.element(value, i), item, element);
        }
    }
    // Until this call the elements' errors are in container's list only. Handing them up lets
    // read_object, which compares error counts, see that the member failed.
    container.finish_container();
}

void read_map(const ComponentType& type, void* value, const Json::Value& json,
              ErrorContext& context) {
    if (!json.isObject()) {
        context.record(ComponentError::EXPECTED_OBJECT);
        return;
    }
    const auto& info = type.info_as<MapInfo>();
    ErrorContext container(context, ErrorContext::ContainerTag{});
    for (auto it = json.begin(); it != json.end(); ++it) {
        const std::string key = it.name();
        // Unlike a collection, the map is not cleared before the entries are read. The entry is
        // made before its value is read, and nothing here removes it when that value is refused.
        void* entry_value = info.insert_default(value, key);
        ErrorContext entry(container, [&key] { return "[" + key + "]"; });
        component_read(info.value_type(), entry_value, *it, entry);
    }
    container.finish_container();
}

// Raw storage holding one constructed element until the collection takes it.
class ElementSlot {
public:
    explicit ElementSlot(const ComponentType& type)
        : type_(type), storage_(::operator new(type.size, std::align_val_t(type.alignment))) {
        // If construct throws, no destructor runs for the unfinished slot, so the storage has to
        // be released here. Each delete must name the same alignment as the new.
        try {
            type_.construct(storage_);
        } catch (...) {
            ::operator delete(storage_, std::align_val_t(type_.alignment));
            throw;
        }
    }
    // Also runs after the element was handed to insert, so insert has to leave something in the
    // slot that can still be destroyed.
    ~ElementSlot() {
        type_.destroy(storage_);
        ::operator delete(storage_, std::align_val_t(type_.alignment));
    }
    ElementSlot(const ElementSlot&) = delete;
    ElementSlot& operator=(const ElementSlot&) = delete;
    void* get() const { return storage_; }

private:
    const ComponentType& type_;
    void* storage_;
};

void read_collection(const ComponentType& type, void* value, const Json::Value& json,
                     ErrorContext& context) {
    if (!json.isArray()) {
        context.record(ComponentError::EXPECTED_ARRAY);
        return;
    }
    const auto& info = type.info_as<CollectionInfo>();
    ErrorContext container(context, ErrorContext::ContainerTag{});
    // Cleared only once the JSON is known to be an array, so a wrong type keeps the old contents.
    // From here on the result is built from the JSON alone.
    info.clear(value);
    const std::size_t n = json.size();
    for (std::size_t i = 0; i < n; ++i) {
        ElementSlot slot(info.element_type());
        ErrorContext element(container, [i] { return index_segment(i); });
        component_read(info.element_type(), slot.get(), json[static_cast<Json::ArrayIndex>(i)],
                       element);
        // Inserted only after it is read, since a container ordered by value could not have its
        // elements changed in place. Errors do not hold the element back.
        info.insert(value, slot.get());
    }
    container.finish_container();
}

const Json::CharReaderBuilder& reader_builder() {
    static const Json::CharReaderBuilder builder = [] {
        Json::CharReaderBuilder b;
        // By default JsonCpp lets the last of two equal keys win silently. With this set,
        // {"a":1,"a":2} is a parse error, so duplicates in read_object come from differing keys of
        // one field.
        b["rejectDupKeys"] = true;
        return b;
    }();
    return builder;
}

} // namespace

const ComponentType& primitive_component_type(ComponentPrimitive primitive) {
    return primitives()[static_cast<std::size_t>(primitive)];
}

const std::string& component_error_text(ComponentError error) {
    // The texts must stand in the enumerators' order, as the enumerator is the index; a new error
    // needs its text at the matching place and a larger array.
    static const std::array<std::string, 16> texts = {
        "Expected integer",
        "Expected non-negative integer",
        "Value out of range",
        "Expected floating-point number",
        "Expected double-precision floating-point number",
        "Expected boolean value",
        "Expected string value",
        "Expected enum name",
        "Invalid enum value",
        "Expected object",
        "Expected array",
        "Unknown key",
        "Invalid component entry key, expected string",
        "Field has multiple values",
        "Can't create component of this type",
        "Can't update component of this type",
    };
    return texts[static_cast<std::size_t>(error)];
}

// Orders by the first differing lower-cased character, then by length: "Port" and "port" are
// equivalent, and "port" comes before "ports".
bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const int ca = std::tolower(static_cast<unsigned char>(a[i]));
        const int cb = std::tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return ca < cb;
    }
    return a.size() < b.size();
}

// Entries hold a position, not a pointer, because push_back may move the fields. The newest goes
// to the front: if fields 0 and 3 share a name, its list is 3, 0.
void ComponentFieldTable::add(ComponentField field) {
    const std::size_t position = fields_.size();
    fields_.push_back(std::move(field));
    const ComponentField& added = fields_.back();
    auto& by_name = index_[added.name];
    by_name.insert(by_name.begin(), IndexEntry{position, false});
    if (!added.alias.empty()) {
        auto& by_alias = index_[added.alias];
        by_alias.insert(by_alias.begin(), IndexEntry{position, true});
    }
}

// A list that is found has at least one entry, because add() inserts one right after creating it;
// read_object relies on that when it calls front().
const std::vector<ComponentFieldTable::IndexEntry>*
ComponentFieldTable::find(std::string_view name) const {
    const auto it = index_.find(name);
    return it == index_.end() ? nullptr : &it->second;
}

ErrorContext::ErrorContext(std::string label) : path_(std::move(label)) {}

// The child writes to the same error list as its parent. The segment is a function, so no text is
// built unless a path is needed; whatever it captures by reference must live until then.
ErrorContext::ErrorContext(ErrorContext& parent, std::function<std::string()> segment)
    : parent_(&parent), segment_(std::move(segment)), target_(parent.target_) {}

// Has no segment, so its path equals the parent's, and does not take over the parent's target:
// errors are kept apart until finish_container.
ErrorContext::ErrorContext(ErrorContext& parent, ContainerTag) : parent_(&parent) {}

// Built on first use and kept: a root labelled "cfg" with the segments ".list", "[2]" and ".id"
// below it gives "cfg.list[2].id".
const std::string& ErrorContext::path() const {
    if (!path_) {
        std::string p = parent_ ? parent_->path() : std::string();
        if (segment_)
            p += segment_();
        path_ = std::move(p);
    }
    return *path_;
}

void ErrorContext::record(std::string message) {
    target_->emplace(path(), std::move(message));
}

// Paths are complete from the root already, so none is prefixed on the way up. Nodes that share
// their parent's list return at once, and after the clear a second call finds nothing.
void ErrorContext::finish_container() {
    if (!parent_ || target_ != &own_ || own_.empty())
        return;
    parent_->target_->insert(std::make_move_iterator(own_.begin()),
                             std::make_move_iterator(own_.end()));
    own_.clear();
}

std::vector<ComponentFieldPlace> component_fields(const ComponentType& object_type) {
    std::vector<ComponentFieldPlace> places;
    std::size_t offset = 0;
    for (const ComponentType* t = &object_type; t != nullptr;) {
        const auto& info = t->info_as<ObjectInfo>();
        for (const ComponentField& field : info.table.fields())
            places.push_back(ComponentFieldPlace{&field, offset + field.offset});
        // Added before t moves on, as base_offset belongs to the type being left: with a base at
        // 8, its field at 4 is listed at 12.
        offset += info.base_offset;
        t = info.base;
    }
    return places;
}

// Null stands for nothing to write, and write_fields and the map case drop it; a sequence or
// collection has to keep it, or later elements would move to other indexes.
Json::Value component_write(const ComponentType& type, const void* value) {
    switch (type.kind) {
    case ComponentKind::PRIMITIVE: {
        ComponentPrimitive primitive{};
        return primitive_of(type, primitive) ? write_primitive(primitive, value) : Json::Value();
    }
    case ComponentKind::ENUMERATION:
        return Json::Value(type.info_as<EnumerationInfo>().to_name(value));
    case ComponentKind::OPTIONAL_VALUE: {
        const auto& info = type.info_as<OptionalInfo>();
        return info.has_value(value) ? component_write(info.inner(), info.value(value))
                                     : Json::Value();
    }
    case ComponentKind::OBJECT: {
        Json::Value out(Json::objectValue);
        write_fields(type, static_cast<const char*>(value), out);
        return out;
    }
    case ComponentKind::SEQUENCE: {
        const auto& info = type.info_as<SequenceInfo>();
        const std::size_t n = info.size(value);
        // Appending puts element i at index i with one insertion each.
        Json::Value out(Json::arrayValue);
        for (std::size_t i = 0; i < n; ++i)
            out.append(info.packed_bits()
                           ? Json::Value(info.bit(value, i))
                           : component_write(info.element_type(), info.element(value, i)));
        return out;
    }
    case ComponentKind::MAP: {
        const auto& info = type.info_as<MapInfo>();
        Json::Value out; // stays null, and so absent in its object, without entries
        info.for_each(value, [&](const std::string& key, const void* entry) {
            Json::Value written = component_write(info.value_type(), entry);
            // If every entry writes null, out is never turned into an object, so the map itself is
            // null and vanishes from its parent like an empty one.
            if (!written.isNull())
                out[key] = std::move(written);
        });
        return out;
    }
    case ComponentKind::COLLECTION: {
        const auto& info = type.info_as<CollectionInfo>();
        const std::vector<const void*> elements = info.elements(value);
        // An element that writes null leaves null at its index.
        Json::Value out(Json::arrayValue);
        for (const void* element : elements)
            out.append(component_write(info.element_type(), element));
        return out;
    }
    }
    return Json::Value();
}

// Returns nothing: failure shows only as new errors in context. value must be a constructed object
// of the described type, since it is read in place.
void component_read(const ComponentType& type, void* value, const Json::Value& json,
                    ErrorContext& context) {
    switch (type.kind) {
    case ComponentKind::PRIMITIVE: {
        ComponentPrimitive primitive{};
        if (primitive_of(type, primitive))
            read_primitive(primitive, value, json, context);
        return;
    }
    case ComponentKind::ENUMERATION: {
        if (!json.isString()) {
            context.record(ComponentError::EXPECTED_ENUM_NAME);
            return;
        }
        const char* begin = nullptr;
        const char* end = nullptr;
        json.getString(&begin, &end);
        const std::string_view name =
            begin ? std::string_view(begin, static_cast<std::size_t>(end - begin))
                  : std::string_view();
        if (!type.info_as<EnumerationInfo>().from_name(name, value))
            context.record(ComponentError::INVALID_ENUM_VALUE);
        return;
    }
    case ComponentKind::OPTIONAL_VALUE: {
        const auto& info = type.info_as<OptionalInfo>();
        if (json.isNull()) {
            info.reset(value);
            return;
        }
        const bool was_empty = !info.has_value(value);
        if (was_empty)
            info.emplace(value);
        // A node of its own, so that a value the inner type refuses as a
        // whole (wrong type, out of range) is told from errors further down.
        ErrorContext inner(context, ErrorContext::ContainerTag{});
        // For an empty optional integer, "x" is refused at inner's own path and the optional is
        // emptied again; for an optional object, an unknown key is recorded one segment deeper and
        // the object stays.
        component_read(info.inner(), info.value(value), json, inner);
        // Refused outright, the value must not appear either: an empty
        // optional keeps its state like any other target of an error.
        if (was_empty && !inner.errors().empty() && inner.errors().count(inner.path()) != 0)
            info.reset(value);
        // Empties inner's list, so the test above has to come first.
        inner.finish_container();
        return;
    }
    case ComponentKind::OBJECT:
        read_object(type, value, json, context);
        return;
    case ComponentKind::SEQUENCE:
        read_sequence(type, value, json, context);
        return;
    case ComponentKind::MAP:
        read_map(type, value, json, context);
        return;
    case ComponentKind::COLLECTION:
        read_collection(type, value, json, context);
        return;
    }
}

// Failure shows only in context's errors; the returned root does not tell a caller that parsing
// failed.
Json::Value parse_json_text(std::string_view text, ErrorContext& context) {
    Json::Value root;
    const std::unique_ptr<Json::CharReader> reader(reader_builder().newCharReader());
    // An empty view may have a null data pointer, so the parser gets the address of a literal
    // instead.
    const char* begin = text.empty() ? "" : text.data();
    std::string errors;
    try {
        if (!reader->parse(begin, begin + text.size(), &root, &errors))
            context.record(std::move(errors));
    } catch (const Json::Exception& e) {
        // The reader throws past its nesting limit instead of reporting.
        context.record(e.what());
    }
    return root;
}
