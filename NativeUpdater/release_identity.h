// What a signed launcher release says it is, and whether it may be installed.
//
// A minisign signature's trusted comment is signed together with the file,
// so it is where a release names its product and build:
//
//   trusted comment: velmora launcher 2.4 product=velmora_caverns build=230
//
// The comment is read as tokens separated by spaces or tabs. Two of them
// matter, `product=<id>` and `build=<n>`; every other token, and any free
// text, is ignored. The two are read strictly, so that no two readers (the
// updater, the launcher library, a release script) can take one comment for
// two different releases:
//   - <id> has the form of the build setting TARVIK_PRODUCT_ID: 1 to 64
//     lower-case letters, digits and underscores, starting with a letter;
//   - <n> is a decimal number of digits only (no sign, no blanks) that fits
//     64 bits, written without leading zeros ("0" itself is fine): "007"
//     and "7" would otherwise be one build under two spellings;
//   - each of the two appears at most once, even with the same value
//     twice: a second token means the comment was put together from pieces
//     (free text that happens to carry a token), and which one counts would
//     depend on who reads it.
// Anything else about them makes the comment malformed, and a malformed
// comment is refused as a whole.
//
// Without a signing key nothing here is consulted: an unsigned download
// names nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvik::updater {

struct release_tokens {
    std::optional<std::string> product; // the product= token's id
    std::optional<std::uint64_t> build; // the build= token's number
    // Non-empty: why the tokens cannot be read, one line with control
    // characters shown as '?' ("build=12x is not a decimal build number").
    // product and build then hold whatever was read before the fault and
    // must not be trusted.
    std::string malformed;
};

release_tokens parse_release_tokens(std::string_view trusted_comment);

// The form of a product id (TARVIK_PRODUCT_ID, the product= token).
bool is_product_id(std::string_view text);

// The rule, shared by the updater and the launcher library. nullopt: the
// release may be installed. Else the refusal, as a predicate of the file in
// one line, naming the rule and both build numbers (the signed one and the
// newest installed, "none" / "none recorded" when there is none):
//   "is signed as build 228, not newer than build 229, the newest installed here"
//   "has a signature that names no product: its trusted comment has no product= token
//    (signed build: 230; newest build installed here: 229)"
// Refused, in this order: a malformed comment; no product= token; no build=
// token; a product other than `product_id`; a build not greater than
// `newest_installed` when that is set.
std::optional<std::string> release_refusal(const release_tokens& tokens,
                                           std::string_view product_id,
                                           std::optional<std::uint64_t> newest_installed);

} // namespace tarvik::updater
