// Documents into memory and release files onto disk, on the caller's queue.
//
// A release file streams straight to disk on the queue's worker: each chunk
// libcurl hands over is written at its offset and nothing is kept. The
// BLAKE2b of the file is taken meanwhile on the calling thread, which would
// otherwise only wait: it reads back what the worker has written, a fixed
// buffer at a time, and follows it to the end. Hashing on the worker would
// put the hash's time (about that of the whole transfer from a near
// server) on top of the transfer's; read back, it overlaps it, and what is
// hashed is what lies on disk.
#include "release_download.h"

#include "minisign/blake2b.h"
#include "net/NetRequest.h"
#include "release_file_os.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tarvik::launcher {

namespace {

using minisign::blake2b;
using net::NetFinalizeResult;
using net::NetRequest;
using net::NetResultKind;

constexpr auto PROGRESS_INTERVAL = std::chrono::milliseconds(100);
// libcurl's receive buffer for a release file. With its own 16 KiB the
// worker spends its time on reads and writes of 16 KiB, and a download from
// a near server takes longer than curl's own tool, which reads 100 KiB at
// once (figures: bench/README.md, the update client's downloads).
constexpr std::int32_t RECEIVE_BUFFER_BYTES = 256 * 1024;
// What the calling thread reads back at once.
constexpr std::size_t HASH_BUFFER_BYTES = 256 * 1024;
// The calling thread is woken when this much more has been written (or the
// transfer has ended), not for every chunk.
constexpr std::uint64_t HASH_WAKE_BYTES = 1024 * 1024;
// How long it waits at most before it looks at the request again.
constexpr auto HASH_WAIT = std::chrono::milliseconds(100);

// The URL as messages name it: no user information, and no query or
// fragment, which may carry a token.
std::string shown_url(const std::string& url) {
    std::string shown = net::strip_user_info(url);
    const auto cut = shown.find_first_of("?#");
    if (cut != std::string::npos)
        shown.erase(cut);
    return shown;
}

std::shared_ptr<NetRequest> new_request(const std::string& url) {
    auto request = NetRequest::create(url);
    // The queue's own log lines name a request by its URL, query included.
    request->log_host_only = url.find_first_of("?#") != std::string::npos;
    return request;
}

// libcurl's text, or what the queue made of an attempt that never ran.
std::string transfer_error(const net::NetResponse& response) {
    if (!response.message.empty())
        return response.message;
    switch (response.kind) {
    case NetResultKind::TIMED_OUT:
        return "timed out";
    case NetResultKind::NO_CONNECTION:
        return "no network connection";
    case NetResultKind::DNS_FAILURE:
        return "the host name did not resolve";
    case NetResultKind::ABORTED:
        return "aborted";
    default:
        return "the transfer failed";
    }
}

std::string hex_start(const blake2b_digest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < 8; ++i) {
        text.push_back(digits[digest[i] >> 4]);
        text.push_back(digits[digest[i] & 15]);
    }
    return text + "...";
}

// ---------------------------------------------------------------------------
// Documents

class DocumentHandler : public net::NetHandler {
public:
    explicit DocumentHandler(std::size_t max_bytes) : max_bytes_(max_bytes) {}

    std::int32_t on_response(NetRequest*, std::int32_t status) override {
        status_ = status;
        return status == 200 ? 0 : 1;
    }

    std::int32_t on_data(NetRequest*, const char* data, std::uint32_t length) override {
        if (length > max_bytes_ - body.size()) {
            too_long = true;
            return 1;
        }
        body.append(data, length);
        return 0;
    }

    NetFinalizeResult finalize(NetRequest* request) override {
        return request->response.kind == NetResultKind::SUCCESS && status_ == 200 && !too_long
                   ? NetFinalizeResult::DONE
                   : NetFinalizeResult::FAILED;
    }

    // Read once the request has completed.
    std::string body;
    bool too_long = false;

private:
    std::size_t max_bytes_;
    std::int32_t status_ = 0;
};

void run(net::NetQueue& queue, const std::shared_ptr<NetRequest>& request) {
    const auto done = request->completion_future();
    queue.enqueue(request);
    done.wait();
}

// ---------------------------------------------------------------------------
// Release files

// Why the worker stopped taking bytes.
enum class refusal {
    NONE,
    STATUS,        // neither 200 nor the 206 asked for
    RANGE_IGNORED, // the whole file, or another range, instead of the rest
    TOO_LONG,      // more bytes than announced
    WRITE_FAILED,
};

// The worker's side of one attempt: the status check, the writes, the
// progress; and what the calling thread, hashing behind it, waits on.
class ReleaseFileHandler : public net::NetHandler {
public:
    ReleaseFileHandler(os::transfer_file& file, std::uint64_t start, std::uint64_t size,
                       const progress_function& progress)
        : file_(file), start_(start), size_(size), progress_(progress), offset_(start),
          written_(start) {}

    std::int32_t on_response(NetRequest* request, std::int32_t status) override {
        status_ = status;
        const bool whole = start_ == 0 && status == 200;
        const bool rest = start_ > 0 && status == 206 && range_starts_at_start(*request);
        if (whole || rest) {
            report(std::chrono::steady_clock::now());
            return 0;
        }
        // A server that ignores ranges answers 200 with the whole file.
        refused_ = start_ > 0 && (status == 200 || status == 206) ? refusal::RANGE_IGNORED
                                                                  : refusal::STATUS;
        return 1;
    }

    std::int32_t on_data(NetRequest*, const char* data, std::uint32_t length) override {
        if (length > size_ - offset_) {
            refused_ = refusal::TOO_LONG;
            return 1;
        }
        if (!file_.write_at(offset_, data, length, write_message_)) {
            refused_ = refusal::WRITE_FAILED;
            return 1;
        }
        offset_ += length;
        written_.store(offset_);
        if (offset_ >= wake_at_.load()) {
            std::lock_guard<std::mutex> lock(mutex_);
            wake_.notify_one();
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - last_report_ >= PROGRESS_INTERVAL)
            report(now);
        return 0;
    }

    NetFinalizeResult finalize(NetRequest* request) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ended_ = true;
            wake_.notify_one();
        }
        return request->response.kind == NetResultKind::SUCCESS && refused_ == refusal::NONE
                   ? NetFinalizeResult::DONE
                   : NetFinalizeResult::FAILED;
    }

    // Calling thread: waits until `wanted` bytes of the file are written,
    // the attempt has ended or the wait has run out; true once it has
    // ended (nothing more will be written).
    bool wait_for_written(std::uint64_t wanted) {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_at_.store(wanted);
        wake_.wait_for(lock, HASH_WAIT, [&] { return ended_ || written_.load() >= wanted; });
        wake_at_.store(std::numeric_limits<std::uint64_t>::max());
        return ended_;
    }

    // After the request has completed.
    std::uint64_t written() const { return written_.load(); }
    refusal refused() const { return refused_; }
    std::int32_t status() const { return status_; }
    const std::string& write_message() const { return write_message_; }

private:
    // Content-Range: "bytes START-END/TOTAL". libcurl itself refuses any
    // other start, but only after on_response.
    bool range_starts_at_start(const NetRequest& request) const {
        const std::string* value = request.response.find_header("Content-Range");
        if (!value)
            return false;
        const auto begin = value->find_first_not_of(" \t");
        if (begin == std::string::npos || value->size() - begin < 6)
            return false;
        std::string unit = value->substr(begin, 6);
        for (char& c : unit)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (unit != "bytes ")
            return false;
        const char* first = value->data() + begin + 6;
        const char* last = value->data() + value->size();
        while (first < last && *first == ' ')
            ++first;
        std::uint64_t from = 0;
        const auto [end, error] = std::from_chars(first, last, from);
        return error == std::errc() && end < last && *end == '-' && from == start_;
    }

    void report(std::chrono::steady_clock::time_point now) {
        last_report_ = now;
        if (progress_)
            progress_(offset_, size_);
    }

    os::transfer_file& file_;
    const std::uint64_t start_;
    const std::uint64_t size_;
    const progress_function& progress_;
    // Worker only until the request has completed.
    std::uint64_t offset_;
    std::int32_t status_ = 0;
    refusal refused_ = refusal::NONE;
    std::string write_message_;
    std::chrono::steady_clock::time_point last_report_{};
    // Shared with the calling thread. written_ and wake_at_ pair up as a
    // store followed by a load on either side (both sequentially
    // consistent), so that one of the two always sees the other: the
    // worker a wait it must end, or the caller bytes it need not wait for.
    std::atomic<std::uint64_t> written_;
    std::atomic<std::uint64_t> wake_at_{std::numeric_limits<std::uint64_t>::max()};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool ended_ = false; // guarded by mutex_
};

// BLAKE2b-512 of the first `hashed` bytes of a file, taken a fixed buffer
// at a time.
class file_hash {
public:
    file_hash() : buffer_(HASH_BUFFER_BYTES) {}

    // Takes in the file's bytes from hashed() up to `end`.
    bool hash_up_to(const os::transfer_file& file, std::uint64_t end, std::string& message) {
        while (hashed_ < end) {
            const auto piece =
                static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), end - hashed_));
            const std::int64_t n = file.read_at(hashed_, buffer_.data(), piece, message);
            if (n < 0)
                return false;
            if (n == 0) {
                message = "The download file " + file.display_name() + " ended at byte " +
                          std::to_string(hashed_) + " while it was being read.";
                return false;
            }
            state_.update(buffer_.data(), static_cast<std::size_t>(n));
            hashed_ += static_cast<std::uint64_t>(n);
        }
        return true;
    }

    void restart() {
        state_ = blake2b();
        hashed_ = 0;
    }

    std::uint64_t hashed() const { return hashed_; }

    blake2b_digest digest() {
        blake2b_digest digest{};
        state_.final(digest.data());
        return digest;
    }

private:
    blake2b state_;
    std::uint64_t hashed_ = 0;
    std::vector<char> buffer_;
};

// Removes a file whose bytes are not the announced ones; what the message
// says of it.
std::string removed(os::transfer_file& file) {
    const std::string name = file.display_name();
    std::string message;
    if (!file.remove(message)) {
        // Goes on the sentence of the refusal.
        message[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(message[0])));
        return message + ".";
    }
    return "the download file " + name + " was removed.";
}

transfer_result failed(std::string message, std::uint64_t resumed_from = 0) {
    transfer_result result;
    result.message = std::move(message);
    result.resumed_from = resumed_from;
    return result;
}

// One request for the file from `start` on, hashed as it is written.
// Returns once the request has completed; `hash_message` is set when the
// file could not be read back.
std::shared_ptr<ReleaseFileHandler> transfer(net::NetQueue& queue, const release_transfer& t,
                                             os::transfer_file& file, std::uint64_t start,
                                             file_hash& hash, std::shared_ptr<NetRequest>& request,
                                             std::string& hash_message) {
    request = new_request(t.url);
    request->resume_from = static_cast<std::int64_t>(start);
    request->receive_buffer_bytes = RECEIVE_BUFFER_BYTES;
    auto handler = std::make_shared<ReleaseFileHandler>(file, start, t.size, t.progress);
    request->set_handler(handler);
    const auto done = request->completion_future();
    queue.enqueue(request);
    bool hashing = true;
    bool ended = false;
    while (!ended) {
        ended = handler->wait_for_written(hash.hashed() + HASH_WAKE_BYTES) ||
                done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        if (ended)
            done.wait(); // the worker is done with the file and the response
        if (hashing && !hash.hash_up_to(file, handler->written(), hash_message)) {
            // Bytes that cannot be checked are not worth fetching.
            hashing = false;
            request->abort_requested.store(1);
        }
    }
    return handler;
}

} // namespace

fetched_document fetch_document(net::NetQueue& queue, const std::string& url,
                                std::size_t max_bytes) {
    fetched_document result;
    const std::string shown = shown_url(url);
    auto request = new_request(url);
    auto handler = std::make_shared<DocumentHandler>(max_bytes);
    request->set_handler(handler);
    run(queue, request);
    const net::NetResponse& response = request->response;
    result.status = response.status > 0 ? response.status : 0;
    if (handler->too_long)
        result.message = shown + " is longer than the " + std::to_string(max_bytes) +
                         " bytes allowed; the transfer was stopped.";
    else if (result.status != 0 && result.status != 200)
        result.message = shown + " answered " + std::to_string(result.status) + ", not 200.";
    else if (response.kind != NetResultKind::SUCCESS)
        result.message = shown + " could not be fetched: " + transfer_error(response) + ".";
    else {
        result.ok = true;
        result.body = std::move(handler->body);
    }
    return result;
}

transfer_result download_release_file(net::NetQueue& queue, const release_transfer& t) {
    const std::string shown = shown_url(t.url);
    os::transfer_file file;
    std::string message;
    if (!file.open(t.file, message))
        return failed(message);
    const std::string file_name = file.display_name();
    std::uint64_t present = 0;
    if (!file.length(present, message))
        return failed(message);

    file_hash hash;
    std::uint64_t start = 0;
    if (present > 0 && present <= t.size) {
        if (!hash.hash_up_to(file, present, message))
            return failed(message);
        if (present < t.size) {
            start = present;
        } else if (hash.digest() == t.blake2b) {
            transfer_result result;
            result.ok = true;
            result.resumed_from = present;
            if (t.progress)
                t.progress(t.size, t.size);
            return result;
        } else {
            hash.restart(); // complete in size only: other bytes
        }
    }
    if (start == 0 && present > 0 && !file.truncate(0, message))
        return failed(message);

    bool fetched_whole = false; // started over after a resumed file proved wrong
    for (;;) {
        std::shared_ptr<NetRequest> request;
        std::string hash_message;
        const auto handler = transfer(queue, t, file, start, hash, request, hash_message);
        const net::NetResponse& response = request->response;
        const std::uint64_t written = handler->written();
        const std::string of_size = " of the " + std::to_string(t.size) + " bytes announced";
        switch (handler->refused()) {
        case refusal::RANGE_IGNORED:
            // Only a request from `start` > 0 is refused so; the one from 0
            // that follows has no range to ignore.
            if (!file.truncate(0, message))
                return failed(message);
            hash.restart();
            start = 0;
            continue;
        case refusal::STATUS:
            return failed(
                shown + " answered " + std::to_string(handler->status()) +
                    (start > 0 ? " to a request for its bytes from " + std::to_string(start) + " on"
                               : "") +
                    "; the download file " + file_name + " was left as it was.",
                start);
        case refusal::TOO_LONG:
            return failed(shown + " sent more than the " + std::to_string(t.size) +
                          " bytes announced; " + removed(file));
        case refusal::WRITE_FAILED:
            return failed(handler->write_message(), start);
        case refusal::NONE:
            break;
        }
        if (!hash_message.empty())
            return failed(hash_message, start);
        if (response.kind != NetResultKind::SUCCESS)
            return failed(shown + " broke off after " + std::to_string(written) + of_size + " (" +
                              transfer_error(response) + "); the download file " + file_name +
                              " keeps them for the next attempt.",
                          start);
        if (written < t.size)
            return failed(shown + " ended after " + std::to_string(written) + of_size +
                              "; the download file " + file_name +
                              " keeps them for the next attempt.",
                          start);
        const blake2b_digest digest = hash.digest();
        if (digest != t.blake2b && start > 0 && !fetched_whole) {
            // The partial file an earlier run left may be what is wrong (a
            // disk fault, a proxy that changed the file): the whole once
            // more, at once rather than at the launcher's next start.
            if (!file.truncate(0, message))
                return failed(message);
            hash.restart();
            start = 0;
            fetched_whole = true;
            continue;
        }
        if (digest != t.blake2b)
            return failed(shown + " has BLAKE2b-512 " + hex_start(digest) + ", not " +
                          hex_start(t.blake2b) + " as announced; " + removed(file));
        transfer_result result;
        result.ok = true;
        result.resumed_from = start;
        if (t.progress)
            t.progress(t.size, t.size);
        return result;
    }
}

} // namespace tarvik::launcher
