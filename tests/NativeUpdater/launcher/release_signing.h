// Signed release manifests for the update client's tests: the test keys of
// tests/NativeUpdater/keys, Debian's minisign on the host to sign with (as
// releases are signed), and manifest texts built from values, so that no
// test writes JSON by hand.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvik::launcher::test {

// The test release key's public line (tests/NativeUpdater/keys/test_update.pub,
// its second line); "" when the file cannot be read.
std::string test_public_key();

// The secret keys (no password): test_update.key, whose public line is
// test_public_key(), and foreign.key, another key whose signatures must be
// refused.
std::filesystem::path test_key_file();
std::filesystem::path foreign_key_file();

// Whether Debian's minisign is there to sign with (on the Linux host under
// Wine); a test that needs it skips (GTEST_SKIP) when it is not.
bool minisign_available();

// Signs `file` with minisign -S (prehashed, the form current minisign
// writes) into file + ".minisig", with `trusted_comment` as the trusted
// comment, by the secret key `key_file`. Under Wine minisign runs on the
// Linux host. False, with minisign's output or the reason in `error`.
bool sign_file(const std::filesystem::path& file, const std::string& trusted_comment,
               std::string& error, const std::filesystem::path& key_file = test_key_file());

// One file a manifest offers.
struct manifest_file {
    std::string url;
    std::uint64_t size = 0;
    std::string blake2b; // hex as written
};

// A manifest's values, written as its JSON text by json(). The defaults make
// a valid manifest of build 2 of `product`, expiring in 2100, for the
// whole roll-out. For the tests of what a reader refuses, any member can be
// dropped or written as raw JSON instead, by its dotted path
// ("launcher.size"); a path that names no member of the manifest adds one.
struct manifest_builder {
    std::string product = "velmora_caverns";
    std::string channel = "stable";
    std::uint64_t build = 2;
    std::string version = "2.0.0";
    std::string expires = "2100-01-01T00:00:00Z";
    std::uint32_t rollout_percent = 100;
    manifest_file launcher{"https://cdn.example.com/launcher-2.exe", 4194304,
                           std::string(128, 'a')};
    std::optional<manifest_file> updater;

    manifest_builder& drop(const std::string& member);
    manifest_builder& set_raw(const std::string& member, const std::string& json);

    std::string json() const;

    // The edits, applied in order by json(); nullopt drops the member.
    std::vector<std::pair<std::string, std::optional<std::string>>> edits;
};

// `text` as a JSON string, quotes included.
std::string json_string(const std::string& text);

} // namespace tarvik::launcher::test
