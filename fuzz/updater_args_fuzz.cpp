// Arbitrary command lines through the updater's argument scan, by way of
// run() in simulation: the simulation switches are taken out wherever they
// stand (the last one decides), every other argument after the two file
// names goes to the relaunch, and no file is touched. A simulation switch is
// always put somewhere among the arguments, so the run never moves a file.
// The relaunch arguments are then quoted by build_command_line and read
// back with the launcher's parsing rules (CommandLineToArgvW): they must
// come back unchanged.
//
// Input: NUL-separated arguments; the first byte places the forced switch
// and picks which one it is.
#include "NativeUpdater.h"
#include "logging/LogSystem.h"

#include "fuzz_require.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace up = tarvik::updater;

namespace {

using tarvik::fuzz::require;

constexpr std::string_view switches[] = {
    "--simulate_COMPLETE_SUCCESS", "--simulate_LEFTOVER_BACKUP",  "--simulate_BACKUP_FAILED",
    "--simulate_ROLLED_BACK",      "--simulate_COMPLETE_FAILURE",
};

std::optional<up::update_result> switch_of(const std::string& arg) {
    for (std::size_t i = 0; i < std::size(switches); ++i)
        if (arg == switches[i])
            return static_cast<up::update_result>(i);
    return std::nullopt;
}

class RecordingDesktop final : public up::Desktop {
public:
    int messages = 0;
    int relaunches = 0;
    int download_pages = 0;
    void show_message(const up::native_string_t&) override { ++messages; }
    up::LaunchResult relaunch_launcher(const up::native_string_t&,
                                       const std::vector<up::native_string_t>&) override {
        ++relaunches;
        return {true, 0};
    }
    void open_download_page() override { ++download_pages; }
};

// The launcher's reading of a command line: the program name up to the
// closing quote or the first blank, then arguments split at blanks outside
// quotes, a quote toggling, 2n backslashes before a quote giving n, 2n + 1
// giving n and a literal quote, other backslashes literal.
std::vector<std::string> parse_command_line(std::string_view line) {
    std::vector<std::string> out;
    std::size_t i = 0;
    std::string program;
    if (!line.empty() && line[0] == '"') {
        const auto close = line.find('"', 1);
        program = std::string(line.substr(1, close == std::string_view::npos ? close : close - 1));
        i = close == std::string_view::npos ? line.size() : close + 1;
    } else {
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            program += line[i++];
    }
    out.push_back(program);
    while (true) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i == line.size())
            break;
        std::string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            std::size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\') {
                ++backslashes;
                ++i;
            }
            if (i < line.size() && line[i] == '"') {
                arg.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1)
                    arg += '"';
                else
                    quoted = !quoted;
                ++i;
            } else {
                arg.append(backslashes, '\\');
                if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t')))
                    arg += line[i++];
            }
        }
        out.push_back(arg);
    }
    return out;
}

void check_command_line(const std::string& current_file, const std::vector<std::string>& args) {
    // A Windows file name holds no quote, and the program name has no way
    // to spell one.
    if (current_file.find('"') != std::string::npos)
        return;
    const std::vector<std::string> parsed =
        parse_command_line(up::build_command_line(current_file, args));
    std::string program = current_file;
    for (char& c : program)
        if (c == '/')
            c = '\\';
    require(!parsed.empty() && parsed[0] == program);
    require(std::vector<std::string>(parsed.begin() + 1, parsed.end()) == args);
}

struct Scratch {
    Scratch() {
        std::error_code ec;
        directory = std::filesystem::temp_directory_path(ec) /
                    ("updater_args_fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(directory, ec);
        // The launcher lock file goes here, not to the user's runtime folder.
        ::setenv("XDG_RUNTIME_DIR", directory.c_str(), 1);
        log_file = directory / "appdata" / "updateLog.txt";
    }
    ~Scratch() {
        logging::close_file_log();
        std::error_code ec;
        std::filesystem::remove_all(directory, ec);
    }
    std::filesystem::path directory;
    std::filesystem::path log_file;
};

// Text after the prefix of each log line ("[Info: time: file(line)] text").
std::vector<std::string> log_texts(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> texts;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto end = line.find("] ");
        texts.push_back(end == std::string::npos ? line : line.substr(end + 2));
    }
    return texts;
}

bool printable(const std::string& text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Scratch scratch;
    if (size == 0)
        return 0;
    const std::uint8_t control = data[0];
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

    std::vector<std::string> args;
    for (std::size_t from = 0;;) {
        const auto nul = rest.find('\0', from);
        args.emplace_back(rest.substr(from, nul == std::string_view::npos ? nul : nul - from));
        if (nul == std::string_view::npos)
            break;
        from = nul + 1;
    }
    while (args.size() < 2)
        args.emplace_back("launcher.exe");
    const std::size_t at = 2 + (control >> 3) % (args.size() - 1);
    args.insert(args.begin() + static_cast<std::ptrdiff_t>(at),
                std::string(switches[(control & 7) % std::size(switches)]));

    // What the scan must find.
    up::update_result expected = up::COMPLETE_SUCCESS;
    std::vector<std::string> launcher_args;
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (const auto selected = switch_of(args[i]))
            expected = *selected;
        else
            launcher_args.push_back(args[i]);
    }
    const bool success = expected == up::COMPLETE_SUCCESS || expected == up::LEFTOVER_BACKUP;
    const bool relaunch = expected != up::COMPLETE_FAILURE;
    if (relaunch && !success)
        launcher_args.emplace_back("--skipUpdate");

    RecordingDesktop desktop;
    up::RunOptions options;
    options.pause = [](std::chrono::milliseconds) {};
    options.lock_name = "TarvikLauncherFuzz";
    const std::string log_text = scratch.log_file.string();
    options.log_file = [log_text] { return tarvik::filesystem::parse_native(log_text); };
    const int code = up::run(args, desktop, options);
    logging::close_file_log();

    require(code == (relaunch ? 0 : 1));
    require(desktop.relaunches == 0);
    require(desktop.messages == (success ? 0 : 1));
    require(desktop.download_pages == (relaunch ? 0 : 1));

    // The relaunch the simulation describes lists exactly the arguments
    // found (checked where every line of the log stays one line).
    bool plain = true;
    for (const auto& arg : args)
        plain = plain && printable(arg);
    if (plain) {
        const std::vector<std::string> texts = log_texts(scratch.log_file);
        std::size_t found = 0;
        while (found < texts.size() &&
               texts[found] != "Simulation successful, result matched the expected result.")
            ++found;
        require(found < texts.size());
        if (relaunch && !launcher_args.empty()) {
            std::size_t list = found;
            while (list < texts.size() && texts[list] != "Args would be:")
                ++list;
            require(list + launcher_args.size() < texts.size());
            for (std::size_t i = 0; i < launcher_args.size(); ++i)
                require(texts[list + 1 + i] == launcher_args[i]);
        }
    }

    check_command_line(args[0], launcher_args);
    return 0;
}
