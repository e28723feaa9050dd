// The least a program can do for the updater's success path: the same two
// renames with the same directory syncs (MOVEFILE_WRITE_THROUGH on POSIX),
// the start of the new launcher and then the deletion of the backup, in the
// updater's order (the launcher is started before the backup goes). No lock,
// no log, no retries, no checks: the yardstick NativeUpdater is measured
// against.
//
//   minimal_swap CURRENT NEW [ARGS...]
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

void sync_directory_of(const std::string& file) {
    const auto slash = file.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : file.substr(0, slash);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return -1;
    const std::string current = argv[1];
    const std::string fresh = argv[2];
    const std::string backup = current + ".backup";
    if (::rename(current.c_str(), backup.c_str()) != 0)
        return 2;
    sync_directory_of(backup);
    if (::rename(fresh.c_str(), current.c_str()) != 0)
        return 3;
    sync_directory_of(current);
    if (fresh.substr(0, fresh.find_last_of('/')) != current.substr(0, current.find_last_of('/')))
        sync_directory_of(fresh);
    std::vector<char*> args = {argv[1]};
    for (int i = 3; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    pid_t pid = 0;
    posix_spawn(&pid, argv[1], nullptr, nullptr, args.data(), environ);
    ::unlink(backup.c_str());
    return 0;
}
