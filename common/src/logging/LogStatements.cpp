#include "logging/LogStatements.h"

#include "filesystem/path.h"
#include "logging/LogSystem.h"
#include "logging/protect.h"
#include "utils/SentryClientSlot.h"

#include <date/date.h>

#include <chrono>
#include <memory>

namespace logging {
namespace {

// The log file's time resolution: 100-nanosecond ticks, seven fraction
// digits in "%F %T".
using ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;

date::sys_time<ticks> now_in_ticks() {
    return std::chrono::time_point_cast<ticks>(std::chrono::system_clock::now());
}

void write_location(std::ostream& out, std::string_view source_file, std::int32_t source_line) {
    out << source_file_name(source_file) << '(' << source_line << ")] ";
}

std::size_t written_size(std::ostringstream& out) {
    const auto position = out.tellp();
    return position < 0 ? 0 : static_cast<std::size_t>(position);
}

// The whole text with everything after the prefix sealed when asked.
std::string sealed_if_protected(std::string text, std::size_t prefix_size, bool is_protected) {
    if (!is_protected)
        return text;
    if (prefix_size > text.size())
        prefix_size = text.size();
    std::string sealed = protect_text(std::string_view(text).substr(prefix_size));
    text.resize(prefix_size);
    text += sealed;
    return text;
}

} // namespace

std::string source_file_name(std::string_view source_file) {
    // __FILE__ nearly always ends in a plain name after a separator; only the
    // odd forms (no separator, a trailing separator, ".") need the full rule.
    const std::size_t last = source_file.find_last_of("/\\");
    if (last != std::string_view::npos && last + 1 < source_file.size()) {
        const std::string_view tail = source_file.substr(last + 1);
        if (tail != ".")
            return std::string(tail);
    }
    return tarvik::filesystem::file_name(tarvik::filesystem::parse_windows(source_file));
}

LogLine::LogLine(LogLevel level, std::string_view source_file, std::int32_t source_line) noexcept {
    if (level == LogLevel::DEBUG)
        return;
    try {
        const auto time = now_in_ticks();
        std::ostringstream& out = text_.emplace();
        out << '[' << line_level_name(level) << ": ";
        date::to_stream(out, "%F %T", time);
        out << ": ";
        write_location(out, source_file, source_line);
        prefix_size_ = written_size(out);
    } catch (...) {
        // Out of memory while building the prefix: the statement is dropped.
        text_.reset();
        prefix_size_ = 0;
    }
}

LogLine::LogLine(LogLine&& other) noexcept
    : text_(std::move(other.text_)), prefix_size_(other.prefix_size_),
      protected_data_(other.protected_data_) {
    other.text_.reset();
    other.prefix_size_ = 0;
    other.protected_data_ = false;
}

LogLine& LogLine::operator=(LogLine&& other) noexcept {
    if (this != &other) {
        text_ = std::move(other.text_);
        prefix_size_ = other.prefix_size_;
        protected_data_ = other.protected_data_;
        other.text_.reset();
        other.prefix_size_ = 0;
        other.protected_data_ = false;
    }
    return *this;
}

LogLine::~LogLine() {
    if (!text_ || text_->fail() || !log_system_alive())
        return;
    try {
        std::optional<std::string> text = finished_text();
        if (text)
            LogSystem::write(*text);
    } catch (...) {
        // Logging never fails towards the code that logs.
    }
}

std::optional<std::string> LogLine::finished_text() const {
    if (!text_ || text_->fail())
        return std::nullopt;
    return sealed_if_protected(text_->str(), prefix_size_, protected_data_);
}

namespace detail {

void StatementStream::open_own_text(LogLevel level, std::string_view source_file,
                                    std::int32_t source_line) noexcept {
    if (level == LogLevel::DEBUG)
        return;
    try {
        std::ostringstream& out = own_text_.emplace();
        out << '[' << stream_level_name(level) << ": ";
        write_location(out, source_file, source_line);
        own_prefix_size_ = written_size(out);
    } catch (...) {
        own_text_.reset();
        own_prefix_size_ = 0;
    }
}

void StatementStream::take_line(LogLine&& line) noexcept {
    line_ = std::move(line);
    attached_ = true;
    // The line carries its own prefix; the stream's is not wanted any more.
    if (own_text_) {
        own_text_->str(std::string());
        own_text_->clear();
    }
    own_prefix_size_ = 0;
}

void StatementStream::mark_protected() noexcept {
    if (attached_)
        line_.mark_protected();
    else
        own_protected_ = true;
}

std::optional<std::string> StatementStream::client_text() {
    if (!own_text_ || own_text_->fail())
        return std::nullopt;
    if (attached_) {
        // The client gets exactly what the log file gets. A line that
        // produces nothing (debug, or its stream failed) gives the client
        // nothing either.
        std::optional<std::string> line_text = line_.finished_text();
        if (!line_text)
            return std::nullopt;
        *own_text_ << *line_text;
        if (own_text_->fail())
            return std::nullopt;
        return own_text_->str();
    }
    // An event-only statement has no line; a protected one still never
    // leaves the process in clear.
    return sealed_if_protected(own_text_->str(), own_prefix_size_, own_protected_);
}

} // namespace detail

BreadcrumbStream::BreadcrumbStream(LogLevel level, std::string_view source_file,
                                   std::int32_t source_line, LogCategory category,
                                   std::string type) noexcept {
    if (level == LogLevel::DEBUG)
        return;
    try {
        const auto& keys = level_keys();
        if (auto it = keys.find(level); it != keys.end())
            breadcrumb_.level = it->second;
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(now_in_ticks().time_since_epoch());
        breadcrumb_.timestamp = static_cast<std::int64_t>(seconds.count());
        const auto& names = category_names();
        if (auto it = names.find(category); it != names.end())
            breadcrumb_.category = it->second;
        breadcrumb_.type = std::move(type);
    } catch (...) {
        // Keep whatever was filled; the text decides whether anything is sent.
    }
    open_own_text(level, source_file, source_line);
}

BreadcrumbStream::~BreadcrumbStream() {
    try {
        if (std::shared_ptr<SentryClientInterface> client = current_sentry_client::get()) {
            std::optional<std::string> text = client_text();
            if (text && !text->empty()) {
                breadcrumb_.message = std::move(*text);
                client->add_breadcrumb(std::move(breadcrumb_));
            }
        }
    } catch (...) {
        // Logging never fails towards the code that logs.
    }
    // line_ is destroyed after this body: the client hears of the statement
    // before the log file does.
}

EventStream::EventStream(LogLevel level, std::string_view source_file,
                         std::int32_t source_line) noexcept {
    open_own_text(level, source_file, source_line);
}

EventStream::~EventStream() {
    try {
        if (std::shared_ptr<SentryClientInterface> client = current_sentry_client::get()) {
            std::optional<std::string> text = client_text();
            if (text && !text->empty())
                client->send_event(*text);
        }
    } catch (...) {
        // Logging never fails towards the code that logs.
    }
}

} // namespace logging
