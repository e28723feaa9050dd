// The signed release manifest (release_manifest.h): the document's rules on
// texts built from values, the signature's on texts signed at test time
// with Debian's minisign, the URLs the client may fetch and the UTC times
// it reads.
#include "release_manifest.h"
#include "release_manifest_document.h"
#include "release_signing.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tarvik::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarvik::test::read_file_bytes;
using tarvik::test::write_file_bytes;
using test::manifest_builder;
using test::manifest_file;

constexpr const char* PRODUCT = "velmora_caverns";
constexpr std::uint64_t max_build = std::numeric_limits<std::uint64_t>::max();

std::chrono::system_clock::time_point at(const char* text) {
    const auto time = parse_utc_time(text);
    EXPECT_TRUE(time) << text;
    return time.value_or(std::chrono::system_clock::time_point());
}

const std::chrono::system_clock::time_point now = at("2027-01-02T00:00:00Z");

bool one_clean_line(const std::string& text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

// What every reading must be, whatever the verdict.
void expect_well_formed(const manifest_reading& reading) {
    EXPECT_TRUE(one_clean_line(reading.reason)) << reading.reason;
    EXPECT_FALSE(reading.reason.empty());
    EXPECT_EQ(reading.manifest.has_value(), reading.verdict != manifest_verdict::REFUSED)
        << reading.reason;
}

std::string verdict_name(manifest_verdict verdict) {
    switch (verdict) {
    case manifest_verdict::OFFER:
        return "OFFER";
    case manifest_verdict::UP_TO_DATE:
        return "UP_TO_DATE";
    case manifest_verdict::REFUSED:
        return "REFUSED";
    }
    return "?";
}

std::string hex_of(char digit, std::size_t count = 128) {
    return std::string(count, digit);
}

// ---------------------------------------------------------------------------
// The document: every rule after the signature, on unsigned texts.

struct document_case {
    std::string name;
    // Changes the default manifest (build 2 of velmora_caverns, valid).
    std::function<void(manifest_builder&)> edit;
    manifest_verdict verdict;
    // The whole reason, or with a trailing '*' its start.
    std::string reason;
    std::uint64_t current_build = 1;
    std::uint64_t signed_build = 2;
    // Replaces the builder's text when set.
    std::optional<std::string> text = std::nullopt;
};

void PrintTo(const document_case& c, std::ostream* os) {
    *os << c.name;
}

void expect_reason(const std::string& reason, const std::string& expected) {
    if (!expected.empty() && expected.back() == '*')
        EXPECT_EQ(reason.substr(0, expected.size() - 1), expected.substr(0, expected.size() - 1))
            << reason;
    else
        EXPECT_EQ(reason, expected);
}

const auto unchanged = [](manifest_builder&) {};

std::vector<document_case> document_cases() {
    std::vector<document_case> cases = {
        {"Offer", unchanged, manifest_verdict::OFFER,
         "names build 2, newer than the running build 1"},
        {"UpToDate", unchanged, manifest_verdict::UP_TO_DATE, "names build 2, the running build",
         2},
        {"OlderThanTheRunningBuild", unchanged, manifest_verdict::REFUSED,
         "names build 2, older than the running build 3", 3},
        {"LargestBuild", [](manifest_builder& m) { m.build = max_build; }, manifest_verdict::OFFER,
         "names build 18446744073709551615, newer than the running build 1", 1, max_build},
        {"OtherProduct", [](manifest_builder& m) { m.product = "other_product"; },
         manifest_verdict::REFUSED, "names the product other_product, not velmora_caverns"},
        {"BuildOtherThanTheSignedOne", [](manifest_builder& m) { m.build = 3; },
         manifest_verdict::REFUSED, "names build 3, but its signature names build 2"},
        {"Expired", [](manifest_builder& m) { m.expires = "2027-01-01T23:59:59Z"; },
         manifest_verdict::REFUSED, "expired at 2027-01-01T23:59:59Z"},
        {"ExpiresNow", [](manifest_builder& m) { m.expires = "2027-01-02T00:00:00Z"; },
         manifest_verdict::REFUSED, "expired at 2027-01-02T00:00:00Z"},
        {"ExpiresASecondFromNow", [](manifest_builder& m) { m.expires = "2027-01-02T00:00:01Z"; },
         manifest_verdict::OFFER, "names build 2*"},
        // The rules after the members, in their order.
        {"ProductBeforeBuild",
         [](manifest_builder& m) {
             m.product = "other_product";
             m.build = 3;
         },
         manifest_verdict::REFUSED, "names the product other_product*"},
        {"SignedBuildBeforeExpiry",
         [](manifest_builder& m) {
             m.build = 3;
             m.expires = "2020-01-01T00:00:00Z";
         },
         manifest_verdict::REFUSED, "names build 3, but its signature*"},
        {"ExpiryBeforeTheRunningBuild",
         [](manifest_builder& m) { m.expires = "2020-01-01T00:00:00Z"; }, manifest_verdict::REFUSED,
         "expired at 2020-01-01T00:00:00Z", 3},

        // Members: the first fault in the document's order is the reason.
        {"NullIsMissing", [](manifest_builder& m) { m.set_raw("build", "null"); },
         manifest_verdict::REFUSED, "misses the member build"},
        {"FirstMissingInOrder",
         [](manifest_builder& m) { m.drop("launcher.size").drop("version"); },
         manifest_verdict::REFUSED, "misses the member version"},
        {"IllTypedBeforeALaterMissing",
         [](manifest_builder& m) { m.drop("launcher").set_raw("product", "7"); },
         manifest_verdict::REFUSED, "has an ill-typed member product: Expected string value"},
        {"BuildAsText", [](manifest_builder& m) { m.set_raw("build", "\"2\""); },
         manifest_verdict::REFUSED, "has an ill-typed member build: Expected non-negative integer"},
        {"BuildWithAFraction", [](manifest_builder& m) { m.set_raw("build", "2.0"); },
         manifest_verdict::REFUSED, "has an ill-typed member build: 2.0 is not an integer"},
        {"BuildWithAnExponent", [](manifest_builder& m) { m.set_raw("build", "2e0"); },
         manifest_verdict::REFUSED, "has an ill-typed member build: 2e0 is not an integer"},
        {"NegativeBuild", [](manifest_builder& m) { m.set_raw("build", "-2"); },
         manifest_verdict::REFUSED, "has an ill-typed member build: Value out of range"},
        {"BuildBeyondSixtyFourBits",
         [](manifest_builder& m) { m.set_raw("build", "18446744073709551616"); },
         manifest_verdict::REFUSED, "has an ill-typed member build: Value out of range", 1, 0},
        {"BuildAsABoolean", [](manifest_builder& m) { m.set_raw("build", "true"); },
         manifest_verdict::REFUSED, "has an ill-typed member build: Expected non-negative integer"},
        {"ChannelAsAnObject", [](manifest_builder& m) { m.set_raw("channel", "{}"); },
         manifest_verdict::REFUSED, "has an ill-typed member channel: Expected string value"},
        {"VersionWithALineBreak", [](manifest_builder& m) { m.version = "2.0\nforged line"; },
         manifest_verdict::REFUSED,
         "has an ill-typed member version: \"2.0?forged line\" holds a control character"},
        {"ExpiryNotADate", [](manifest_builder& m) { m.expires = "2027-02-30T00:00:00Z"; },
         manifest_verdict::REFUSED, "has an ill-typed member expires: \"2027-02-30T00:00:00Z\"*"},
        {"ExpiryWithAZone", [](manifest_builder& m) { m.expires = "2027-02-10T12:00:00+00:00"; },
         manifest_verdict::REFUSED, "has an ill-typed member expires*"},
        {"ExpiryAsANumber", [](manifest_builder& m) { m.set_raw("expires", "1800000000"); },
         manifest_verdict::REFUSED, "has an ill-typed member expires: Expected string value"},
        {"RolloutNone", [](manifest_builder& m) { m.rollout_percent = 0; }, manifest_verdict::OFFER,
         "names build 2*"},
        {"RolloutOverAHundred", [](manifest_builder& m) { m.rollout_percent = 101; },
         manifest_verdict::REFUSED,
         "has an ill-typed member rollout_percent: 101 is not a percentage 0 to 100"},
        {"RolloutWithAFraction", [](manifest_builder& m) { m.set_raw("rollout_percent", "50.5"); },
         manifest_verdict::REFUSED,
         "has an ill-typed member rollout_percent: 50.5 is not an integer"},
        {"RolloutBeyondThirtyTwoBits",
         [](manifest_builder& m) { m.set_raw("rollout_percent", "4294967396"); },
         manifest_verdict::REFUSED,
         "has an ill-typed member rollout_percent: 4294967396 is not a percentage 0 to 100"},
        {"LauncherNotAnObject", [](manifest_builder& m) { m.set_raw("launcher", "\"x\""); },
         manifest_verdict::REFUSED, "has an ill-typed member launcher: Expected object"},
        {"EmptyLauncher", [](manifest_builder& m) { m.set_raw("launcher", "{}"); },
         manifest_verdict::REFUSED, "misses the member launcher.url"},
        {"SizeZero", [](manifest_builder& m) { m.launcher.size = 0; }, manifest_verdict::REFUSED,
         "has an ill-typed member launcher.size: 0 is not a size above 0"},
        {"SizeAsText", [](manifest_builder& m) { m.set_raw("launcher.size", "\"4\""); },
         manifest_verdict::REFUSED,
         "has an ill-typed member launcher.size: Expected non-negative integer"},
        {"ShortHash", [](manifest_builder& m) { m.launcher.blake2b = hex_of('a', 127); },
         manifest_verdict::REFUSED, "has an ill-typed member launcher.blake2b: *"},
        {"LongHash", [](manifest_builder& m) { m.launcher.blake2b = hex_of('a', 129); },
         manifest_verdict::REFUSED, "has an ill-typed member launcher.blake2b: *"},
        {"HashNotHex", [](manifest_builder& m) { m.launcher.blake2b = hex_of('a', 127) + "g"; },
         manifest_verdict::REFUSED, "has an ill-typed member launcher.blake2b: *"},
        {"HashOfBlanks",
         [](manifest_builder& m) { m.launcher.blake2b = " " + hex_of('a', 126) + " "; },
         manifest_verdict::REFUSED, "has an ill-typed member launcher.blake2b: *"},
        {"HttpToAnotherHost",
         [](manifest_builder& m) { m.launcher.url = "http://cdn.example.com/launcher.exe"; },
         manifest_verdict::REFUSED,
         "has an ill-typed member launcher.url: http://cdn.example.com/launcher.exe is neither "
         "https nor http to a loopback address"},
        {"UrlShownWithoutUserInformation",
         [](manifest_builder& m) { m.launcher.url = "ftp://user:secret@cdn.example.com/l.exe"; },
         manifest_verdict::REFUSED,
         "has an ill-typed member launcher.url: ftp://cdn.example.com/l.exe is neither https nor "
         "http to a loopback address"},
        {"HttpToLoopback",
         [](manifest_builder& m) { m.launcher.url = "http://127.0.0.1:8080/launcher.exe"; },
         manifest_verdict::OFFER, "names build 2*"},
        {"UnknownMembersIgnored",
         [](manifest_builder& m) {
             m.set_raw("notes", "{\"en\": [1, 2, {\"x\": null}]}")
                 .set_raw("launcher.mirror", "\"ftp://anywhere\"")
                 .set_raw("signature_hint", "3.5");
         },
         manifest_verdict::OFFER, "names build 2*"},
        {"NullUpdater", [](manifest_builder& m) { m.set_raw("updater", "null"); },
         manifest_verdict::OFFER, "names build 2*"},
        {"UpdaterNotAnObject", [](manifest_builder& m) { m.set_raw("updater", "[]"); },
         manifest_verdict::REFUSED, "has an ill-typed member updater: Expected object"},
        {"UpdaterWithoutHash",
         [](manifest_builder& m) {
             m.updater = manifest_file{"https://cdn.example.com/NativeUpdater.exe", 5, hex_of('b')};
             m.drop("updater.blake2b");
         },
         manifest_verdict::REFUSED, "misses the member updater.blake2b"},
        {"UpdaterOverHttp",
         [](manifest_builder& m) {
             m.updater =
                 manifest_file{"http://localhost.example.com/NativeUpdater.exe", 5, hex_of('b')};
         },
         manifest_verdict::REFUSED, "has an ill-typed member updater.url: *"},
        // Member names are matched as the component framework matches them,
        // without regard to case; one member in two spellings is refused.
        {"OneMemberInTwoSpellings", [](manifest_builder& m) { m.set_raw("Build", "2"); },
         manifest_verdict::REFUSED, "has an ill-typed member build: Field has multiple values"},
        {"OneMemberInTwoSpellingsOneNull", [](manifest_builder& m) { m.set_raw("BUILD", "null"); },
         manifest_verdict::REFUSED, "has an ill-typed member build: Field has multiple values"},
        {"AFractionInAnotherSpelling",
         [](manifest_builder& m) { m.drop("build").set_raw("Build", "2.5"); },
         manifest_verdict::REFUSED, "has an ill-typed member build: 2.5 is not an integer"},

        // The text as a whole.
        {"NotJson", unchanged, manifest_verdict::REFUSED, "is not valid JSON: *", 1, 2,
         std::string("product=velmora_caverns")},
        {"Empty", unchanged, manifest_verdict::REFUSED, "is not valid JSON: *", 1, 2,
         std::string()},
        {"TheSameKeyTwice", unchanged, manifest_verdict::REFUSED, "is not valid JSON: *", 1, 2,
         manifest_builder().set_raw("product", "\"velmora_caverns\", \"product\": \"x\"").json()},
        {"AnArray", unchanged, manifest_verdict::REFUSED, "is not a JSON object", 1, 2,
         std::string("[{\"build\": 2}]")},
        {"TextAfterTheObject", unchanged, manifest_verdict::REFUSED,
         "has text after its JSON object", 1, 2, manifest_builder().json() + "{\"build\": 3}"},
        {"BlanksAfterTheObject", unchanged, manifest_verdict::OFFER, "names build 2*", 1, 2,
         manifest_builder().json() + " \r\n\t\n"},
        {"LargestText", unchanged, manifest_verdict::OFFER, "names build 2*", 1, 2,
         [] {
             std::string text = manifest_builder().json();
             return text + std::string(MAX_MANIFEST_SIZE - text.size(), ' ');
         }()},
        {"LargerThanTheLimit", unchanged, manifest_verdict::REFUSED, "is larger than 65536 bytes",
         1, 2,
         [] {
             std::string text = manifest_builder().json();
             return text + std::string(MAX_MANIFEST_SIZE + 1 - text.size(), ' ');
         }()},
    };
    // Each required member, missing.
    for (const char* member :
         {"product", "channel", "build", "version", "expires", "rollout_percent", "launcher",
          "launcher.url", "launcher.size", "launcher.blake2b"}) {
        std::string name = std::string("Missing_") + member;
        for (char& c : name)
            if (c == '.')
                c = '_';
        cases.push_back({name, [member](manifest_builder& m) { m.drop(member); },
                         manifest_verdict::REFUSED, std::string("misses the member ") + member});
    }
    return cases;
}

class ManifestDocument : public ::testing::TestWithParam<document_case> {};

TEST_P(ManifestDocument, Reads) {
    const document_case& c = GetParam();
    manifest_builder builder;
    c.edit(builder);
    const std::string text = c.text ? *c.text : builder.json();
    const manifest_reading reading =
        read_manifest_document(text, c.signed_build, PRODUCT, c.current_build, now);
    EXPECT_EQ(verdict_name(reading.verdict), verdict_name(c.verdict)) << reading.reason;
    expect_reason(reading.reason, c.reason);
    expect_well_formed(reading);
}

INSTANTIATE_TEST_SUITE_P(Cases, ManifestDocument, ::testing::ValuesIn(document_cases()),
                         [](const auto& c) { return c.param.name; });

TEST(ManifestDocumentValues, AreReadAsWritten) {
    manifest_builder builder;
    builder.channel = "beta";
    builder.build = 229;
    builder.version = "2.3.1";
    builder.expires = "2027-02-10T12:00:00Z";
    builder.rollout_percent = 30;
    builder.launcher = {"https://cdn.example.com/launcher-229.exe", 4194304,
                        "00112233445566778899aabbccddeeff" + std::string(96, 'F')};
    builder.updater =
        manifest_file{"http://[::1]:8080/NativeUpdater.exe", 1234567, std::string(126, '0') + "Ab"};
    const manifest_reading reading = read_manifest_document(builder.json(), 229, PRODUCT, 228, now);
    ASSERT_EQ(reading.verdict, manifest_verdict::OFFER) << reading.reason;
    const release_manifest& m = *reading.manifest;
    EXPECT_EQ(m.product, PRODUCT);
    EXPECT_EQ(m.channel, "beta");
    EXPECT_EQ(m.build, 229u);
    EXPECT_EQ(m.version, "2.3.1");
    EXPECT_EQ(format_utc_time(m.expires), "2027-02-10T12:00:00Z");
    EXPECT_EQ(m.rollout_percent, 30u);
    EXPECT_EQ(m.launcher.url, "https://cdn.example.com/launcher-229.exe");
    EXPECT_EQ(m.launcher.size, 4194304u);
    EXPECT_EQ(m.launcher.blake2b[0], 0x00);
    EXPECT_EQ(m.launcher.blake2b[1], 0x11);
    EXPECT_EQ(m.launcher.blake2b[15], 0xff);
    EXPECT_EQ(m.launcher.blake2b[63], 0xff);
    ASSERT_TRUE(m.updater);
    EXPECT_EQ(m.updater->url, "http://[::1]:8080/NativeUpdater.exe");
    EXPECT_EQ(m.updater->size, 1234567u);
    EXPECT_EQ(m.updater->blake2b[62], 0x00);
    EXPECT_EQ(m.updater->blake2b[63], 0xab);

    builder.updater.reset();
    const manifest_reading without = read_manifest_document(builder.json(), 229, PRODUCT, 228, now);
    ASSERT_EQ(without.verdict, manifest_verdict::OFFER) << without.reason;
    EXPECT_FALSE(without.manifest->updater);
}

// ---------------------------------------------------------------------------
// The signature and its trusted comment, on manifests signed at test time.

struct signed_case {
    const char* name;
    std::function<void(manifest_builder&)> edit;
    std::string trusted_comment;
    manifest_verdict verdict;
    std::string reason; // as in document_case
    std::uint64_t current_build = 1;
    bool foreign_key = false;
    // Changes the manifest or the signature after signing.
    std::function<void(std::string& manifest, std::string& signature)> tamper = nullptr;
};

void PrintTo(const signed_case& c, std::ostream* os) {
    *os << c.name;
}

const std::string release_2 = "product=velmora_caverns build=2";

const signed_case signed_cases[] = {
    {"Offer", unchanged, release_2, manifest_verdict::OFFER,
     "names build 2, newer than the running build 1"},
    {"FreeTextInTheComment", unchanged, "launcher 2.0.0 (stable) " + release_2 + " signed-by=ci",
     manifest_verdict::OFFER, "names build 2*"},
    {"UpToDate", unchanged, release_2, manifest_verdict::UP_TO_DATE,
     "names build 2, the running build", 2},
    {"AReplayedOlderRelease", unchanged, release_2, manifest_verdict::REFUSED,
     "names build 2, older than the running build 3", 3},
    {"SignedForAnotherProduct", unchanged, "product=other_product build=2",
     manifest_verdict::REFUSED, "is signed for the product other_product, not velmora_caverns"},
    {"AnotherProductInTheDocument", [](manifest_builder& m) { m.product = "other_product"; },
     release_2, manifest_verdict::REFUSED, "names the product other_product, not velmora_caverns"},
    {"SignedAsAnotherBuild", unchanged, "product=velmora_caverns build=3",
     manifest_verdict::REFUSED, "names build 2, but its signature names build 3"},
    {"Expired", [](manifest_builder& m) { m.expires = "2027-01-01T00:00:00Z"; }, release_2,
     manifest_verdict::REFUSED, "expired at 2027-01-01T00:00:00Z"},
    {"NoProductToken", unchanged, "build=2", manifest_verdict::REFUSED,
     "has a signature that names no product: its trusted comment has no product= token"},
    {"NoBuildToken", unchanged, "product=velmora_caverns", manifest_verdict::REFUSED,
     "has a signature that names no build: its trusted comment has no build= token"},
    {"MalformedComment", unchanged, "product=velmora_caverns build=02", manifest_verdict::REFUSED,
     "has a signature whose trusted comment is malformed: build=02 has leading zeros"},
    {"AnotherKey", unchanged, release_2, manifest_verdict::REFUSED, "has no valid signature: *", 1,
     true},
    {"ATamperedByte", unchanged, release_2, manifest_verdict::REFUSED,
     "has no valid signature: the manifest does not match its signature*", 1, false,
     [](std::string& manifest, std::string&) { manifest[manifest.find("2.0.0")] = '3'; }},
    {"ATamperedTrustedComment", unchanged, release_2, manifest_verdict::REFUSED,
     "has no valid signature: *", 1, false,
     [](std::string&, std::string& signature) {
         signature.replace(signature.find("build=2"), 7, "build=3");
     }},
    {"ASignatureFileCut", unchanged, release_2, manifest_verdict::REFUSED,
     "has no valid signature: its signature file is malformed: *", 1, false,
     [](std::string&, std::string& signature) { signature.resize(signature.size() / 2); }},
};

class SignedManifest : public tarvik::test::TempDirTest,
                       public ::testing::WithParamInterface<signed_case> {
protected:
    void SetUp() override {
        if (!test::minisign_available())
            GTEST_SKIP() << "minisign is needed to sign the manifests";
    }

    // The text and its signature, signed by the test key or the foreign one.
    void sign(const std::string& text, const std::string& comment, bool foreign,
              std::string& signature) {
        const fs::path file = temp.path() / "manifest.json";
        write_file_bytes(file, text);
        std::string error;
        ASSERT_TRUE(test::sign_file(file, comment, error,
                                    foreign ? test::foreign_key_file() : test::test_key_file()))
            << error;
        signature = read_file_bytes(temp.path() / "manifest.json.minisig");
        ASSERT_FALSE(signature.empty());
    }
};

TEST_P(SignedManifest, Reads) {
    const signed_case& c = GetParam();
    manifest_builder builder;
    c.edit(builder);
    std::string text = builder.json();
    std::string signature;
    ASSERT_NO_FATAL_FAILURE(sign(text, c.trusted_comment, c.foreign_key, signature));
    if (c.tamper)
        c.tamper(text, signature);
    const manifest_reading reading = read_release_manifest(text, signature, test::test_public_key(),
                                                           PRODUCT, c.current_build, now);
    EXPECT_EQ(verdict_name(reading.verdict), verdict_name(c.verdict)) << reading.reason;
    expect_reason(reading.reason, c.reason);
    expect_well_formed(reading);
}

INSTANTIATE_TEST_SUITE_P(Cases, SignedManifest, ::testing::ValuesIn(signed_cases),
                         [](const auto& c) { return std::string(c.param.name); });

// After its signature a manifest is read by the document's own rules.
TEST_F(SignedManifest, TheDocumentsRulesFollowTheSignature) {
    for (const char* member : {"launcher.blake2b", "expires"}) {
        const std::string text = manifest_builder().drop(member).json();
        std::string signature;
        ASSERT_NO_FATAL_FAILURE(sign(text, release_2, false, signature));
        const manifest_reading reading =
            read_release_manifest(text, signature, test::test_public_key(), PRODUCT, 1, now);
        EXPECT_EQ(reading.verdict, manifest_verdict::REFUSED);
        EXPECT_EQ(reading.reason, std::string("misses the member ") + member);
        EXPECT_EQ(reading.reason, read_manifest_document(text, 2, PRODUCT, 1, now).reason);
    }
}

// A signature that verifies with one key refuses with any other, and a
// signature of another text refuses with the right key.
TEST_F(SignedManifest, BelongsToOneTextAndOneKey) {
    const std::string text = manifest_builder().json();
    std::string signature;
    ASSERT_NO_FATAL_FAILURE(sign(text, release_2, false, signature));
    // The .pub file's second line.
    const std::string foreign_pub =
        read_file_bytes(test::foreign_key_file().parent_path() / "foreign.pub");
    const std::size_t line = foreign_pub.find('\n') + 1;
    const std::string foreign_key = foreign_pub.substr(line, foreign_pub.find('\n', line) - line);
    const manifest_reading wrong_key =
        read_release_manifest(text, signature, foreign_key, PRODUCT, 1, now);
    EXPECT_EQ(wrong_key.verdict, manifest_verdict::REFUSED);
    expect_reason(wrong_key.reason, "has no valid signature: *");

    const std::string other_text = manifest_builder().set_raw("channel", "\"beta\"").json();
    const manifest_reading other =
        read_release_manifest(other_text, signature, test::test_public_key(), PRODUCT, 1, now);
    EXPECT_EQ(other.verdict, manifest_verdict::REFUSED);
    expect_reason(other.reason, "has no valid signature: the manifest does not match*");
}

// What is refused before any signature is looked at.
TEST(UnsignedManifest, IsRefusedBeforeItsSignatureIsRead) {
    const std::string text = manifest_builder().json();
    const std::string garbage = "not a signature";

    const manifest_reading no_key = read_release_manifest(text, garbage, "", PRODUCT, 1, now);
    EXPECT_EQ(no_key.verdict, manifest_verdict::REFUSED);
    expect_reason(no_key.reason, "cannot be trusted*");

    const manifest_reading bad_key =
        read_release_manifest(text, garbage, "RWQ not base64", PRODUCT, 1, now);
    EXPECT_EQ(bad_key.verdict, manifest_verdict::REFUSED);
    expect_reason(bad_key.reason, "cannot be checked: the release key is unreadable: *");
    expect_well_formed(bad_key);

    const std::string large = text + std::string(MAX_MANIFEST_SIZE, ' ');
    const manifest_reading too_large =
        read_release_manifest(large, garbage, test::test_public_key(), PRODUCT, 1, now);
    EXPECT_EQ(too_large.reason, "is larger than 65536 bytes");

    const manifest_reading unsigned_text =
        read_release_manifest(text, "", test::test_public_key(), PRODUCT, 1, now);
    EXPECT_EQ(unsigned_text.verdict, manifest_verdict::REFUSED);
    expect_reason(unsigned_text.reason,
                  "has no valid signature: its signature file is malformed: *");
}

// ---------------------------------------------------------------------------
// The URLs the client may fetch.

struct url_case {
    const char* url;
    bool allowed;
};

void PrintTo(const url_case& c, std::ostream* os) {
    *os << '"' << c.url << '"';
}

const url_case url_cases[] = {
    {"https://cdn.example.com/launcher.exe", true},
    {"HTTPS://CDN.EXAMPLE.COM/launcher.exe", true},
    {"https://user:pw@cdn.example.com:8443/a?b#c", true},
    {"https://10.0.0.1/launcher.exe", true},
    {"http://127.0.0.1/launcher.exe", true},
    {"http://127.0.0.1:8080/launcher.exe", true},
    {"http://127.255.255.254:65535/x", true},
    {"http://127.1.2.3", true},
    {"http://localhost/x", true},
    {"HTTP://LocalHost:80/x", true},
    {"http://[::1]:8080/x", true},
    {"http://[::1]", true},
    {"http://user:pw@127.0.0.1:8080/x", true},
    {"http://127.0.0.1?q=@evil.com", true},
    {"http://127.0.0.1#@evil.com", true},
    {"http://127.0.0.1/@evil.com", true},
    // Not loopback, or not surely: refused.
    {"http://cdn.example.com/launcher.exe", false},
    {"http://10.0.0.1/x", false},
    {"http://128.0.0.1/x", false},
    {"http://127.0.0.1@evil.com/", false},
    {"http://localhost@evil.com/", false},
    {"http://127.0.0.1:80@evil.com/", false},
    {"http://a@127.0.0.1@evil.com/", false},
    {"http://evil.com@127.0.0.1@127.0.0.1/", false},
    {"http://localhost.evil.com/", false},
    {"http://127.0.0.1.evil.com/", false},
    {"http://localhost./", false},
    {"http://0127.0.0.1/", false},
    {"http://127.0.0.01/", false},
    {"http://127.0.0.256/", false},
    {"http://127.0.0/", false},
    {"http://127.0.0.1.1/", false},
    {"http://127.1/", false},
    {"http://2130706433/", false},
    {"http://0x7f.0.0.1/", false},
    {"http://[::2]/", false},
    {"http://[0:0:0:0:0:0:0:1]/", false},
    {"http://[::1/", false},
    {"http://[::1]x/", false},
    {"http://127.0.0.1:/", false},
    {"http://127.0.0.1:65536/", false},
    {"http://127.0.0.1:8a/", false},
    {"http://127.0.0.1:80:80/", false},
    {"http://127.0.0.1\\@evil.com/", false},
    {"http://127.0.0.1 /", false},
    {"http:///127.0.0.1/", false},
    {"http:/127.0.0.1/", false},
    {"http://", false},
    {"https://", false},
    {"https:///path", false},
    {"https://user@/path", false},
    {"https://:443/", false},
    {"ftp://127.0.0.1/x", false},
    {"file:///etc/passwd", false},
    {"//127.0.0.1/x", false},
    {"127.0.0.1/x", false},
    {"", false},
    {"https://cdn.example.com/a b", false},
    {"https://cdn.example.com/a\tb", false},
    {"https://cdn.example.com/\x7f", false},
};

class ReleaseUrl : public ::testing::TestWithParam<url_case> {};

TEST_P(ReleaseUrl, IsAllowedOnlyOverHttpsOrToLoopback) {
    EXPECT_EQ(is_allowed_release_url(GetParam().url), GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReleaseUrl, ::testing::ValuesIn(url_cases));

// libcurl takes a NUL for the end of the URL: what it would fetch is not
// what was checked.
TEST(ReleaseUrlBytes, ANulIsRefused) {
    using namespace std::string_literals;
    EXPECT_FALSE(is_allowed_release_url("http://evil.com\0@127.0.0.1/"s));
    EXPECT_FALSE(is_allowed_release_url("https://cdn.example.com/\0"s));
    EXPECT_FALSE(is_allowed_release_url("http://127.0.0.1/\n"s));
}

// ---------------------------------------------------------------------------
// UTC times.

std::int64_t seconds_of(std::chrono::system_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

struct time_case {
    const char* text;
    std::int64_t seconds; // since 1970 (values from `date -u -d TEXT +%s`)
};

void PrintTo(const time_case& c, std::ostream* os) {
    *os << c.text;
}

const time_case time_cases[] = {
    {"1970-01-01T00:00:00Z", 0},           {"1969-12-31T23:59:59Z", -1},
    {"1900-03-01T00:00:00Z", -2203891200}, {"2000-02-29T23:59:59Z", 951868799},
    {"2000-03-01T00:00:00Z", 951868800},   {"2024-02-29T12:00:00Z", 1709208000},
    {"2027-02-10T12:00:00Z", 1802260800},  {"2038-01-19T03:14:08Z", 2147483648},
    {"2100-02-28T23:59:59Z", 4107542399},  {"2100-03-01T00:00:00Z", 4107542400},
};

class UtcTime : public ::testing::TestWithParam<time_case> {};

TEST_P(UtcTime, ParsesAndFormatsBack) {
    const auto time = parse_utc_time(GetParam().text);
    ASSERT_TRUE(time);
    EXPECT_EQ(seconds_of(*time), GetParam().seconds);
    EXPECT_EQ(format_utc_time(*time), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cases, UtcTime, ::testing::ValuesIn(time_cases));

TEST(UtcTimeText, RefusesAnythingButTheOneFormAndRealTimes) {
    for (const char* text : {
             "2023-02-29T00:00:00Z", // not a leap year
             "2100-02-29T00:00:00Z", // a century
             "1900-02-29T00:00:00Z",
             "2027-04-31T00:00:00Z",
             "2027-13-01T00:00:00Z",
             "2027-00-10T00:00:00Z",
             "2027-01-00T00:00:00Z",
             "2027-01-32T00:00:00Z",
             "2027-01-01T24:00:00Z",
             "2027-01-01T23:60:00Z",
             "2016-12-31T23:59:60Z", // a leap second
             "2027-01-01t00:00:00Z",
             "2027-01-01T00:00:00z",
             "2027-01-01T00:00:00",
             "2027-01-01T00:00:00+00:00",
             "2027-01-01T00:00:00.5Z",
             "2027-01-01 00:00:00Z",
             "2027-1-01T00:00:00Z",
             "27-01-01T00:00:00Z",
             "+027-01-01T00:00:00Z",
             "2027-01-01T00:00:0xZ",
             "2027-01-01T00:00:00Z ",
             " 2027-01-01T00:00:00Z",
             "",
         }) {
        EXPECT_FALSE(parse_utc_time(text)) << '"' << text << '"';
    }
}

// Years the clock cannot hold (with nanoseconds, before 1678 or after 2262)
// name no time, rather than one wrapped around.
TEST(UtcTimeText, NeverWrapsAroundTheClocksRange) {
    for (const char* text : {"0000-01-01T00:00:00Z", "1000-01-01T00:00:00Z", "2262-04-12T00:00:00Z",
                             "9999-12-31T23:59:59Z"}) {
        const auto time = parse_utc_time(text);
        if (time) {
            EXPECT_EQ(format_utc_time(*time), text);
        }
    }
}

TEST(UtcTimeText, FormatsTheSecondATimeFallsIn) {
    const std::chrono::system_clock::time_point epoch{};
    EXPECT_EQ(format_utc_time(epoch + 1500ms), "1970-01-01T00:00:01Z");
    EXPECT_EQ(format_utc_time(epoch - 1ms), "1969-12-31T23:59:59Z");
    EXPECT_EQ(format_utc_time(epoch - 86400s - 1ms), "1969-12-30T23:59:59Z");
}

// Every day from 1901 to 2199 and back, each one day after the one before.
TEST(UtcTimeText, EveryDayRoundTrips) {
    auto day = at("1901-01-01T00:00:00Z");
    const auto last = at("2199-12-31T00:00:00Z");
    std::string previous;
    for (; day <= last; day += 24h) {
        const std::string text = format_utc_time(day);
        ASSERT_NE(text, previous);
        const auto back = parse_utc_time(text);
        ASSERT_TRUE(back) << text;
        ASSERT_EQ(*back, day) << text;
        const auto noon = parse_utc_time(text.substr(0, 11) + "12:34:56Z");
        ASSERT_TRUE(noon);
        ASSERT_EQ(*noon - day, 12h + 34min + 56s) << text;
        previous = text;
    }
}

} // namespace
} // namespace tarvik::launcher
