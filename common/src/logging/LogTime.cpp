#include "logging/LogTime.h"

#include <date/date.h>

#include <algorithm>
#include <charconv>
#include <chrono>

namespace logging::detail {
namespace {

using ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
constexpr std::int64_t ticks_per_second = 10000000;

char* put_digits(char* out, std::int64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + count;
}

} // namespace

std::int64_t now_in_ticks() noexcept {
    return std::chrono::time_point_cast<ticks>(std::chrono::system_clock::now())
        .time_since_epoch()
        .count();
}

void append_log_time(std::string& out, std::int64_t count) {
    const date::sys_time<ticks> time{ticks{count}};
    // The calendar comes from the date library; the digits are printed here,
    // because date::format builds a stream per call (and would link the C++
    // runtime's iostreams and locales into every program that logs).
    const auto day = date::floor<date::days>(time);
    const date::year_month_day ymd{day};
    std::int64_t in_day = (time - day).count();
    const std::int64_t fraction = in_day % ticks_per_second;
    in_day /= ticks_per_second;

    char text[32];
    char* p = text;
    const int year = static_cast<int>(ymd.year());
    if (year >= 0 && year <= 9999) {
        p = put_digits(p, year, 4);
    } else {
        // Outside 0 to 9999 as "%F" prints the year: the decimal number,
        // sign included, right-aligned in four places and filled with '0'
        // (so year -1 is "00-1").
        char digits[8];
        const auto end = std::to_chars(digits, digits + sizeof digits, year).ptr;
        for (auto width = end - digits; width < 4; ++width)
            *p++ = '0';
        p = std::copy(digits, end, p);
    }
    *p++ = '-';
    p = put_digits(p, static_cast<unsigned>(ymd.month()), 2);
    *p++ = '-';
    p = put_digits(p, static_cast<unsigned>(ymd.day()), 2);
    *p++ = ' ';
    p = put_digits(p, in_day / 3600, 2);
    *p++ = ':';
    p = put_digits(p, in_day / 60 % 60, 2);
    *p++ = ':';
    p = put_digits(p, in_day % 60, 2);
    *p++ = '.';
    p = put_digits(p, fraction, 7);
    out.append(text, static_cast<std::size_t>(p - text));
}

} // namespace logging::detail
