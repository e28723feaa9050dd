// Replies that would take a process's memory if it took them in: a small
// gzip body that unfolds into a huge one, and the peak of the resident set
// that shows whether a process did.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvik::net::test {

// gzip of `mebibytes` MiB of zero bytes, made in 1 MiB steps (the whole is
// never in memory): 512 MiB give about 500 KB.
std::string gzip_of_zeros(std::size_t mebibytes);

// The most memory this process has had resident at once since it started,
// in bytes (getrusage on POSIX, the peak working set on Windows); 0 when
// the system does not say, or in a build with sanitizers, whose shadow
// memory and quarantine of freed blocks would be counted too.
std::uint64_t peak_resident_bytes();

// The platform's figure alone.
std::uint64_t system_peak_resident_bytes();

} // namespace tarvik::net::test
