// What the fault tests need from the OS beyond the updater tests' own
// helpers; posix/ and windows/ implement it. Where a platform has no such
// thing the functions say why, and the tests skip with that reason.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace tarvik::faults {

// A directory of its own on another file system than the work disk,
// removed (and unmounted) when the object goes.
class other_volume {
public:
    virtual ~other_volume() = default;
    virtual const std::filesystem::path& path() const = 0;
    // Makes the whole file system read-only (a tmpfs remounted "ro"); false
    // when the volume cannot be remounted (it is not ours to change).
    virtual bool make_read_only() = 0;
};

// A fresh tmpfs of `size_bytes` when running as root and mounting works;
// otherwise, when `size_bytes` is 0, a directory under /dev/shm if that lies
// on another device than `work`. Under Wine a folder on a drive letter of
// the prefix that lies on another Linux file system. Null with the reason in
// `why_not` when there is no second file system to use.
std::unique_ptr<other_volume> make_other_volume(const std::filesystem::path& work,
                                                std::uint64_t size_bytes, std::string& why_not);

// Makes `dir` refuse new names and removals for this user (mode 0555 on
// POSIX). False, with the reason, where that cannot work (root bypasses
// modes; a read-only folder attribute does not stop renames on Windows).
bool make_directory_read_only(const std::filesystem::path& dir, std::string& why_not);
void make_directory_writable(const std::filesystem::path& dir);

// The error a write to a full volume gives (ENOSPC, ERROR_DISK_FULL).
std::int32_t no_space_error();

// True when the file's mode has any execute bit (POSIX); false elsewhere.
bool is_executable(const std::filesystem::path& file);
// True when nothing marks the file as a part: it has an execute bit
// (POSIX), or it is not hidden (Windows).
bool could_pass_for_a_program(const std::filesystem::path& file);

} // namespace tarvik::faults
