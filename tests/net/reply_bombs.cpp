#include "reply_bombs.h"

#include <zlib.h>

#include <vector>

namespace tarvik::net::test {

std::string gzip_of_zeros(std::size_t mebibytes) {
    z_stream stream{};
    // 15 + 16: a gzip header and trailer around the deflate stream.
    if (deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return "";
    const std::vector<unsigned char> zeros(1 << 20, 0);
    std::vector<unsigned char> out(1 << 16);
    std::string packed;
    for (std::size_t i = 0; i <= mebibytes; ++i) {
        const bool last = i == mebibytes;
        stream.next_in = const_cast<unsigned char*>(zeros.data());
        stream.avail_in = last ? 0 : static_cast<uInt>(zeros.size());
        do {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            packed.append(reinterpret_cast<const char*>(out.data()), out.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return packed;
}

std::uint64_t peak_resident_bytes() {
    return TARVIK_SANITIZED_BUILD ? 0 : system_peak_resident_bytes();
}

} // namespace tarvik::net::test
