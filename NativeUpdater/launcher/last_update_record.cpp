// The launcher's reading of lastUpdate.json. The updater writes it by hand
// (it links no JSON library, last_update.h); the launcher library may link
// JsonCpp, so the record is read with the component framework: its parser
// rejects duplicate keys and every member is checked for its type.
#include "last_update_record.h"

#include "build/build_info.h"
#include "last_update.h"
#include "os.h"
#include "utils/Component.h"

#include <new>

namespace tarvik::launcher {

namespace {

// Far above any record (two paths and a line), so that a file that is not
// one is never read whole.
constexpr std::size_t MAX_RECORD_SIZE = 64 * 1024;

// As stored: each member optional, so that a missing one is seen.
struct stored_record {
    std::optional<std::string> result;
    std::optional<std::int32_t> error_code;
    std::optional<std::string> message;
    std::optional<std::string> new_file;
    std::optional<std::string> time;
    std::optional<std::uint64_t> build;

    static void describe(ComponentObject<stored_record>& d) {
        d.field(&stored_record::result, "result")
            .field(&stored_record::error_code, "error_code")
            .field(&stored_record::message, "message")
            .field(&stored_record::new_file, "new_file")
            .field(&stored_record::time, "time")
            .field(&stored_record::build, "build");
    }
};

std::optional<last_update_result> result_named(std::string_view name) {
    for (std::int32_t i = 0;; ++i) {
        const std::string_view known =
            updater::recorded_result_name(static_cast<updater::RecordedResult>(i));
        if (known.empty())
            return std::nullopt;
        if (known == name)
            return static_cast<last_update_result>(i);
    }
}

// YYYY-MM-DDThh:mm:ssZ, digits where digits belong.
bool is_utc_time(std::string_view text) {
    constexpr std::string_view form = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != form.size())
        return false;
    for (std::size_t i = 0; i < form.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (form[i] == 'd' ? !digit : text[i] != form[i])
            return false;
    }
    return true;
}

std::optional<last_update_record> parse_record(std::string_view text) {
    ErrorContext context("lastUpdate");
    const Json::Value json = parse_json_text(text, context);
    stored_record stored;
    if (context.errors().empty())
        component_read(stored, json, context);
    // Members a later updater adds are no fault of the record.
    const std::string& unknown_key = component_error_text(ComponentError::UNKNOWN_KEY);
    for (const auto& [where, what] : context.errors())
        if (what != unknown_key)
            return std::nullopt;
    if (!stored.result || !stored.error_code || !stored.message || !stored.new_file ||
        !stored.time || !is_utc_time(*stored.time))
        return std::nullopt;
    const std::optional<last_update_result> result = result_named(*stored.result);
    if (!result)
        return std::nullopt;
    last_update_record record;
    record.result = *result;
    record.error_code = *stored.error_code;
    record.message = std::move(*stored.message);
    record.new_file = std::move(*stored.new_file);
    record.time = std::move(*stored.time);
    record.build = stored.build;
    return record;
}

} // namespace

std::optional<last_update_record> last_update() {
    try {
        return last_update(app_data_directory());
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        // A folder name that is not valid UTF-16 (Windows).
        return std::nullopt;
    }
}

std::optional<last_update_record> last_update(const filesystem::path& directory) {
    try {
        const std::optional<std::string> text = updater::os::read_record(
            filesystem::os_string(filesystem::join(directory, updater::LAST_UPDATE_FILE)),
            MAX_RECORD_SIZE);
        if (!text)
            return std::nullopt;
        return parse_record(*text);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        // A folder name the platform cannot take (os_string's checked
        // conversion).
        return std::nullopt;
    }
}

} // namespace tarvik::launcher
