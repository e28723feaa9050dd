/*
 * Expands each argument into a list of files, then feeds each file's bytes to the fuzz target in
 * this same process. An input that aborts therefore ends the whole run, and the last name printed
 * is the culprit.
 */
#include "corpus_driver.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// A path that is neither a folder nor a regular file gives an empty list, so it adds nothing to
// the count.
std::vector<std::filesystem::path> inputs_of(const std::filesystem::path& argument) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    if (std::filesystem::is_directory(argument, ec)) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(argument, ec))
            if (entry.is_regular_file(ec))
                files.push_back(entry.path());
        // Directory iteration has no specified order, so the paths are sorted.
        std::sort(files.begin(), files.end());
    } else if (std::filesystem::is_regular_file(argument, ec)) {
        files.push_back(argument);
    }
    return files;
}

} // namespace

int run_corpus(const std::vector<std::filesystem::path>& arguments) {
    unsigned long count = 0;
    for (const auto& argument : arguments) {
        for (const auto& file : inputs_of(argument)) {
            std::ifstream in(file, std::ios::binary);
            const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
            // Named before it runs, so a crash shows which input did it.
            std::printf("%s (%lu bytes)\n", file.u8string().c_str(),
                        static_cast<unsigned long>(bytes.size()));
            // Abort need not flush stdio buffers, so without this the name could be lost when
            // output is redirected.
            std::fflush(stdout);
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                   bytes.size());
            ++count;
        }
    }
    std::printf("%lu inputs\n", count);
    return count == 0 ? 1 : 0;
}
