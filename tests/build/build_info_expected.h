// What the configure step settled on for the build information record, from
// the build settings table (tests/build/CMakeLists.txt writes the rows): the
// value each field must hold, and the form rules of the table that the
// values must follow.
#pragma once

#include "build/build_info.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::test {

// One form rule of the table (tarvik_setting_kind), as the configure step
// applies it: the whole value matches `pattern`, its length lies within the
// bounds and each dot-separated label within `max_label` (0: no bound), and
// `any_case` compares it upper-cased.
struct setting_form {
    const char* pattern;
    std::size_t min_length;
    std::size_t max_length;
    std::size_t max_label;
    bool any_case;
};

// Empty when `value` has the form, else what it breaks.
std::string form_fault(const std::string& value, const setting_form& form);

struct expected_field {
    const char* name;
    std::string build_info_record::*member;
    const char* value;
    // A field that is one setting has that setting's form; one made of fixed
    // text and settings the text with each setting's pattern in its place.
    setting_form form;
};

struct expected_setting {
    const char* name;
    const char* value;
    setting_form form;
};

// Every field of the record, in the table's order.
const std::vector<expected_field>& expected_fields();
// Every setting the record is made of.
const std::vector<expected_setting>& expected_settings();
// The expected value of the field `name`; fails the test (and gives "") when
// the table has no such field.
std::string expected_value(std::string_view name);

} // namespace tarvik::test
