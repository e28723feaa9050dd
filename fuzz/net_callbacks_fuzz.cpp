// The libcurl callbacks of the network queue, called directly the way
// libcurl calls them: arbitrary header lines into header_callback, and an
// arbitrary sequence of reads and seeks over an arbitrary upload body into
// read_callback and seek_callback. The callbacks must never read or write
// outside the buffers they are given, and a model of the upload offset must
// agree with every byte they hand out.
#include "logging/LogSystem.h"
#include "net/detail/net_callbacks.h"
#include "net/detail/net_request_internal.h"

#include "fuzz_require.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace net = tarvik::net;

namespace {

// Offsets and lengths of the model, wide enough that no sum overflows.
__extension__ typedef __int128 wide_int;

using tarvik::fuzz::require;

// Bytes of the input, taken from the front; zeros once it is used up.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return offset_ == size_; }
    std::uint8_t byte() { return offset_ < size_ ? data_[offset_++] : 0; }
    std::uint64_t number(int bytes) {
        std::uint64_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value = (value << 8) | byte();
        return value;
    }
    std::string text(std::size_t length) {
        length = std::min(length, size_ - offset_);
        std::string out(reinterpret_cast<const char*>(data_ + offset_), length);
        offset_ += length;
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t offset_ = 0;
};

// The seek callback logs what it refuses; the lines must not pile up in the
// start-up handler for the whole run.
void drop_log_lines() {
    static const bool dropped = [] {
        if (const auto system = logging::log_system())
            system->set_handler([](std::string_view) {});
        return true;
    }();
    (void)dropped;
}

void fuzz_headers(Reader& in, net::NetRequestInternal& internal) {
    const std::size_t lines = in.byte() % 8;
    for (std::size_t i = 0; i < lines; ++i) {
        std::string line = in.text(in.byte());
        // libcurl's buffer is not terminated: give the callback exactly the
        // bytes of the line, on the heap, so a read beyond them is caught.
        std::unique_ptr<char[]> buffer(new char[line.size() + 1]);
        std::memcpy(buffer.get(), line.data(), line.size());
        const std::size_t taken = net::header_callback(buffer.get(), 1, line.size(), &internal);
        require(taken == line.size());
        const auto separator = line.find(": ");
        if (separator != std::string::npos) {
            const auto& headers = internal.request->response.headers;
            const auto found = headers.find(line.substr(0, separator));
            require(found != headers.end() && found->second == line.substr(separator + 1));
        }
    }
    require(net::header_callback(nullptr, 1, 0, &internal) == 0);
}

void fuzz_upload(Reader& in, net::NetRequestInternal& internal) {
    const std::string& body = internal.request->body;
    std::size_t model = 0;
    while (!in.empty()) {
        const std::uint8_t operation = in.byte();
        if (operation % 2 == 0) {
            // A read into a buffer of size * count bytes, exactly.
            const std::size_t size = 1 + in.byte() % 4;
            const std::size_t count = in.number(1);
            std::vector<char> buffer(size * count);
            const std::size_t n = net::read_callback(buffer.data(), size, count, &internal);
            const std::size_t expected = std::min(body.size() - model, size * count);
            require(n == expected);
            require(n == 0 || std::memcmp(buffer.data(), body.data() + model, n) == 0);
            model += n;
        } else {
            const int origins[] = {SEEK_SET, SEEK_CUR, SEEK_END, 7, -1};
            const int origin = origins[(operation >> 1) % 5];
            const auto offset = static_cast<curl_off_t>(in.number(8));
            const int result = net::seek_callback(&internal, offset, origin);
            const auto length = static_cast<wide_int>(body.size());
            wide_int base = 0;
            bool valid_origin = true;
            switch (origin) {
            case SEEK_SET:
                break;
            case SEEK_CUR:
                base = static_cast<wide_int>(model);
                break;
            case SEEK_END:
                base = length;
                break;
            default:
                valid_origin = false;
            }
            const wide_int target = base + offset;
            if (valid_origin && target >= 0 && target <= length) {
                require(result == CURL_SEEKFUNC_OK);
                model = static_cast<std::size_t>(target);
            } else {
                require(result == CURL_SEEKFUNC_FAIL);
            }
        }
        require(internal.upload_offset == model);
    }
    // After the last read everything left comes out in one piece.
    std::vector<char> rest(body.size() + 1);
    require(net::read_callback(rest.data(), 1, rest.size(), &internal) == body.size() - model);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    drop_log_lines();
    Reader in(data, size);
    auto request = net::NetRequest::create("http://127.0.0.1/upload");
    request->body = in.text(in.number(2));
    net::NetRequestInternal internal(request, std::make_shared<net::curl_binding>());
    fuzz_headers(in, internal);
    fuzz_upload(in, internal);

    // Without a request state every callback declines.
    char byte = 0;
    require(net::read_callback(&byte, 1, 1, nullptr) == 0);
    require(net::seek_callback(nullptr, 0, SEEK_SET) == CURL_SEEKFUNC_FAIL);
    require(net::header_callback(&byte, 1, 1, nullptr) == 0);
    require(net::write_callback(&byte, 1, 1, nullptr) == 0);
    // Without a handler the body chunk is taken whole.
    require(net::write_callback(&byte, 1, 1, &internal) == 1);
    return 0;
}
