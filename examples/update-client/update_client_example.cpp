// update-client [--ca FILE] [--build N] MANIFEST_URL CURRENT UPDATER [launcher args...]
//
// What a launcher's update path does, as a program: checks the signed
// manifest at MANIFEST_URL for the launcher CURRENT (running as build N,
// default the build's TARVIK_BUILD_NUMBER), downloads and verifies what it
// offers beside CURRENT (resuming a download an earlier run left), brings
// UPDATER up to date when the manifest offers another, and hands over to
// UPDATER with the launcher arguments. --ca FILE trusts a PEM bundle of
// certificate authorities besides the system's.
//
// One line per decision on standard output (refusals on standard error),
// and progress lines while downloading. Exit codes:
//   0 an update was handed over (the updater runs; the launcher would exit)
//   2 the command line is wrong
//   3 up to date, or this install is not in the roll-out
//   4 the manifest or the download was refused
//   5 the hand-over was refused
#include "update_client_example.h"

#include "update_client.h"

#include "build/build_info.h"

#include <charconv>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

using tarvik::filesystem::native_string_t;
using tarvik::filesystem::native_to_utf8_unchecked;
namespace launcher = tarvik::launcher;

enum exit_code : int {
    HANDED_OVER = 0,
    USAGE = 2,
    NOTHING_TO_DO = 3,
    REFUSED = 4,
    HANDOVER_REFUSED = 5,
};

int usage(const std::string& why) {
    std::fprintf(stderr,
                 "update-client: %s\n"
                 "usage: update-client [--ca FILE] [--build N] MANIFEST_URL CURRENT UPDATER "
                 "[launcher args...]\n",
                 why.c_str());
    return USAGE;
}

std::optional<std::uint64_t> parse_build(const std::string& text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

int refuse(int code, const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    return code;
}

} // namespace

int run_update_client(const std::vector<native_string_t>& args) {
    tarvik::net::NetQueueSettings queue_settings;
    std::optional<std::uint64_t> build = parse_build(tarvik::build_info().build_number);
    std::size_t next = 0;
    for (; next < args.size(); ++next) {
        const std::string option = native_to_utf8_unchecked(args[next]);
        if (option != "--ca" && option != "--build")
            break;
        if (next + 1 == args.size())
            return usage(option + " needs a value");
        const std::string value = native_to_utf8_unchecked(args[++next]);
        if (option == "--ca") {
            queue_settings.ca_file = value;
        } else if (!(build = parse_build(value))) {
            return usage("--build takes a decimal build number, not " + value);
        }
    }
    if (args.size() - next < 3)
        return usage("MANIFEST_URL, CURRENT and UPDATER are needed");
    if (!build)
        return usage("this build's number is not a decimal number; give --build");

    launcher::update_client_settings settings;
    settings.manifest_url = native_to_utf8_unchecked(args[next]);
    settings.current_launcher = args[next + 1];
    settings.updater = args[next + 2];
    settings.current_build = *build;
    settings.progress = [](std::uint64_t received, std::uint64_t total) {
        std::printf("progress %" PRIu64 " of %" PRIu64 " bytes\n", received, total);
        std::fflush(stdout);
    };
    const std::vector<native_string_t> launcher_args(args.begin() + next + 3, args.end());

    tarvik::net::NetQueue queue(queue_settings);
    launcher::update_client client(queue, settings);
    const launcher::update_check check = client.check();
    switch (check.status) {
    case launcher::check_status::UP_TO_DATE:
    case launcher::check_status::NOT_IN_ROLLOUT:
        say(check.message);
        return NOTHING_TO_DO;
    case launcher::check_status::REFUSED:
        return refuse(REFUSED, check.message);
    case launcher::check_status::OFFER:
        say(check.message);
        break;
    }

    const launcher::prepared_update update = client.download(*check.manifest);
    if (!update)
        return refuse(REFUSED, update.message);
    say("Downloaded and verified " + native_to_utf8_unchecked(update.launcher) + ".");
    if (update.updater_replaced)
        say("The updater " + native_to_utf8_unchecked(settings.updater) +
            " was brought up to date.");

    const launcher::handover_result handover = client.hand_over(update, launcher_args);
    if (!handover)
        return refuse(HANDOVER_REFUSED, handover.message);
    say("Handed over to the updater " + native_to_utf8_unchecked(settings.updater) + ".");
    return HANDED_OVER;
}
