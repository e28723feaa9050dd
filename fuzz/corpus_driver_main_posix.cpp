/*
 * Turns the arguments after the program name into paths for run_corpus.
 */
#include "corpus_driver.h"

int main(int argc, char** argv) {
    return run_corpus(std::vector<std::filesystem::path>(argv + 1, argv + argc));
}
