// The Windows build links with -municode: the entry point is wmain, and the
// corpus folder arrives as UTF-16.
#include "corpus_driver.h"

int wmain(int argc, wchar_t** argv) {
    return run_corpus(std::vector<std::filesystem::path>(argv + 1, argv + argc));
}
