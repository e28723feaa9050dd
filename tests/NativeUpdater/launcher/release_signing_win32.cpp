// Under Wine, minisign runs on the Linux host through /bin/sh (wine_host.h):
// the Windows build has no minisign of its own, and the host's is the one
// releases are signed with.
#include "release_signing.h"

#include "test_support.h"
#include "wine_host.h"

#include "filesystem/windows/windows_support.h"

#include <atomic>
#include <chrono>
#include <system_error>

namespace tarvik::launcher::test {

namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds patience{120};

std::string find_minisign() {
    for (const char* candidate :
         {"/usr/bin/minisign", "/usr/local/bin/minisign", "/bin/minisign"}) {
        if (tarvik::test::unix_file_exists(candidate))
            return candidate;
    }
    return "";
}

} // namespace

bool minisign_available() {
    return !find_minisign().empty();
}

bool sign_file(const fs::path& file, const std::string& trusted_comment, std::string& error,
               const fs::path& key_file) {
    const std::string minisign = find_minisign();
    if (minisign.empty()) {
        error = "minisign is not installed on the host (Debian: apt-get install minisign), or "
                "this is Windows without Wine";
        return false;
    }
    const std::string unix_file = tarvik::test::unix_path(file.u8string());
    const std::string unix_key = tarvik::test::unix_path(key_file.u8string());
    if (unix_file.empty() || unix_key.empty()) {
        error = "no Linux path for " + (unix_file.empty() ? file : key_file).u8string();
        return false;
    }
    // The helper's files go beside the signed file under a name of this
    // process and call, and are removed again.
    static std::atomic<unsigned> calls{0};
    const std::string folder = file.parent_path().u8string();
    const std::string name =
        "sign-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++calls);
    const int status = tarvik::test::run_host_shell(
        folder, name,
        tarvik::test::shell_command({minisign, "-S", "-s", unix_key, "-m", unix_file, "-x",
                                     unix_file + ".minisig", "-t", trusted_comment}),
        patience);
    const std::string said =
        tarvik::test::read_file_bytes(fs::u8path(folder + "/" + name + ".out"));
    std::error_code ignored;
    for (const char* part : {".sh", ".out", ".status"})
        fs::remove(fs::u8path(folder + "/" + name + part), ignored);
    if (status != 0) {
        error = "minisign -S " + unix_file + " on the host ended with " + std::to_string(status) +
                ": " + said;
        return false;
    }
    const fs::path signature = fs::u8path(file.u8string() + ".minisig");
    if (!fs::is_regular_file(signature, ignored)) {
        error = "minisign wrote no " + signature.u8string();
        return false;
    }
    return true;
}

} // namespace tarvik::launcher::test
