// Component serialisation: plain records bound to JSON without hand-written
// conversion code.
//
// Every type that takes part is described once per process by a
// ComponentType: its kind, the four callables that create, destroy, copy and
// move a value in raw storage, its size and alignment, and per-kind
// information (the field table of an object, the element type of a
// sequence, ...). component_write() and component_read() walk these
// descriptors; parse_json_text() turns text into a JsonCpp value.
//
// Declaring a record: give it a static describe() that lists its fields in
// declaration order, next to the struct:
//
//     struct Account {
//         std::string id;
//         std::optional<std::int32_t> age;
//         static void describe(ComponentObject<Account>& d) {
//             d.field(&Account::id, "id").field(&Account::age, "age", "years");
//         }
//     };
//
// A record whose header cannot change (one that must stay free of JSON) is
// described by a free function `void describe(ComponentObject<T>&)` in the
// record's namespace, found by argument-dependent lookup. Enumerations are
// described the same way through `void describe(ComponentEnumeration<E>&)`.
// component_type<T>() builds the descriptor on first use under C++'s
// thread-safe one-time initialisation, so registration happens exactly once,
// in declaration order, before the first read or write of the type.
//
// Supported value types: bool, char, signed/unsigned char, the 16/32/64-bit
// integers, float, double, std::string (UTF-8), enumerations, std::optional,
// std::vector and std::deque (sequences), std::map and std::unordered_map
// with std::string keys, std::set, std::multiset, std::unordered_set and
// std::list (collections), and described records.
//
// An empty std::optional field is left out of its object when written, so a
// member that must not appear with an empty value is an optional rather
// than a special case after writing. Reading leaves a field the JSON does
// not name as it was (empty in a new record); null empties the optional; a
// value its inner type refuses as a whole (of the wrong type, out of range)
// is an error that leaves an empty optional empty.
//
// Error contract: reading never throws on any JSON input and never stops at
// the first problem; every problem is recorded in the ErrorContext as a
// (path, message) pair and the target keeps what it held. Only memory
// exhaustion propagates. Descriptors live until process exit.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

enum class ComponentKind : int {
    PRIMITIVE = 0,
    ENUMERATION = 1,
    OPTIONAL_VALUE = 2, // not OPTIONAL: <windows.h> defines that as a macro
    OBJECT = 3,
    SEQUENCE = 4,
    MAP = 5,
    COLLECTION = 6,
};

// Base of the per-kind information a descriptor carries.
class ComponentKindInfo {
public:
    virtual ~ComponentKindInfo() = default;
};

struct ComponentType {
    void (*construct)(void* storage) = nullptr; // default value in raw storage
    void (*destroy)(void* value) = nullptr;
    void (*copy_assign)(void* target, const void* source) = nullptr;
    void (*move_assign)(void* target, void* source) = nullptr;
    ComponentKind kind = ComponentKind::PRIMITIVE;
    std::shared_ptr<const ComponentKindInfo> info; // null for primitives
    std::size_t size = 0;
    std::size_t alignment = 0;

    template <class Info>
    const Info& info_as() const {
        return static_cast<const Info&>(*info);
    }
};

// Primitive descriptors are fixed and compared by identity.
enum class ComponentPrimitive : int {
    BOOLEAN,
    CHAR,
    SIGNED_CHAR,
    UNSIGNED_CHAR,
    INT16,
    UINT16,
    INT32,
    UINT32,
    INT64,
    UINT64,
    FLOAT,
    DOUBLE,
    STRING,
};
const ComponentType& primitive_component_type(ComponentPrimitive primitive);

class EnumerationInfo : public ComponentKindInfo {
public:
    explicit EnumerationInfo(const ComponentType& underlying) : underlying_(&underlying) {}
    // Empty for a value that has no name.
    virtual std::string to_name(const void* value) const = 0;
    // False, leaving the value alone, when the name is unknown.
    virtual bool from_name(std::string_view name, void* value) const = 0;
    const ComponentType& underlying() const { return *underlying_; }

private:
    const ComponentType* underlying_;
};

class OptionalInfo : public ComponentKindInfo {
public:
    explicit OptionalInfo(const ComponentType& inner) : inner_(&inner) {}
    virtual bool has_value(const void* optional) const = 0;
    virtual const void* value(const void* optional) const = 0;
    virtual void* value(void* optional) const = 0;
    virtual void emplace(void* optional) const = 0; // default inner value
    virtual void reset(void* optional) const = 0;
    const ComponentType& inner() const { return *inner_; }

private:
    const ComponentType* inner_;
};

class SequenceInfo : public ComponentKindInfo {
public:
    explicit SequenceInfo(const ComponentType& element) : element_(&element) {}
    virtual std::size_t size(const void* sequence) const = 0;
    virtual void resize(void* sequence, std::size_t n) const = 0;
    // Null for a packed sequence of booleans: use bit() / set_bit() instead.
    virtual const void* element(const void* sequence, std::size_t i) const = 0;
    virtual void* element(void* sequence, std::size_t i) const = 0;
    virtual bool packed_bits() const { return false; }
    virtual bool bit(const void*, std::size_t) const { return false; }
    virtual void set_bit(void*, std::size_t, bool) const {}
    const ComponentType& element_type() const { return *element_; }

private:
    const ComponentType* element_;
};

class MapInfo : public ComponentKindInfo {
public:
    explicit MapInfo(const ComponentType& value) : value_(&value) {}
    // Inserts key with a default value when absent; returns the value.
    virtual void* insert_default(void* map, const std::string& key) const = 0;
    // Visits every entry in the map's own order.
    virtual void for_each(const void* map,
                          const std::function<void(const std::string&, const void*)>& fn) const = 0;
    const ComponentType& value_type() const { return *value_; }

private:
    const ComponentType* value_;
};

class CollectionInfo : public ComponentKindInfo {
public:
    explicit CollectionInfo(const ComponentType& element) : element_(&element) {}
    virtual void clear(void* collection) const = 0;
    virtual std::vector<const void*> elements(const void* collection) const = 0;
    // Moves the element in: the collection takes it over.
    virtual void insert(void* collection, void* element) const = 0;
    const ComponentType& element_type() const { return *element_; }

private:
    const ComponentType* element_;
};

struct ComponentField {
    std::string name;  // JSON member name
    std::string alias; // second JSON name, empty for none
    const ComponentType* type = nullptr;
    std::size_t offset = 0; // inside the object
};

// Orders names byte by byte after std::tolower, the shorter of a prefix pair
// first, so names that differ only in letter case share one entry.
struct CaseInsensitiveLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

class ComponentFieldTable {
public:
    struct IndexEntry {
        std::size_t field = 0; // position in fields()
        bool alias = false;
    };
    using Index = std::map<std::string, std::vector<IndexEntry>, CaseInsensitiveLess>;

    void add(ComponentField field);
    const std::vector<ComponentField>& fields() const { return fields_; }
    const Index& index() const { return index_; }
    // The entries registered under name, most recent first; null when none.
    const std::vector<IndexEntry>* find(std::string_view name) const;

private:
    std::vector<ComponentField> fields_;
    Index index_;
};

class ObjectInfo : public ComponentKindInfo {
public:
    using StringConverter = std::function<void(void* object, const std::string& text)>;
    using BeforeReadHook = std::function<void(void* object, const Json::Value& json)>;

    ComponentFieldTable table;
    const ComponentType* base = nullptr; // object type of the base subobject
    std::size_t base_offset = 0;
    StringConverter from_string; // empty when the type has none
    std::vector<BeforeReadHook> before_read;
};

// The messages recorded by component_read(). Callers recognise an error by
// its text, so the texts never change.
enum class ComponentError : int {
    EXPECTED_INTEGER,
    EXPECTED_NON_NEGATIVE_INTEGER,
    VALUE_OUT_OF_RANGE,
    EXPECTED_FLOAT,
    EXPECTED_DOUBLE,
    EXPECTED_BOOLEAN,
    EXPECTED_STRING,
    EXPECTED_ENUM_NAME,
    INVALID_ENUM_VALUE,
    EXPECTED_OBJECT,
    EXPECTED_ARRAY,
    UNKNOWN_KEY,
    INVALID_ENTRY_KEY,
    FIELD_HAS_MULTIPLE_VALUES,
    CANNOT_CREATE,
    CANNOT_UPDATE,
};
const std::string& component_error_text(ComponentError error);

// One node of the tree that mirrors the nesting being read. Roots and
// container nodes own an ordered multimap path -> message; member, element
// and entry nodes record into their parent's. The path is built only when
// something is recorded.
class ErrorContext {
public:
    using Errors = std::multimap<std::string, std::string>;
    struct ContainerTag {};

    // A root labelled label; its path is the label.
    explicit ErrorContext(std::string label);
    // A member ("." + name), element ("[" + i + "]") or entry ("[" + key + "]")
    // node; segment is called at most once.
    ErrorContext(ErrorContext& parent, std::function<std::string()> segment);
    // A container node (empty segment, own multimap); call
    // finish_container() when the container has been read.
    ErrorContext(ErrorContext& parent, ContainerTag);
    ErrorContext(const ErrorContext&) = delete;
    ErrorContext& operator=(const ErrorContext&) = delete;

    const std::string& path() const;
    void record(std::string message);
    void record(ComponentError error) { record(component_error_text(error)); }
    // The multimap this node records into.
    const Errors& errors() const { return *target_; }
    // Copies a container node's pairs into its parent's multimap.
    void finish_container();

private:
    ErrorContext* parent_ = nullptr;
    mutable std::function<std::string()> segment_;
    mutable std::optional<std::string> path_;
    Errors own_;
    Errors* target_ = &own_;
};

// One field of an object type or of one of its bases, with its offset in
// the whole object.
struct ComponentFieldPlace {
    const ComponentField* field = nullptr;
    std::size_t offset = 0;
};
// The fields of an object type in the order they are looked up: its own in
// registration order, then its base's, and so on.
std::vector<ComponentFieldPlace> component_fields(const ComponentType& object_type);

Json::Value component_write(const ComponentType& type, const void* value);
// value must hold a constructed value of type; it is updated in place.
void component_read(const ComponentType& type, void* value, const Json::Value& json,
                    ErrorContext& context);
// JsonCpp's default reader settings with "rejectDupKeys"; a failure's text is
// recorded under the context's own path and the partial value is returned.
Json::Value parse_json_text(std::string_view text, ErrorContext& context);

// ---------------------------------------------------------------------------
// Descriptor construction for C++ types.

template <class T>
struct ComponentTypeOf; // specialised below, per shape of type

template <class T>
const ComponentType& component_type() {
    return ComponentTypeOf<std::remove_cv_t<T>>::get();
}

template <class T>
Json::Value component_write(const T& value) {
    return component_write(component_type<T>(), &value);
}

template <class T>
void component_read(T& value, const Json::Value& json, ErrorContext& context) {
    component_read(component_type<T>(), &value, json, context);
}

namespace component_detail {

template <class T>
void construct(void* storage) {
    ::new (storage) T();
}
template <class T>
void destroy(void* value) {
    static_cast<T*>(value)->~T();
}
template <class T>
void copy_assign(void* target, const void* source) {
    *static_cast<T*>(target) = *static_cast<const T*>(source);
}
template <class T>
void move_assign(void* target, void* source) {
    *static_cast<T*>(target) = std::move(*static_cast<T*>(source));
}

template <class T>
ComponentType make_type(ComponentKind kind, std::shared_ptr<const ComponentKindInfo> info) {
    ComponentType type;
    type.construct = &construct<T>;
    type.destroy = &destroy<T>;
    type.copy_assign = &copy_assign<T>;
    type.move_assign = &move_assign<T>;
    type.kind = kind;
    type.info = std::move(info);
    type.size = sizeof(T);
    type.alignment = alignof(T);
    return type;
}

// Only the exact types of the primitives: a long read through the
// descriptor of a same-sized long long would break the aliasing rules.
template <class T>
constexpr bool is_primitive_integer_v =
    std::is_same_v<T, bool> || std::is_same_v<T, char> || std::is_same_v<T, signed char> ||
    std::is_same_v<T, unsigned char> || std::is_same_v<T, std::int16_t> ||
    std::is_same_v<T, std::uint16_t> || std::is_same_v<T, std::int32_t> ||
    std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::int64_t> ||
    std::is_same_v<T, std::uint64_t>;

template <class T>
constexpr ComponentPrimitive integer_primitive() {
    static_assert(is_primitive_integer_v<T>,
                  "integer fields use bool, char or the <cstdint> fixed-width types");
    if constexpr (std::is_same_v<T, bool>)
        return ComponentPrimitive::BOOLEAN;
    else if constexpr (std::is_same_v<T, char>)
        return ComponentPrimitive::CHAR;
    else if constexpr (sizeof(T) == 1)
        return std::is_signed_v<T> ? ComponentPrimitive::SIGNED_CHAR
                                   : ComponentPrimitive::UNSIGNED_CHAR;
    else if constexpr (sizeof(T) == 2)
        return std::is_signed_v<T> ? ComponentPrimitive::INT16 : ComponentPrimitive::UINT16;
    else if constexpr (sizeof(T) == 4)
        return std::is_signed_v<T> ? ComponentPrimitive::INT32 : ComponentPrimitive::UINT32;
    else {
        static_assert(sizeof(T) == 8, "unsupported integer width");
        return std::is_signed_v<T> ? ComponentPrimitive::INT64 : ComponentPrimitive::UINT64;
    }
}

template <class C>
struct is_list : std::false_type {};
template <class T, class A>
struct is_list<std::list<T, A>> : std::true_type {};

} // namespace component_detail

// Describer handed to a record's describe(): registers fields in the order
// of the calls.
template <class T>
class ComponentObject {
public:
    explicit ComponentObject(ObjectInfo& info) : info_(&info) {}

    template <class F>
    ComponentObject& field(F T::*member, std::string name, std::string alias = {}) {
        // Offsets are taken from a real object: well defined for every record.
        const char* base = reinterpret_cast<const char*>(&sample());
        const char* at = reinterpret_cast<const char*>(&(sample().*member));
        info_->table.add(ComponentField{std::move(name), std::move(alias), &component_type<F>(),
                                        static_cast<std::size_t>(at - base)});
        return *this;
    }

    // Fields of Base are found after T's own, for reading and writing.
    template <class Base>
    ComponentObject& base() {
        static_assert(std::is_base_of_v<Base, T>, "not a base of the record");
        info_->base = &component_type<Base>();
        const T& object = sample();
        info_->base_offset = static_cast<std::size_t>(
            reinterpret_cast<const char*>(static_cast<const Base*>(&object)) -
            reinterpret_cast<const char*>(&object));
        return *this;
    }

    // Lets a JSON string stand for the whole record.
    ComponentObject& from_string(std::function<void(T&, const std::string&)> convert) {
        info_->from_string = [convert = std::move(convert)](void* object, const std::string& s) {
            convert(*static_cast<T*>(object), s);
        };
        return *this;
    }

    // Called with the JSON value before every read of a record.
    ComponentObject& before_read(std::function<void(T&, const Json::Value&)> hook) {
        info_->before_read.push_back([hook = std::move(hook)](void* object, const Json::Value& j) {
            hook(*static_cast<T*>(object), j);
        });
        return *this;
    }

private:
    const T& sample() {
        if (!sample_)
            sample_ = std::make_unique<T>();
        return *sample_;
    }

    ObjectInfo* info_;
    std::unique_ptr<T> sample_;
};

// Describer handed to an enumeration's describe().
template <class E>
class ComponentEnumeration {
public:
    ComponentEnumeration& value(E v, std::string name) {
        entries_.emplace_back(v, std::move(name));
        return *this;
    }
    const std::vector<std::pair<E, std::string>>& entries() const { return entries_; }

private:
    std::vector<std::pair<E, std::string>> entries_;
};

namespace component_detail {

template <class T, class = void>
struct has_static_describe : std::false_type {};
template <class T>
struct has_static_describe<T,
                           std::void_t<decltype(T::describe(std::declval<ComponentObject<T>&>()))>>
    : std::true_type {};

template <class T>
void run_describe(ComponentObject<T>& d) {
    if constexpr (has_static_describe<T>::value)
        T::describe(d);
    else
        describe(d); // argument-dependent lookup in T's namespace
}

template <class E>
class EnumerationInfoOf final : public EnumerationInfo {
public:
    explicit EnumerationInfoOf(ComponentEnumeration<E> names)
        : EnumerationInfo(component_type<std::underlying_type_t<E>>()), entries_(names.entries()) {}
    std::string to_name(const void* value) const override {
        const E v = *static_cast<const E*>(value);
        for (const auto& [e, name] : entries_)
            if (e == v)
                return name;
        return {};
    }
    bool from_name(std::string_view name, void* value) const override {
        for (const auto& [e, n] : entries_) {
            if (n == name) {
                *static_cast<E*>(value) = e;
                return true;
            }
        }
        return false;
    }

private:
    std::vector<std::pair<E, std::string>> entries_;
};

template <class T>
class OptionalInfoOf final : public OptionalInfo {
public:
    OptionalInfoOf() : OptionalInfo(component_type<T>()) {}
    bool has_value(const void* o) const override {
        return static_cast<const std::optional<T>*>(o)->has_value();
    }
    const void* value(const void* o) const override {
        return &**static_cast<const std::optional<T>*>(o);
    }
    void* value(void* o) const override { return &**static_cast<std::optional<T>*>(o); }
    void emplace(void* o) const override { static_cast<std::optional<T>*>(o)->emplace(); }
    void reset(void* o) const override { static_cast<std::optional<T>*>(o)->reset(); }
};

template <class S>
class SequenceInfoOf final : public SequenceInfo {
    using Element = typename S::value_type;

public:
    SequenceInfoOf() : SequenceInfo(component_type<Element>()) {}
    std::size_t size(const void* s) const override { return static_cast<const S*>(s)->size(); }
    void resize(void* s, std::size_t n) const override { static_cast<S*>(s)->resize(n); }
    const void* element(const void* s, std::size_t i) const override {
        if constexpr (packed())
            return nullptr;
        else
            return &(*static_cast<const S*>(s))[i];
    }
    void* element(void* s, std::size_t i) const override {
        if constexpr (packed())
            return nullptr;
        else
            return &(*static_cast<S*>(s))[i];
    }
    bool packed_bits() const override { return packed(); }
    bool bit(const void* s, std::size_t i) const override {
        if constexpr (packed())
            return (*static_cast<const S*>(s))[i];
        else
            return false;
    }
    void set_bit(void* s, std::size_t i, bool b) const override {
        if constexpr (packed())
            (*static_cast<S*>(s))[i] = b;
    }

private:
    static constexpr bool packed() { return std::is_same_v<S, std::vector<bool>>; }
};

template <class M>
class MapInfoOf final : public MapInfo {
public:
    MapInfoOf() : MapInfo(component_type<typename M::mapped_type>()) {}
    void* insert_default(void* m, const std::string& key) const override {
        return &static_cast<M*>(m)->try_emplace(key).first->second;
    }
    void for_each(const void* m,
                  const std::function<void(const std::string&, const void*)>& fn) const override {
        for (const auto& entry : *static_cast<const M*>(m))
            fn(entry.first, &entry.second);
    }
};

template <class C>
class CollectionInfoOf final : public CollectionInfo {
    using Element = typename C::value_type;

public:
    CollectionInfoOf() : CollectionInfo(component_type<Element>()) {}
    void clear(void* c) const override { static_cast<C*>(c)->clear(); }
    std::vector<const void*> elements(const void* c) const override {
        std::vector<const void*> out;
        for (const auto& e : *static_cast<const C*>(c))
            out.push_back(&e);
        return out;
    }
    void insert(void* c, void* element) const override {
        auto& collection = *static_cast<C*>(c);
        if constexpr (is_list<C>::value)
            collection.push_back(std::move(*static_cast<Element*>(element)));
        else
            collection.insert(std::move(*static_cast<Element*>(element)));
    }
};

template <class T>
const ComponentType& sequence_type() {
    static const ComponentType type =
        make_type<T>(ComponentKind::SEQUENCE, std::make_shared<SequenceInfoOf<T>>());
    return type;
}
template <class T>
const ComponentType& map_type() {
    static const ComponentType type =
        make_type<T>(ComponentKind::MAP, std::make_shared<MapInfoOf<T>>());
    return type;
}
template <class T>
const ComponentType& collection_type() {
    static const ComponentType type =
        make_type<T>(ComponentKind::COLLECTION, std::make_shared<CollectionInfoOf<T>>());
    return type;
}

} // namespace component_detail

// Records and enumerations.
template <class T>
struct ComponentTypeOf {
    static const ComponentType& get() {
        if constexpr (std::is_enum_v<T>) {
            static const ComponentType type = [] {
                ComponentEnumeration<T> names;
                describe(names); // argument-dependent lookup in E's namespace
                return component_detail::make_type<T>(
                    ComponentKind::ENUMERATION,
                    std::make_shared<component_detail::EnumerationInfoOf<T>>(std::move(names)));
            }();
            return type;
        } else if constexpr (std::is_integral_v<T>) {
            return primitive_component_type(component_detail::integer_primitive<T>());
        } else {
            static_assert(std::is_class_v<T>, "type cannot be a component");
            static const ComponentType type = [] {
                auto info = std::make_shared<ObjectInfo>();
                {
                    ComponentObject<T> describer(*info);
                    component_detail::run_describe(describer);
                }
                return component_detail::make_type<T>(ComponentKind::OBJECT, std::move(info));
            }();
            return type;
        }
    }
};

template <>
struct ComponentTypeOf<float> {
    static const ComponentType& get() {
        return primitive_component_type(ComponentPrimitive::FLOAT);
    }
};
template <>
struct ComponentTypeOf<double> {
    static const ComponentType& get() {
        return primitive_component_type(ComponentPrimitive::DOUBLE);
    }
};
template <>
struct ComponentTypeOf<std::string> {
    static const ComponentType& get() {
        return primitive_component_type(ComponentPrimitive::STRING);
    }
};

template <class T>
struct ComponentTypeOf<std::optional<T>> {
    static const ComponentType& get() {
        static const ComponentType type = component_detail::make_type<std::optional<T>>(
            ComponentKind::OPTIONAL_VALUE, std::make_shared<component_detail::OptionalInfoOf<T>>());
        return type;
    }
};

template <class T, class A>
struct ComponentTypeOf<std::vector<T, A>> {
    static const ComponentType& get() {
        return component_detail::sequence_type<std::vector<T, A>>();
    }
};
template <class T, class A>
struct ComponentTypeOf<std::deque<T, A>> {
    static const ComponentType& get() {
        return component_detail::sequence_type<std::deque<T, A>>();
    }
};

template <class V, class C, class A>
struct ComponentTypeOf<std::map<std::string, V, C, A>> {
    static const ComponentType& get() {
        return component_detail::map_type<std::map<std::string, V, C, A>>();
    }
};
template <class V, class H, class E, class A>
struct ComponentTypeOf<std::unordered_map<std::string, V, H, E, A>> {
    static const ComponentType& get() {
        return component_detail::map_type<std::unordered_map<std::string, V, H, E, A>>();
    }
};

template <class T, class C, class A>
struct ComponentTypeOf<std::set<T, C, A>> {
    static const ComponentType& get() {
        return component_detail::collection_type<std::set<T, C, A>>();
    }
};
template <class T, class C, class A>
struct ComponentTypeOf<std::multiset<T, C, A>> {
    static const ComponentType& get() {
        return component_detail::collection_type<std::multiset<T, C, A>>();
    }
};
template <class T, class H, class E, class A>
struct ComponentTypeOf<std::unordered_set<T, H, E, A>> {
    static const ComponentType& get() {
        return component_detail::collection_type<std::unordered_set<T, H, E, A>>();
    }
};
template <class T, class A>
struct ComponentTypeOf<std::list<T, A>> {
    static const ComponentType& get() {
        return component_detail::collection_type<std::list<T, A>>();
    }
};
