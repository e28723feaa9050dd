// What a signed release's trusted comment names, and the rule the updater
// and the launcher library apply to it (release_identity.h): one table of
// comments, each with the newest build installed and what the rule says.
#include "release_identity.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvik::updater {
namespace {

constexpr const char* PRODUCT = "velmora_caverns";
const std::string product_id_rules =
    " does not name a product id (1 to 64 lower-case letters, digits and underscores, starting "
    "with a letter)";

std::string not_newer(const std::string& signed_build, const std::string& newest) {
    return "is signed as build " + signed_build + ", not newer than build " + newest +
           ", the newest installed here";
}
std::string builds(const std::string& signed_build, const std::string& newest) {
    return " (signed build: " + signed_build + "; newest build installed here: " + newest + ")";
}
std::string malformed(const std::string& why, const std::string& newest) {
    return "has a signature whose trusted comment is malformed: " + why +
           " (newest build installed here: " + newest + ")";
}
std::string no_product(const std::string& signed_build, const std::string& newest) {
    return "has a signature that names no product: its trusted comment has no product= token" +
           builds(signed_build, newest);
}
std::string no_build(const std::string& newest) {
    return "has a signature that names no build: its trusted comment has no build= token" +
           builds("none", newest);
}
std::string other_product(const std::string& product, const std::string& signed_build,
                          const std::string& newest) {
    return "is signed as a release of " + product + ", not of velmora_caverns" +
           builds(signed_build, newest);
}

struct release_case {
    const char* name;
    std::string comment;
    std::optional<std::uint64_t> newest_installed;
    // Allowed: the build read. Refused: nullopt, and the refusal below.
    std::optional<std::uint64_t> allowed_build;
    std::string refusal;
};

void PrintTo(const release_case& c, std::ostream* os) {
    *os << c.name;
}

const std::string max_build = "18446744073709551615";
const std::string long_digits(100, '1');

const release_case release_cases[] = {
    // Allowed.
    {"TheTwoTokensAlone", "product=velmora_caverns build=230", std::nullopt, 230, ""},
    {"AmongFreeTextAndOtherTokens",
     "velmora launcher 2.4 product=velmora_caverns channel=beta build=230 signed by CI", 229, 230,
     ""},
    {"InEitherOrder", "build=230 product=velmora_caverns", 229, 230, ""},
    {"SeparatedByTabsAndRunsOfSpaces", "\tproduct=velmora_caverns  \t build=230\t", 229, 230, ""},
    {"BuildZeroWithNothingInstalled", "product=velmora_caverns build=0", std::nullopt, 0, ""},
    {"TheLargestBuild", "product=velmora_caverns build=" + max_build, 18446744073709551614u,
     18446744073709551615u, ""},
    {"OneNewer", "product=velmora_caverns build=230", 229, 230, ""},
    // A control character in an ignored token does not matter.
    {"ControlCharacterInFreeText", "free\x1btext product=velmora_caverns build=3", 2, 3, ""},
    // Keys are case-sensitive and whole: these tokens are not product=.
    {"UpperCaseKeyIsNotTheToken", "Product=other build=3", std::nullopt, std::nullopt,
     no_product("3", "none recorded")},
    {"LongerKeyIsNotTheToken", "xproduct=velmora_caverns build=3", std::nullopt, std::nullopt,
     no_product("3", "none recorded")},

    // Not newer than what is installed: a replay.
    {"TheSameBuildAgain", "product=velmora_caverns build=229", 229, std::nullopt,
     not_newer("229", "229")},
    {"AnOlderBuild", "product=velmora_caverns build=228", 229, std::nullopt,
     not_newer("228", "229")},
    {"BuildZeroOverBuildZero", "product=velmora_caverns build=0", 0, std::nullopt,
     not_newer("0", "0")},
    {"TheLargestBuildOverItself", "product=velmora_caverns build=" + max_build,
     18446744073709551615u, std::nullopt, not_newer(max_build, max_build)},

    // Missing tokens.
    {"AnEmptyComment", "", 229, std::nullopt, no_product("none", "229")},
    {"FreeTextOnly", "tarvik test launcher v2", std::nullopt, std::nullopt,
     no_product("none", "none recorded")},
    {"NoProduct", "launcher build=230", 229, std::nullopt, no_product("230", "229")},
    {"NoBuild", "launcher product=velmora_caverns", 229, std::nullopt, no_build("229")},
    {"NoBuildNothingInstalled", "product=velmora_caverns", std::nullopt, std::nullopt,
     no_build("none recorded")},

    // Another product, however new.
    {"AnotherProduct", "product=other_product build=9", std::nullopt, std::nullopt,
     other_product("other_product", "9", "none recorded")},
    {"AnotherProductNewerThanInstalled", "product=other_product build=900", 229, std::nullopt,
     other_product("other_product", "900", "229")},
    {"AProductThatStartsWithOurs", "product=velmora_caverns_beta build=300", 229, std::nullopt,
     other_product("velmora_caverns_beta", "300", "229")},
    {"AProductThatIsAPrefixOfOurs", "product=velmora build=300", 229, std::nullopt,
     other_product("velmora", "300", "229")},

    // Malformed: refused whatever else the comment says.
    {"ProductGivenTwice", "product=velmora_caverns product=other build=3", 2, std::nullopt,
     malformed("product= appears twice (product=velmora_caverns and product=other)", "2")},
    {"ProductGivenTwiceTheSame", "product=velmora_caverns build=3 product=velmora_caverns", 2,
     std::nullopt,
     malformed("product= appears twice (product=velmora_caverns and product=velmora_caverns)",
               "2")},
    {"BuildGivenTwice", "product=velmora_caverns build=2 build=3", 1, std::nullopt,
     malformed("build= appears twice (build=2 and build=3)", "1")},
    {"BuildGivenTwiceTheSame", "product=velmora_caverns build=3 build=3", std::nullopt,
     std::nullopt, malformed("build= appears twice (build=3 and build=3)", "none recorded")},
    {"ProductWithPunctuation", "product=velmora_caverns, build=3", 2, std::nullopt,
     malformed("product=velmora_caverns," + product_id_rules, "2")},
    {"UpperCaseProduct", "product=Velmora_caverns build=3", 2, std::nullopt,
     malformed("product=Velmora_caverns" + product_id_rules, "2")},
    {"ProductStartingWithADigit", "product=2velmora build=3", 2, std::nullopt,
     malformed("product=2velmora" + product_id_rules, "2")},
    {"EmptyProduct", "product= build=3", 2, std::nullopt,
     malformed("product=" + product_id_rules, "2")},
    {"ProductOf65Characters", "product=" + std::string(65, 'a') + " build=3", 2, std::nullopt,
     malformed("product=" + std::string(56, 'a') + "..." + product_id_rules, "2")},
    {"EmptyBuild", "product=velmora_caverns build=", 2, std::nullopt,
     malformed("build= gives no build number", "2")},
    {"BuildWithLetters", "product=velmora_caverns build=12x", 2, std::nullopt,
     malformed("build=12x is not a decimal build number", "2")},
    {"BuildWithASign", "product=velmora_caverns build=+230", 2, std::nullopt,
     malformed("build=+230 is not a decimal build number", "2")},
    {"NegativeBuild", "product=velmora_caverns build=-1", 2, std::nullopt,
     malformed("build=-1 is not a decimal build number", "2")},
    {"HexBuild", "product=velmora_caverns build=0x10", 2, std::nullopt,
     malformed("build=0x10 is not a decimal build number", "2")},
    {"BuildWithLeadingZeros", "product=velmora_caverns build=0230", 229, std::nullopt,
     malformed("build=0230 has leading zeros", "229")},
    {"BuildOneBeyondTheLargest", "product=velmora_caverns build=18446744073709551616", 2,
     std::nullopt,
     malformed("build=18446744073709551616 is larger than the largest build number " + max_build,
               "2")},
    {"BuildOfAHundredDigits", "product=velmora_caverns build=" + long_digits, 2, std::nullopt,
     malformed("build=" + long_digits.substr(0, 58) +
                   "... is larger than the largest build number " + max_build,
               "2")},
    // A line break is no separator: the whole run is one token, shown with
    // '?' for the control character.
    {"ALineBreakInsideTheTokens", "product=velmora_caverns\nbuild=3", 2, std::nullopt,
     malformed("product=velmora_caverns?build=3" + product_id_rules, "2")},
    {"ControlCharacterInTheBuild", "product=velmora_caverns build=3\x7f", 2, std::nullopt,
     malformed("build=3? is not a decimal build number", "2")},
    {"EscapeInTheProduct", "product=velmora\x1b[2Jcaverns build=3", 2, std::nullopt,
     malformed("product=velmora?[2Jcaverns" + product_id_rules, "2")},
};

class ReleaseRule : public ::testing::TestWithParam<release_case> {};

TEST_P(ReleaseRule, AllowsOnlyThisProductAndANewerBuild) {
    const release_case& c = GetParam();
    const release_tokens tokens = parse_release_tokens(c.comment);
    const std::optional<std::string> refusal = release_refusal(tokens, PRODUCT, c.newest_installed);
    if (c.allowed_build) {
        EXPECT_FALSE(refusal) << *refusal;
        EXPECT_EQ(tokens.malformed, "");
        EXPECT_EQ(tokens.product, std::optional<std::string>(PRODUCT));
        EXPECT_EQ(tokens.build, c.allowed_build);
    } else {
        ASSERT_TRUE(refusal) << "allowed";
        EXPECT_EQ(*refusal, c.refusal);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ReleaseRule, ::testing::ValuesIn(release_cases),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// The reason a caller gives is cleaned as well: the refusal goes into one
// log line whatever reaches it.
TEST(ReleaseRuleLine, ControlCharactersNeverReachTheRefusal) {
    release_tokens tokens;
    tokens.malformed = "two\nlines\r\x1b";
    EXPECT_EQ(release_refusal(tokens, PRODUCT, 5), malformed("two?lines??", "5"));
    tokens = {};
    tokens.product = "bad\nproduct";
    tokens.build = 7;
    EXPECT_EQ(release_refusal(tokens, "ours\t", std::nullopt),
              "is signed as a release of bad?product, not of ours?" + builds("7", "none recorded"));
}

TEST(ProductId, HasTheFormOfTheBuildSetting) {
    EXPECT_TRUE(is_product_id("velmora_caverns"));
    EXPECT_TRUE(is_product_id("a"));
    EXPECT_TRUE(is_product_id("v2_beta_"));
    EXPECT_TRUE(is_product_id(std::string(64, 'z')));
    for (const std::string& bad : std::vector<std::string>{
             "", "_velmora", "2velmora", "Velmora", "velmora-caverns", "velmora.caverns",
             "velmora caverns", "../x", "velm\xc3\xb6ra", std::string(65, 'z')}) {
        EXPECT_FALSE(is_product_id(bad)) << bad;
    }
}

} // namespace
} // namespace tarvik::updater
