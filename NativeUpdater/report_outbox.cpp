/*
 * Keeps error reports as files in one folder until the service has answered for them, and sends
 * them one at a time. keep() writes a report under a name made of its time and event id, and
 * pending() reads both back from the names, oldest first. report_sender takes such a list, wraps
 * each request with watch_report and, when the answer arrives, settles the file and sends the
 * next. Methods ending in _locked expect their object's mutex_ to be held. The sender takes the
 * outbox's mutex while holding its own, so outbox code must not call into a sender.
 */
#include "report_outbox.h"

#include "os.h"
#include "unpredictable_name.h"

#include "build/build_info.h"
#include "filesystem/base_filesystem.h"
#include "filesystem/encoding.h"
#include "logging/Log.h"
#include "utils/SentryAPI.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace tarvik::updater {

namespace {

using filesystem::native_to_utf8_unchecked;
using filesystem::os_string;

// One fixed width with leading zeros makes the text order of the names their time order, which
// list_locked sorts by.
constexpr std::size_t STAMP_DIGITS = 16;
constexpr std::string_view REPORT_SUFFIX = ".json";
// Follows the full report name in a temporary's name, so trim_locked can cut there and still read
// the writer's stamp.
constexpr std::string_view TEMPORARY_MARK = ".tmp-";
// A temporary older than this was left by a writer that died: no write
// takes that long.
constexpr std::int64_t STALE_TEMPORARY_MS = 10 * 60 * 1000;

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool all_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Lower-case hex only: the id becomes part of a file name, and this form leaves no room for a
// slash or a dot that could lead out of the folder.
bool is_event_id(std::string_view text) {
    return !text.empty() && text.size() <= 64 &&
           text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// 127.0.0.0/8 in dotted form, localhost or [::1]: names that never leave the
// machine.
bool is_loopback_host(std::string_view host) {
    const std::string name = lower(host);
    if (name == "localhost" || name == "[::1]")
        return true;
    int parts = 0;
    std::size_t begin = 0;
    int first = -1;
    // The <= gives an empty host or a trailing dot one more, empty part, which all_digits refuses.
    // Without a further dot, `dot` is clamped to the size and `begin` ends one past it, which
    // stops the loop.
    while (begin <= name.size()) {
        const std::size_t dot = std::min(name.find('.', begin), name.size());
        const std::string_view part = std::string_view(name).substr(begin, dot - begin);
        // The length is tested before atoi, so the conversion cannot overflow.
        if (!all_digits(part) || part.size() > 3 || std::atoi(std::string(part).c_str()) > 255)
            return false;
        if (parts == 0)
            first = std::atoi(std::string(part).c_str());
        ++parts;
        begin = dot + 1;
    }
    // All four parts are required: a short form such as "127.1" is refused.
    return parts == 4 && first == 127;
}

std::string display(const filesystem::path& p) {
    return native_to_utf8_unchecked(os_string(p));
}

// "<stamp>-<id>.json" taken apart; nullopt for any other name.
struct report_name {
    std::int64_t stamp = 0;
    std::string event_id;
};
// The length test comes first: it keeps name[STAMP_DIGITS] in range and leaves at least one
// character for the id. "0001700000000000-ab12.json" has 26 characters; less 5 for the suffix, 16
// for the stamp and 1 for the dash, the id is the 4 characters "ab12".
std::optional<report_name> parse_report_name(std::string_view name) {
    if (name.size() <= STAMP_DIGITS + 1 + REPORT_SUFFIX.size() || name[STAMP_DIGITS] != '-' ||
        !all_digits(name.substr(0, STAMP_DIGITS)) ||
        name.substr(name.size() - REPORT_SUFFIX.size()) != REPORT_SUFFIX)
        return std::nullopt;
    report_name parsed;
    parsed.event_id = std::string(
        name.substr(STAMP_DIGITS + 1, name.size() - REPORT_SUFFIX.size() - STAMP_DIGITS - 1));
    if (!is_event_id(parsed.event_id))
        return std::nullopt;
    // Sixteen decimal digits fit 64 bits, so atoll cannot overflow here.
    parsed.stamp = std::atoll(std::string(name.substr(0, STAMP_DIGITS)).c_str());
    return parsed;
}

// 1700000000000 becomes "0001700000000000". A negative time counts as 0 and a longer one keeps its
// last 16 digits, so the result has the width parse_report_name expects.
std::string stamp_text(std::int64_t now_ms) {
    std::string digits = std::to_string(now_ms < 0 ? 0 : now_ms);
    if (digits.size() < STAMP_DIGITS)
        digits.insert(0, STAMP_DIGITS - digits.size(), '0');
    return digits.substr(digits.size() - STAMP_DIGITS);
}

// Forwards everything to the request's own handler and then tells what the
// answer means for the report.
class report_watch final : public net::NetHandler {
public:
    report_watch(std::shared_ptr<net::NetHandler> inner, std::function<void(report_fate)> answered)
        : inner_(std::move(inner)), answered_(std::move(answered)) {}

    // The inner handler runs before answered_, because answered_ may start the next send at once
    // and should find whatever the inner handler did already in place. Without an inner handler
    // the verdict is FAILED, whatever the fate.
    net::NetFinalizeResult finalize(net::NetRequest* request) override {
        // Judged on the kind as classified: the queue rewrites it with the
        // verdict afterwards.
        const report_fate fate = fate_of(request->response);
        net::NetFinalizeResult verdict = net::NetFinalizeResult::FAILED;
        if (inner_)
            verdict = inner_->finalize(request);
        if (answered_)
            answered_(fate);
        // A retry would send the report once more within this run.
        return verdict == net::NetFinalizeResult::RETRY ? net::NetFinalizeResult::FAILED : verdict;
    }
    std::int32_t on_data(net::NetRequest* request, const char* data,
                         std::uint32_t length) override {
        return inner_ ? inner_->on_data(request, data, length) : 0;
    }
    std::int32_t on_response(net::NetRequest* request, std::int32_t status) override {
        return inner_ ? inner_->on_response(request, status) : 0;
    }
    void on_progress(net::NetRequest* request, std::int64_t transferred,
                     std::int64_t total) override {
        if (inner_)
            inner_->on_progress(request, transferred, total);
    }

private:
    // Either of the two may be empty, so each use tests it first.
    const std::shared_ptr<net::NetHandler> inner_;
    const std::function<void(report_fate)> answered_;
};

} // namespace

std::optional<std::string> report_url_refusal(std::string_view url) {
    for (char c : url) {
        // char may be signed: without the cast, bytes from 0x80 up would be negative and count as
        // control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f)
            return "it holds a blank or a control character";
    }
    const std::size_t scheme_end = url.find("://");
    // A missing "://" gives an empty scheme, which is refused next; only then is scheme_end + 3 a
    // valid offset.
    const std::string scheme =
        scheme_end == std::string_view::npos ? "" : lower(url.substr(0, scheme_end));
    if (scheme != "http" && scheme != "https")
        return "it is no http or https URL";
    const std::string_view rest = url.substr(scheme_end + 3);
    const std::string_view authority = rest.substr(0, rest.find('/'));
    // Must come before the host is cut out: in "user:password@host" the cut at the first colon
    // would take the user name for the host, and a user named localhost would pass the loopback
    // test.
    if (authority.find('@') != std::string_view::npos)
        return "it carries user information";
    if (url.find_first_of("?#") != std::string_view::npos)
        return "it carries a query or a fragment";
    std::string_view host = authority;
    // An IPv6 address holds colons itself, so it is cut after its bracket: "[::1]:8080" gives
    // "[::1]". With no closing bracket the whole text stays as the host.
    if (!host.empty() && host.front() == '[')
        host = host.substr(0, std::min(host.find(']'), host.size() - 1) + 1);
    else
        host = host.substr(0, host.find(':'));
    if (host.empty())
        return "it names no host";
    // Only whether a URL comes back matters here; the key "0" merely fills the parameter.
    if (sentry_envelope_target(url, "0").url.empty())
        return "its path does not end in /api/<project>/store/";
    if (scheme == "http" && !is_loopback_host(host))
        return "plain http goes to a loopback address only";
    return std::nullopt;
}

// The environment variable replaces the URL alone; the key stays the one of the build.
report_destination error_report_destination() {
    const auto& build = build_info();
    report_destination destination;
    destination.store_url =
        "https://" + build.error_report_host + "/api/" + build.error_report_project + "/store/";
    destination.key = build.error_report_key;
    const char* other = std::getenv(REPORT_URL_VARIABLE);
    // Set but empty counts as not set, without a warning.
    if (other == nullptr || *other == '\0')
        return destination;
    if (const auto refusal = report_url_refusal(other)) {
        // The message gives the reason but not the refused value, which may carry user
        // information.
        LOG_LINE(WARNING) << REPORT_URL_VARIABLE << " is ignored: " << *refusal
                          << ". Error reports go to " << net::log_safe_url(destination.store_url)
                          << ".";
        return destination;
    }
    destination.store_url = other;
    return destination;
}

report_fate fate_of(const net::NetResponse& response) {
    // A status alone proves no complete answer: a 200 that comes with an error message, or with
    // another kind, leaves the report kept.
    const bool whole = response.status > 0 && response.message.empty() &&
                       (response.kind == net::NetResultKind::SUCCESS ||
                        response.kind == net::NetResultKind::FAILED);
    if (!whole)
        return report_fate::KEPT;
    if (response.status >= 200 && response.status <= 299)
        return report_fate::DELIVERED;
    // 400 means the same bytes would be refused again. 429 is left out because it asks for a
    // pause, so it ends as KEPT, as do 302 and 503.
    if (response.status >= 400 && response.status <= 499 && response.status != 429)
        return report_fate::REJECTED;
    return report_fate::KEPT;
}

report_outbox::report_outbox(filesystem::path folder) : folder_(std::move(folder)) {}

// May be called again once the lock is held; it then returns true without touching the folder.
bool report_outbox::take_lock(bool make_folder) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (lock_)
        return true;
    try {
        // Without make_folder a missing folder ends here, so just looking for old reports does not
        // create one.
        if (!make_folder) {
            filesystem::error ec;
            if (!filesystem::make_native_filesystem()->exists(folder_, ec))
                return false;
        }
        if (!make_app_data_directory(folder_))
            return false;
        lock_ = outbox_lock::try_take(folder_);
    } catch (const std::bad_alloc&) {
        // Running out of memory is passed on; other exceptions mean only that no lock was taken.
        // keep(), pending() and read() draw the same line.
        throw;
    } catch (...) {
        // A folder name the platform cannot take.
    }
    return lock_.has_value();
}

bool report_outbox::holds_lock() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return lock_.has_value();
}

std::optional<report_outbox::entry>
report_outbox::keep(std::string_view event_id, std::string_view document, std::int64_t now_ms) {
    // read() applies the same byte limit, so a larger document could be written but never read
    // back. lock_ is not consulted: a report can be kept without holding the folder's lock.
    if (!is_event_id(event_id) || document.size() > OUTBOX_MAX_BYTES)
        return std::nullopt;
    std::lock_guard<std::mutex> guard(mutex_);
    try {
        if (!make_app_data_directory(folder_))
            return std::nullopt;
        const std::string name =
            stamp_text(now_ms) + "-" + std::string(event_id) + std::string(REPORT_SUFFIX);
        entry kept;
        kept.file = filesystem::join(folder_, name);
        kept.event_id = std::string(event_id);
        kept.bytes = document.size();
        const filesystem::native_string_t file = os_string(kept.file);
        // The unpredictable suffix gives each write its own temporary, so two writers of one
        // report do not meet there.
        if (!os::replace_record(os_string(folder_), file,
                                file + filesystem::utf8_to_native_unchecked(
                                           std::string(TEMPORARY_MARK) + unpredictable_suffix()),
                                document))
            return std::nullopt;
        // Passing the name protects the new report even when it sorts as the oldest, for example
        // after the clock was set back.
        trim_locked(name);
        return kept;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return std::nullopt;
    }
}

std::vector<report_outbox::entry> report_outbox::pending() {
    std::lock_guard<std::mutex> guard(mutex_);
    try {
        // No file has an empty name, so no report is exempt from this trim.
        trim_locked("");
        return list_locked();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return {};
    }
}

// Takes no mutex: a report removed in the meantime simply gives nullopt, which callers must
// expect.
std::optional<std::string> report_outbox::read(const entry& report) const {
    try {
        return os::read_record(os_string(report.file), OUTBOX_MAX_BYTES);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return std::nullopt;
    }
}

void report_outbox::remove(const entry& report) {
    std::lock_guard<std::mutex> guard(mutex_);
    // The error is dropped: a report that is already gone needs nothing more.
    filesystem::error ec;
    filesystem::make_native_filesystem()->remove_file(report.file, ec);
}

std::vector<report_outbox::entry> report_outbox::list_locked() const {
    const auto fs = filesystem::make_native_filesystem();
    filesystem::error ec;
    std::vector<std::pair<std::string, entry>> found;
    if (auto listing = fs->open_directory(folder_, ec)) {
        std::string name;
        while (listing->next(ec, name)) {
            // Passes over the lock file, unfinished temporaries and foreign files, so these are
            // neither sent nor counted against the limits.
            const auto parsed = parse_report_name(name);
            if (!parsed)
                continue;
            entry report;
            report.file = filesystem::join(folder_, name);
            report.event_id = parsed->event_id;
            filesystem::error size_ec;
            const std::int32_t size = fs->file_size(report.file, size_ec);
            // A negative size would turn into a huge unsigned number and make trim_locked delete
            // reports to get below the limit.
            report.bytes = size < 0 ? 0 : static_cast<std::uint64_t>(size);
            found.emplace_back(name, std::move(report));
        }
    }
    // A directory listing promises no order. Reports with the same stamp are ordered by event id.
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<entry> reports;
    for (auto& [name, report] : found)
        reports.push_back(std::move(report));
    return reports;
}

// Clears abandoned temporaries first, then removes the oldest reports until both limits hold. The
// caller holds mutex_.
void report_outbox::trim_locked(const std::string& keep_name) {
    const auto fs = filesystem::make_native_filesystem();
    filesystem::error ec;
    // Temporaries of writers that died before their rename.
    if (auto listing = fs->open_directory(folder_, ec)) {
        const std::int64_t now = current_time_milliseconds();
        std::string name;
        // Collected first and removed after the loop, so the folder does not change while it is
        // being listed.
        std::vector<std::string> stale;
        while (listing->next(ec, name)) {
            const std::size_t mark = name.find(TEMPORARY_MARK);
            if (mark == std::string::npos)
                continue;
            const auto parsed = parse_report_name(std::string_view(name).substr(0, mark));
            // The age comes from the stamp in the name, not from the file's times. Exactly ten
            // minutes is not yet stale, and a stamp in the future gives a negative age and stays.
            if (parsed && now - parsed->stamp > STALE_TEMPORARY_MS)
                stale.push_back(name);
        }
        for (const auto& old : stale) {
            filesystem::error remove_ec;
            fs->remove_file(filesystem::join(folder_, old), remove_ec);
        }
    }
    std::vector<entry> reports = list_locked();
    std::uint64_t total = 0;
    for (const auto& report : reports)
        total += report.bytes;
    std::size_t count = reports.size();
    for (const auto& report : reports) {
        // Checked before each removal, so no more goes than needed: with a limit of 100 bytes,
        // reports of 60, 30 and 40 total 130, and removing the first leaves 70.
        if (count <= OUTBOX_MAX_FILES && total <= OUTBOX_MAX_BYTES)
            break;
        // The protected report still counts towards both limits, so the next oldest goes in its
        // place.
        if (filesystem::file_name(report.file) == keep_name)
            continue;
        filesystem::error remove_ec;
        fs->remove_file(report.file, remove_ec);
        --count;
        total -= report.bytes;
        LOG_LINE(WARNING) << "Removed the oldest kept error report " << display(report.file)
                          << ": the outbox keeps at most " << OUTBOX_MAX_FILES << " reports and "
                          << OUTBOX_MAX_BYTES << " bytes.";
    }
}

std::shared_ptr<net::NetRequest> report_request(const report_destination& destination,
                                                std::shared_ptr<SentryTransportState> state,
                                                std::string document) {
    auto request = make_sentry_request(destination.store_url, destination.key, std::move(state));
    request->body = std::move(document);
    return request;
}

// Wraps the handler the request has now, so call it after that handler is set and before the
// request is queued; a later set_handler would drop the watch.
void watch_report(net::NetRequest& request, std::function<void(report_fate)> answered) {
    request.set_handler(std::make_shared<report_watch>(request.get_handler(), std::move(answered)));
}

// A refused report is deleted like a delivered one, since sending the same document again would
// not help. KEPT leaves the file for a later run.
void settle_report(report_outbox& outbox, const report_outbox::entry& report, report_fate fate,
                   report_counts& counts) {
    switch (fate) {
    case report_fate::DELIVERED:
        outbox.remove(report);
        ++counts.delivered;
        break;
    case report_fate::REJECTED:
        outbox.remove(report);
        ++counts.rejected;
        LOG_LINE(WARNING) << "The error-report service refused the report " << report.event_id
                          << " as malformed; it is not sent again.";
        break;
    case report_fate::KEPT:
        ++counts.kept;
        break;
    }
}

// The outbox and the queue are held by reference and must outlive the sender. The sender itself
// must be owned by a shared_ptr, or weak_from_this gives nothing and answers are lost.
report_sender::report_sender(report_outbox& outbox, net::NetQueue& queue,
                             report_destination destination,
                             std::shared_ptr<SentryTransportState> state)
    : outbox_(outbox), queue_(queue), destination_(std::move(destination)),
      state_(std::move(state)) {}

void report_sender::start(std::vector<report_outbox::entry> reports) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Reversed so that the oldest report is at the back, where pop_back is cheap: a, b, c is
    // stored as c, b, a and a goes first.
    left_.assign(reports.rbegin(), reports.rend());
    send_next_locked();
}

// Does not cancel a request under way: its answer is still settled, and done() stays false until
// then.
void report_sender::stop() {
    std::lock_guard<std::mutex> guard(mutex_);
    stopped_ = true;
    counts_.kept += left_.size();
    left_.clear();
    changed_.notify_all();
}

bool report_sender::done() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return !under_way_ && left_.empty();
}

bool report_sender::wait_until(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock<std::mutex> guard(mutex_);
    // The condition is tested again at each wake-up, so a spurious one does no harm; false means
    // the deadline passed with work left.
    return changed_.wait_until(guard, deadline, [&] { return !under_way_ && left_.empty(); });
}

std::vector<std::shared_ptr<net::NetRequest>> report_sender::requests() const {
    std::lock_guard<std::mutex> guard(mutex_);
    // A copy, so the caller can go through it without the mutex. Requests already answered are in
    // it too.
    return requests_;
}

report_counts report_sender::counts() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return counts_;
}

// The caller holds mutex_. At most one request is started; the loop goes round again only to pass
// over reports that cannot be read.
void report_sender::send_next_locked() {
    while (!under_way_ && !stopped_ && !left_.empty()) {
        // The service asked for a pause: what is left waits for a later
        // sender.
        if (state_->now_ms() <= state_->backoff_until.load()) {
            counts_.kept += left_.size();
            left_.clear();
            break;
        }
        const report_outbox::entry report = left_.back();
        left_.pop_back();
        std::optional<std::string> document = outbox_.read(report);
        // Such a report enters none of the counts.
        if (!document)
            continue; // gone meanwhile, or not ours to send
        auto request = report_request(destination_, state_, std::move(*document));
        // Weak because requests_ holds the request and its handler holds this callback: a
        // shared_ptr would be a cycle that keeps the sender alive for good.
        std::weak_ptr<report_sender> self = weak_from_this();
        watch_report(*request, [self, report](report_fate fate) {
            if (const auto sender = self.lock())
                sender->answered(report, fate);
        });
        requests_.push_back(request);
        under_way_ = true;
        // mutex_ is held here, so an answer on another thread waits until this call is through.
        // enqueue must not run the handler on this thread, as answered() would lock the same mutex
        // again.
        queue_.enqueue(std::move(request));
    }
    // Also reached when nothing was sent, so that wait_until notices the end of the list.
    changed_.notify_all();
}

// Settling, clearing under_way_ and starting the next send happen under one hold of mutex_, so a
// waiter cannot see the gap between two reports and take the work for done.
void report_sender::answered(const report_outbox::entry& report, report_fate fate) {
    std::lock_guard<std::mutex> guard(mutex_);
    settle_report(outbox_, report, fate, counts_);
    under_way_ = false;
    send_next_locked();
}

} // namespace tarvik::updater
