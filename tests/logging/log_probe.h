#pragma once

#include <string>
#include <vector>

// The probe's modes, run by the log system tests as a child process:
//   lifecycle FILE   lines from static initialisation and from main before
//                    the log set-up, the set-up at FILE, one more line; a
//                    statement in a destructor that runs after the exit step
//   collect FILE     lines, but no log set-up: FILE must stay untouched
int log_probe_main(const std::vector<std::string>& args);
