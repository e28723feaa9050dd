#include "build_info_expected.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <regex>

namespace tarvik::test {

std::string form_fault(const std::string& value, const setting_form& form) {
    std::string subject = value;
    if (form.any_case)
        std::transform(subject.begin(), subject.end(), subject.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (!std::regex_match(subject, std::regex(form.pattern)))
        return "does not match " + std::string(form.pattern);
    if (value.size() < form.min_length)
        return "is shorter than " + std::to_string(form.min_length) + " bytes";
    if (form.max_length != 0 && value.size() > form.max_length)
        return "is longer than " + std::to_string(form.max_length) + " bytes";
    if (form.max_label != 0) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t dot = value.find('.', start);
            const std::size_t end = dot == std::string::npos ? value.size() : dot;
            if (end - start > form.max_label)
                return "has a label longer than " + std::to_string(form.max_label) + " bytes";
            if (dot == std::string::npos)
                break;
            start = dot + 1;
        }
    }
    return "";
}

const std::vector<expected_field>& expected_fields() {
    static const std::vector<expected_field> fields = {
#include "build_info_expected_fields.inc"
    };
    return fields;
}

const std::vector<expected_setting>& expected_settings() {
    static const std::vector<expected_setting> settings = {
#include "build_info_expected_settings.inc"
    };
    return settings;
}

std::string expected_value(std::string_view name) {
    for (const expected_field& field : expected_fields())
        if (field.name == name)
            return field.value;
    ADD_FAILURE() << "the build settings table fills no field " << name;
    return "";
}

} // namespace tarvik::test
