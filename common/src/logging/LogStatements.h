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
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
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

// The standard stream formatting, for the statements that need it: those
// with a manipulator or a value of a type that TextBuffer does not format
// itself (floating point, pointers, types with an operator<< of their own).
// Its one implementation (LogStreamText.cpp) writes into a std::ostringstream
// with default flags.
//
// Only the code that inserts such a value creates one (TextBuffer::stream),
// and everything else reaches it through this interface: a program none of
// whose statements needs it links no iostreams and no locales from the C++
// runtime, which are most of a statically linked Windows executable.
class StreamText {
public:
    virtual ~StreamText() = default;
    virtual std::ostream& stream() noexcept = 0;
    // The values TextBuffer formats itself, inserted with the stream's flags
    // once it exists. An integer comes with its size, so the stream prints it
    // as its own type would print (a negative short in hex has four digits).
    virtual void put(std::string_view text) = 0;
    virtual void put(char c) = 0;
    virtual void put(bool value) = 0;
    virtual void put(long long value, std::size_t size) = 0;
    virtual void put(unsigned long long value, std::size_t size) = 0;
    virtual bool failed() const noexcept = 0;
    virtual std::string str() const = 0;
};

// The text of a line or a stream: what an output stream with the standard
// formatting rules and default flags would write into a string, or disabled
// (every insertion ignored).
//
// Strings, characters, bool and integers, whose default formatting is plain,
// are appended directly: building a std::ostringstream for a statement costs
// more than the rest of it. The first manipulator or value of any other kind
// moves the text into a StreamText, which formats the rest of the statement,
// so a manipulator holds for the values after it as on a stream. The result
// is the same text either way.
class TextBuffer {
public:
    TextBuffer() noexcept = default; // disabled
    TextBuffer(TextBuffer&& other) noexcept { take_over(other); }
    TextBuffer& operator=(TextBuffer&& other) noexcept {
        if (this != &other)
            take_over(other);
        return *this;
    }
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;

    // Empty and enabled; false (still disabled) when out of memory.
    bool enable(std::size_t reserve) noexcept;
    bool enabled() const noexcept { return enabled_; }
    // Disabled, or an insertion failed (as a stream's failbit or badbit).
    bool failed() const noexcept { return !enabled_ || failed_ || (stream_ && stream_->failed()); }
    // Empty, good, still enabled.
    void clear() noexcept;

    // Direct access while building a prefix (before any insertion).
    std::string& raw() noexcept { return text_; }

    template <typename T>
    void insert(const T& value) noexcept {
        if (failed())
            return;
        try {
            using D = std::decay_t<T>;
            if constexpr (std::is_same_v<D, char> || std::is_same_v<D, signed char> ||
                          std::is_same_v<D, unsigned char>) {
                put(static_cast<char>(value)); // a stream prints all three as a character
            } else if constexpr (std::is_same_v<D, bool>) {
                put(value);
            } else if constexpr (is_plain_integer<D> && std::is_signed_v<D>) {
                put(static_cast<long long>(value), sizeof(D));
            } else if constexpr (is_plain_integer<D>) {
                put(static_cast<unsigned long long>(value), sizeof(D));
            } else if constexpr (std::is_array_v<T> &&
                                 std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char>) {
                put(std::string_view(static_cast<const char*>(value))); // up to the first NUL
            } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
                if (value == nullptr)
                    failed_ = true; // what a stream does with a null string
                else
                    put(std::string_view(value));
            } else if constexpr (std::is_same_v<D, std::string> ||
                                 std::is_same_v<D, std::string_view>) {
                put(std::string_view(value));
            } else {
                stream() << value;
            }
        } catch (...) {
            failed_ = true;
        }
    }
    template <typename Manipulator>
    void manipulate(Manipulator manipulator) noexcept {
        if (failed())
            return;
        try {
            stream() << manipulator;
        } catch (...) {
            failed_ = true;
        }
    }

    // The whole text. text() copies; take() leaves the buffer empty.
    std::string text() const;
    std::string take();

private:
    // Integers that a stream prints as plain decimal digits (not bool, not
    // the character types).
    template <typename D>
    static constexpr bool is_plain_integer =
        std::is_integral_v<D> && !std::is_same_v<D, bool> && !std::is_same_v<D, char> &&
        !std::is_same_v<D, signed char> && !std::is_same_v<D, unsigned char> &&
        !std::is_same_v<D, wchar_t> && !std::is_same_v<D, char16_t> && !std::is_same_v<D, char32_t>;

    // Append as a default stream does, or hand to the StreamText once there
    // is one.
    void put(std::string_view text);
    void put(char c);
    void put(bool value);
    void put(long long value, std::size_t size);
    void put(unsigned long long value, std::size_t size);

    // The StreamText, made on first use from the text so far.
    std::ostream& stream();
    void take_over(TextBuffer& other) noexcept;

    std::string text_;
    std::unique_ptr<StreamText> stream_; // once a value needs a stream's formatting
    bool enabled_ = false;
    bool failed_ = false;
};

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
    LogLine& operator<<(const T& value) noexcept {
        text_.insert(value);
        return *this;
    }
    LogLine& operator<<(std::ostream& (*manipulator)(std::ostream&)) noexcept {
        text_.manipulate(manipulator);
        return *this;
    }
    LogLine& operator<<(std::ios_base& (*manipulator)(std::ios_base&)) noexcept {
        text_.manipulate(manipulator);
        return *this;
    }
    LogLine& operator<<(ProtectMarker) noexcept {
        mark_protected();
        return *this;
    }

    void mark_protected() noexcept { protected_data_ = true; }
    // False for a debug line, a line owned by a stream before attach_line,
    // and a moved-from line.
    bool enabled() const noexcept { return text_.enabled(); }

private:
    friend class detail::StatementStream;

    LogLine() noexcept = default; // disabled

    // The text as it leaves the statement: prefix plus text, or prefix plus
    // the sealed text for a protected line. Nullopt when the line produces
    // nothing (disabled or failed). A protected line is sealed here once and
    // keeps the sealed text, so the log file later gets the very same value
    // and the seal is not paid twice.
    std::optional<std::string> finished_text();

    detail::TextBuffer text_;
    std::size_t prefix_size_ = 0;
    bool protected_data_ = false;
    std::int64_t time_ = 0; // the time in the prefix, 100-ns ticks since 1970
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
    TextBuffer& target() noexcept { return attached_ ? line_.text_ : own_text_; }
    void mark_protected() noexcept;
    // The text the client receives; nullopt when it receives nothing.
    std::optional<std::string> client_text();
    // False for a debug statement, which has nothing to hand to anyone.
    bool active() const noexcept { return own_text_.enabled(); }
    // When the statement began, as the service reads it: seconds since 1970
    // to the microsecond. An attached line's own time, so the client and the
    // log file agree.
    double timestamp() const noexcept;

    bool attached_ = false;
    LogLine line_;
    LogLevel level_ = LogLevel::DEBUG;

private:
    TextBuffer own_text_;
    std::size_t own_prefix_size_ = 0;
    bool own_protected_ = false;
    std::int64_t time_ = 0; // 100-ns ticks since 1970
};

// The insertion operators of a stream, shared by both stream types.
template <typename Derived>
class StreamInsertion : public StatementStream {
public:
    template <typename T>
    Derived& operator<<(const T& value) noexcept {
        target().insert(value);
        return self();
    }
    Derived& operator<<(std::ostream& (*manipulator)(std::ostream&)) noexcept {
        target().manipulate(manipulator);
        return self();
    }
    Derived& operator<<(std::ios_base& (*manipulator)(std::ios_base&)) noexcept {
        target().manipulate(manipulator);
        return self();
    }
    Derived& operator<<(ProtectMarker) noexcept {
        mark_protected();
        return self();
    }

    Derived& attach_line(LogLine&& line) noexcept {
        take_line(std::move(line));
        return self();
    }

protected:
    StreamInsertion() noexcept = default;
    ~StreamInsertion() = default;

private:
    Derived& self() noexcept { return static_cast<Derived&>(*this); }
};

} // namespace detail

class BreadcrumbStream : public detail::StreamInsertion<BreadcrumbStream> {
public:
    BreadcrumbStream(LogLevel level, std::string_view source_file, std::int32_t source_line,
                     LogCategory category, std::string type) noexcept;
    ~BreadcrumbStream();

private:
    SentryBreadcrumb breadcrumb_;
};

class EventStream : public detail::StreamInsertion<EventStream> {
public:
    EventStream(LogLevel level, std::string_view source_file, std::int32_t source_line) noexcept;
    ~EventStream();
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
