/*
 * Decides from a manifest, its signature, a public key and the current time whether a newer build
 * is on offer. read_release_manifest verifies the signature first, takes product and build from
 * the comment the signature covers, and hands both to read_manifest_document. That parses the JSON
 * into structs of optional members, runs them through one document_check that keeps the first
 * fault, and then compares product, build and expiry. A failure at any stage goes through
 * refused(), so it comes back as a value with a reason and no manifest. The URL and time helpers
 * have no state of their own and work on their arguments alone.
 */
#include "release_manifest.h"

#include "minisign/minisign.h"
#include "minisign/printable.h"
#include "net/NetRequest.h"
#include "release_identity.h"
#include "release_manifest_document.h"
#include "utils/Component.h"

#include <json/value.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tarvik::launcher {

namespace {

// A value quoted in a reason is cut here: the document may be 64 KiB long,
// the log line should stay readable.
constexpr std::size_t MAX_SHOWN = 96;

using minisign::printable;

std::string shown(std::string_view text) {
    return minisign::printable_cut(text, MAX_SHOWN);
}

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative, hence below
// 0x20, and every non-ASCII name would count as holding a control character. Bytes from 0x80 up
// pass.
bool has_control_character(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return true;
    }
    return false;
}

// Maps A to Z only and ignores the locale; bytes of multi-byte UTF-8 characters come back
// unchanged, so they must match exactly.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// ASCII letters without regard to case: how the component framework
// matches member names, so every check here finds the member it read.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && same_name(text.substr(0, prefix.size()), prefix);
}

// JsonCpp's messages span lines ("* Line 1, Column 2\n  Syntax error: ...").
std::string one_line(std::string_view text) {
    std::string out;
    for (char c : text) {
        const bool blank = static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
        if (blank) {
            if (!out.empty() && out.back() != ' ')
                out += ' ';
        } else {
            out += c;
        }
    }
    // The loop above can leave a space at the end when the text ends in blanks.
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return shown(out);
}

// Builds every refusal, leaving `manifest` empty. The whole reason passes through printable() here
// because callers splice in text from the document, the signature and the parsers, and the result
// is promised to be free of control characters.
manifest_reading refused(std::string reason) {
    manifest_reading reading;
    reading.verdict = manifest_verdict::REFUSED;
    reading.reason = printable(reason);
    return reading;
}

// ---------------------------------------------------------------------------
// The document as the framework reads it: every member optional, so that a
// missing one is told apart from an ill-typed one, hashes and times as text.

struct file_document {
    std::optional<std::string> url;
    std::optional<std::uint64_t> size;
    std::optional<std::string> blake2b;
};

// The names given here are also the paths that checked_file and read_manifest_document look up in
// document_check ("launcher.size" and the like). Renaming one side alone would make complaints
// about that member go unnoticed.
void describe(ComponentObject<file_document>& d) {
    d.field(&file_document::url, "url")
        .field(&file_document::size, "size")
        .field(&file_document::blake2b, "blake2b");
}

// Holds what was read before any rule is applied. Values move into a release_manifest one by one
// as document_check accepts them, so this struct may hold members that are missing or out of
// range.
struct manifest_document {
    std::optional<std::string> product;
    std::optional<std::string> channel;
    std::optional<std::uint64_t> build;
    std::optional<std::string> version;
    std::optional<std::string> expires;
    std::optional<std::uint64_t> rollout_percent;
    std::optional<file_document> launcher;
    std::optional<file_document> updater;
};

void describe(ComponentObject<manifest_document>& d) {
    d.field(&manifest_document::product, "product")
        .field(&manifest_document::channel, "channel")
        .field(&manifest_document::build, "build")
        .field(&manifest_document::version, "version")
        .field(&manifest_document::expires, "expires")
        .field(&manifest_document::rollout_percent, "rollout_percent")
        .field(&manifest_document::launcher, "launcher")
        .field(&manifest_document::updater, "updater");
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The length is tested before the loop, which then indexes two characters per byte without further
// bounds checks. Upper and lower case are both accepted: "a3" and "A3" give 10 * 16 + 3 = 163. One
// bad digit discards the whole digest.
std::optional<blake2b_digest> parse_digest(std::string_view hex) {
    blake2b_digest digest{};
    if (hex.size() != 2 * digest.size())
        return std::nullopt;
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const int high = hex_digit(hex[2 * i]);
        const int low = hex_digit(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        digest[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return digest;
}

// The members of a read document, checked one after another in the order
// the document lists them; the first fault is the reason. The framework's
// own complaints (a string where a number belongs, a number out of range, a
// member given twice in two spellings) come first for each member.
class document_check {
public:
    // Keeps a view and two references, not copies: the text, the parsed root and the error list
    // must outlive this object.
    document_check(std::string_view text, const Json::Value& root,
                   const ErrorContext::Errors& errors)
        : text_(text), root_(root), errors_(errors) {}

    // Empty means that no check has failed so far. Once set, the text makes every later present()
    // return false, which is how the first fault survives a whole sequence of checks.
    const std::string& fault() const { return fault_; }
    bool failed() const { return !fault_.empty(); }

    // The member's value is there and was read without complaint.
    template <class T>
    bool present(const std::optional<T>& value, std::string_view path) {
        if (failed())
            return false;
        // Asked before the test for a missing value, since a member the framework could not read
        // may be empty too; the other order would report an ill-typed member as missing.
        if (const std::string* complaint = framework_complaint(path)) {
            ill_typed(path, *complaint);
            return false;
        }
        if (!value) {
            fault_ = "misses the member " + std::string(path);
            return false;
        }
        return true;
    }

    // For members that are free text. Those with a strict form of their own (URL, digest, expiry)
    // go through present() alone, as their parsers already turn control characters away.
    bool string_member(const std::optional<std::string>& value, std::string_view path) {
        if (!present(value, path))
            return false;
        if (has_control_character(*value)) {
            ill_typed(path, "\"" + shown(*value) + "\" holds a control character");
            return false;
        }
        return true;
    }

    // The framework reads a number with a fraction or an exponent into an
    // integer too (truncated); a manifest that writes one is not what its
    // author meant.
    bool integer_member(const std::optional<std::uint64_t>& value, std::string_view path) {
        if (!present(value, path))
            return false;
        // The converted value no longer shows how it was written, so the JSON nodes are consulted
        // again: 229.0 is stored by JsonCpp as a real and is refused here, although it would
        // convert to 229. Each spelling of the member is looked at, because names match without
        // regard to case.
        for (const Json::Value* json : values_at(path)) {
            if (json->type() != Json::intValue && json->type() != Json::uintValue) {
                ill_typed(path, source_of(*json) + " is not an integer");
                return false;
            }
        }
        return true;
    }

    // The framework complained about the member, whether or not it is
    // there: {"updater": {...}, "Updater": null} leaves it out.
    bool complained_of(std::string_view path) const { return framework_complaint(path) != nullptr; }

    // Overwrites any fault already set, so it belongs after a check that has just succeeded;
    // otherwise the reason would no longer be the first fault.
    void ill_typed(std::string_view path, const std::string& detail) {
        fault_ = "has an ill-typed member " + std::string(path) + ": " + detail;
    }

private:
    // The pointer returned refers into `errors_` and is null when there is no complaint. For the
    // path "launcher.size" it matches an entry recorded as ".launcher.size", in whatever case.
    const std::string* framework_complaint(std::string_view path) const {
        for (const auto& [where, message] : errors_) {
            // Paths start with '.' under the unnamed root.
            if (!where.empty() && where[0] == '.' &&
                same_name(std::string_view(where).substr(1), path))
                return &message;
        }
        return nullptr;
    }

    // Every JSON value the framework read for `path`, in every spelling.
    std::vector<const Json::Value*> values_at(std::string_view path) const {
        // Walks down one path component per round. For "launcher.size" the first round collects
        // the members of the root named launcher, the second the members named size in all of
        // those. An object with both "launcher" and "Launcher" therefore yields the sizes of both.
        // The pointers refer into the root document.
        std::vector<const Json::Value*> level{&root_};
        while (!path.empty()) {
            const std::size_t dot = path.find('.');
            const std::string_view name = path.substr(0, dot);
            path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
            std::vector<const Json::Value*> next;
            for (const Json::Value* object : level) {
                // A value that is not an object has no member names to iterate over, so it
                // contributes nothing to the next level.
                if (!object->isObject())
                    continue;
                for (auto it = object->begin(); it != object->end(); ++it) {
                    const char* end = nullptr;
                    const char* begin = it.memberName(&end);
                    if (begin &&
                        same_name(std::string_view(begin, static_cast<std::size_t>(end - begin)),
                                  name))
                        next.push_back(&*it);
                }
            }
            level = std::move(next);
        }
        return level;
    }

    // The value as written in the document, for a reason.
    std::string source_of(const Json::Value& json) const {
        const auto start = json.getOffsetStart();
        const auto limit = json.getOffsetLimit();
        // The offsets are checked against the text before they are used to cut it. When they do
        // not describe a piece of it, the reason falls back to a general wording.
        if (start < 0 || limit <= start || static_cast<std::size_t>(limit) > text_.size())
            return "the value";
        return shown(
            text_.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(limit - start)));
    }

    std::string_view text_;
    const Json::Value& root_;
    const ErrorContext::Errors& errors_;
    std::string fault_;
};

// Checks url, size and blake2b in that order and returns a file only when all three hold. On
// nullopt the fault is recorded in `check`, so the caller can go on and ask failed() later. `name`
// is the prefix of the member paths, as in "updater" and "updater.size".
std::optional<release_file> checked_file(document_check& check,
                                         const std::optional<file_document>& document,
                                         const std::string& name) {
    if (!check.present(document, name))
        return std::nullopt;
    release_file file;
    const std::string url = name + ".url";
    if (!check.present(document->url, url))
        return std::nullopt;
    if (!is_allowed_release_url(*document->url)) {
        check.ill_typed(url, shown(net::strip_user_info(*document->url)) +
                                 " is neither https nor http to a loopback address");
        return std::nullopt;
    }
    file.url = *document->url;
    const std::string size = name + ".size";
    if (!check.integer_member(document->size, size))
        return std::nullopt;
    if (*document->size == 0) {
        check.ill_typed(size, "0 is not a size above 0");
        return std::nullopt;
    }
    file.size = *document->size;
    const std::string hash = name + ".blake2b";
    if (!check.present(document->blake2b, hash))
        return std::nullopt;
    // Yields nothing for a wrong length as well as for a character that is no hex digit, hence one
    // message for both.
    const std::optional<blake2b_digest> digest = parse_digest(*document->blake2b);
    if (!digest) {
        check.ill_typed(hash, "\"" + shown(*document->blake2b) + "\" is not 128 hex digits");
        return std::nullopt;
    }
    file.blake2b = *digest;
    return file;
}

// 127.a.b.c in the one spelling every URL parser reads alike: four decimal
// parts without leading zeros (libcurl reads "0127" as octal, 87), each at
// most 255.
bool is_loopback_ipv4(std::string_view host) {
    unsigned parts = 0;
    std::size_t at = 0;
    for (;;) {
        std::size_t end = at;
        unsigned value = 0;
        // Up to four digits are read although three are allowed: the fourth is what makes `digits
        // > 3` reject "1270", and stopping there keeps `value` at 9999 or less, so a long run of
        // digits cannot overflow.
        while (end < host.size() && host[end] >= '0' && host[end] <= '9' && end - at < 4) {
            value = value * 10 + static_cast<unsigned>(host[end] - '0');
            ++end;
        }
        const std::size_t digits = end - at;
        if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && host[at] == '0'))
            return false;
        if (parts == 0 && value != 127)
            return false;
        ++parts;
        if (end == host.size())
            return parts == 4;
        if (host[end] != '.' || parts == 4)
            return false;
        at = end + 1;
    }
}

// The IPv6 form is compared literally, brackets included, so longer spellings of the same address
// are refused. Only "localhost" is matched without regard to case.
bool is_loopback_host(std::string_view host) {
    return same_name(host, "localhost") || host == "[::1]" || is_loopback_ipv4(host);
}

// ":" and 1 to 5 digits up to 65535, or nothing.
bool is_port_part(std::string_view text) {
    if (text.empty())
        return true;
    // At most five digits follow the colon, so `value` stays below 100000 and cannot wrap before
    // the comparison: ":65535" passes, ":65536" does not, and neither does a lone ":".
    if (text[0] != ':' || text.size() < 2 || text.size() > 6)
        return false;
    unsigned value = 0;
    for (char c : text.substr(1)) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 65535;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and
// back (Howard Hinnant's days_from_civil / civil_from_days): MinGW has no
// timegm, and the C library's own calls depend on the time zone.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    // Years are counted from March, which puts a leap day at the very end of the year. January and
    // February therefore belong to the year before.
    year -= month <= 2 ? 1 : 0;
    // Division truncates toward zero, so negative years are shifted to round down: January of year
    // 0 becomes year -1, and (-1 - 399) / 400 gives era -1, with year_of_era 399 instead of a
    // negative number.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto year_of_era = static_cast<unsigned>(year - era * 400);
    // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 31 for April,
    // 61 for May.
    const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // For 2027-02-10 the year becomes 2026, era 5, year_of_era 26 and day_of_year 346, so
    // day_of_era is 9842 and the result 5 * 146097 + 9842 - 719468 = 20859. For 1970-01-01 the sum
    // is exactly 0.
    return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

struct civil_date {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Undoes days_from_civil step by step: 20859 gives era 5 and day_of_era 9842, then year_of_era 26,
// day_of_year 346 and shifted_month 11, which is February 10 of 2027 once the year is moved back
// to start in January.
civil_date civil_from_days(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto day_of_era = static_cast<unsigned>(days - era * 146097);
    // Takes out the leap days before dividing by 365. The last term matters on the final day of an
    // era alone: 146096 - 100 + 4 - 1 is 145999, which gives year 399, where 146000 would give 400
    // and run into the next era.
    const unsigned year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const unsigned day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const unsigned shifted_month = (5 * day_of_year + 2) / 153;
    const unsigned day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    const unsigned month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    const std::int64_t year =
        static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

bool is_leap_year(std::int64_t year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// `month` must be 1 to 12, as it indexes the table unchecked. parse_utc_time calls this in a
// condition that has already ruled out other months. February has 29 days in 2000 and 28 in 2100.
unsigned days_in_month(std::int64_t year, unsigned month) {
    static constexpr std::array<unsigned, 12> days = {31, 28, 31, 30, 31, 30,
                                                      31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

// The number of `count` digits at `at`; nullopt when one is not a digit.
std::optional<unsigned> digits_at(std::string_view text, std::size_t at, std::size_t count) {
    // Does not check the bounds: the caller makes sure that `at + count` lies within the text. A
    // sign or a blank counts as a non-digit, so "+7" is refused.
    unsigned value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return value;
}

// Pads with zeros on the left up to `width`, so 7 becomes "07"; a longer number is written in
// full, not cut.
void append_digits(std::string& out, std::int64_t value, std::size_t width) {
    std::string digits = std::to_string(value);
    if (digits.size() < width)
        digits.insert(0, width - digits.size(), '0');
    out += digits;
}

} // namespace

// Expects `signed_build` to come from a signature that has been verified; no signature is checked
// here. The size limit, the syntax and each member come first, then the comparisons with the
// arguments, so a reason about product or build speaks of a document that is well formed
// throughout.
manifest_reading read_manifest_document(std::string_view json, std::uint64_t signed_build,
                                        std::string_view product_id, std::uint64_t current_build,
                                        std::chrono::system_clock::time_point now) {
    if (json.size() > MAX_MANIFEST_SIZE)
        return refused("is larger than " + std::to_string(MAX_MANIFEST_SIZE) + " bytes");

    ErrorContext parsing("");
    const Json::Value root = parse_json_text(json, parsing);
    if (!parsing.errors().empty())
        return refused("is not valid JSON: " + one_line(parsing.errors().begin()->second));
    if (!root.isObject())
        return refused("is not a JSON object");
    // JsonCpp's default reader stops after the first value; whatever follows
    // would be read by another reader, or taken for a second document.
    const auto limit = root.getOffsetLimit();
    if (limit > 0 && static_cast<std::size_t>(limit) <= json.size() &&
        json.substr(static_cast<std::size_t>(limit)).find_first_not_of(" \t\r\n") !=
            std::string_view::npos)
        return refused("has text after its JSON object");

    manifest_document document;
    // The root has an empty name, which makes recorded paths start with '.', the form
    // framework_complaint looks for. Syntax errors have a context of their own because they end
    // the reading at once, while these are picked up member by member.
    ErrorContext reading("");
    component_read(document, root, reading);

    document_check check(json, root, reading.errors());
    release_manifest manifest;
    // The sequence needs no early return: after the first fault each further check declines, and
    // the remaining assignments are skipped. The order of these blocks therefore decides which
    // fault is reported when there are several.
    if (check.string_member(document.product, "product"))
        manifest.product = *document.product;
    if (check.string_member(document.channel, "channel"))
        manifest.channel = *document.channel;
    if (check.integer_member(document.build, "build"))
        manifest.build = *document.build;
    if (check.string_member(document.version, "version"))
        manifest.version = *document.version;
    if (check.present(document.expires, "expires")) {
        const std::optional<std::chrono::system_clock::time_point> expires =
            parse_utc_time(*document.expires);
        if (expires) {
            manifest.expires = *expires;
        } else {
            check.ill_typed("expires", "\"" + shown(*document.expires) +
                                           "\" is not a time of the form YYYY-MM-DDThh:mm:ssZ "
                                           "that this system can hold");
        }
    }
    if (check.integer_member(document.rollout_percent, "rollout_percent")) {
        // Tested on the 64-bit value, before the cast to 32 bits: 4294967296 would otherwise turn
        // into 0 and pass.
        if (*document.rollout_percent > 100) {
            check.ill_typed("rollout_percent", std::to_string(*document.rollout_percent) +
                                                   " is not a percentage 0 to 100");
        } else {
            manifest.rollout_percent = static_cast<std::uint32_t>(*document.rollout_percent);
        }
    }
    if (std::optional<release_file> launcher = checked_file(check, document.launcher, "launcher"))
        manifest.launcher = std::move(*launcher);
    // Optional: a member that is not there, or null, offers no updater.
    if (!check.failed() && (document.updater || check.complained_of("updater")))
        manifest.updater = checked_file(check, document.updater, "updater");
    // Until here `manifest` may be filled in part only; the comparisons below rely on every
    // required member having been set.
    if (check.failed())
        return refused(check.fault());

    if (manifest.product != product_id)
        return refused("names the product " + shown(manifest.product) + ", not " +
                       shown(product_id));
    // Ties the document to the number in its signature's comment, so the build compared with
    // `current_build` further down is one that both agree on.
    if (manifest.build != signed_build)
        return refused("names build " + std::to_string(manifest.build) +
                       ", but its signature names build " + std::to_string(signed_build));
    // The moment of expiry itself is already too late. This comes before the build comparison, so
    // an expired manifest is refused even when it names the running build.
    if (manifest.expires <= now)
        return refused("expired at " + format_utc_time(manifest.expires));

    manifest_reading result;
    if (manifest.build < current_build)
        return refused("names build " + std::to_string(manifest.build) +
                       ", older than the running build " + std::to_string(current_build));
    if (manifest.build == current_build) {
        result.verdict = manifest_verdict::UP_TO_DATE;
        result.reason = "names build " + std::to_string(manifest.build) + ", the running build";
    } else {
        result.verdict = manifest_verdict::OFFER;
        result.reason = "names build " + std::to_string(manifest.build) +
                        ", newer than the running build " + std::to_string(current_build);
    }
    // Moved last, since the reasons above still read `manifest.build`. UP_TO_DATE carries the
    // manifest too, so callers must go by the verdict and not by whether a manifest is there.
    result.manifest = std::move(manifest);
    return result;
}

manifest_reading read_release_manifest(std::string_view manifest_text,
                                       std::string_view signature_text,
                                       std::string_view update_public_key,
                                       std::string_view product_id, std::uint64_t current_build,
                                       std::chrono::system_clock::time_point now) {
    if (update_public_key.empty())
        return refused("cannot be trusted: there is no release key to check its signature with");
    std::string error;
    const std::optional<minisign::public_key> key =
        minisign::parse_public_key(update_public_key, error);
    if (!key)
        return refused("cannot be checked: the release key is unreadable: " + error);
    // Applied before the signature is checked over the text. read_manifest_document repeats the
    // test because it can also be called directly.
    if (manifest_text.size() > MAX_MANIFEST_SIZE)
        return refused("is larger than " + std::to_string(MAX_MANIFEST_SIZE) + " bytes");

    const std::optional<minisign::signature> signature =
        minisign::parse_signature(signature_text, error);
    if (!signature)
        return refused("has no valid signature: its signature file is malformed: " + error);
    const minisign::verification verified = minisign::verify_message(
        *key, *signature, reinterpret_cast<const std::uint8_t*>(manifest_text.data()),
        manifest_text.size(), "the manifest");
    if (verified.status != minisign::verify_status::VERIFIED)
        return refused("has no valid signature: " + verified.message);

    // The tokens are taken from the verification result, after its status was found to be
    // VERIFIED, and not from the signature as parsed. Product and build are compared with the
    // caller's values or the document only from here on.
    const updater::release_tokens tokens = updater::parse_release_tokens(verified.trusted_comment);
    if (!tokens.malformed.empty())
        return refused("has a signature whose trusted comment is malformed: " + tokens.malformed);
    if (!tokens.product)
        return refused("has a signature that names no product: its trusted comment has no "
                       "product= token");
    if (!tokens.build)
        return refused("has a signature that names no build: its trusted comment has no build= "
                       "token");
    if (*tokens.product != product_id)
        return refused("is signed for the product " + shown(*tokens.product) + ", not " +
                       shown(product_id));
    return read_manifest_document(manifest_text, *tokens.build, product_id, current_build, now);
}

bool is_allowed_release_url(std::string_view url) {
    // Bytes a URL may not hold: libcurl refuses blanks and control
    // characters, and takes a NUL for the end of the text, which would let
    // "http://host\0@127.0.0.1/" pass here as loopback and go elsewhere.
    for (char c : url) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            return false;
    }
    bool secure = false;
    std::size_t authority_begin = 0;
    if (starts_with_ignoring_case(url, "https://")) {
        secure = true;
        authority_begin = 8;
    } else if (starts_with_ignoring_case(url, "http://")) {
        authority_begin = 7;
    } else {
        return false;
    }
    const std::size_t authority_end =
        std::min(url.find_first_of("/?#", authority_begin), url.size());
    std::string_view authority = url.substr(authority_begin, authority_end - authority_begin);
    // The last '@' ends the user information: a password may hold '@'.
    const std::size_t at = authority.rfind('@');
    // Also true without any '@', as both searches then return npos.
    const bool one_at = at == authority.find('@');
    if (at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    if (authority.empty() || authority[0] == ':')
        return false;
    if (secure)
        return true;
    // libcurl ends the user information at the first '@' instead, and then
    // finds no host it can use; refused rather than read two ways.
    if (!one_at)
        return false;
    // host[:port], the host an IPv6 literal in brackets or a name.
    std::size_t host_end = 0;
    if (authority[0] == '[') {
        host_end = authority.find(']');
        if (host_end == std::string_view::npos)
            return false;
        ++host_end;
    } else {
        host_end = std::min(authority.find(':'), authority.size());
    }
    return is_loopback_host(authority.substr(0, host_end)) &&
           is_port_part(authority.substr(host_end));
}

std::optional<std::chrono::system_clock::time_point> parse_utc_time(std::string_view text) {
    // YYYY-MM-DDThh:mm:ssZ
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    // The length test above keeps all six reads within the text.
    const std::optional<unsigned> year = digits_at(text, 0, 4);
    const std::optional<unsigned> month = digits_at(text, 5, 2);
    const std::optional<unsigned> day = digits_at(text, 8, 2);
    const std::optional<unsigned> hour = digits_at(text, 11, 2);
    const std::optional<unsigned> minute = digits_at(text, 14, 2);
    const std::optional<unsigned> second = digits_at(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second)
        return std::nullopt;
    // UTC as computers keep it: no leap second (":60") has a time point.
    if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month) ||
        *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    // The sum is made in 64 bits: 2027-02-10T12:00:00Z is 20859 * 86400 + 43200 = 1802260800.
    const std::int64_t seconds = days_from_civil(*year, *month, *day) * 86400 +
                                 static_cast<std::int64_t>(*hour) * 3600 +
                                 static_cast<std::int64_t>(*minute) * 60 + *second;
    // The clock's own range (about 1678 to 2262 with nanoseconds): a time
    // outside it would wrap around.
    using clock_duration = std::chrono::system_clock::duration;
    // duration_cast truncates toward zero, so both limits lie inside the clock's range, and the
    // conversion back to its own unit at the end cannot overflow.
    const auto highest = std::chrono::duration_cast<std::chrono::seconds>(clock_duration::max());
    const auto lowest = std::chrono::duration_cast<std::chrono::seconds>(clock_duration::min());
    if (seconds > highest.count() || seconds < lowest.count())
        return std::nullopt;
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<clock_duration>(std::chrono::seconds(seconds)));
}

std::string format_utc_time(std::chrono::system_clock::time_point time) {
    // Down to the second before: 00:00:00.5 is still that second, also
    // before 1970.
    const std::int64_t seconds =
        std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
    std::int64_t days = seconds / 86400;
    std::int64_t in_day = seconds % 86400;
    // The remainder of a negative number is negative or zero, so it is moved into the day before:
    // -1 gives day 0 and -1 at first, then day -1 and 86399, which is 1969-12-31T23:59:59Z.
    if (in_day < 0) {
        in_day += 86400;
        --days;
    }
    const civil_date date = civil_from_days(days);
    std::string text;
    text.reserve(20);
    append_digits(text, date.year, 4);
    text += '-';
    append_digits(text, date.month, 2);
    text += '-';
    append_digits(text, date.day, 2);
    text += 'T';
    append_digits(text, in_day / 3600, 2);
    text += ':';
    append_digits(text, in_day / 60 % 60, 2);
    text += ':';
    append_digits(text, in_day % 60, 2);
    text += 'Z';
    return text;
}

} // namespace tarvik::launcher
