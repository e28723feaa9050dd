#include "logging/LogStatements.h"

#include "filesystem/path.h"
#include "logging/LogSystem.h"
#include "logging/LogTime.h"
#include "logging/protect.h"
#include "utils/SentryClientSlot.h"

#include <algorithm>
#include <charconv>
#include <memory>

namespace logging {
namespace {

// Room for a typical line without growing: prefix (~60) plus text.
constexpr std::size_t line_reserve = 192;
constexpr std::size_t stream_reserve = 96;

void append_file_name(std::string& out, std::string_view source_file) {
    // __FILE__ nearly always ends in a plain name after a separator; only the
    // odd forms (no separator, a trailing separator, ".") need the full rule.
    std::size_t start = source_file.size();
    while (start > 0 && source_file[start - 1] != '/' && source_file[start - 1] != '\\')
        --start;
    if (start > 0 && start < source_file.size()) {
        const std::string_view tail = source_file.substr(start);
        if (tail != ".") {
            out.append(tail.data(), tail.size());
            return;
        }
    }
    out += tarvik::filesystem::file_name(tarvik::filesystem::parse_windows(source_file));
}

void append_location(std::string& out, std::string_view source_file, std::int32_t source_line) {
    append_file_name(out, source_file);
    out.push_back('(');
    char digits[12];
    const auto result = std::to_chars(digits, digits + sizeof digits, source_line);
    out.append(digits, static_cast<std::size_t>(result.ptr - digits));
    out.append(")] ");
}

// Keeps a statement on one line whatever its values hold (a file name with
// a line break could otherwise forge a line of its own): the C0 controls
// after the prefix become "\r", "\n", "\t" or "\xHH". Backslashes stay as
// they are, so Windows paths read as usual.
void escape_control_characters(std::string& text, std::size_t from) {
    const auto is_control = [](char c) { return static_cast<unsigned char>(c) < 0x20; };
    const auto first =
        std::find_if(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), is_control);
    if (first == text.end())
        return;
    std::string out(text.begin(), first);
    out.reserve(text.size() + 16);
    for (auto it = first; it != text.end(); ++it) {
        const char c = *it;
        if (!is_control(c)) {
            out.push_back(c);
            continue;
        }
        switch (c) {
        case '\r':
            out.append("\\r");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\t':
            out.append("\\t");
            break;
        default: {
            constexpr char hex[] = "0123456789ABCDEF";
            const auto byte = static_cast<unsigned char>(c);
            out.append("\\x");
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 0xF]);
        }
        }
    }
    text = std::move(out);
}

// The whole text as the statement hands it on: everything after the prefix
// sealed when asked (the sealed form is hex and needs no escaping), else
// with its control characters escaped.
std::string sealed_if_protected(std::string text, std::size_t prefix_size, bool is_protected) {
    if (prefix_size > text.size())
        prefix_size = text.size();
    if (!is_protected) {
        escape_control_characters(text, prefix_size);
        return text;
    }
    std::string sealed = protect_text(std::string_view(text).substr(prefix_size));
    text.resize(prefix_size);
    text += sealed;
    return text;
}

} // namespace

std::string source_file_name(std::string_view source_file) {
    std::string out;
    append_file_name(out, source_file);
    return out;
}

// ---- TextBuffer ---------------------------------------------------------------

namespace detail {
namespace {

template <typename Integer>
void append_decimal(std::string& out, Integer value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, static_cast<std::size_t>(result.ptr - digits));
}

} // namespace

bool TextBuffer::enable(std::size_t reserve) noexcept {
    try {
        text_.clear();
        text_.reserve(reserve);
        stream_.reset();
        failed_ = false;
        enabled_ = true;
    } catch (...) {
        enabled_ = false;
    }
    return enabled_;
}

void TextBuffer::clear() noexcept {
    text_.clear();
    stream_.reset();
    failed_ = false;
}

void TextBuffer::put(std::string_view text) {
    if (stream_)
        stream_->put(text);
    else
        text_.append(text.data(), text.size());
}

void TextBuffer::put(char c) {
    if (stream_)
        stream_->put(c);
    else
        text_.push_back(c);
}

void TextBuffer::put(bool value) {
    if (stream_)
        stream_->put(value);
    else
        text_.push_back(value ? '1' : '0');
}

void TextBuffer::put(long long value, std::size_t size) {
    if (stream_)
        stream_->put(value, size);
    else
        append_decimal(text_, value);
}

void TextBuffer::put(unsigned long long value, std::size_t size) {
    if (stream_)
        stream_->put(value, size);
    else
        append_decimal(text_, value);
}

std::string TextBuffer::text() const {
    return stream_ ? stream_->str() : text_;
}

std::string TextBuffer::take() {
    std::string out = stream_ ? stream_->str() : std::move(text_);
    clear();
    return out;
}

void TextBuffer::take_over(TextBuffer& other) noexcept {
    text_ = std::move(other.text_);
    stream_ = std::move(other.stream_);
    enabled_ = other.enabled_;
    failed_ = other.failed_;
    other.text_.clear();
    other.stream_.reset();
    other.enabled_ = false;
    other.failed_ = false;
}

} // namespace detail

// ---- LogLine ------------------------------------------------------------------

LogLine::LogLine(LogLevel level, std::string_view source_file, std::int32_t source_line) noexcept {
    if (level == LogLevel::DEBUG)
        return;
    const std::int64_t time = detail::now_in_ticks();
    if (!text_.enable(line_reserve))
        return;
    time_ = time;
    try {
        std::string& out = text_.raw();
        out.push_back('[');
        out.append(line_level_name(level));
        out.append(": ");
        detail::append_log_time(out, time);
        out.append(": ");
        append_location(out, source_file, source_line);
        prefix_size_ = out.size();
    } catch (...) {
        // Out of memory while building the prefix: the statement is dropped.
        text_ = detail::TextBuffer();
        prefix_size_ = 0;
    }
}

LogLine::LogLine(LogLine&& other) noexcept
    : text_(std::move(other.text_)), prefix_size_(other.prefix_size_),
      protected_data_(other.protected_data_), time_(other.time_) {
    other.prefix_size_ = 0;
    other.protected_data_ = false;
}

LogLine& LogLine::operator=(LogLine&& other) noexcept {
    if (this != &other) {
        text_ = std::move(other.text_);
        prefix_size_ = other.prefix_size_;
        protected_data_ = other.protected_data_;
        time_ = other.time_;
        other.prefix_size_ = 0;
        other.protected_data_ = false;
    }
    return *this;
}

LogLine::~LogLine() {
    if (text_.failed() || !log_system_alive())
        return;
    try {
        const std::string text = sealed_if_protected(text_.take(), prefix_size_, protected_data_);
        LogSystem::write(text);
    } catch (...) {
        // Logging never fails towards the code that logs.
    }
}

std::optional<std::string> LogLine::finished_text() {
    if (text_.failed())
        return std::nullopt;
    // Finished from a copy, so a failure leaves the line as it was. The
    // line keeps the finished form: escaping it again at its end changes
    // nothing.
    std::string finished = sealed_if_protected(text_.text(), prefix_size_, protected_data_);
    text_.clear();
    text_.raw() = finished;
    protected_data_ = false;
    return finished;
}

// ---- streams ------------------------------------------------------------------

namespace detail {

void StatementStream::open_own_text(LogLevel level, std::string_view source_file,
                                    std::int32_t source_line) noexcept {
    if (level == LogLevel::DEBUG)
        return;
    level_ = level;
    time_ = now_in_ticks();
    if (!own_text_.enable(stream_reserve))
        return;
    try {
        std::string& out = own_text_.raw();
        out.push_back('[');
        out.append(stream_level_name(level));
        out.append(": ");
        append_location(out, source_file, source_line);
        own_prefix_size_ = out.size();
    } catch (...) {
        own_text_ = TextBuffer();
        own_prefix_size_ = 0;
    }
}

void StatementStream::take_line(LogLine&& line) noexcept {
    if (line.enabled())
        time_ = line.time_;
    line_ = std::move(line);
    attached_ = true;
    // The line carries its own prefix; the stream's is not wanted any more.
    own_text_.clear();
    own_prefix_size_ = 0;
}

double StatementStream::timestamp() const noexcept {
    // Whole microseconds first: a double near 1.8e9 s still tells them
    // apart, and printed to six places it gives them back exactly.
    return static_cast<double>(time_ / 10) / 1e6;
}

void StatementStream::mark_protected() noexcept {
    if (attached_)
        line_.mark_protected();
    else
        own_protected_ = true;
}

std::optional<std::string> StatementStream::client_text() {
    if (own_text_.failed())
        return std::nullopt;
    if (attached_) {
        // The own text was emptied by attach_line and nothing has gone into
        // it since, so the client gets exactly what the log file gets. A line
        // that produces nothing (debug, or its stream failed) gives the
        // client nothing either.
        return line_.finished_text();
    }
    // An event-only statement has no line; a protected one still never
    // leaves the process in clear.
    return sealed_if_protected(own_text_.text(), own_prefix_size_, own_protected_);
}

} // namespace detail

BreadcrumbStream::BreadcrumbStream(LogLevel level, std::string_view source_file,
                                   std::int32_t source_line, LogCategory category,
                                   std::string type) noexcept {
    if (level == LogLevel::DEBUG)
        return;
    try {
        breadcrumb_.level = sentry_level_name(level);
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
    if (!active())
        return; // a debug statement: not even the client slot is read
    try {
        if (std::shared_ptr<SentryClientInterface> client = current_sentry_client::get()) {
            std::optional<std::string> text = client_text();
            if (text && !text->empty()) {
                breadcrumb_.timestamp = timestamp();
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
    if (!active())
        return; // a debug statement: not even the client slot is read
    try {
        if (std::shared_ptr<SentryClientInterface> client = current_sentry_client::get()) {
            std::optional<std::string> text = client_text();
            if (text && !text->empty())
                client->send_event(*text,
                                   SentryEventOrigin{sentry_level_name(level_), timestamp()});
        }
    } catch (...) {
        // Logging never fails towards the code that logs.
    }
}

} // namespace logging
