// The relaunch command line (Windows form) and its quoting.
//
// The launcher reads its command line with the standard Windows parser
// (CommandLineToArgvW rules): outside quotes, spaces and tabs separate
// arguments; a double quote toggles quoting; 2n backslashes before a quote
// give n backslashes, 2n + 1 give n backslashes and a literal quote;
// backslashes before anything else are literal. quote_argument writes the
// inverse of that, so every argument reaches the launcher unchanged.
#include "NativeUpdater.h"

namespace tarvik::updater {

namespace {

using char_type = native_string_t::value_type;
constexpr char_type quote = '"';
constexpr char_type backslash = '\\';
constexpr char_type space = ' ';
constexpr char_type tab = '\t';

bool contains(const native_string_t& text, char_type c) {
    return text.find(c) != native_string_t::npos;
}

native_string_t in_quotes(const native_string_t& text) {
    native_string_t out;
    out.reserve(text.size() + 2);
    out += quote;
    out += text;
    out += quote;
    return out;
}

} // namespace

native_string_t quote_if_spaced(const native_string_t& text) {
    return contains(text, space) ? in_quotes(text) : text;
}

native_string_t quote_argument(const native_string_t& text) {
    if (!text.empty() && !contains(text, space) && !contains(text, tab) && !contains(text, quote))
        return text;
    native_string_t out;
    out.reserve(text.size() + 2);
    out += quote;
    std::size_t backslashes = 0;
    for (const char_type c : text) {
        if (c == backslash) {
            ++backslashes;
            continue;
        }
        if (c == quote)
            out.append(2 * backslashes + 1, backslash);
        else
            out.append(backslashes, backslash);
        backslashes = 0;
        out += c;
    }
    // They precede the closing quote.
    out.append(2 * backslashes, backslash);
    out += quote;
    return out;
}

native_string_t build_command_line(const native_string_t& current_file,
                                   const std::vector<native_string_t>& launcher_args) {
    native_string_t program = current_file;
    for (char_type& c : program)
        if (c == '/')
            c = backslash;
    // The program name is parsed by other rules (no escapes, up to the next
    // quote), and a Windows path holds no quote: plain quoting is exact.
    native_string_t line =
        contains(program, space) || contains(program, tab) ? in_quotes(program) : program;
    for (const auto& arg : launcher_args) {
        line += space;
        line += quote_argument(arg);
    }
    return line;
}

} // namespace tarvik::updater
