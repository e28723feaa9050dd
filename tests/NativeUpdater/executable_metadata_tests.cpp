// The built NativeUpdater.exe read back the way Windows reads it: its version
// resource carries the build settings, and its manifest keeps it from ever
// asking for elevation, declares Windows 10/11 and long paths. Windows
// builds only (run under Wine here); ELF files have no such resources.
#include "executable_resources.h"
#include "updater_process_support.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace tarvik::updater::test {
namespace {

class ExecutableMetadata : public ::testing::Test {
protected:
    void SetUp() override {
        if (!executable_resources_exist())
            GTEST_SKIP() << "version resources and manifests exist in Windows executables only";
    }
};

TEST_F(ExecutableMetadata, VersionResourceCarriesTheBuildSettings) {
    std::string error;
    const auto resource = read_version_resource(updater_program(), error);
    ASSERT_TRUE(resource) << error;

    // The build number, up to nine digits, split into two 16-bit halves.
    const unsigned long build = std::stoul(EXPECTED_BUILD_NUMBER);
    const std::uint16_t numeric[4] = {EXPECTED_VERSION_MAJOR, EXPECTED_VERSION_MINOR,
                                      static_cast<std::uint16_t>(build >> 16),
                                      static_cast<std::uint16_t>(build & 0xffff)};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(resource->file_version[i], numeric[i]) << "file version part " << i;
        EXPECT_EQ(resource->product_version[i], numeric[i]) << "product version part " << i;
    }
    EXPECT_EQ(resource->file_type, 1u) << "VFT_APP";

    ASSERT_FALSE(resource->translations.empty());
    // U.S. English, UTF-16.
    const std::pair<std::uint16_t, std::uint16_t> english_unicode{0x0409, 1200};
    EXPECT_EQ(resource->translations.front(), english_unicode);

    const std::string version = std::to_string(EXPECTED_VERSION_MAJOR) + "." +
                                std::to_string(EXPECTED_VERSION_MINOR) + "." +
                                EXPECTED_BUILD_NUMBER;
    const struct {
        const char* name;
        std::string expected;
    } strings[] = {
        {"FileDescription", "Tarvik native launcher updater"},
        {"ProductName", "Tarvik native updater"},
        {"FileVersion", version},
        {"ProductVersion", version},
        {"InternalName", "NativeUpdater"},
        {"OriginalFilename", "NativeUpdater.exe"},
        {"Comments",
         std::string("commit ") + EXPECTED_COMMIT_ID + ", built " + EXPECTED_BUILD_TIME},
    };
    for (const auto& s : strings) {
        const auto found = resource->strings.find(s.name);
        ASSERT_NE(found, resource->strings.end()) << s.name << " is missing";
        EXPECT_EQ(found->second, s.expected) << s.name;
    }
}

TEST_F(ExecutableMetadata, TheOneManifestRunsAsInvokerOnWindows10And11WithLongPaths) {
    std::string error;
    const auto manifests = read_manifests(updater_program(), error);
    ASSERT_TRUE(manifests) << error;
    // One manifest, the one CreateProcess reads (CREATEPROCESS_MANIFEST_RESOURCE_ID):
    // a second one from the toolchain would leave which applies to chance.
    ASSERT_EQ(manifests->ids, std::vector<int>{1});
    const std::string& text = manifests->first;

    const struct {
        const char* what;
        const char* pattern;
    } required[] = {
        {"asInvoker",
         R"(<requestedExecutionLevel\s+level\s*=\s*"asInvoker"\s+uiAccess\s*=\s*"false"\s*/>)"},
        {"Windows 10 and 11",
         R"(<supportedOS\s+Id\s*=\s*"\{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a\}")"},
        {"longPathAware",
         R"(<longPathAware\s+xmlns\s*=\s*"http://schemas.microsoft.com/SMI/2016/WindowsSettings"\s*>\s*true\s*</longPathAware>)"},
    };
    for (const auto& r : required)
        EXPECT_TRUE(std::regex_search(text, std::regex(r.pattern))) << r.what << " in\n" << text;
    for (const char* elevating : {"requireAdministrator", "highestAvailable"})
        EXPECT_EQ(text.find(elevating), std::string::npos) << elevating << " in\n" << text;
    // Exactly one execution level: a second one would make the manifest invalid.
    EXPECT_EQ(text.find("<requestedExecutionLevel"), text.rfind("<requestedExecutionLevel"));
}

} // namespace
} // namespace tarvik::updater::test
