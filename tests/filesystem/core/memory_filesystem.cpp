/*
 * Implements a filesystem in memory for tests. The tree is a sorted map from absolute, normalised
 * path strings to nodes, so what lies below a directory has keys that begin with its own key and a
 * slash. Slots turn paths into such keys, with resolve following the links, and then read or
 * change the node. Open files are real stdio streams on scratch copies; open_ ties each stream to
 * its key, and sync copies the bytes back into the node. Slots that can be made to fail go through
 * fault_fires, which also counts the call.
 */
#include "memory_filesystem.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <limits>
#include <system_error>
#include <utility>

namespace tarvik::test {

using filesystem::error;
using filesystem::file_handle;
using filesystem::file_status;
using filesystem::file_type;
using filesystem::parse_posix;
using filesystem::path;

namespace {

error make(std::errc code) {
    return std::make_error_code(code);
}

// Reads errno as the last C call left it; the fallback covers failures that do not set it, so the
// result is an error in either case.
error errno_or(std::errc fallback) {
    const int value = errno;
    return value != 0 ? error(value, std::generic_category()) : make(fallback);
}

// More hops than this through symbolic links count as a loop.
constexpr int max_link_hops = 40;

constexpr std::uint64_t capacity_bytes = std::uint64_t{1} << 30;

// Follows the Win32 listing: a listing whose opening failed is still handed
// out, already at its end, and every next() on it reports EINVAL; the name is
// cleared whenever none is delivered.
class memory_directory : public filesystem::base_directory {
public:
    explicit memory_directory(std::vector<std::string> names) : names_(std::move(names)) {}
    memory_directory() : opened_(false), ended_(true) {}

    bool next(error& ec, std::string& name) override {
        if (!opened_) {
            ec = make(std::errc::invalid_argument);
            name.clear();
            return false;
        }
        // at_end turns true when a call finds no name left, not when the last name is delivered.
        // With one name, the first call returns it and at_end stays false; the second returns
        // false and sets it.
        if (next_ >= names_.size()) {
            ended_ = true;
            ec.clear();
            name.clear();
            return false;
        }
        name = names_[next_++];
        ec.clear();
        return true;
    }
    bool at_end() const override { return ended_; }

private:
    std::vector<std::string> names_;
    std::size_t next_ = 0;
    bool opened_ = true;
    bool ended_ = false;
};

} // namespace

memory_filesystem::memory_filesystem(std::vector<std::string> roots) {
    for (const std::string& root : roots) {
        path p;
        p.root = root;
        nodes_[generic_string(p)] = node{};
    }
    // current_ is set before temp_ copies it. With an empty list the root becomes /, and its node
    // is made by make_parents when the temporary directory is added.
    current_.root = roots.empty() ? std::string("/") : roots.front();
    temp_ = current_;
    temp_.components.push_back("tmp");
    add_directory(temp_);
}

memory_filesystem::~memory_filesystem() {
    // Closes what a test left open. Members are destroyed after this body, so these streams no
    // longer hold their scratch files when scratch_dir_ goes.
    for (auto& entry : open_)
        std::fclose(entry.first);
    open_.clear();
}

// --- set-up and inspection --------------------------------------------------

void memory_filesystem::make_parents(const path& absolute_path) {
    path prefix;
    prefix.root = absolute_path.root;
    // try_emplace leaves an existing node as it is; an assignment would wipe a link or file that
    // stands there.
    nodes_.try_emplace(key_of(prefix));
    // Stops before the last component: for /a/b/c this makes /a and /a/b, and the caller makes
    // /a/b/c.
    for (std::size_t i = 0; i + 1 < absolute_path.components.size(); ++i) {
        prefix.components.push_back(absolute_path.components[i]);
        nodes_.try_emplace(key_of(prefix));
    }
}

void memory_filesystem::add_directory(const path& p) {
    const path full = absolute_of(p);
    make_parents(full);
    node& n = nodes_[key_of(full)];
    n = node{};
    touch(n);
}

void memory_filesystem::add_file(const path& p, std::string contents) {
    const path full = absolute_of(p);
    make_parents(full);
    node& n = nodes_[key_of(full)];
    n.type = kind::FILE;
    n.bytes = std::move(contents);
    touch(n);
}

void memory_filesystem::add_symlink(const path& link, const path& target) {
    const path full = absolute_of(link);
    make_parents(full);
    node& n = nodes_[key_of(full)];
    n.type = kind::SYMLINK;
    // Stored as given. A relative target is joined to the link's directory when resolve meets it,
    // so the target may be added later or not exist.
    n.target = target;
    touch(n);
}

void memory_filesystem::add_directory(std::string_view p) {
    add_directory(parse_posix(p));
}

void memory_filesystem::add_file(std::string_view p, std::string contents) {
    add_file(parse_posix(p), std::move(contents));
}

std::optional<std::string> memory_filesystem::contents(const path& p) const {
    // No value stands for a missing path, a directory and a link that leads nowhere; an empty file
    // gives an empty string. Bytes written through an open stream are here already, because
    // write_file syncs after it has written.
    const std::optional<path> resolved = resolve(p, true);
    if (!resolved)
        return std::nullopt;
    const node* n = find(key_of(*resolved));
    if (n == nullptr || n->type != kind::FILE)
        return std::nullopt;
    return n->bytes;
}

std::optional<std::string> memory_filesystem::contents(std::string_view p) const {
    return contents(parse_posix(p));
}

std::vector<std::string> memory_filesystem::listing() const {
    std::vector<std::string> keys;
    for (const auto& entry : nodes_)
        keys.push_back(entry.first);
    return keys;
}

void memory_filesystem::inject_failure(operation op, error ec, std::size_t after_calls,
                                       std::size_t times) {
    // One fault per operation; a new one replaces the old. after_calls counts from now: with
    // after_calls 1 and times 2, the next call passes, the two after it fail, and later ones pass
    // again.
    faults_[op] = fault{ec, after_calls, times};
}

void memory_filesystem::fail_write_after(std::size_t bytes, error ec) {
    write_budget_ = bytes;
    write_budget_error_ = ec;
}

std::size_t memory_filesystem::calls(operation op) const {
    const auto it = calls_.find(op);
    return it == calls_.end() ? 0 : it->second;
}

// --- internals ----------------------------------------------------------------

path memory_filesystem::absolute_of(const path& p) const {
    // Gives paths the standard form on which the keys depend: a path without a root is joined to
    // current_, and the result is normalised. With /work as current path, logs/../x/y becomes
    // /work/x/y.
    return lexically_normal(p.root.empty() ? join(current_, p) : p);
}

std::string memory_filesystem::key_of(const path& p) const {
    return generic_string(absolute_of(p));
}

memory_filesystem::node* memory_filesystem::find(const std::string& key) {
    const auto it = nodes_.find(key);
    return it == nodes_.end() ? nullptr : &it->second;
}

const memory_filesystem::node* memory_filesystem::find(const std::string& key) const {
    const auto it = nodes_.find(key);
    return it == nodes_.end() ? nullptr : &it->second;
}

// ".." is resolved lexically before links are followed: close enough for the
// tests this serves, and it keeps the walk simple.
std::optional<path> memory_filesystem::resolve(const path& p, bool follow_last) const {
    path pending = absolute_of(p);
    // Each round walks from the root and ends early when it meets a link to follow. Rounds 0 to 40
    // allow for 40 links; a path that needs a forty-first, such as one in a loop, is treated as
    // missing.
    for (int hops = 0; hops <= max_link_hops; ++hops) {
        // current holds the part already walked, with its links replaced. Every component is
        // looked up before it joins, so a returned path has a node, and callers use the result of
        // find on it without a null check.
        path current;
        current.root = pending.root;
        if (find(key_of(current)) == nullptr)
            return std::nullopt;
        bool restarted = false;
        for (std::size_t i = 0; i < pending.components.size(); ++i) {
            path next = current;
            next.components.push_back(pending.components[i]);
            const node* n = find(key_of(next));
            if (n == nullptr)
                return std::nullopt;
            const bool last = i + 1 == pending.components.size();
            // A link in the middle has to be followed to get further. One in the last place is
            // followed on request; remove_file and rename need the link itself.
            if (n->type == kind::SYMLINK && (!last || follow_last)) {
                path target = n->target.root.empty() ? join(current, n->target) : n->target;
                // What was left to walk is put behind the target. For /d/link/x with the relative
                // target t, current is /d, so the new path is /d/t/x, and the walk starts again
                // from its root because t may be a link too.
                target.components.insert(target.components.end(),
                                         pending.components.begin() +
                                             static_cast<std::ptrdiff_t>(i + 1),
                                         pending.components.end());
                pending = lexically_normal(target);
                restarted = true;
                break;
            }
            // A file cannot have children, so /data/file/sub comes out as missing, and the caller
            // does not learn that a file is in the way.
            if (n->type == kind::FILE && !last)
                return std::nullopt;
            current = std::move(next);
        }
        if (!restarted)
            return current;
    }
    return std::nullopt;
}

std::optional<path> memory_filesystem::entry_location(const path& p, error& ec) const {
    const path full = absolute_of(p);
    if (full.components.empty()) {
        ec = make(std::errc::invalid_argument);
        return std::nullopt;
    }
    // The parent must exist and its links are followed; the last name is added unchecked, so the
    // result may name something new, or a link that is not followed. For /l/new with /l leading to
    // /e this gives /e/new.
    const std::optional<path> parent = resolve(parent_path(full), true);
    if (!parent) {
        ec = make(std::errc::no_such_file_or_directory);
        return std::nullopt;
    }
    if (find(key_of(*parent))->type != kind::DIRECTORY) {
        ec = make(std::errc::not_a_directory);
        return std::nullopt;
    }
    path location = *parent;
    location.components.push_back(full.components.back());
    return location;
}

bool memory_filesystem::fault_fires(operation op, error& ec) {
    // Counted before the decision, so failing calls are in calls() too.
    ++calls_[op];
    const auto it = faults_.find(op);
    if (it == faults_.end() || it->second.times == 0)
        return false;
    if (it->second.after_calls > 0) {
        --it->second.after_calls;
        return false;
    }
    --it->second.times;
    // A fault without an error makes the slot fail and leaves the caller's ec alone, which is how
    // tests get a silent failure.
    if (it->second.ec)
        ec = it->second.ec;
    return true;
}

void memory_filesystem::sync(file_handle file) {
    const auto it = open_.find(file);
    if (it == open_.end() || !it->second.writable)
        return;
    // If the file was removed while the stream was open, there is no node to update, and syncing
    // must not bring it back.
    node* n = find(it->second.key);
    if (n == nullptr || n->type != kind::FILE)
        return;
    // Reading the scratch file back moves the position, so it is saved and restored. The flush and
    // the seeks are also what C demands between writing and reading on one stream.
    const long position = std::ftell(file);
    std::fflush(file);
    std::fseek(file, 0, SEEK_SET);
    std::string bytes;
    char chunk[4096];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.append(chunk, got);
    std::fseek(file, position, SEEK_SET);
    n->bytes = std::move(bytes);
    touch(*n);
}

// --- the slots ----------------------------------------------------------------

bool memory_filesystem::exists(const path& p, error& ec) {
    if (fault_fires(operation::EXISTS, ec))
        return false;
    // Like GetFileAttributesW: the last link is not followed, and a missing
    // path is no error but leaves the error as it was.
    if (!resolve(p, false))
        return false;
    ec.clear();
    return true;
}

file_status memory_filesystem::status(const path& p, error& ec) {
    if (fault_fires(operation::STATUS, ec))
        return file_status{file_type::status_error, 0xFFFF};
    ec.clear();
    // A missing path is an answer, not a failure: not_found with a clear ec. A link cannot turn up
    // at the end, since resolve has followed it, so what is no directory is a regular file.
    const std::optional<path> resolved = resolve(p, true);
    if (!resolved)
        return file_status{file_type::not_found, 0xFFFF};
    const node* n = find(key_of(*resolved));
    return file_status{n->type == kind::DIRECTORY ? file_type::directory : file_type::regular,
                       0xFFFF};
}

file_status memory_filesystem::symlink_status(const path& p, error& ec) {
    if (fault_fires(operation::SYMLINK_STATUS, ec))
        return file_status{file_type::status_error, 0xFFFF};
    ec.clear();
    const std::optional<path> resolved = resolve(p, false);
    if (!resolved)
        return file_status{file_type::not_found, 0xFFFF};
    switch (find(key_of(*resolved))->type) {
    case kind::DIRECTORY:
        return file_status{file_type::directory, 0xFFFF};
    case kind::FILE:
        return file_status{file_type::regular, 0xFFFF};
    case kind::SYMLINK:
        break;
    }
    return file_status{file_type::symlink, 0xFFFF};
}

std::int32_t memory_filesystem::handle_size(file_handle& file, error& ec) {
    if (file == nullptr) {
        ec = make(std::errc::invalid_argument);
        return -1;
    }
    // The size is the position at the end; the caller's own position is saved and put back, so
    // asking for the size does not disturb reading. Success leaves ec as it was.
    const long position = std::ftell(file);
    if (position < 0 || std::fseek(file, 0, SEEK_END) != 0) {
        ec = errno_or(std::errc::io_error);
        return -1;
    }
    const long size = std::ftell(file);
    std::fseek(file, position, SEEK_SET);
    if (size > std::numeric_limits<std::int32_t>::max()) {
        ec = make(std::errc::value_too_large);
        return -1;
    }
    return static_cast<std::int32_t>(size);
}

std::int32_t memory_filesystem::file_size(const path& p, error& ec) {
    if (fault_fires(operation::FILE_SIZE, ec))
        return -1;
    const std::optional<path> resolved = resolve(p, true);
    if (!resolved) {
        ec = make(std::errc::no_such_file_or_directory);
        return -1;
    }
    const node* n = find(key_of(*resolved));
    if (n->type != kind::FILE) {
        ec = make(std::errc::is_a_directory);
        return -1;
    }
    if (n->bytes.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        ec = make(std::errc::value_too_large);
        return -1;
    }
    ec.clear();
    return static_cast<std::int32_t>(n->bytes.size());
}

path memory_filesystem::read_symlink(const path& p, error& ec) {
    const std::optional<path> resolved = resolve(p, false);
    if (!resolved) {
        ec = make(std::errc::no_such_file_or_directory);
        return path{};
    }
    const node* n = find(key_of(*resolved));
    if (n->type != kind::SYMLINK) {
        ec = make(std::errc::invalid_argument);
        return path{};
    }
    ec.clear();
    return n->target;
}

bool memory_filesystem::is_writable(const path& p, error& ec) {
    if (!resolve(p, true)) {
        // As the Win32 access check reports a missing path.
        ec = make(std::errc::io_error);
        return false;
    }
    ec.clear();
    return true;
}

std::unique_ptr<filesystem::base_directory> memory_filesystem::open_directory(const path& p,
                                                                              error& ec) {
    const std::optional<path> resolved = resolve(p, true);
    if (!resolved) {
        ec = make(std::errc::no_such_file_or_directory);
        return std::make_unique<memory_directory>();
    }
    const std::string key = key_of(*resolved);
    if (find(key)->type != kind::DIRECTORY) {
        ec = make(std::errc::not_a_directory);
        return std::make_unique<memory_directory>();
    }
    const std::string prefix = key + "/";
    std::vector<std::string> names;
    // Keys that share a prefix lie together in a sorted map, so the loop stops at the first one
    // without it. For /d the prefix /d/ matches /d/sub and /d/sub/x but not /dx; the rest sub/x
    // holds a slash and is left out, as it lies deeper.
    for (auto it = nodes_.lower_bound(prefix);
         it != nodes_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
        const std::string rest = it->first.substr(prefix.size());
        if (rest.find('/') == std::string::npos)
            names.push_back(rest);
    }
    ec.clear();
    return std::make_unique<memory_directory>(std::move(names));
}

filesystem::space_info memory_filesystem::space(const path& p, error& ec) {
    path root;
    root.root = absolute_of(p).root;
    if (find(key_of(root)) == nullptr) {
        ec = make(std::errc::no_such_file_or_directory);
        return filesystem::space_info{};
    }
    std::uint64_t used = 0;
    for (const auto& entry : nodes_)
        used += entry.second.bytes.size();
    ec.clear();
    // The comparison keeps the unsigned subtraction from wrapping round once more is stored than
    // the capacity.
    const std::uint64_t free = used < capacity_bytes ? capacity_bytes - used : 0;
    return filesystem::space_info{true, capacity_bytes, free, free};
}

bool memory_filesystem::create_file_of_size(const path& p, std::uint32_t size, error& ec) {
    // Goes through the slots for open, write and close, so their faults and counts and the write
    // budget apply here as well. Mode wb empties an existing file.
    file_handle file = open_file(p, "wb", ec);
    if (file == nullptr)
        return false;
    const std::string zeros(size, '\0');
    const bool written = write_file(file, zeros.data(), zeros.size(), ec);
    error ignored;
    close_file(file, ignored);
    if (written)
        ec.clear();
    return written;
}

path memory_filesystem::temp_directory_path(error& ec) {
    ec.clear();
    return temp_;
}

path memory_filesystem::current_path(error& ec) {
    if (fault_fires(operation::CURRENT_PATH, ec))
        return path{};
    ec.clear();
    return current_;
}

bool memory_filesystem::set_current_path(const path& p, error& ec) {
    const std::optional<path> resolved = resolve(p, true);
    if (!resolved) {
        ec = make(std::errc::no_such_file_or_directory);
        return false;
    }
    if (find(key_of(*resolved))->type != kind::DIRECTORY) {
        ec = make(std::errc::not_a_directory);
        return false;
    }
    // The resolved form is kept, so removing or changing a link later does not move the current
    // path.
    current_ = *resolved;
    ec.clear();
    return true;
}

path memory_filesystem::absolute(const path& p, error& ec) {
    ec.clear();
    return absolute_of(p);
}

bool memory_filesystem::create_directory(const path& p, error& ec) {
    if (fault_fires(operation::CREATE_DIRECTORY, ec))
        return false;
    if (resolve(p, true)) {
        // Whatever already exists counts as success, as with CreateDirectoryW
        // and ERROR_ALREADY_EXISTS.
        ec.clear();
        return true;
    }
    const path full = absolute_of(p);
    if (full.components.empty()) {
        ec = make(std::errc::no_such_file_or_directory);
        return false;
    }
    const std::optional<path> location = entry_location(full, ec);
    if (!location)
        return false;
    const std::string key = key_of(*location);
    if (find(key) != nullptr) {
        ec = make(std::errc::file_exists); // a dangling link is in the way
        return false;
    }
    touch(nodes_[key]);
    ec.clear();
    return true;
}

bool memory_filesystem::remove_directory(const path& p, error& ec) {
    if (fault_fires(operation::REMOVE_DIRECTORY, ec))
        return false;
    const std::optional<path> resolved = resolve(p, false);
    if (!resolved) {
        ec = make(std::errc::no_such_file_or_directory);
        return false;
    }
    if (resolved->components.empty()) {
        ec = make(std::errc::permission_denied);
        return false;
    }
    const std::string key = key_of(*resolved);
    if (find(key)->type != kind::DIRECTORY) {
        ec = make(std::errc::not_a_directory);
        return false;
    }
    const std::string prefix = key + "/";
    // The first key not below /d/ tells whether /d has children: if it does not begin with /d/,
    // there are none.
    const auto child = nodes_.lower_bound(prefix);
    if (child != nodes_.end() && child->first.compare(0, prefix.size(), prefix) == 0) {
        ec = make(std::errc::directory_not_empty);
        return false;
    }
    nodes_.erase(key);
    ec.clear();
    return true;
}

bool memory_filesystem::rename(const path& from, const path& to, error& ec) {
    if (fault_fires(operation::RENAME, ec))
        return false;
    // A link is moved as a link. entry_location below leaves the last part of the destination
    // unresolved as well, so a link there is replaced itself, not its target.
    const std::optional<path> source = resolve(from, false);
    if (!source || source->components.empty()) {
        ec = make(source ? std::errc::permission_denied : std::errc::no_such_file_or_directory);
        return false;
    }
    const std::optional<path> destination = entry_location(to, ec);
    if (!destination)
        return false;
    const std::string from_key = key_of(*source);
    const std::string to_key = key_of(*destination);
    // Has to come before the replacement below, which would otherwise erase the source itself.
    if (from_key == to_key) {
        ec.clear();
        return true;
    }
    const bool moving_directory = find(from_key)->type == kind::DIRECTORY;
    // /a cannot move to /a/b, since it would end up inside itself. The added slash keeps /ab from
    // being taken for a child of /a.
    if (moving_directory && to_key.compare(0, from_key.size() + 1, from_key + "/") == 0) {
        ec = make(std::errc::invalid_argument);
        return false;
    }
    if (const node* existing = find(to_key)) {
        // MoveFileExW replaces files but never a directory.
        if (existing->type == kind::DIRECTORY || moving_directory) {
            ec = make(std::errc::permission_denied);
            return false;
        }
        nodes_.erase(to_key);
    }
    // Moved nodes are taken out first and put back after the scan, so the scan cannot meet them
    // again under their new keys. From /a to /b, the key /a/x becomes /b plus /x.
    std::vector<std::pair<std::string, node>> moved;
    const std::string prefix = from_key + "/";
    for (auto it = nodes_.begin(); it != nodes_.end();) {
        if (it->first == from_key || it->first.compare(0, prefix.size(), prefix) == 0) {
            moved.emplace_back(to_key + it->first.substr(from_key.size()), std::move(it->second));
            it = nodes_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& entry : moved)
        nodes_[entry.first] = std::move(entry.second);
    // Streams stay open across a rename; with the new key, later writes are synced into the moved
    // node.
    for (auto& entry : open_) {
        std::string& key = entry.second.key;
        if (key == from_key || key.compare(0, prefix.size(), prefix) == 0)
            key = to_key + key.substr(from_key.size());
    }
    ec.clear();
    return true;
}

std::int64_t memory_filesystem::last_write_time(const path& p, error& ec) {
    const std::optional<path> resolved = resolve(p, true);
    if (!resolved) {
        ec = make(std::errc::no_such_file_or_directory);
        return 0;
    }
    ec.clear();
    return find(key_of(*resolved))->modified;
}

file_handle memory_filesystem::open_file(const path& p, std::string_view mode, error& ec) {
    if (fault_fires(operation::OPEN_FILE, ec))
        return nullptr;
    if (mode.empty() || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) {
        ec = make(std::errc::invalid_argument);
        return nullptr;
    }
    const bool plus = mode.find('+') != std::string_view::npos;
    const bool writable = mode[0] != 'r' || plus;

    std::string key;
    if (const std::optional<path> resolved = resolve(p, true)) {
        key = key_of(*resolved);
        if (find(key)->type == kind::DIRECTORY) {
            ec = make(std::errc::permission_denied); // what _wfopen reports for a folder
            return nullptr;
        }
    } else if (mode[0] == 'r') {
        ec = make(std::errc::no_such_file_or_directory);
        return nullptr;
    } else {
        const std::optional<path> location = entry_location(p, ec);
        if (!location)
            return nullptr;
        key = key_of(*location);
        if (find(key) != nullptr) {
            ec = make(std::errc::no_such_file_or_directory); // a dangling link
            return nullptr;
        }
    }

    // Makes the node if the file is new. A default node is a directory, so the type has to be set.
    node& n = nodes_[key];
    n.type = kind::FILE;
    if (mode[0] == 'w') {
        n.bytes.clear();
        touch(n);
    }

    if (scratch_dir_.path().empty()) {
        ec = make(std::errc::io_error);
        return nullptr;
    }
    const std::filesystem::path scratch =
        scratch_dir_.path() / ("open-" + std::to_string(scratch_counter_++));
    {
        // The inner block closes the writer before fopen opens the same file, so the stream sees
        // all the bytes.
        std::ofstream out(scratch, std::ios::binary | std::ios::trunc);
        out << n.bytes;
        if (!out) {
            ec = make(std::errc::io_error);
            return nullptr;
        }
    }
    // Modes that write also get reading, because sync reads the scratch file back through the same
    // stream. w becomes r+b, as the bytes were already dropped above; a keeps writing at the end.
    const char* stdio_mode = mode[0] == 'a' ? "a+b" : (writable ? "r+b" : "rb");
    std::FILE* file = std::fopen(scratch.string().c_str(), stdio_mode);
    if (file == nullptr) {
        ec = errno_or(std::errc::io_error);
        return nullptr;
    }
    open_[file] = open_file_record{key, writable, scratch};
    ec.clear();
    return file;
}

bool memory_filesystem::close_file(file_handle& file, error& ec) {
    if (file == nullptr)
        return true;
    const bool injected = fault_fires(operation::CLOSE_FILE, ec);
    // Needs the entry in open_ and a live stream, so it comes before both are gone.
    sync(file);
    std::filesystem::path scratch;
    if (const auto it = open_.find(file); it != open_.end()) {
        scratch = it->second.scratch;
        open_.erase(it);
    }
    // The stream is closed for real even when a failure is injected, so that
    // nothing leaks; the handle is gone either way.
    const int closed = std::fclose(file);
    file = nullptr;
    if (!scratch.empty()) {
        std::error_code ignored;
        std::filesystem::remove(scratch, ignored);
    }
    if (injected)
        return false;
    if (closed != 0) {
        ec = errno_or(std::errc::io_error);
        return false;
    }
    ec.clear();
    return true;
}

bool memory_filesystem::read_file(file_handle& file, std::vector<std::uint8_t>& buffer,
                                  std::size_t count, error& ec) {
    if (file == nullptr) {
        ec = make(std::errc::invalid_argument);
        return false;
    }
    if (fault_fires(operation::READ_FILE, ec))
        return false;
    // Sized for the full count, then cut to what came. Reaching the end is no failure: a
    // 100000-byte file read in blocks of 32768 gives 1696 bytes on the fourth read, and an empty
    // buffer with true on the fifth.
    buffer.resize(count);
    std::size_t got = 0;
    while (got < count) {
        const std::size_t n = std::fread(buffer.data() + got, 1, count - got, file);
        got += n;
        if (n == 0)
            break;
    }
    if (std::ferror(file)) {
        ec = make(std::errc::io_error);
        return false;
    }
    buffer.resize(got);
    return true;
}

bool memory_filesystem::write_file(file_handle& file, const void* bytes, std::size_t count,
                                   error& ec) {
    // Nothing to write succeeds even with a null handle, and is not counted.
    if (count == 0)
        return true;
    if (file == nullptr) {
        ec = make(std::errc::invalid_argument);
        return false;
    }
    const auto it = open_.find(file);
    if (it != open_.end() && !it->second.writable) {
        ec = make(std::errc::bad_file_descriptor);
        return false;
    }
    if (fault_fires(operation::WRITE_FILE, ec))
        return false;
    std::size_t allowed = count;
    // With 40000 bytes left, a write of 32768 passes whole and leaves 7232; the next one of that
    // size stores 7232 bytes and fails below.
    if (write_budget_)
        allowed = std::min(count, *write_budget_);
    const std::size_t written = std::fwrite(bytes, 1, allowed, file);
    if (write_budget_)
        *write_budget_ -= written;
    // Synced before the result is judged, so that the node also shows what a failed write did
    // store.
    sync(file);
    if (written < allowed) {
        ec = errno_or(std::errc::io_error);
        return false;
    }
    if (allowed < count) {
        if (write_budget_error_)
            ec = write_budget_error_;
        return false;
    }
    return true;
}

bool memory_filesystem::seek_file(file_handle& file, std::uint32_t offset, error& ec) {
    if (file == nullptr) {
        ec = make(std::errc::invalid_argument);
        return false;
    }
    if (fault_fires(operation::SEEK_FILE, ec))
        return false;
    if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) {
        ec = errno_or(std::errc::io_error);
        return false;
    }
    return true;
}

bool memory_filesystem::remove_file(const path& p, error& ec) {
    if (fault_fires(operation::REMOVE_FILE, ec))
        return false;
    // The link itself is removed, not its target. A stream still open on the file goes on working
    // on its scratch copy.
    const std::optional<path> resolved = resolve(p, false);
    if (!resolved) {
        ec = make(std::errc::no_such_file_or_directory);
        return false;
    }
    const std::string key = key_of(*resolved);
    if (find(key)->type == kind::DIRECTORY) {
        ec = make(std::errc::permission_denied); // DeleteFileW refuses folders
        return false;
    }
    nodes_.erase(key);
    ec.clear();
    return true;
}

} // namespace tarvik::test
