// The standard stream formatting of log statements (TextBuffer::stream).
//
// In a file of its own: a static library's member is linked only when a
// symbol of it is needed, and here only TextBuffer::stream is, by the
// statements that insert a manipulator or a value TextBuffer does not
// format itself. A program without such statements gets no std::ostringstream
// and none of the runtime's locale facets behind it. (MinGW's linker keeps
// every function of a member it links, whether called or not: their unwind
// tables are kept. So the split, not --gc-sections, is what keeps them out.)
#include "logging/LogStatements.h"

#include <memory>
#include <sstream>

namespace logging::detail {
namespace {

class StandardStreamText final : public StreamText {
public:
    std::ostream& stream() noexcept override { return stream_; }
    void put(std::string_view text) override { stream_ << text; }
    void put(char c) override { stream_ << c; }
    void put(bool value) override { stream_ << value; }
    void put(long long value, std::size_t size) override {
        if (size == sizeof(short))
            stream_ << static_cast<short>(value);
        else if (size == sizeof(int))
            stream_ << static_cast<int>(value);
        else
            stream_ << value;
    }
    void put(unsigned long long value, std::size_t size) override {
        if (size == sizeof(unsigned short))
            stream_ << static_cast<unsigned short>(value);
        else if (size == sizeof(unsigned))
            stream_ << static_cast<unsigned>(value);
        else
            stream_ << value;
    }
    bool failed() const noexcept override { return stream_.fail(); }
    std::string str() const override { return stream_.str(); }

private:
    std::ostringstream stream_;
};

} // namespace

std::ostream& TextBuffer::stream() {
    if (!stream_) {
        auto stream = std::make_unique<StandardStreamText>();
        stream->put(std::string_view(text_));
        stream_ = std::move(stream);
        text_.clear();
    }
    return stream_->stream();
}

} // namespace logging::detail
