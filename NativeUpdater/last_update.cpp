/*
 * Turns the outcome of an update into one line of JSON and puts it in a file in the
 * application-data folder. write_last_update prepares the folder and the paths, last_update_json
 * builds the text, and os::replace_record swaps the file in. Strings pass through
 * append_json_string, which escapes them and replaces malformed UTF-8, so a message or file name
 * with stray bytes still gives valid JSON. The time is computed arithmetically from the seconds
 * since 1970.
 */
#include "last_update.h"

#include "os.h"
#include "unpredictable_name.h"

#include "build/build_info.h"

#include <new>

namespace tarvik::updater {

namespace {

// Indexed by the numeric value of RecordedResult, so the order here must follow the enum's.
constexpr std::string_view result_names[] = {
    "COMPLETE_SUCCESS", "LEFTOVER_BACKUP",  "BACKUP_FAILED",
    "ROLLED_BACK",      "COMPLETE_FAILURE", "REFUSED",
};

// The length of the well-formed UTF-8 sequence at the start of `text`
// (RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF); 0
// when there is none.
std::size_t utf8_sequence_length(std::string_view text) {
    // Goes through unsigned char because a signed char would make bytes from 0x80 up negative. The
    // text must not be empty, as byte(0) is read at once.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    // Bounds for the second byte alone; four lead bytes narrow them. ED A0 80 would encode the
    // surrogate U+D800 and is rejected because A0 is above 9F.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        // Covers continuation bytes, C0 and C1, F5 and above, and also ASCII, which the caller
        // handles before asking.
        return 0;
    }
    // The length test comes first, so that byte(1) and the loop below stay inside the text.
    if (text.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    return length;
}

void append_json_string(std::string& out, std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text[0]);
        std::size_t taken = 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0x0f];
            } else if (c < 0x80) {
                out += static_cast<char>(c);
            } else if (const std::size_t n = utf8_sequence_length(text)) {
                out.append(text.substr(0, n));
                taken = n;
            } else {
                out += "\xEF\xBF\xBD"; // U+FFFD for each byte that is no character
            }
        }
        // A malformed byte uses up only itself, so reading resumes at the very next one: E2 82 41
        // gives two U+FFFD and then "A".
        text.remove_prefix(taken);
    }
    out += '"';
}

void append_two_digits(std::string& out, long long value) {
    // Right only for 0 to 99, which the date and time fields below keep to; 7 gives "07".
    out += static_cast<char>('0' + value / 10);
    out += static_cast<char>('0' + value % 10);
}

} // namespace

std::string_view recorded_result_name(RecordedResult result) {
    const auto index = static_cast<std::size_t>(result);
    // A value outside the table gives an empty name instead of a read past its end; a negative one
    // becomes a huge index and fails the same test.
    return index < std::size(result_names) ? result_names[index] : std::string_view();
}

std::string iso8601_utc(std::time_t when) {
    // Days and seconds of the day, rounded towards the past, then the
    // proleptic Gregorian date of the day (H. Hinnant's civil_from_days):
    // no gmtime, which is not thread-safe and differs per platform.
    const long long seconds = static_cast<long long>(when);
    long long days = seconds / 86400;
    long long of_day = seconds % 86400;
    // Division truncates towards zero, so times before 1970 need this step: -1 gives day 0 and
    // second -1, corrected to day -1 and second 86399, which is 1969-12-31T23:59:59Z.
    if (of_day < 0) {
        of_day += 86400;
        --days;
    }
    // Counts days from 0000-03-01. Starting years in March puts the leap day last, where it does
    // not shift the other months.
    const long long z = days + 719468;
    // An era is 400 years, or 146097 days; the subtraction makes the division round down for
    // negative z.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long day_of_era = z - era * 146097;
    const long long year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const long long day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Months count from March as 0, and each run of five takes 153 days. For 1970-01-01 the day of
    // the year is 306, which gives shifted month 10, day 1 and month 1.
    const long long shifted_month = (5 * day_of_year + 2) / 153;
    const long long day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    const long long month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    // January and February close a March-based year, so they belong to the next calendar year: 369
    // + 4 * 400 + 1 = 1970.
    const long long year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);

    std::string out;
    // Padded without its sign, so that year -5 becomes "-0005".
    std::string digits = std::to_string(year < 0 ? -year : year);
    if (digits.size() < 4)
        digits.insert(0, 4 - digits.size(), '0');
    if (year < 0)
        out += '-';
    out += digits;
    out += '-';
    append_two_digits(out, month);
    out += '-';
    append_two_digits(out, day);
    out += 'T';
    append_two_digits(out, of_day / 3600);
    out += ':';
    append_two_digits(out, of_day / 60 % 60);
    out += ':';
    append_two_digits(out, of_day % 60);
    out += 'Z';
    return out;
}

std::string last_update_json(const LastUpdateRecord& record) {
    std::string out = "{\"result\":";
    append_json_string(out, recorded_result_name(record.result));
    out += ",\"error_code\":";
    out += std::to_string(record.error_code);
    out += ",\"message\":";
    append_json_string(out, record.message);
    out += ",\"new_file\":";
    append_json_string(out, record.new_file);
    out += ",\"time\":";
    append_json_string(out, iso8601_utc(record.time));
    // Tests for presence, not value: a build of 0 is written, while an absent one leaves the key
    // out altogether.
    if (record.build) {
        out += ",\"build\":";
        out += std::to_string(*record.build);
    }
    out += "}\n";
    return out;
}

bool write_last_update(const filesystem::path& directory, const LastUpdateRecord& record) {
    try {
        // Comes first because the temporary file is created inside this folder.
        if (!make_app_data_directory(directory))
            return false;
        const filesystem::native_string_t folder = directory.empty()
                                                       ? filesystem::utf8_to_native_unchecked(".")
                                                       : filesystem::os_string(directory);
        const filesystem::native_string_t file =
            filesystem::os_string(filesystem::join(directory, LAST_UPDATE_FILE));
        return os::replace_record(
            folder, file,
            file + filesystem::utf8_to_native_unchecked(".tmp-" + unpredictable_suffix()),
            last_update_json(record), /*durable=*/false);
    } catch (const std::bad_alloc&) {
        // Has to stand before the catch-all, which would otherwise turn running out of memory into
        // a plain false.
        throw;
    } catch (...) {
        // A folder name the platform cannot take (os_string's checked
        // conversion).
        return false;
    }
}

} // namespace tarvik::updater
