// The three objects a log statement is made of: LogLine, BreadcrumbStream and
// EventStream. Call sites use the macros of logging/Log.h, not these classes.
//
// Life of a statement (all within one full expression, on one thread):
//  - construction writes the prefix: "[Info: 2026-01-02 03:04:05.1234567:
//    File.cpp(12)] " for a line, "[Info: File.cpp(12)] " (no time) for a
//    stream;
//  - operator<< formats values with the default stream rules;
//  - `LogLine(...) >> Stream(...)` attaches the line to the stream: the
//    stream takes the line over, the temporary line is left empty;
//  - destruction ends the statement: a stream hands its text to the
//    installed error-report client (if any), then its line goes to the log
//    system. Nothing is returned or thrown to the caller.
//
// Statements of level DEBUG are built disabled and produce nothing at all.
// The objects are never copied and never outlive their statement.
#pragma once

#include "logging/LogLevel.h"
#include "utils/SentryBreadcrumb.h"

#include <cstddef>
#include <cstdint>
#include <ios>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

namespace logging {

// Inserted anywhere into a statement, marks its line as carrying protected
// data: at the end, everything after the prefix is replaced by its sealed
// form (protect.h), in the log file and in what the client receives. It
// protects the whole text, not only the values inserted after it.
struct ProtectMarker {};
inline constexpr ProtectMarker protect{};

// The source file as compiled in (__FILE__): pointer and length.
constexpr std::string_view source_file_view(const char* file) noexcept {
    return std::string_view(file);
}

// The file-name part printed in prefixes: the last component of the source
// path read as a Windows path (backslashes and slashes both separate).
std::string source_file_name(std::string_view source_file);

namespace detail {
class StatementStream;
} // namespace detail

class LogLine {
public:
    LogLine(LogLevel level, std::string_view source_file, std::int32_t source_line) noexcept;
    // Takes over the text, its state and the protected flag; `other` is left
    // disabled and empty, so its own end produces nothing.
    LogLine(LogLine&& other) noexcept;
    LogLine& operator=(LogLine&& other) noexcept;
    LogLine(const LogLine&) = delete;
    LogLine& operator=(const LogLine&) = delete;
    ~LogLine();

    template <typename T>
    LogLine& operator<<(const T& value) {
        if (text_)
            *text_ << value;
        return *this;
    }
    LogLine& operator<<(std::ostream& (*manipulator)(std::ostream&)) {
        if (text_)
            *text_ << manipulator;
        return *this;
    }
    LogLine& operator<<(std::ios_base& (*manipulator)(std::ios_base&)) {
        if (text_)
            *text_ << manipulator;
        return *this;
    }
    LogLine& operator<<(ProtectMarker) noexcept {
        mark_protected();
        return *this;
    }

    void mark_protected() noexcept { protected_data_ = true; }
    bool is_protected() const noexcept { return protected_data_; }
    // False for a debug line, a line owned by a stream before attach_line,
    // and a moved-from line.
    bool enabled() const noexcept { return text_.has_value(); }

private:
    friend class detail::StatementStream;

    LogLine() noexcept = default; // disabled

    std::ostream* stream() noexcept { return text_ ? &*text_ : nullptr; }
    // The text as it leaves the statement: prefix plus text, or prefix plus
    // the sealed text for a protected line. Nullopt when the line produces
    // nothing (disabled or failed).
    std::optional<std::string> finished_text() const;

    // Disabled = no stream at all, which keeps dropped statements cheap.
    std::optional<std::ostringstream> text_;
    std::size_t prefix_size_ = 0;
    bool protected_data_ = false;
};

namespace detail {

// What BreadcrumbStream and EventStream share: the attached flag, the line
// and the own text used while nothing is attached (event-only statements).
class StatementStream {
public:
    StatementStream(const StatementStream&) = delete;
    StatementStream& operator=(const StatementStream&) = delete;

protected:
    StatementStream() noexcept = default;
    ~StatementStream() = default;

    void open_own_text(LogLevel level, std::string_view source_file,
                       std::int32_t source_line) noexcept;
    void take_line(LogLine&& line) noexcept;
    std::ostream* target() noexcept { return attached_ ? line_.stream() : own_stream(); }
    void mark_protected() noexcept;
    // The text the client receives; nullopt when it receives nothing.
    std::optional<std::string> client_text();

    bool attached_ = false;
    LogLine line_;

private:
    std::ostream* own_stream() noexcept { return own_text_ ? &*own_text_ : nullptr; }

    std::optional<std::ostringstream> own_text_;
    std::size_t own_prefix_size_ = 0;
    bool own_protected_ = false;
};

} // namespace detail

class BreadcrumbStream : public detail::StatementStream {
public:
    BreadcrumbStream(LogLevel level, std::string_view source_file, std::int32_t source_line,
                     LogCategory category, std::string type) noexcept;
    ~BreadcrumbStream();

    BreadcrumbStream& attach_line(LogLine&& line) noexcept {
        take_line(std::move(line));
        return *this;
    }

    template <typename T>
    BreadcrumbStream& operator<<(const T& value) {
        if (std::ostream* out = target())
            *out << value;
        return *this;
    }
    BreadcrumbStream& operator<<(std::ostream& (*manipulator)(std::ostream&)) {
        if (std::ostream* out = target())
            *out << manipulator;
        return *this;
    }
    BreadcrumbStream& operator<<(std::ios_base& (*manipulator)(std::ios_base&)) {
        if (std::ostream* out = target())
            *out << manipulator;
        return *this;
    }
    BreadcrumbStream& operator<<(ProtectMarker) noexcept {
        mark_protected();
        return *this;
    }

private:
    SentryBreadcrumb breadcrumb_;
};

class EventStream : public detail::StatementStream {
public:
    EventStream(LogLevel level, std::string_view source_file, std::int32_t source_line) noexcept;
    ~EventStream();

    EventStream& attach_line(LogLine&& line) noexcept {
        take_line(std::move(line));
        return *this;
    }

    template <typename T>
    EventStream& operator<<(const T& value) {
        if (std::ostream* out = target())
            *out << value;
        return *this;
    }
    EventStream& operator<<(std::ostream& (*manipulator)(std::ostream&)) {
        if (std::ostream* out = target())
            *out << manipulator;
        return *this;
    }
    EventStream& operator<<(std::ios_base& (*manipulator)(std::ios_base&)) {
        if (std::ostream* out = target())
            *out << manipulator;
        return *this;
    }
    EventStream& operator<<(ProtectMarker) noexcept {
        mark_protected();
        return *this;
    }
};

// `LogLine(...) >> Stream(...)`: C++17 evaluates the line first, so it is
// destroyed after the stream, when it is already empty.
inline BreadcrumbStream& operator>>(LogLine&& line, BreadcrumbStream&& stream) noexcept {
    return stream.attach_line(std::move(line));
}
inline EventStream& operator>>(LogLine&& line, EventStream&& stream) noexcept {
    return stream.attach_line(std::move(line));
}

} // namespace logging
