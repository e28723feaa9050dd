// An in-memory base_filesystem for tests, with failure injection.
//
// The tree lives in a map from absolute, lexically normal paths to nodes
// (directory, file or symbolic link). Relative paths are taken from the
// current path. Roots exist only when they were registered ("/" and the drive
// "C" by default), so a path on an unknown drive is missing all the way down.
//
// Open files are real C runtime streams (file_handle is FILE*): each open
// gets a scratch file, loaded with the node's bytes, and what is written is
// copied back into the node on every write and at close. The scratch files
// live in a private directory under the system's temporary directory that
// goes with the object.
//
// The behaviour follows the Win32 implementation's contract where the two
// platforms differ: a missing path is a status of not_found without an error
// (and exists() leaves the error as it was), exists() does not follow the
// last link, create_directory on anything that already exists succeeds,
// open_directory hands out a failed listing rather than none, close_file of
// a null handle succeeds and leaves the error alone. Errors are generic.
//
// Failure injection: inject_failure() makes the chosen operation fail after
// a number of calls that succeed; fail_write_after() lets writes through up
// to a byte budget and fails the write that crosses it after writing the
// bytes that fit. An injected error that is empty (error{}) makes the
// operation return its failure result without setting any error, the way a
// careless implementation would.
#pragma once

#include "filesystem/base_filesystem.h"
#include "test_support.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tarvik::test {

// The error the filesystem reports for a failure of the generic category.
inline filesystem::error generic(std::errc code) {
    return std::make_error_code(code);
}

class memory_filesystem : public filesystem::base_filesystem {
public:
    enum class operation {
        EXISTS,
        STATUS,
        SYMLINK_STATUS,
        FILE_SIZE,
        CURRENT_PATH,
        CREATE_DIRECTORY,
        REMOVE_DIRECTORY,
        RENAME,
        OPEN_FILE,
        CLOSE_FILE,
        READ_FILE,
        WRITE_FILE,
        SEEK_FILE,
        REMOVE_FILE,
    };

    explicit memory_filesystem(std::vector<std::string> roots = {"/", "C"});
    ~memory_filesystem() override;
    memory_filesystem(const memory_filesystem&) = delete;
    memory_filesystem& operator=(const memory_filesystem&) = delete;

    // Set-up and inspection; parents are created as needed. Text is read
    // with parse_posix.
    void add_directory(const filesystem::path& p);
    void add_file(const filesystem::path& p, std::string contents);
    void add_symlink(const filesystem::path& link, const filesystem::path& target);
    void add_directory(std::string_view p);
    void add_file(std::string_view p, std::string contents);
    // The bytes of the file at `p` (links followed), or nothing.
    std::optional<std::string> contents(const filesystem::path& p) const;
    std::optional<std::string> contents(std::string_view p) const;
    // Every path in the tree in generic form, sorted.
    std::vector<std::string> listing() const;

    void inject_failure(operation op, filesystem::error ec, std::size_t after_calls = 0,
                        std::size_t times = 1);
    void fail_write_after(std::size_t bytes, filesystem::error ec);
    std::size_t calls(operation op) const;
    std::size_t open_handles() const { return open_.size(); }

    bool exists(const filesystem::path& p, filesystem::error& ec) override;
    filesystem::file_status status(const filesystem::path& p, filesystem::error& ec) override;
    filesystem::file_status symlink_status(const filesystem::path& p,
                                           filesystem::error& ec) override;
    std::int32_t handle_size(filesystem::file_handle& file, filesystem::error& ec) override;
    std::int32_t file_size(const filesystem::path& p, filesystem::error& ec) override;
    filesystem::path read_symlink(const filesystem::path& p, filesystem::error& ec) override;
    bool is_writable(const filesystem::path& p, filesystem::error& ec) override;
    std::unique_ptr<filesystem::base_directory> open_directory(const filesystem::path& p,
                                                               filesystem::error& ec) override;
    filesystem::space_info space(const filesystem::path& p, filesystem::error& ec) override;
    bool create_file_of_size(const filesystem::path& p, std::uint32_t size,
                             filesystem::error& ec) override;
    filesystem::path temp_directory_path(filesystem::error& ec) override;
    filesystem::path current_path(filesystem::error& ec) override;
    bool set_current_path(const filesystem::path& p, filesystem::error& ec) override;
    filesystem::path absolute(const filesystem::path& p, filesystem::error& ec) override;
    bool create_directory(const filesystem::path& p, filesystem::error& ec) override;
    bool remove_directory(const filesystem::path& p, filesystem::error& ec) override;
    bool rename(const filesystem::path& from, const filesystem::path& to,
                filesystem::error& ec) override;
    std::int64_t last_write_time(const filesystem::path& p, filesystem::error& ec) override;
    filesystem::file_handle open_file(const filesystem::path& p, std::string_view mode,
                                      filesystem::error& ec) override;
    bool close_file(filesystem::file_handle& file, filesystem::error& ec) override;
    bool read_file(filesystem::file_handle& file, std::vector<std::uint8_t>& buffer,
                   std::size_t count, filesystem::error& ec) override;
    bool write_file(filesystem::file_handle& file, const void* bytes, std::size_t count,
                    filesystem::error& ec) override;
    bool seek_file(filesystem::file_handle& file, std::uint32_t offset,
                   filesystem::error& ec) override;
    bool remove_file(const filesystem::path& p, filesystem::error& ec) override;

private:
    enum class kind { DIRECTORY, FILE, SYMLINK };
    struct node {
        kind type = kind::DIRECTORY;
        std::string bytes;       // files
        filesystem::path target; // links
        std::int64_t modified = 0;
    };
    struct open_file_record {
        std::string key;
        bool writable = false;
        std::filesystem::path scratch;
    };
    struct fault {
        filesystem::error ec;
        std::size_t after_calls = 0;
        std::size_t times = 0;
    };

    // Key of a path: the generic form of its absolute, lexically normal form.
    std::string key_of(const filesystem::path& p) const;
    filesystem::path absolute_of(const filesystem::path& p) const;
    // Follows links in every component (the last one too when `follow_last`);
    // nothing when a component is missing, not a directory, or links loop.
    std::optional<filesystem::path> resolve(const filesystem::path& p, bool follow_last) const;
    node* find(const std::string& key);
    const node* find(const std::string& key) const;
    // Where an entry named by `p` lives: its parent resolved (links
    // followed) plus its own name. ENOENT when the parent is missing, ENOTDIR
    // when it is not a directory, EINVAL for a bare root.
    std::optional<filesystem::path> entry_location(const filesystem::path& p,
                                                   filesystem::error& ec) const;
    void make_parents(const filesystem::path& absolute_path);
    // Counts the call and reports whether an injected fault fires.
    bool fault_fires(operation op, filesystem::error& ec);
    // Copies what the stream holds into its node.
    void sync(filesystem::file_handle file);
    void touch(node& n) { n.modified = ++clock_ * 10'000'000; }

    std::map<std::string, node> nodes_;
    filesystem::path current_;
    filesystem::path temp_;
    std::map<std::FILE*, open_file_record> open_;
    std::map<operation, fault> faults_;
    std::map<operation, std::size_t> calls_;
    std::optional<std::size_t> write_budget_;
    filesystem::error write_budget_error_;
    ScopedTempDir scratch_dir_;
    std::size_t scratch_counter_ = 0;
    std::int64_t clock_ = 0;
};

} // namespace tarvik::test
