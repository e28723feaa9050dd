#include "update_client.h"

#include "NativeUpdater.h"
#include "download_check.h"
#include "launcher_handover_os.h"
#include "minisign/minisign.h"
#include "os.h"
#include "release_identity.h"
#include "rollout.h"
#include "unpredictable_name.h"

#include "build/build_info.h"

#include <array>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <new>
#include <system_error>
#include <utility>

namespace tarvik::launcher {

namespace {

// Larger documents are refused by the reader; the transfer stops there.
constexpr std::size_t MAX_MANIFEST_BYTES = 64 * 1024;

native_string_t native(const std::string& text) {
    return filesystem::utf8_to_native_unchecked(text);
}

std::string utf8(const native_string_t& text) {
    return filesystem::native_to_utf8_unchecked(text);
}

std::string hex_prefix(const blake2b_digest& digest, std::size_t bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes * 2);
    for (std::size_t i = 0; i < bytes && i < digest.size(); ++i) {
        text.push_back(digits[digest[i] >> 4]);
        text.push_back(digits[digest[i] & 15]);
    }
    return text;
}

// The build number of a download file of this client for `installed`'s
// name (".NAME.<build>-<16 hex>.download", with or without ".minisig");
// nullopt for any other name.
std::optional<std::uint64_t> download_build_of(const std::string& file_name,
                                               const std::string& installed_name) {
    const std::string head = "." + installed_name + ".";
    if (file_name.size() <= head.size() || file_name.compare(0, head.size(), head) != 0)
        return std::nullopt;
    std::string_view rest(file_name);
    rest.remove_prefix(head.size());
    const auto strip = [&rest](std::string_view suffix) {
        if (rest.size() <= suffix.size() || rest.substr(rest.size() - suffix.size()) != suffix)
            return false;
        rest.remove_suffix(suffix.size());
        return true;
    };
    if (!strip(".download.minisig") && !strip(".download"))
        return std::nullopt;
    const auto dash = rest.find('-');
    if (dash == std::string_view::npos || rest.size() - dash - 1 != 16)
        return std::nullopt;
    for (const char c : rest.substr(dash + 1))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return std::nullopt;
    std::uint64_t build = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + dash, build);
    if (error != std::errc() || end != rest.data() + dash || dash == 0)
        return std::nullopt;
    return build;
}

// BLAKE2b-512 of the file at `file`; nullopt when it cannot be read.
std::optional<blake2b_digest> hash_of(const native_string_t& file) {
    std::ifstream in(std::filesystem::path(file), std::ios::binary);
    if (!in)
        return std::nullopt;
    minisign::blake2b hash;
    std::array<char, 64 * 1024> buffer;
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        hash.update(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad())
        return std::nullopt;
    blake2b_digest digest;
    hash.final(digest.data());
    return digest;
}

std::string default_key(const update_client_settings& settings) {
    return settings.update_public_key ? *settings.update_public_key
                                      : std::string(updater::built_in_update_public_key());
}

} // namespace

update_client::update_client(net::NetQueue& queue, update_client_settings settings)
    : queue_(queue), settings_(std::move(settings)), key_(default_key(settings_)) {
    if (settings_.manifest_url.empty())
        settings_.manifest_url = build_info().launcher_manifest_url;
    if (settings_.product_id.empty())
        settings_.product_id = build_info().product_id;
    if (!settings_.clock)
        settings_.clock = [] { return std::chrono::system_clock::now(); };
    if (settings_.state_directory.empty()) {
        try {
            settings_.state_directory = app_data_directory();
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
            // No folder to keep the install id in: the install stays out of
            // partial roll-outs (check() says so).
        }
    }
}

native_string_t update_client::download_file_for(const native_string_t& installed,
                                                 std::uint64_t build,
                                                 const blake2b_digest& blake2b) {
    return os::folder_of(installed) + native(".") + os::name_of(installed) +
           native("." + std::to_string(build) + "-" + hex_prefix(blake2b, 8) + ".download");
}

update_check update_client::check() {
    update_check result;
    const std::string& url = settings_.manifest_url;
    const std::string shown = net::strip_user_info(url);
    if (!is_allowed_release_url(url)) {
        result.message = "The manifest URL " + shown +
                         " is neither https nor plain http to a loopback address; nothing "
                         "was fetched.";
        return result;
    }
    if (key_.empty()) {
        result.message = "This build has no update key (TARVIK_UPDATE_PUBLIC_KEY), so no "
                         "manifest can be trusted; nothing was fetched.";
        return result;
    }
    const fetched_document manifest = fetch_document(queue_, url, MAX_MANIFEST_BYTES);
    if (!manifest.ok) {
        result.message = manifest.message;
        return result;
    }
    const fetched_document signature =
        fetch_document(queue_, url + ".minisig", minisign::MAX_SIGNATURE_FILE_SIZE);
    if (!signature.ok) {
        result.message = signature.message;
        return result;
    }
    manifest_reading reading =
        read_release_manifest(manifest.body, signature.body, key_, settings_.product_id,
                              settings_.current_build, settings_.clock());
    if (reading.verdict == manifest_verdict::REFUSED) {
        result.message =
            "The manifest at " + shown + " " + reading.reason + "; nothing is offered.";
        return result;
    }
    result.manifest = std::move(reading.manifest);
    const release_manifest& offered = *result.manifest;
    if (reading.verdict == manifest_verdict::UP_TO_DATE) {
        result.status = check_status::UP_TO_DATE;
        result.message = "Up to date: the manifest " + reading.reason + ".";
        remove_other_downloads(std::nullopt);
        return result;
    }
    // Kept while the release is offered at all: the percentage may grow.
    remove_other_downloads(offered.build);
    const std::string release = "build " + std::to_string(offered.build) + " (version " +
                                offered.version + ", channel " + offered.channel + ")";
    if (offered.rollout_percent < 100) {
        std::string error;
        const std::optional<std::string> id = install_id(settings_.state_directory, error);
        if (!id || !in_rollout(*id, offered.build, offered.rollout_percent)) {
            result.status = check_status::NOT_IN_ROLLOUT;
            result.message = "Not in this roll-out: " + release + " reaches " +
                             std::to_string(offered.rollout_percent) + " % of installs" +
                             (id ? ", not this one." : ", and this install has no id: " + error);
            return result;
        }
    }
    result.status = check_status::OFFER;
    result.message = "Offered: " + release + ", the launcher (" +
                     std::to_string(offered.launcher.size) + " bytes) from " +
                     net::strip_user_info(offered.launcher.url) + ".";
    return result;
}

prepared_update update_client::refuse(std::string message) const {
    prepared_update result;
    result.message = std::move(message);
    return result;
}

prepared_update update_client::download(const release_manifest& manifest) {
    const release_file& launcher = manifest.launcher;
    const native_string_t file =
        download_file_for(settings_.current_launcher, manifest.build, launcher.blake2b);
    const transfer_result transfer = download_release_file(
        queue_, {launcher.url, file, launcher.size, launcher.blake2b, settings_.progress});
    if (!transfer.ok)
        return refuse(transfer.message);

    // The signature goes beside the download, replacing whatever name is
    // there (a link at it included) rather than writing through it.
    const fetched_document signature =
        fetch_document(queue_, launcher.url + ".minisig", minisign::MAX_SIGNATURE_FILE_SIZE);
    if (!signature.ok)
        return refuse(signature.message);
    const native_string_t signature_file = updater::signature_file_of(file);
    if (!updater::os::replace_record(os::folder_of(file), signature_file,
                                     os::folder_of(file) + native(".") + os::name_of(file) +
                                         native(".minisig-" + updater::unpredictable_suffix()),
                                     signature.body))
        return refuse("The signature of the download " + utf8(file) + " could not be written.");

    // The updater's own check, and the release the signature names must be
    // the one the manifest offers: the manifest vouches for the bytes, the
    // signature for what they are.
    const updater::download_verdict verdict = updater::check_download(file, key_);
    if (!verdict.ok)
        return refuse("The download " + utf8(file) + " " + verdict.reason + ".");
    const updater::release_tokens tokens = updater::parse_release_tokens(verdict.trusted_comment);
    if (!tokens.malformed.empty() || tokens.build != manifest.build)
        return refuse("The download " + utf8(file) + " is not signed as the manifest's build " +
                      std::to_string(manifest.build) +
                      (tokens.build ? " but as build " + std::to_string(*tokens.build) : "") + ".");

    prepared_update result;
    result.ok = true;
    result.launcher = file;
    result.build = manifest.build;
    if (manifest.updater) {
        std::string message;
        const std::optional<bool> replaced =
            update_updater(*manifest.updater, manifest.build, message);
        if (!replaced)
            return refuse(message);
        result.updater_replaced = *replaced;
    }
    return result;
}

// True: replaced; false: already the offered one; nullopt: failed (message).
std::optional<bool> update_client::update_updater(const release_file& offered, std::uint64_t build,
                                                  std::string& message) {
    const native_string_t& current = settings_.updater;
    if (const auto present = hash_of(current); present && *present == offered.blake2b)
        return false;
    const native_string_t file = download_file_for(current, build, offered.blake2b);
    const transfer_result transfer = download_release_file(
        queue_, {offered.url, file, offered.size, offered.blake2b, settings_.progress});
    if (!transfer.ok) {
        message = transfer.message;
        return std::nullopt;
    }
    // Not running now, so it is replaced as the updater replaces a
    // launcher: backup, install, roll-back, every step retried.
    updater::UpdateOptions options;
    options.update_public_key.clear(); // vouched for by the signed manifest
    std::int32_t error = 0;
    const updater::update_result outcome = updater::perform_update(file, current, error, options);
    switch (outcome) {
    case updater::COMPLETE_SUCCESS:
    case updater::LEFTOVER_BACKUP:
        return true;
    case updater::BACKUP_FAILED:
        message = "The updater " + utf8(current) + " could not be replaced (error " +
                  std::to_string(error) + "); it is unchanged.";
        break;
    case updater::ROLLED_BACK:
        message = "The new updater could not be put in place at " + utf8(current) + " (error " +
                  std::to_string(error) + "); the old one is back.";
        break;
    case updater::COMPLETE_FAILURE:
        message = "The new updater could not be put in place at " + utf8(current) +
                  " and the old one could not be moved back (error " + std::to_string(error) +
                  "); it is at " + utf8(updater::backup_file_of(current)) + ".";
        break;
    }
    return std::nullopt;
}

handover_result update_client::hand_over(const prepared_update& update,
                                         const std::vector<native_string_t>& launcher_args) {
    if (!update.ok) {
        handover_result refused;
        refused.message = "There is no verified download to hand over: " + update.message;
        return refused;
    }
    return hand_over_to_updater(settings_.updater, settings_.current_launcher,
                                settings_.current_build, update.launcher, launcher_args, key_);
}

void update_client::remove_other_downloads(std::optional<std::uint64_t> keep_build) const {
    for (const native_string_t* installed : {&settings_.current_launcher, &settings_.updater}) {
        if (installed->empty())
            continue;
        const std::string name = utf8(os::name_of(*installed));
        std::error_code error;
        std::filesystem::directory_iterator entries(
            std::filesystem::path(os::folder_of(*installed)), error);
        for (; !error && entries != std::filesystem::directory_iterator();
             entries.increment(error)) {
            const std::filesystem::path& entry = entries->path();
            const std::optional<std::uint64_t> build =
                download_build_of(utf8(entry.filename().native()), name);
            if (build && build != keep_build) {
                std::error_code ignored;
                std::filesystem::remove(entry, ignored);
            }
        }
    }
}

} // namespace tarvik::launcher
