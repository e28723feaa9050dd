// The launcher's side of an update through the installed package: its lock,
// a download file beside the launcher, and a hand-over that the updater's own
// checks refuse before anything is started.
#pragma once

#include <string>

// Takes a launcher lock of a name of its own (never a real launcher's),
// makes a download file beside `launcher`, leaves it empty and hands it over
// to an updater that does not exist: the download check refuses it first.
// Says on standard output what became of each step; true when each went as
// it must. The download file is removed again.
bool hand_over_empty_download(const std::string& launcher);
