#include "build/build_info.h"
#include "build_info_expected.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tarvik::build_info;
using tarvik::test::expected_fields;
using tarvik::test::expected_settings;
using tarvik::test::form_fault;

TEST(BuildInfoTest, EveryFieldHasItsForm) {
    const tarvik::build_info_record& info = build_info();
    for (const auto& field : expected_fields()) {
        SCOPED_TRACE(field.name);
        const std::string& value = info.*field.member;
        EXPECT_EQ(form_fault(value, field.form), "") << "\"" << value << "\"";
    }
    // The settings inside the URLs, with the bounds their patterns leave out.
    for (const auto& setting : expected_settings()) {
        SCOPED_TRACE(setting.name);
        EXPECT_EQ(form_fault(setting.value, setting.form), "") << "\"" << setting.value << "\"";
    }
}

TEST(BuildInfoTest, FixedFieldsNameTheProduct) {
    EXPECT_EQ(build_info().launcher_main_class, "net.velmora.launcher.Main");
    EXPECT_EQ(build_info().product_name, "velmora");
}

// Each field must carry its own setting: the form checks above cannot tell
// two host names or two hex strings apart if the generated record mixes them up.
TEST(BuildInfoTest, RecordCarriesTheConfiguredSettingsInTheirFields) {
    const tarvik::build_info_record& info = build_info();
    for (const auto& field : expected_fields()) {
        SCOPED_TRACE(field.name);
        EXPECT_EQ(info.*field.member, field.value);
    }
}

// The form check above reads the table's rules as the configure step does:
// the bounds and labels count, not the pattern alone.
TEST(BuildInfoTest, TheFormRulesRefuseWhatTheConfigureStepRefuses) {
    struct form_case {
        const char* setting;
        std::string value;
        bool has_form;
    };
    const std::string label63(63, 'a');
    const std::vector<form_case> cases = {
        {"TARVIK_BUILD_NUMBER", "123456789", true},
        {"TARVIK_BUILD_NUMBER", "1234567890", false},
        {"TARVIK_BUILD_TIME", "2020-13-26T09:18:46Z", false},
        {"TARVIK_ERROR_REPORT_KEY", std::string(31, '0'), false},
        {"TARVIK_ERROR_REPORT_KEY", std::string(32, 'A'), false},
        {"TARVIK_MANIFEST_ID", std::string(40, 'A'), true},
        {"TARVIK_MANIFEST_HOST", label63 + ".example", true},
        {"TARVIK_MANIFEST_HOST", label63 + "a.example", false},
        {"TARVIK_MANIFEST_HOST", "meta.example:8443", false},
        {"TARVIK_DOWNLOAD_PAGE_PATH", "/get/launcher/", true},
        {"TARVIK_DOWNLOAD_PAGE_PATH", "/get?launcher", false},
        {"TARVIK_APP_DATA_NAME", "velmora", false},
        {"TARVIK_APP_DATA_NAME", ".velmora.", false},
        {"TARVIK_LAUNCHER_LOCK_NAME", "Global\\TarvikLauncher", false},
        {"TARVIK_LAUNCHER_LOCK_NAME", std::string(65, 'a'), false},
    };
    for (const form_case& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + " \"" + c.value + "\"");
        const tarvik::test::setting_form* form = nullptr;
        for (const auto& setting : expected_settings())
            if (setting.name == std::string(c.setting))
                form = &setting.form;
        ASSERT_NE(form, nullptr) << "the record is made of no setting " << c.setting;
        EXPECT_EQ(form_fault(c.value, *form).empty(), c.has_form) << form_fault(c.value, *form);
    }
}

} // namespace
