#include "build/build_info.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

using tarvik::build_info;

// A DNS host name: dot-separated labels of letters, digits and inner hyphens.
const std::string host = "[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?"
                         "(\\.[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*";

TEST(BuildInfoTest, EveryFieldHasItsForm) {
    struct field_case {
        const char* name;
        const std::string& value;
        std::string pattern;
    };
    const tarvik::build_info_record& info = build_info();
    const std::vector<field_case> cases = {
        {"build_number", info.build_number, "[0-9]{1,9}"},
        {"build_time", info.build_time,
         "[0-9]{4}-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])T([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-"
         "9]Z"},
        {"commit_id", info.commit_id, "[0-9a-f]{40}"},
        {"launcher_manifest_url", info.launcher_manifest_url,
         "https://" + host + "/v1/products/launcher-caverns/[0-9a-fA-F]{40}/windows-x86\\.json"},
        {"download_page_url", info.download_page_url, "https://" + host + "/velmoralauncher"},
        {"error_report_host", info.error_report_host, host},
        {"error_report_project", info.error_report_project, "[0-9]{7}"},
        {"error_report_key", info.error_report_key, "[0-9a-f]{32}"},
        {"product_id", info.product_id, "[a-z][a-z0-9_]{0,63}"},
    };
    for (const field_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(std::regex_match(c.value, std::regex(c.pattern)))
            << "\"" << c.value << "\" does not match " << c.pattern;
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
    EXPECT_EQ(info.build_number, EXPECTED_BUILD_NUMBER);
    EXPECT_EQ(info.build_time, EXPECTED_BUILD_TIME);
    EXPECT_EQ(info.commit_id, EXPECTED_COMMIT_ID);
    EXPECT_EQ(info.launcher_manifest_url, EXPECTED_MANIFEST_URL);
    EXPECT_EQ(info.download_page_url, EXPECTED_DOWNLOAD_PAGE_URL);
    EXPECT_EQ(info.error_report_host, EXPECTED_ERROR_REPORT_HOST);
    EXPECT_EQ(info.error_report_project, EXPECTED_ERROR_REPORT_PROJECT);
    EXPECT_EQ(info.error_report_key, EXPECTED_ERROR_REPORT_KEY);
    EXPECT_EQ(info.product_id, EXPECTED_PRODUCT_ID);
}

} // namespace
