// The outbox of error reports: events the service has not taken yet, kept as
// files until a later run (of the updater, or the launcher's
// send_pending_reports) gets them through.
//
// The folder is "reports" in the application-data folder (mode 0700 on
// POSIX, and the user's own: make_app_data_directory). Each event is one
// file, its document exactly as it is posted to the store endpoint:
//
//   <16 digits: milliseconds since 1970 when kept>-<event id>.json
//
// written atomically (a temporary beside it, flushed, renamed; mode 0600 on
// POSIX), so the names sort oldest first and a crash never leaves a part of
// a report under a report's name. At most OUTBOX_MAX_FILES files and
// OUTBOX_MAX_BYTES bytes are kept: a new report pushes out the oldest.
//
// One process sends at a time: the one that holds the outbox's lock (the
// file ".lock" in the folder, an exclusive lock that the system drops when
// the process ends, however it ends). A process without the lock only adds
// files. A report is written before it is sent and removed once the
// service has answered for it (report_fate), so the only way one is sent
// twice is a send cut off after its bytes went out and before the answer
// came: a crash, a kill, or the updater's time limit. The next sender then
// sends it once more, under the same event id, which the service keeps only
// once; so a report goes out at most once more per cut-off send.
//
// Nothing here throws but std::bad_alloc.
#pragma once

#include "filesystem/path.h"
#include "net/NetQueue.h"
#include "net/NetRequest.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct SentryTransportState;

namespace tarvik::updater {

inline constexpr std::string_view REPORTS_FOLDER = "reports";
inline constexpr std::size_t OUTBOX_MAX_FILES = 20;
inline constexpr std::uint64_t OUTBOX_MAX_BYTES = 1024 * 1024;

// Where reports are posted: a store endpoint and the project's public key.
struct report_destination {
    std::string store_url; // ".../api/<project>/store/"
    std::string key;
};

// The environment variable that names another store URL, for tests and
// staging.
inline constexpr const char* REPORT_URL_VARIABLE = "TARVIK_ERROR_REPORT_URL";

// Why `url` cannot stand in for the build's store URL; nullopt when it can:
// http or https, no user information, no query or fragment, a path that
// ends in "/api/<project digits>/store/", and plain http only to a loopback
// address (127.0.0.0/8, localhost, [::1]), since the events travel in clear
// text.
std::optional<std::string> report_url_refusal(std::string_view url);

// The build's error-report service ("https://<error_report_host>/api/
// <error_report_project>/store/" with error_report_key), or the store URL
// that TARVIK_ERROR_REPORT_URL names when it is usable; an unusable one is
// ignored with a log line saying why.
report_destination error_report_destination();

// What the service's answer means for the report it was about.
enum class report_fate {
    DELIVERED, // a 2xx reply, received whole: the service has it
    REJECTED,  // a 4xx other than 429: the service will never take it
    KEPT,      // anything else: 429, 5xx, no answer, a cut-off or oversized reply
};
// From the response as the queue classified it (before a handler's
// verdict): a reply counts as received whole when its message is empty
// (NetResponse: "" after a transfer that worked).
report_fate fate_of(const net::NetResponse& response);

// The outbox's lock, held by this process while the object lives.
class outbox_lock {
public:
    outbox_lock() = default;
    ~outbox_lock();
    outbox_lock(outbox_lock&& other) noexcept;
    outbox_lock& operator=(outbox_lock&& other) noexcept;
    outbox_lock(const outbox_lock&) = delete;
    outbox_lock& operator=(const outbox_lock&) = delete;

    // The lock of the outbox in `folder`, which must exist; nullopt when
    // another process holds it or it cannot be had (another user's file at
    // its name, a link).
    static std::optional<outbox_lock> try_take(const filesystem::path& folder);

private:
    std::intptr_t handle_ = -1;
};

// The files of one outbox. Thread-safe.
class report_outbox {
public:
    struct entry {
        filesystem::path file;
        std::string event_id;
        std::uint64_t bytes = 0;
    };

    explicit report_outbox(filesystem::path folder);

    const filesystem::path& folder() const { return folder_; }

    // Takes the lock, making the folder first when `make_folder` is set.
    // True when this object holds it (now or already). Never waits.
    bool take_lock(bool make_folder);
    bool holds_lock() const;

    // Keeps `document`, the event `event_id`, as a new file (making the
    // folder), then removes the oldest files beyond the limits. nullopt
    // when it could not be kept: the folder is not usable, the write
    // failed, or the document alone is larger than the outbox. `now_ms`:
    // milliseconds since 1970, which name the file.
    std::optional<entry> keep(std::string_view event_id, std::string_view document,
                              std::int64_t now_ms);

    // The kept reports, oldest first, after the oldest beyond the limits
    // have gone; files of other names are left alone.
    std::vector<entry> pending();

    // The document of a kept report; nullopt when it is gone or is not a
    // regular file of this user.
    std::optional<std::string> read(const entry& report) const;

    // Gone for good (delivered or rejected). A file already gone is fine.
    void remove(const entry& report);

private:
    std::vector<entry> list_locked() const;
    void trim_locked(const std::string& keep_name);

    const filesystem::path folder_;
    mutable std::mutex mutex_;
    std::optional<outbox_lock> lock_;
};

// A store request for the document of a report, on `state`'s back-off:
// make_sentry_request with the body set.
std::shared_ptr<net::NetRequest> report_request(const report_destination& destination,
                                                std::shared_ptr<SentryTransportState> state,
                                                std::string document);

// Puts a handler in front of the request's own (a SentryHandler's), which
// tells `answered` what became of the report once the service has
// answered (or the transfer has failed), on the queue's worker thread,
// after the inner handler's finalize. The inner verdict stands, except
// that no retry is ever asked for.
void watch_report(net::NetRequest& request, std::function<void(report_fate)> answered);

// How many reports met each fate.
struct report_counts {
    std::size_t delivered = 0;
    std::size_t rejected = 0;
    std::size_t kept = 0;
};

// Sends kept reports of an outbox whose lock this process holds, one after
// another, oldest first, on `queue`: each is removed once delivered or
// rejected. The next is not sent while the service asks for a pause
// (`state`'s back-off) or once stop() was called; those stay kept. Made
// with std::make_shared; its requests' handlers refer to it weakly, so the
// owner keeps it alive until the queue has stopped, or its answers are lost
// (the reports then stay kept).
class report_sender : public std::enable_shared_from_this<report_sender> {
public:
    report_sender(report_outbox& outbox, net::NetQueue& queue, report_destination destination,
                  std::shared_ptr<SentryTransportState> state);

    // Starts with `reports` (from report_outbox::pending). The outbox and
    // the queue must outlive every request: stop the queue first.
    void start(std::vector<report_outbox::entry> reports);
    // Sends nothing more; requests under way go on.
    void stop();
    // True once nothing is under way or left to send.
    bool done() const;
    // Waits until done() or `deadline`; true when done.
    bool wait_until(std::chrono::steady_clock::time_point deadline) const;
    // Every request it has queued, for an abort.
    std::vector<std::shared_ptr<net::NetRequest>> requests() const;
    report_counts counts() const;

private:
    void send_next_locked();
    void answered(const report_outbox::entry& report, report_fate fate);

    report_outbox& outbox_;
    net::NetQueue& queue_;
    const report_destination destination_;
    const std::shared_ptr<SentryTransportState> state_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<report_outbox::entry> left_; // oldest last
    bool under_way_ = false;
    bool stopped_ = false;
    std::vector<std::shared_ptr<net::NetRequest>> requests_;
    report_counts counts_;
};

// Applies a fate to a report: removes it when delivered or rejected (with a
// log line for a rejection) and counts it.
void settle_report(report_outbox& outbox, const report_outbox::entry& report, report_fate fate,
                   report_counts& counts);

} // namespace tarvik::updater
