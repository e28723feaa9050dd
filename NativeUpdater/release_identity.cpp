/*
 * Reads the product and build that a signed trusted comment names, and decides whether that
 * release may be installed. parse_release_tokens walks the comment once and stops at the first
 * fault, leaving the reason in `malformed`; release_refusal turns the result into one refusal line
 * or into nullopt. The order matters: release_refusal looks at `malformed` before the two values,
 * because a fault may leave either of them already filled. The code keeps no state between calls,
 * and text taken from the comment goes through the printable helpers before it reaches a message.
 */
#include "release_identity.h"

#include "minisign/printable.h"

#include <limits>

namespace tarvik::updater {

namespace {

constexpr std::string_view PRODUCT_KEY = "product=";
constexpr std::string_view BUILD_KEY = "build=";
constexpr std::size_t MAX_PRODUCT_ID = 64;
// A token quoted in a refusal is cut here: a comment may be 8 KiB long, the
// log line should stay readable.
constexpr std::size_t MAX_SHOWN_TOKEN = 64;

// A line break is not a separator, so it stays in its token: "build=7" followed by a newline is
// refused as no decimal number.
bool is_separator(char c) {
    return c == ' ' || c == '\t';
}

using minisign::printable;

// A token as a refusal quotes it.
std::string shown(std::string_view token) {
    return minisign::printable_cut(token, MAX_SHOWN_TOKEN);
}

// The number of a build= value; the reason in `why` when it is none.
std::optional<std::uint64_t> parse_build(std::string_view token, std::string_view value,
                                         std::string& why) {
    // Needed before the digit loop: an empty value would pass that loop and come out as build 0.
    if (value.empty()) {
        why = "build= gives no build number";
        return std::nullopt;
    }
    for (char c : value) {
        if (c < '0' || c > '9') {
            why = shown(token) + " is not a decimal build number";
            return std::nullopt;
        }
    }
    if (value.size() > 1 && value[0] == '0') {
        why = shown(token) + " has leading zeros";
        return std::nullopt;
    }
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t number = 0;
    for (char c : value) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, as unsigned overflow would wrap silently to a small build.
        // The maximum ends in 1615: after 1844674407370955161 a last digit 5 gives the limit
        // 1844674407370955161 and passes, while a 6 gives ...160 and is refused.
        if (number > (max - digit) / 10) {
            why = shown(token) + " is larger than the largest build number " + std::to_string(max);
            return std::nullopt;
        }
        number = number * 10 + digit;
    }
    return number;
}

// An absent record is worded apart from build 0, which is a valid number.
std::string installed_text(const std::optional<std::uint64_t>& newest_installed) {
    return newest_installed ? std::to_string(*newest_installed) : "none recorded";
}

std::string builds_note(const std::optional<std::uint64_t>& signed_build,
                        const std::optional<std::uint64_t>& newest_installed) {
    return " (signed build: " + (signed_build ? std::to_string(*signed_build) : "none") +
           "; newest build installed here: " + installed_text(newest_installed) + ")";
}

} // namespace

// Plain ASCII ranges keep the answer independent of the locale. The empty test must come first, as
// text[0] is read in the same condition.
bool is_product_id(std::string_view text) {
    if (text.empty() || text.size() > MAX_PRODUCT_ID || text[0] < 'a' || text[0] > 'z')
        return false;
    for (char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    }
    return true;
}

release_tokens parse_release_tokens(std::string_view trusted_comment) {
    release_tokens tokens;
    std::size_t at = 0;
    while (at < trusted_comment.size()) {
        if (is_separator(trusted_comment[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        // Starts on a character that is no separator, so the token has at least one character and
        // the outer loop always advances.
        while (end < trusted_comment.size() && !is_separator(trusted_comment[end]))
            ++end;
        const std::string_view token = trusted_comment.substr(at, end - at);
        at = end;

        // substr clamps to the token's length, so a token shorter than the key simply fails to
        // match. The comparison is case-sensitive: "Product=x" counts as free text.
        if (token.substr(0, PRODUCT_KEY.size()) == PRODUCT_KEY) {
            const std::string_view value = token.substr(PRODUCT_KEY.size());
            // Tested before the value's form, so a second product= is reported as a repeat even
            // when its own value is bad too.
            if (tokens.product) {
                tokens.malformed = "product= appears twice (product=" + shown(*tokens.product) +
                                   " and " + shown(token) + ")";
                return tokens;
            }
            if (!is_product_id(value)) {
                tokens.malformed = shown(token) +
                                   " does not name a product id (1 to 64 lower-case letters, "
                                   "digits and underscores, starting with a letter)";
                return tokens;
            }
            tokens.product = std::string(value);
        } else if (token.substr(0, BUILD_KEY.size()) == BUILD_KEY) {
            // The optional, not the number, tells whether a build was seen, so "build=0 build=0"
            // is caught as well.
            if (tokens.build) {
                tokens.malformed = "build= appears twice (build=" + std::to_string(*tokens.build) +
                                   " and " + shown(token) + ")";
                return tokens;
            }
            std::string why;
            const std::optional<std::uint64_t> build =
                parse_build(token, token.substr(BUILD_KEY.size()), why);
            if (!build) {
                tokens.malformed = why;
                return tokens;
            }
            tokens.build = build;
        }
    }
    return tokens;
}

std::optional<std::string> release_refusal(const release_tokens& tokens,
                                           std::string_view product_id,
                                           std::optional<std::uint64_t> newest_installed) {
    if (!tokens.malformed.empty()) {
        // What was read before the fault is not trusted: only the installed
        // build is named.
        return "has a signature whose trusted comment is malformed: " +
               printable(tokens.malformed) +
               " (newest build installed here: " + installed_text(newest_installed) + ")";
    }
    if (!tokens.product) {
        return "has a signature that names no product: its trusted comment has no product= "
               "token" +
               builds_note(tokens.build, newest_installed);
    }
    if (!tokens.build) {
        return "has a signature that names no build: its trusted comment has no build= token" +
               builds_note(tokens.build, newest_installed);
    }
    // Compared before the builds, since build numbers of two products say nothing about each
    // other.
    if (*tokens.product != product_id) {
        return "is signed as a release of " + shown(*tokens.product) + ", not of " +
               printable(product_id) + builds_note(tokens.build, newest_installed);
    }
    // Equal counts as not newer: with 229 installed, 229 is refused and 230 passes. With nothing
    // recorded, build 0 passes too.
    if (newest_installed && *tokens.build <= *newest_installed) {
        return "is signed as build " + std::to_string(*tokens.build) + ", not newer than build " +
               std::to_string(*newest_installed) + ", the newest installed here";
    }
    return std::nullopt;
}

} // namespace tarvik::updater
