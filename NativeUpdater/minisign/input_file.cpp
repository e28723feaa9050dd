/*
 * Feeds a file to a callback piece by piece: it opens an input_file, reads until the end and
 * returns the first status that is not DONE.
 */
#include "minisign/input_file.h"

#include <memory>

namespace tarvik::minisign::detail {

read_status read_file(const filesystem::native_string_t& path, std::uint64_t max_size,
                      std::size_t chunk_size,
                      const std::function<void(const std::uint8_t*, std::size_t)>& sink,
                      std::string& reason) {
    input_file file;
    read_status status = file.open(path, max_size, reason);
    if (status != read_status::DONE) {
        return status;
    }
    const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[chunk_size]);
    for (;;) {
        std::size_t got = 0;
        status = file.read(buffer.get(), chunk_size, got, reason);
        // A later read can still fail, so the sink may have had pieces by then.
        if (status != read_status::DONE || got == 0) {
            return status;
        }
        sink(buffer.get(), got);
    }
}

} // namespace tarvik::minisign::detail
