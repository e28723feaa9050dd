// The corpus driver of builds without libFuzzer: runs every file of the
// given files and folders through the fuzz target's entry function.
#pragma once

#include <filesystem>
#include <vector>

// Folders are walked in name order so a failure is reproducible. Returns the
// process exit code: 1 when no input was found, since the case would then
// check nothing.
int run_corpus(const std::vector<std::filesystem::path>& arguments);
