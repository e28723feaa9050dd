// Arbitrary trusted comments through parse_release_tokens and release_refusal,
// the rule a signed download must pass. The input is the comment, optionally
// after a first line of decimal digits that gives the newest installed build
// ("229\nproduct=velmora_caverns build=230").
//
// What must hold for every comment:
//   - the refusal and the malformed reason are one line without control
//     characters, whatever bytes the comment holds;
//   - a product read has the product-id form; nothing is read as malformed
//     without a reason;
//   - the rule refuses unless the comment names this product and a newer
//     build, and says which build numbers it compared;
//   - what was read reads the same again from its canonical form, and
//     neither free text before the comment nor extra separators change it.
#include "release_identity.h"

#include "fuzz_require.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace tarvik::updater;
using tarvik::fuzz::require;

constexpr std::string_view PRODUCT = "velmora_caverns";

bool one_clean_line(const std::string& text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

bool same(const release_tokens& a, const release_tokens& b) {
    return a.product == b.product && a.build == b.build &&
           a.malformed.empty() == b.malformed.empty();
}

// The newest installed build from a first line of digits, if there is one
// that fits; the rest is the comment.
std::optional<std::uint64_t> split_input(std::string_view& text) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos || end == 0 || end > 19)
        return std::nullopt;
    std::uint64_t number = 0;
    for (char c : text.substr(0, end)) {
        if (c < '0' || c > '9')
            return std::nullopt;
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
    }
    text.remove_prefix(end + 1);
    return number;
}

void check_rule(const release_tokens& tokens, std::string_view product,
                std::optional<std::uint64_t> newest) {
    const std::optional<std::string> refusal = release_refusal(tokens, product, newest);
    const bool allowed = tokens.malformed.empty() && tokens.product && tokens.build &&
                         *tokens.product == product && (!newest || *tokens.build > *newest);
    require(allowed == !refusal);
    if (!refusal)
        return;
    require(!refusal->empty() && one_clean_line(*refusal));
    // Both build numbers are named whenever they are known (a malformed
    // comment's build is not trusted, so only the installed one is).
    require(refusal->find(newest ? std::to_string(*newest) : "none recorded") != std::string::npos);
    if (tokens.malformed.empty() && tokens.build)
        require(refusal->find(std::to_string(*tokens.build)) != std::string::npos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<std::uint64_t> newest = split_input(text);
    const release_tokens tokens = parse_release_tokens(text);

    require(one_clean_line(tokens.malformed));
    if (tokens.malformed.empty() && tokens.product)
        require(is_product_id(*tokens.product));

    check_rule(tokens, PRODUCT, newest);
    check_rule(tokens, PRODUCT, std::nullopt);
    // With the product the comment names, the rule comes down to the build.
    if (tokens.product && is_product_id(*tokens.product))
        check_rule(tokens, *tokens.product, newest);

    const std::string comment(text);
    require(same(parse_release_tokens("signed by ci " + comment), tokens));
    require(same(parse_release_tokens(" \t" + comment + "\t "), tokens));
    if (tokens.malformed.empty()) {
        std::string canonical;
        if (tokens.product)
            canonical += "product=" + *tokens.product;
        if (tokens.build)
            canonical += " build=" + std::to_string(*tokens.build);
        require(same(parse_release_tokens(canonical), tokens));
    }
    return 0;
}
