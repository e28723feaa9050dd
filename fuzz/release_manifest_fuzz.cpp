// Arbitrary text as a release manifest's document (read_manifest_document,
// what read_release_manifest reads once the signature has verified and named
// build 229 of velmora_caverns), as a release file's URL and as a UTC time.
//
// What must hold for every input:
//   - the reason is one line without control characters; a manifest is
//     given exactly when nothing was refused;
//   - an accepted manifest keeps every rule: this product, the signed build,
//     an expiry after now, a percentage 0..100, sizes above 0, URLs the
//     client may fetch; against a running build one higher it is refused as
//     older, against the same one it is up to date;
//   - an accepted manifest written back as plain JSON reads the same again;
//   - an allowed URL holds no blank or control character, its scheme is
//     compared without regard to case, and a plain http authority cannot be
//     sent elsewhere by appending "@host";
//   - a UTC time read formats back to exactly its text.
#include "release_manifest.h"
#include "release_manifest_document.h"

#include "fuzz_require.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace tarvik::launcher;
using tarvik::fuzz::require;

constexpr std::string_view PRODUCT = "velmora_caverns";
constexpr std::uint64_t SIGNED_BUILD = 229;

std::chrono::system_clock::time_point now() {
    static const std::chrono::system_clock::time_point time =
        *parse_utc_time("2027-01-01T00:00:00Z");
    return time;
}

bool one_clean_line(const std::string& text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string hex(const blake2b_digest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : digest) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

std::string file_json(const release_file& file) {
    return "{\"url\": " + json_string(file.url) + ", \"size\": " + std::to_string(file.size) +
           ", \"blake2b\": \"" + hex(file.blake2b) + "\"}";
}

std::string manifest_json(const release_manifest& m) {
    std::string text =
        "{\"product\": " + json_string(m.product) + ", \"channel\": " + json_string(m.channel) +
        ", \"build\": " + std::to_string(m.build) + ", \"version\": " + json_string(m.version) +
        ", \"expires\": \"" + format_utc_time(m.expires) +
        "\", \"rollout_percent\": " + std::to_string(m.rollout_percent) +
        ", \"launcher\": " + file_json(m.launcher);
    if (m.updater)
        text += ", \"updater\": " + file_json(*m.updater);
    return text + "}";
}

bool same_file(const release_file& a, const release_file& b) {
    return a.url == b.url && a.size == b.size && a.blake2b == b.blake2b;
}

bool same(const release_manifest& a, const release_manifest& b) {
    return a.product == b.product && a.channel == b.channel && a.build == b.build &&
           a.version == b.version && a.expires == b.expires &&
           a.rollout_percent == b.rollout_percent && same_file(a.launcher, b.launcher) &&
           a.updater.has_value() == b.updater.has_value() &&
           (!a.updater || same_file(*a.updater, *b.updater));
}

void check_reading(const manifest_reading& reading) {
    require(!reading.reason.empty() && one_clean_line(reading.reason));
    require(reading.manifest.has_value() == (reading.verdict != manifest_verdict::REFUSED));
}

void check_file(const release_file& file) {
    require(file.size > 0);
    require(is_allowed_release_url(file.url));
}

void check_document(std::string_view text) {
    const manifest_reading reading =
        read_manifest_document(text, SIGNED_BUILD, PRODUCT, SIGNED_BUILD - 1, now());
    check_reading(reading);
    if (reading.verdict == manifest_verdict::REFUSED)
        return;
    require(reading.verdict == manifest_verdict::OFFER);
    const release_manifest& m = *reading.manifest;
    require(m.product == PRODUCT && m.build == SIGNED_BUILD && m.expires > now() &&
            m.rollout_percent <= 100);
    check_file(m.launcher);
    if (m.updater)
        check_file(*m.updater);

    const manifest_reading same_build =
        read_manifest_document(text, SIGNED_BUILD, PRODUCT, SIGNED_BUILD, now());
    require(same_build.verdict == manifest_verdict::UP_TO_DATE);
    const manifest_reading newer_running =
        read_manifest_document(text, SIGNED_BUILD, PRODUCT, SIGNED_BUILD + 1, now());
    require(newer_running.verdict == manifest_verdict::REFUSED &&
            newer_running.reason.find("older than the running build") != std::string::npos);

    const manifest_reading again =
        read_manifest_document(manifest_json(m), SIGNED_BUILD, PRODUCT, SIGNED_BUILD - 1, now());
    require(again.verdict == manifest_verdict::OFFER && same(*again.manifest, m));
}

void check_url(const std::string& url) {
    const bool allowed = is_allowed_release_url(url);
    if (!allowed)
        return;
    for (char c : url)
        require(static_cast<unsigned char>(c) > 0x20 && c != 0x7f);
    std::string shouted = url;
    for (std::size_t i = 0; i < shouted.size() && shouted[i] != ':'; ++i) {
        if (shouted[i] >= 'a' && shouted[i] <= 'z')
            shouted[i] = static_cast<char>(shouted[i] - 'a' + 'A');
    }
    require(is_allowed_release_url(shouted));
    // A plain http URL whose authority runs to its end.
    std::string scheme = url.substr(0, 7);
    for (char& c : scheme) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    if (scheme == "http://" && url.find_first_of("/?#", 7) == std::string::npos)
        require(!is_allowed_release_url(url + "@evil.example.com"));
}

void check_time(std::string_view text) {
    if (const auto time = parse_utc_time(text))
        require(format_utc_time(*time) == text);
    // Every time formats to a text that reads back to its second.
    if (text.size() >= 8) {
        std::uint64_t raw = 0;
        for (std::size_t i = 0; i < 8; ++i)
            raw = (raw << 8) | static_cast<unsigned char>(text[i]);
        // Within 272 years of 1970: inside the range of a clock that counts
        // nanoseconds, the finest there is.
        const std::int64_t span = std::int64_t(1) << 33;
        const std::chrono::seconds offset(static_cast<std::int64_t>(raw % (2 * span)) - span);
        const std::chrono::system_clock::time_point t =
            std::chrono::system_clock::time_point() +
            std::chrono::duration_cast<std::chrono::system_clock::duration>(offset);
        const std::string formatted = format_utc_time(t);
        const auto back = parse_utc_time(formatted);
        require(back && *back == t);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_document(text);
    check_url(std::string(text));
    check_time(text);
    return 0;
}
