// lastUpdate.json: what every real run records for the launcher and how the
// launcher library reads it back (last_update.h, last_update_record.h); the
// record replaced whole even when the updater is killed; and the privacy of
// the application-data folder: its modes, a folder of another user, and
// another user's files in the working directory that a run without a home
// folder falls back to.
#include "NativeUpdater.h"
#include "executable_images.h"
#include "installed_builds.h"
#include "last_update.h"
#include "last_update_record.h"
#include "launcher_lock_path.h"
#include "os.h"
#include "scoped_env.h"
#include "test_platform.h"
#include "test_support.h"
#include "updater_process_support.h"
#include "updater_test_support.h"

#include "build/build_info.h"
#include "logging/LogSystem.h"
#include "utils/SentryClientSlot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <random>
#include <thread>

namespace tarvik::updater::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;
using launcher::last_update_record;
using launcher::last_update_result;
using tarvik::test::read_file_bytes;
using tarvik::test::write_file_bytes;

// Goes through UTF-8, the form parse_native is given here on both platforms, so a name with
// non-ASCII letters reaches the updater's own path type unchanged.
filesystem::path tarvik_path(const fs::path& p) {
    return filesystem::parse_native(p.u8string());
}

// Reads with the launcher library's reader, while the tests write with the updater's writer or
// through a whole run. A test that compares the two therefore fails when one side changes the
// format alone.
std::optional<last_update_record> record_in(const fs::path& dir) {
    return launcher::last_update(tarvik_path(dir));
}

// Indexed by the enum's value without a range check, so the names must stand in the order in which
// last_update_result numbers its results, and a new result needs its entry here.
// EveryResultReadsBackByItsName compares each entry with the text the updater writes.
const char* name_of(last_update_result r) {
    static const char* const names[] = {"COMPLETE_SUCCESS", "LEFTOVER_BACKUP",  "BACKUP_FAILED",
                                        "ROLLED_BACK",      "COMPLETE_FAILURE", "REFUSED"};
    return names[static_cast<int>(r)];
}

// The result of the record in `dir`, or "none".
std::string result_in(const fs::path& dir) {
    const auto record = record_in(dir);
    return record ? name_of(record->result) : "none";
}

// ---- the record's text ------------------------------------------------------

TEST(LastUpdateText, TimesAreWrittenAsUtcInIso8601) {
    // The edges of the calendar: the epoch, the second before it (a negative time must count down
    // into 1969, not round to zero), the first and the last second of 29 February 2000 (951868799
    // is 951782400 plus 86399), the day after 28 February in 2100, and the last second that still
    // has a four-digit year.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {-1, "1969-12-31T23:59:59Z"},
        {951782400, "2000-02-29T00:00:00Z"},
        {951868799, "2000-02-29T23:59:59Z"},
        {1700000000, "2023-11-14T22:13:20Z"},
        {4107542400, "2100-03-01T00:00:00Z"}, // not a leap year
        {253402300799, "9999-12-31T23:59:59Z"},
    };
    for (const auto& [when, text] : cases)
        EXPECT_EQ(iso8601_utc(static_cast<std::time_t>(when)), text) << when;
}

TEST(LastUpdateText, MembersComeInOrderAndTheBuildOnlyWhenThereIsOne) {
    LastUpdateRecord r;
    r.result = RecordedResult::REFUSED;
    // Seen as an unsigned 32-bit number this is 2147942402. The record must hold the signed form,
    // since the reader turns away an error code that does not fit 32 bits.
    r.error_code = -2147024894; // a Win32 code above INT32_MAX, as the updater holds it
    r.message = "no";
    r.new_file = "/d";
    // Neither time nor build has been set: the time shows its default of zero as the epoch, while
    // an unset build leaves its member out altogether instead of writing null or 0.
    EXPECT_EQ(last_update_json(r), "{\"result\":\"REFUSED\",\"error_code\":-2147024894,"
                                   "\"message\":\"no\",\"new_file\":\"/d\","
                                   "\"time\":\"1970-01-01T00:00:00Z\"}\n");
    r.build = 18446744073709551615u;
    const std::string with_build = last_update_json(r);
    // The tail is 31 characters: 9 for the comma, the quoted name and the colon, 20 digits, the
    // closing brace and the line end. The number is the largest 64-bit one, which a writer going
    // through a signed or floating type would change.
    EXPECT_EQ(with_build.substr(with_build.size() - 31), ",\"build\":18446744073709551615}\n");
}

class LastUpdateFile : public tarvik::test::TempDirTest {
protected:
    // Only the path is formed here; the folder does not exist yet. Tests that call
    // write_last_update first rely on it to make the folder, and those that write the file by hand
    // create it themselves.
    fs::path dir = temp.path() / "appdata";
    fs::path file = dir / "lastUpdate.json";
};

// What JSON must escape, and bytes that are no UTF-8 (a POSIX file name is
// any bytes): the file stays valid JSON and reads back as the text, each bad
// byte as U+FFFD.
TEST_F(LastUpdateFile, AnyTextIsWrittenAsValidJsonAndReadsBack) {
    const std::string fffd = "\xEF\xBF\xBD";
    // Each pair is the text given and the text read back. The s suffix matters for the text with a
    // NUL: as a plain literal it would end at the NUL and the case would test nothing. Replacement
    // counts bytes, not sequences: the three bytes of the encoded surrogate become three U+FFFD,
    // and the two bytes of the cut character become two.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"\"quoted\" back\\slash /", "\"quoted\" back\\slash /"},
        {"line\nbreak\r\ttab\x01\x1f\x7f"s, "line\nbreak\r\ttab\x01\x1f\x7f"s},
        {"nul\0inside"s, "nul\0inside"s},
        {"Ω ü 日本 \xF0\x9F\x8E\xAE", "Ω ü 日本 \xF0\x9F\x8E\xAE"},
        {"bad \xFF\xFE end", "bad " + fffd + fffd + " end"},
        {"cut \xE6\x97", "cut " + fffd + fffd},
        {"overlong \xC0\xAF", "overlong " + fffd + fffd},
        {"surrogate \xED\xA0\x80", "surrogate " + fffd + fffd + fffd},
        {"too high \xF4\x90\x80\x80", "too high " + fffd + fffd + fffd + fffd},
    };
    for (const auto& [text, read_back] : cases) {
        SCOPED_TRACE(text);
        LastUpdateRecord r;
        r.result = RecordedResult::ROLLED_BACK;
        r.error_code = 5;
        r.message = text;
        r.new_file = text;
        r.time = 1700000000;
        r.build = 7;
        // Every case writes to the same folder, so each record but the first also has to replace
        // the one before it. The text goes into both message and new_file, as either can hold
        // arbitrary bytes.
        ASSERT_TRUE(write_last_update(tarvik_path(dir), r));
        const auto read = record_in(dir);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->result, last_update_result::ROLLED_BACK);
        EXPECT_EQ(read->error_code, 5);
        EXPECT_EQ(read->message, read_back);
        EXPECT_EQ(read->new_file, read_back);
        EXPECT_EQ(read->time, "2023-11-14T22:13:20Z");
        EXPECT_EQ(read->build, 7u);
        EXPECT_FALSE(read->succeeded());
    }
}

TEST_F(LastUpdateFile, EveryResultReadsBackByItsName) {
    // Covers all six results by number. The casts work because RecordedResult, on the updater's
    // side, and last_update_result, on the launcher's, number the results alike; this loop is what
    // notices when one of them is reordered.
    for (int i = 0; i <= 5; ++i) {
        LastUpdateRecord r;
        r.result = static_cast<RecordedResult>(i);
        ASSERT_TRUE(write_last_update(tarvik_path(dir), r));
        const std::string text = read_file_bytes(file);
        EXPECT_NE(text.find(std::string("\"result\":\"") + name_of(last_update_result(i)) + "\""),
                  std::string::npos)
            << text;
        const auto read = record_in(dir);
        ASSERT_TRUE(read) << text;
        EXPECT_EQ(read->result, static_cast<last_update_result>(i));
        // Results 0 and 1, COMPLETE_SUCCESS and LEFTOVER_BACKUP, count as success: with a backup
        // left over the new launcher is installed all the same.
        EXPECT_EQ(read->succeeded(), i <= 1);
        EXPECT_EQ(read->build, std::nullopt);
    }
}

// A file that is not the updater's record reads as none; one that a later
// updater wrote with more members still reads.
TEST_F(LastUpdateFile, OnlyAWholeWellFormedRecordReads) {
    const std::string good = "{\"result\":\"BACKUP_FAILED\",\"error_code\":13,\"message\":\"m\","
                             "\"new_file\":\"/n\",\"time\":\"2024-02-29T12:00:00Z\"}";
    // Cuts one member out of the good record. For error_code the search finds the comma after 13
    // and erases the name, the value and that comma. It relies on no value in the record holding a
    // comma or a closing brace.
    const auto without = [&](const std::string& member) {
        std::string s = good;
        const std::size_t at = s.find("\"" + member + "\"");
        const std::size_t end = s.find_first_of(",}", s.find(':', at) + 1);
        s.erase(at, end - at + (s[end] == ',' ? 1 : 0));
        // After the last member, time, is cut, a comma is left before the closing brace. It has to
        // go too, or the text would be refused as broken JSON and the case would not show that the
        // absent member is the reason.
        if (s[s.size() - 2] == ',')
            s.erase(s.size() - 2, 1);
        return s;
    };
    // Reopens the record by dropping its closing brace, so the text passed in must begin with a
    // comma.
    const auto with = [&](const std::string& more) {
        return good.substr(0, good.size() - 1) + more + "}";
    };
    // The flag says whether the text must read as a record. Each refused case built from the good
    // record changes one thing, so the refusal can be laid to that change. The error code
    // 4294967296 is 2 to the power of 32: a reader that cut it to 32 bits would get 0, which means
    // no error. Result names are compared with their case, and the time must have both its T and
    // its Z.
    const std::pair<std::string, bool> cases[] = {
        {good, true},
        {with(",\"reason\":\"a later member\",\"build\":3"), true},
        {"", false},
        {"[]", false},
        {"not json", false},
        {without("result"), false},
        {without("error_code"), false},
        {without("message"), false},
        {without("new_file"), false},
        {without("time"), false},
        {with(",\"result\":\"COMPLETE_SUCCESS\""), false}, // a key twice
        {"{\"result\":\"DONE\"" + good.substr(good.find(',')), false},
        {"{\"result\":\"backup_failed\"" + good.substr(good.find(',')), false},
        {"{\"result\":7" + good.substr(good.find(',')), false},
        {with(",\"build\":-1"), false},
        {with(",\"build\":\"3\""), false},
        {"{\"result\":\"BACKUP_FAILED\",\"error_code\":\"13\"" +
             good.substr(good.find(",\"message")),
         false},
        {"{\"result\":\"BACKUP_FAILED\",\"error_code\":4294967296" +
             good.substr(good.find(",\"message")),
         false},
        {good.substr(0, good.find("2024")) + "2024-02-29 12:00:00\"}", false},
        {good.substr(0, good.find("2024")) + "2024-02-29T12:00:00\"}", false},
    };
    for (const auto& [text, reads] : cases) {
        SCOPED_TRACE(text);
        fs::create_directories(dir);
        write_file_bytes(file, text);
        EXPECT_EQ(record_in(dir).has_value(), reads);
    }
    // A record cut anywhere, as a torn write would leave it, is none.
    for (std::size_t n = 0; n < good.size(); ++n) {
        // From the empty file up to a record that lacks just its closing brace. The full length is
        // left out because that text is valid.
        write_file_bytes(file, good.substr(0, n));
        EXPECT_FALSE(record_in(dir)) << good.substr(0, n);
    }
}

TEST_F(LastUpdateFile, ANameThatIsNoRecordOfThisUserReadsAsNone) {
    EXPECT_FALSE(record_in(dir)) << "no folder";
    // Creating a folder below the file's path turns the record's name itself into a directory. It
    // is not empty, which is why it is taken away with remove_all afterwards.
    fs::create_directories(file / "inside");
    EXPECT_FALSE(record_in(dir)) << "a directory at the name";
    fs::remove_all(file);
    LastUpdateRecord r;
    // 71680 bytes of message. The updater writes it without complaint, and the limit is the
    // reader's: it returns no record for a file of this size, although the JSON is well formed.
    r.message.assign(70 * 1024, 'x');
    ASSERT_TRUE(write_last_update(tarvik_path(dir), r));
    EXPECT_FALSE(record_in(dir)) << "larger than any record";

    r.message = "elsewhere";
    // The link's target is a good record of this user, so a reader that followed the link would
    // return it. Getting none shows that the link itself was refused.
    ASSERT_TRUE(write_last_update(tarvik_path(temp.path() / "other"), r));
    fs::remove(file);
    const std::string why_not = make_symbolic_link(temp.path() / "other" / "lastUpdate.json", file);
    // Where no link can be made, or it does not show as one, just this check is left out, and the
    // test goes on to the owner check.
    if (why_not.empty() && is_link_itself(file)) {
        EXPECT_FALSE(record_in(dir)) << "a link at the name";
    }
    // Removes the link and not its target, so that the record written next lands on a plain name.
    fs::remove(file);

    // The same file is first shown to read while it belongs to this user. When it no longer reads
    // after the change of owner, the owner is the one thing that differs.
    ASSERT_TRUE(write_last_update(tarvik_path(dir), r));
    ASSERT_TRUE(record_in(dir));
    // In these tests lock_is_a_file() tells POSIX, where files have owners and modes to check,
    // from Windows.
    if (!lock_is_a_file())
        return; // Windows: the profile's ACLs, not the owner, keep the file the user's
    if (!give_to_another_user(file))
        GTEST_SKIP() << "needs root to make a file of another user";
    EXPECT_FALSE(record_in(dir)) << "another user's file";
}

TEST_F(LastUpdateFile, AFolderThatCannotBeMadeTakesNoRecord) {
    // A regular file stands where the folder should be. The writer must report failure and must
    // not clear the file out of its way.
    write_file_bytes(temp.path() / "a file", "not a folder");
    EXPECT_FALSE(write_last_update(tarvik_path(temp.path() / "a file"), LastUpdateRecord{}));
    EXPECT_EQ(read_file_bytes(temp.path() / "a file"), "not a folder");
}

// ---- what a run records -----------------------------------------------------

class RecordingClient final : public SentryClientInterface {
public:
    // The text of each breadcrumb after its prefix: what the run said,
    // whether or not it had a log file to say it in.
    std::vector<std::string> breadcrumbs;
    // A log line is reduced to its text, so that tests can compare messages without the prefix; a
    // message that does not parse as a log line is kept whole.
    void add_breadcrumb(SentryBreadcrumb b) override {
        const auto line = parse_log_line(b.message);
        breadcrumbs.push_back(line ? line->text : b.message);
    }
    void send_event(std::string_view, const SentryEventOrigin&) override {}
    // Compares the whole text, not a part of it, so an expected message must be spelled out
    // exactly as the run says it.
    bool saw(const std::string& text) const {
        return std::find(breadcrumbs.begin(), breadcrumbs.end(), text) != breadcrumbs.end();
    }
};

// Calls the updater's run() inside the test process, with a recording desktop in the place of real
// launcher starts and with its files below the temporary folder. Tests arrange the files and the
// desktop's answers, call run_update, and then look at the record, the log and the breadcrumbs.
class RecordedRun : public tarvik::test::TempDirTest {
protected:
    void SetUp() override {
        isolate_run(options, pause, state / "updateLog.txt", temp.path());
        fs::create_directories(current.parent_path());
        write_launcher_file(current, old_launcher);
        write_launcher_file(download, new_launcher);
        // The slot is shared by the whole process, so TearDown has to empty it again, or a later
        // test would report into this fixture's client.
        current_sentry_client::set(client);
    }
    void TearDown() override {
        current_sentry_client::set(nullptr);
        // The log file stays open after run() returns. It is closed here so that the next test
        // does not go on writing to a file in this test's folder.
        logging::close_file_log();
    }

    int run_update(const fs::path& new_file, const std::vector<std::string>& extra = {"--foo"}) {
        std::vector<native_string_t> args = {native_path(current), native_path(new_file)};
        for (const auto& a : extra)
            args.push_back(N(a));
        // The clock is read on both sides of the run to bracket the time in the record. Both
        // readings are in whole seconds and may be equal.
        before = std::time(nullptr);
        const int code = run(args, desktop, options);
        after = std::time(nullptr);
        return code;
    }
    std::string u(const fs::path& p) const { return U(native_path(p)); }

    // The members every record of this fixture's runs has.
    void expect_written_during_the_run(const last_update_record& r, const fs::path& new_file) {
        EXPECT_EQ(r.new_file, u(new_file));
        // Comparing the times as text is enough: they are all UTC and of one fixed width with the
        // largest unit first, so text order is time order. The bounds are inclusive because a run
        // may begin and end within one second.
        EXPECT_GE(r.time, iso8601_utc(before));
        EXPECT_LE(r.time, iso8601_utc(after));
    }
    // The message is the run's own error line, as its log has it.
    void expect_logged_as_error(const std::string& message) {
        const auto lines = read_log_file(state / "updateLog.txt");
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const log_entry& e) {
            return e.level == "Error" && e.text == message;
        })) << message;
    }

    fs::path state = temp.path() / "appdata";
    fs::path current = temp.path() / "My Launcher" / "launcher.exe";
    fs::path backup = temp.path() / "My Launcher" / "launcher.exe.backup";
    fs::path download = temp.path() / "download.exe";
    // The two launchers differ in both fill and length, so comparing the bytes at a path tells
    // which of them is installed there.
    const std::string old_launcher = native_launcher_bytes('o', 600);
    const std::string new_launcher = native_launcher_bytes('n', 700);
    RecordingDesktop desktop;
    PauseRecorder pause;
    RunOptions options;
    std::shared_ptr<RecordingClient> client = std::make_shared<RecordingClient>();
    std::time_t before = 0;
    std::time_t after = 0;
};

// What is made to go wrong in a run. The test below switches on it twice, once to arrange the
// fault and once to check the code and message it leaves, so a new value needs a branch in both
// places.
enum class fault {
    NONE,
    BACKUP_STAYS,
    BACKUP_BLOCKED,
    NEW_LAUNCHER_FAILS,
    NOTHING_CAN_GO_BACK,
    NO_DOWNLOAD,
    DOWNLOAD_IS_THE_BACKUP,
    DOWNLOAD_IS_THE_LAUNCHER,
    UNSIGNED_WITH_A_KEY,
};

struct ResultCase {
    const char* name;
    fault what;
    // The record left when the run is over. It can differ from the last one a launcher saw, as a
    // later step of the run may replace it.
    last_update_result result;
    // What each launcher the run starts finds recorded, in order.
    std::vector<last_update_result> seen_at_launch;
};

void PrintTo(const ResultCase& c, std::ostream* os) {
    *os << c.name;
}

class EachResult : public RecordedRun, public ::testing::WithParamInterface<ResultCase> {};

// Looks at the record at two moments: inside the desktop's relaunch callback, where a starting
// launcher would read it, and after the run has ended. The launcher must find its record already
// written, so checking at the end alone would miss a record that came too late.
TEST_P(EachResult, IsRecordedWithItsCauseBeforeALauncherStarts) {
    const ResultCase& c = GetParam();
    const failure_codes codes = platform_failure_codes();
    fs::path new_file = download;
    std::vector<last_update_result> seen;
    // Called from the relaunch callback once the record has been read. It lets a case change the
    // files between the attempt to start the launcher and the updater's answer to its failure.
    std::function<void()> at_launch;
    switch (c.what) {
    case fault::NONE:
        break;
    case fault::BACKUP_STAYS:
        // A directory in the launcher's place: it is backed up, and then
        // cannot be deleted as a file.
        fs::remove(current);
        put_directory_at(current);
        break;
    case fault::BACKUP_BLOCKED:
        // The launcher cannot be moved onto a directory, so the run stops at the backup with the
        // old launcher still in its place, and that one is started.
        put_directory_at(backup);
        break;
    case fault::NEW_LAUNCHER_FAILS:
        // One answer for each start: the new launcher fails with 8, then the restored one starts
        // with 0. This gives two entries in the list of seen results, COMPLETE_SUCCESS and then
        // ROLLED_BACK.
        desktop.relaunch_errors = {8, 0};
        break;
    case fault::NOTHING_CAN_GO_BACK:
        // The new launcher fails to start, and by then a directory has taken its place, so the
        // backup cannot be moved back over it. No second start follows, hence the single entry in
        // the list of seen results.
        desktop.relaunch_errors = {8};
        at_launch = [&] {
            fs::remove(current);
            put_directory_at(current);
        };
        break;
    case fault::NO_DOWNLOAD:
        fs::remove(download);
        break;
    case fault::DOWNLOAD_IS_THE_BACKUP:
        new_file = backup;
        break;
    case fault::DOWNLOAD_IS_THE_LAUNCHER:
        new_file = current;
        break;
    case fault::UNSIGNED_WITH_A_KEY:
        // With a key set, a download needs a signature. The fixture puts none beside the file,
        // which is enough for the refusal.
        options.update_public_key =
            "RWTZ4GL2CjsnYaId7t00lezF2xLuStZ+AmfXKeP0uysIkJxbuuBG9+hH"; // keys/test_update.pub
        break;
    }
    // The ASSERT leaves only this lambda, not the test. The run then goes on without an entry in
    // seen, and the comparison of the lists fails as well.
    desktop.on_relaunch = [&] {
        const auto r = record_in(state);
        ASSERT_TRUE(r) << "no record when launcher " << seen.size() + 1 << " starts";
        seen.push_back(r->result);
        if (at_launch)
            at_launch();
    };
    run_update(new_file);

    const auto r = record_in(state);
    ASSERT_TRUE(r) << read_file_bytes(state / "lastUpdate.json");
    EXPECT_EQ(r->result, c.result) << name_of(r->result);
    EXPECT_EQ(seen, c.seen_at_launch);
    expect_written_during_the_run(*r, new_file);
    // No case here has a signature that verifies, so there is no build to name, not even after a
    // successful update.
    EXPECT_EQ(r->build, std::nullopt);
    const std::string refusal = "Refusing to update: the new file " + u(new_file);
    const std::string unchanged = ". Nothing was changed.";
    switch (c.what) {
    case fault::NONE:
    case fault::BACKUP_STAYS:
        EXPECT_EQ(r->error_code, 0);
        EXPECT_EQ(r->message, "");
        break;
    case fault::BACKUP_BLOCKED:
        EXPECT_EQ(r->error_code, codes.target_is_directory);
        EXPECT_EQ(r->message,
                  "Could not back up file: " + u(current) + " by moving to " + u(backup) + ".");
        break;
    case fault::NEW_LAUNCHER_FAILS:
        // The message box says "Error code: 0" after a rollback; the record
        // keeps the code of what failed.
        EXPECT_EQ(r->error_code, 8);
        EXPECT_EQ(r->message, "Could not start the new launcher " + u(current) +
                                  ", error code 8. Going to attempt a rollback.");
        break;
    case fault::NOTHING_CAN_GO_BACK:
        // What the player must know comes before what started it.
        EXPECT_EQ(r->error_code, codes.target_is_directory);
        EXPECT_EQ(r->message, "Could not restore file by moving: " + u(backup) + " to " +
                                  u(current) + "!!! This is a fatal error.");
        break;
    case fault::NO_DOWNLOAD:
        EXPECT_EQ(r->error_code, codes.not_found);
        // rfind with position 0 asks whether the message starts with this text. The reason in the
        // middle is left open, and the end of the sentence is checked further down for all
        // refusals.
        EXPECT_EQ(r->message.rfind(refusal + " ", 0), 0u) << r->message;
        break;
    case fault::DOWNLOAD_IS_THE_BACKUP:
        EXPECT_EQ(r->error_code, os::invalid_argument_error());
        EXPECT_EQ(r->message, refusal + " is the backup file " + u(backup) +
                                  ", which the backup would overwrite" + unchanged);
        break;
    case fault::DOWNLOAD_IS_THE_LAUNCHER:
        EXPECT_EQ(r->error_code, os::invalid_argument_error());
        EXPECT_EQ(r->message, refusal + " is the installed file itself" + unchanged);
        break;
    case fault::UNSIGNED_WITH_A_KEY:
        EXPECT_NE(r->error_code, 0);
        EXPECT_EQ(r->message.rfind(refusal + " has no valid signature: ", 0), 0u) << r->message;
        break;
    }
    // An empty message belongs to the results without an error, for which there is no error line
    // to look for in the log.
    if (!r->message.empty())
        expect_logged_as_error(r->message);
    if (c.result == last_update_result::REFUSED) {
        // Without this check a shorter message would make the subtraction below wrap around, and
        // substr would throw instead of giving a readable failure.
        ASSERT_GE(r->message.size(), unchanged.size());
        EXPECT_EQ(r->message.substr(r->message.size() - unchanged.size()), unchanged);
    }
}

using R = last_update_result;
// Every case has at least one start, since the player gets a launcher back after a refusal or a
// failed backup too. In those cases the one launcher already finds the final result.
INSTANTIATE_TEST_SUITE_P(
    Cases, EachResult,
    ::testing::Values(
        ResultCase{"CompleteSuccess", fault::NONE, R::COMPLETE_SUCCESS, {R::COMPLETE_SUCCESS}},
        // The new launcher started while the success was recorded; the
        // backup that stayed replaced it.
        ResultCase{
            "LeftoverBackup", fault::BACKUP_STAYS, R::LEFTOVER_BACKUP, {R::COMPLETE_SUCCESS}},
        ResultCase{"BackupFailed", fault::BACKUP_BLOCKED, R::BACKUP_FAILED, {R::BACKUP_FAILED}},
        ResultCase{"RolledBack",
                   fault::NEW_LAUNCHER_FAILS,
                   R::ROLLED_BACK,
                   {R::COMPLETE_SUCCESS, R::ROLLED_BACK}},
        ResultCase{"CompleteFailure",
                   fault::NOTHING_CAN_GO_BACK,
                   R::COMPLETE_FAILURE,
                   {R::COMPLETE_SUCCESS}},
        ResultCase{"RefusedMissingDownload", fault::NO_DOWNLOAD, R::REFUSED, {R::REFUSED}},
        ResultCase{"RefusedDownloadAtTheBackupName",
                   fault::DOWNLOAD_IS_THE_BACKUP,
                   R::REFUSED,
                   {R::REFUSED}},
        ResultCase{"RefusedDownloadThatIsTheLauncher",
                   fault::DOWNLOAD_IS_THE_LAUNCHER,
                   R::REFUSED,
                   {R::REFUSED}},
        ResultCase{
            "RefusedUnsignedDownload", fault::UNSIGNED_WITH_A_KEY, R::REFUSED, {R::REFUSED}}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// The signed build is recorded whether it was installed or refused.
struct SignedCase {
    const char* name;
    const char* signature; // a file of signed_launcher_dir()
    // The high-water mark put in place before the run, or nullopt for a launcher path with no
    // signed install recorded.
    std::optional<std::uint64_t> installed_before;
    last_update_result result;
    // The build the record must carry. It does not depend on the result: the signature for another
    // product is refused, yet its build 9 is recorded.
    std::optional<std::uint64_t> build;
};

void PrintTo(const SignedCase& c, std::ostream* os) {
    *os << c.name;
}

class SignedDownload : public RecordedRun, public ::testing::WithParamInterface<SignedCase> {};

TEST_P(SignedDownload, RecordsTheBuildItsSignatureNames) {
    const SignedCase& c = GetParam();
    const fs::path signed_dir = signed_launcher_dir();
    if (signed_dir.empty())
        GTEST_SKIP() << "minisign was not found when the build was configured";
    const std::string v2 = read_file_bytes(signed_dir / "launcher-v2");
    write_launcher_file(download, v2);
    // The signature goes beside the download under the download's own name plus .minisig, whatever
    // the chosen signature file is called, because that is where the run finds it.
    write_file_bytes(download.string() + ".minisig", read_file_bytes(signed_dir / c.signature));
    const std::string key_file = read_file_bytes(test_keys_dir() / "test_update.pub");
    // The first line of a minisign public key file is a comment and the second is the key, so the
    // text between the first and the second line end is taken.
    const std::size_t start = key_file.find('\n') + 1;
    options.update_public_key = key_file.substr(start, key_file.find('\n', start) - start);
    if (c.installed_before) {
        // The mark is stored through the updater's own class, in the same folder and under the
        // same native path that the run uses. With a mark of 2 and a download of build 2 the
        // update is refused: an equal build does not count as newer.
        ASSERT_TRUE(
            installed_builds(tarvik_path(state)).record(native_path(current), *c.installed_before));
    }

    run_update(download);
    const auto r = record_in(state);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result, c.result) << r->message;
    EXPECT_EQ(r->build, c.build);
    expect_written_during_the_run(*r, download);
    EXPECT_EQ(read_file_bytes(current), c.result == R::COMPLETE_SUCCESS ? v2 : old_launcher);
    if (c.result == R::REFUSED) {
        EXPECT_EQ(r->message.rfind("Refusing to update: the new file " + u(download), 0), 0u);
        expect_logged_as_error(r->message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignedDownload,
    ::testing::Values(SignedCase{"Installed", "launcher-v2.minisig", std::nullopt,
                                 R::COMPLETE_SUCCESS, 2},
                      SignedCase{"RefusedAsNoNewer", "launcher-v2.minisig", 2, R::REFUSED, 2},
                      SignedCase{"RefusedAsAnotherProducts", "launcher-v2.other-product.minisig",
                                 std::nullopt, R::REFUSED, 9},
                      // A signature that does not verify names nothing that can be trusted.
                      SignedCase{"RefusedWithAnotherKey", "launcher-v2.foreign.minisig",
                                 std::nullopt, R::REFUSED, std::nullopt}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// A launcher that cannot be started at the end is what the player meets
// next: the record says so, whatever the update did.
TEST_F(RecordedRun, ALauncherThatCannotStartIsRecordedLast) {
    // Two things go wrong here. The absent download gives the result REFUSED, which stays; then
    // the old launcher does not start either, and its code 13 and its message take the place of
    // the reason for the refusal.
    fs::remove(download);
    desktop.relaunch_error = 13;
    EXPECT_EQ(run_update(download), 1);
    const auto r = record_in(state);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result, R::REFUSED);
    EXPECT_EQ(r->error_code, 13);
    EXPECT_EQ(r->message, "Could not start the launcher " + u(current) +
                              ", error code 13. No working launcher is left.");
    expect_logged_as_error(r->message);
}

// Checked from both sides: a simulation creates no record where there is none, and it leaves the
// record of a real run as it is. The second part compares the whole file and not just the result.
TEST_F(RecordedRun, ASimulationRecordsNothing) {
    run_update(download, {"--simulate_ROLLED_BACK"});
    EXPECT_FALSE(fs::exists(state / "lastUpdate.json"));
    fs::remove(download);
    run_update(download);
    const std::string refused = read_file_bytes(state / "lastUpdate.json");
    ASSERT_EQ(result_in(state), "REFUSED");
    for (const char* outcome : {"--simulate_COMPLETE_SUCCESS", "--simulate_COMPLETE_FAILURE"}) {
        run_update(download, {outcome});
        EXPECT_EQ(read_file_bytes(state / "lastUpdate.json"), refused) << outcome;
    }
}

// Each run replaces the record whole: nothing of the old one and no
// temporary file is left, and a link at the name is replaced, never
// written through.
TEST_F(RecordedRun, EachRunReplacesTheRecordWhole) {
    // The refusal comes first because its record carries a message and the success that follows
    // has an empty one. Remains of the longer text would keep the second record from reading.
    fs::remove(download);
    run_update(download);
    ASSERT_EQ(result_in(state), "REFUSED");
    write_launcher_file(download, new_launcher);
    run_update(download);
    ASSERT_EQ(result_in(state), "COMPLETE_SUCCESS");
    // The exact list of names is what shows that no temporary file was left beside the record.
    EXPECT_EQ(names_in(state), (std::vector<std::string>{"lastUpdate.json", "updateLog.txt"}));

    const fs::path target = temp.path() / "elsewhere.json";
    write_file_bytes(target, "untouched");
    fs::remove(state / "lastUpdate.json");
    const std::string why_not = make_symbolic_link(target, state / "lastUpdate.json");
    if (!why_not.empty())
        GTEST_SKIP() << "cannot make a symbolic link here: " << why_not;
    // Under Wine a Unix symlink, which Win32 calls see through: the
    // target must stay untouched all the same.
    const bool seen_as_link = is_link_itself(state / "lastUpdate.json");
    // The run before has installed the new launcher, so the old one and the download are laid out
    // again for a full update.
    write_launcher_file(current, old_launcher);
    write_launcher_file(download, new_launcher);
    run_update(download);
    EXPECT_EQ(read_file_bytes(target), "untouched");
    if (lock_is_a_file()) {
        EXPECT_FALSE(is_link_itself(state / "lastUpdate.json"));
        EXPECT_EQ(result_in(state), "COMPLETE_SUCCESS");
    } else if (seen_as_link) {
        // Windows refuses to put the record over a reparse point.
        EXPECT_TRUE(client->saw("Could not write the record of this update (lastUpdate.json) "
                                "for the launcher."));
    }
}

// A folder at the record's name is not swapped for the record (the quick
// replacement exchanges names): it stays with its contents, the update
// still succeeds, and no temporary is left.
TEST_F(RecordedRun, AFolderAtTheRecordsNameStaysAFolder) {
    fs::create_directories(state / "lastUpdate.json");
    write_file_bytes(state / "lastUpdate.json" / "inside", "kept");
    run_update(download);
    EXPECT_TRUE(fs::is_directory(state / "lastUpdate.json"));
    EXPECT_EQ(read_file_bytes(state / "lastUpdate.json" / "inside"), "kept");
    EXPECT_TRUE(client->saw("Could not write the record of this update (lastUpdate.json) "
                            "for the launcher."));
    // A record that cannot be written costs the launcher its information but not the update: the
    // new launcher is in place all the same.
    EXPECT_EQ(read_file_bytes(current), new_launcher);
    EXPECT_EQ(names_in(state), (std::vector<std::string>{"lastUpdate.json", "updateLog.txt"}));
}

TEST_F(RecordedRun, AnotherUsersFileAtTheRecordsNameIsLeftAlone) {
    if (!lock_is_a_file())
        GTEST_SKIP() << "Windows files carry ACLs, not an owner the updater compares";
    fs::create_directories(state);
    write_file_bytes(state / "lastUpdate.json", "theirs");
    if (!give_to_another_user(state / "lastUpdate.json"))
        GTEST_SKIP() << "needs root to make a file of another user";
    // The failed record does not show in the exit code either, which stays 0.
    EXPECT_EQ(run_update(download), 0);
    EXPECT_EQ(read_file_bytes(current), new_launcher);
    EXPECT_EQ(read_file_bytes(state / "lastUpdate.json"), "theirs");
    EXPECT_TRUE(client->saw("Could not write the record of this update (lastUpdate.json) for the "
                            "launcher."));
    EXPECT_EQ(names_in(state), (std::vector<std::string>{"lastUpdate.json", "updateLog.txt"}));
}

// ---- a killed run -----------------------------------------------------------

// The real updater killed at random moments of real updates: the record is
// always the one before the run or the run's own, whole. Under Wine the kill
// is a SIGKILL from the Linux side, as in the power-loss tests.
class KilledRun : public tarvik::test::TempDirTest {
protected:
    void SetUp() override {
        // The turn is kept in turn_ and so lasts until the fixture is destroyed, after the test's
        // last child has been waited for.
        turn_ = take_turn("TarvikUpdaterEndToEndTurn");
        isolate_updater_environment(temp.path() / "home", temp.path());
        // Cleared so that the launchers started by the updater do not inherit these settings from
        // the environment the tests run in.
        tarvik::test::set_environment_variable("TARVIK_TEST_LAUNCHER_RECORD", std::nullopt);
        tarvik::test::set_environment_variable("TARVIK_TEST_LAUNCHER_LOCK", std::nullopt);
        // Asked for only after the environment has been redirected; before that it would name the
        // real user's folder, and the test would write its records there.
        app_data = fs::path(filesystem::os_string(app_data_directory()));
        const std::string program = test_launcher_versions().v1;
        ASSERT_FALSE(program.empty());
        // Both are the same runnable test launcher with different bytes appended. Data after the
        // end of an executable does not keep it from starting, so either one works and the two
        // still differ.
        old_bytes = program + pattern('o', 4096);
        new_bytes = program + pattern('n', 4096);
        // A refusal, which an undisturbed update of this fixture does not give, so the old record
        // cannot be taken for the run's own.
        previous.result = RecordedResult::REFUSED;
        previous.error_code = 2;
        previous.message = "the run before";
        previous.new_file = "elsewhere";
        previous.time = 1700000000;
    }

    // Puts everything back to the state before an update. It must run before each start, since a
    // killed run can leave the install folder at any stage.
    void prepare() {
        std::error_code ec;
        // A launcher that is still running can hold its files for a moment, so removal is tried up
        // to 3000 times, 10 ms apart, which is about 30 seconds. Processes are ended at the first
        // try and again at every hundredth, about once a second, to catch one that started late.
        for (int attempt = 0; attempt < 3000; ++attempt) {
            if (attempt % 100 == 0)
                end_processes_of(current);
            fs::remove_all(install_dir, ec);
            if (!fs::exists(install_dir))
                break;
            sleep_ms(10);
        }
        ASSERT_FALSE(fs::exists(install_dir)) << ec.message();
        fs::create_directories(install_dir);
        write_launcher_file(current, old_bytes);
        write_launcher_file(download, new_bytes);
        ASSERT_TRUE(write_last_update(tarvik_path(app_data), previous));
        // The bytes are kept so that check_record can recognise the old record exactly instead of
        // by its parsed members.
        previous_bytes = read_file_bytes(app_data / "lastUpdate.json");
    }

    // Measures one full update from its start to the updater's exit. It also shows that the setup
    // works without kills; otherwise a broken setup would look like a kill that always came too
    // early.
    std::chrono::microseconds undisturbed_run() {
        prepare();
        const auto start = std::chrono::steady_clock::now();
        auto child = start_child(updater, update_args(current, download));
        EXPECT_TRUE(child);
        if (!child)
            return {};
        // wait gives an empty optional when the time is up, and that is not equal to 0 either, so
        // a hanging updater fails here as well.
        EXPECT_EQ(child->wait(60s), 0);
        const auto length = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start);
        end_processes_of(current);
        EXPECT_EQ(result_in(app_data), "COMPLETE_SUCCESS");
        return length;
    }

    // "previous" or "new"; fails the test for anything else.
    std::string check_record(int run) {
        const std::string bytes = read_file_bytes(app_data / "lastUpdate.json");
        // The bytes are compared first, so the old record passes only if it is wholly unchanged.
        // Anything else must read as a complete record of this run, with its result and its
        // download path.
        if (bytes == previous_bytes)
            return "previous";
        const auto r = record_in(app_data);
        EXPECT_TRUE(r) << "run " << run
                       << ": a record that is neither the old one nor whole: " << bytes;
        if (!r)
            return "torn";
        EXPECT_EQ(r->result, R::COMPLETE_SUCCESS) << "run " << run;
        EXPECT_EQ(r->new_file, U(native_path(download))) << "run " << run;
        return "new";
    }

    const fs::path updater = updater_program();
    const fs::path install_dir = temp.path() / "install";
    // A name of its own: stray launchers are ended by their file name.
    const fs::path current = install_dir / ("record-kill-launcher" + executable_suffix());
    const fs::path download = temp.path() / ("launcher-new" + executable_suffix());
    fs::path app_data;
    std::string old_bytes;
    std::string new_bytes;
    LastUpdateRecord previous;
    std::string previous_bytes;

private:
    std::unique_ptr<file_blocker> turn_;
};

TEST_F(KilledRun, LeavesThePreviousRecordOrItsOwnNeverAPart) {
    // The shortest of three runs sets the range of the kill delays, so one slow run does not push
    // most kills past the end. With 40000 us the delays go from 0 to 50000 us, and about a fifth
    // of the kills come after the usual end.
    auto length = undisturbed_run();
    for (int i = 0; i < 2; ++i)
        length = std::min(length, undisturbed_run());
    ASSERT_FALSE(HasFailure());
    const unsigned seed = crash_seed();
    std::mt19937 random(seed);
    // The record is written late in the run, after the install; the kills
    // reach a little past its end.
    std::uniform_int_distribution<long long> delay(0, length.count() * 5 / 4);
    const int runs = tarvik::test::running_under_wine() ? 40 : 150;
    std::map<std::string, int> states;
    int leftover_temporaries = 0;
    for (int run = 0; run < runs && !HasFailure(); ++run) {
        prepare();
        // An ASSERT that fails inside prepare() leaves only prepare(), so the test has to stop
        // itself here.
        ASSERT_FALSE(HasFatalFailure());
        auto child = start_child(updater, update_args(current, download));
        ASSERT_TRUE(child);
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        child->kill_now();
        // The updater must be gone before the record is read, or it might still be writing. A long
        // delay can find it already finished, which is fine: the wait has a value then too. A
        // launcher it has started outlives the kill and is ended separately.
        ASSERT_TRUE(child->wait(60s).has_value());
        end_processes_of(current);
        ++states[check_record(run)];
        // A killed updater cannot remove its own temporary, so one left over is counted and not
        // taken as a failure. Deleting it here keeps it from being counted again after the next
        // kill.
        for (const std::string& name : names_in(app_data)) {
            if (name.rfind("lastUpdate.json.tmp-", 0) == 0) {
                ++leftover_temporaries;
                fs::remove(app_data / name);
            }
        }
    }
    const std::string summary = describe_states(states);
    std::cout << "seed " << seed << ", " << runs << " kills, undisturbed run " << length.count()
              << " us; " << summary << "; " << leftover_temporaries
              << " temporaries left by a kill inside the write" << std::endl;
    RecordProperty("states", summary);
    // Both "previous" and "new" must have come up. If all kills had fallen on one side, the test
    // would have passed without coming near the moment of the replacement.
    EXPECT_EQ(states.size(), 2u) << "the kills did not fall on both sides of the record: "
                                 << summary;
}

// ---- private files ----------------------------------------------------------

// The permission bits of the name itself. The tests run with the usual
// umask (022), under which what was made 0666 or 0777 shows as 0644 or 0755.
unsigned mode_of(const fs::path& p) {
    std::error_code ec;
    // symlink_status looks at the name itself and does not go through a link. The mask keeps the
    // set-id and sticky bits, so an expected 0600 also means that those are clear. For a name that
    // does not exist the permissions are unknown and show as 07777, which matches no mode expected
    // here.
    return static_cast<unsigned>(fs::symlink_status(p, ec).permissions() & fs::perms::mask);
}

// A run with the shipped defaults for its files (the log, the record and
// the lock in the application-data folder), on a home folder of the test.
class PrivateFiles : public RecordedRun {
protected:
    void SetUp() override {
        // The skip returns before the base fixture is set up. A class derived from this one gets
        // control back after the call and has to ask IsSkipped() itself.
        if (!lock_is_a_file())
            GTEST_SKIP() << "POSIX modes and owners; Windows keeps the profile's ACLs";
        RecordedRun::SetUp();
        // The base fixture has pointed the log and the state into a folder of its own; null
        // pointers take the run back to its default places.
        options.log_file = nullptr;
        options.state_directory = nullptr;
        // The lock file goes to the application-data folder too.
        env_.emplace_back(
            std::make_unique<tarvik::test::scoped_env>("XDG_RUNTIME_DIR", std::nullopt));
        // Set before app_data_directory() is asked, which takes the folder from HOME. The scoped
        // values are held in env_, so they last through the whole test.
        env_.emplace_back(std::make_unique<tarvik::test::scoped_env>("HOME", home.u8string()));
        app_data = fs::path(filesystem::os_string(app_data_directory()));
    }
    fs::path home = temp.path() / "home";
    fs::path app_data;
    fs::path lock_file() const { return fs::path(launcher_lock_file(options.lock_name)); }

private:
    std::vector<std::unique_ptr<tarvik::test::scoped_env>> env_;
};

TEST_F(PrivateFiles, TheFolderIsMadeSevenHundredAndItsFilesSixHundred) {
    // The home folder does not exist yet either, so the run has two levels to create, and the
    // modes of both are checked.
    ASSERT_EQ(app_data.parent_path(), home);
    EXPECT_EQ(run_update(download), 0);
    EXPECT_EQ(read_file_bytes(current), new_launcher);
    EXPECT_EQ(mode_of(home), 0700u) << "a missing home folder is made like the rest";
    EXPECT_EQ(mode_of(app_data), 0700u);
    ASSERT_EQ(lock_file().parent_path(), app_data);
    for (const fs::path& file :
         {app_data / "updateLog.txt", app_data / "lastUpdate.json", lock_file()}) {
        EXPECT_TRUE(fs::is_regular_file(file)) << file;
        EXPECT_EQ(mode_of(file), 0600u) << file;
    }
    EXPECT_EQ(result_in(app_data), "COMPLETE_SUCCESS");

    // A log that an earlier version left readable to all is made private;
    // the folder's own mode is the user's to choose.
    fs::permissions(app_data / "updateLog.txt", fs::perms(0644), fs::perm_options::replace);
    // The two modes are loosened to see them treated differently: the log goes back from 0644 to
    // 0600 at the next run, while the folder keeps its 0755.
    fs::permissions(app_data, fs::perms(0755), fs::perm_options::replace);
    write_launcher_file(current, old_launcher);
    write_launcher_file(download, new_launcher);
    EXPECT_EQ(run_update(download), 0);
    EXPECT_EQ(mode_of(app_data / "updateLog.txt"), 0600u);
    EXPECT_EQ(mode_of(app_data), 0755u);
    EXPECT_FALSE(read_log_file(app_data / "updateLog.txt").empty());
}

// An application-data folder of another owner is treated as none: the run
// writes no log, no record and no lock file into it, and still updates.
TEST_F(PrivateFiles, AFolderOfAnotherOwnerIsNotUsed) {
    fs::create_directories(app_data);
    // Open to everyone before it changes hands, so that writing into it would succeed. What keeps
    // the folder empty is then the check of its owner and not a refused permission.
    fs::permissions(app_data, fs::perms::all, fs::perm_options::replace);
    if (!give_to_another_user(app_data))
        GTEST_SKIP() << "needs root to make a folder of another user";
    // An empty path means that there is no place for a lock file. The run then cannot tell whether
    // the launcher has exited, says so, and goes on.
    EXPECT_EQ(launcher_lock_file(options.lock_name), "");
    EXPECT_EQ(run_update(download), 0);
    EXPECT_EQ(read_file_bytes(current), new_launcher);
    // One start means that the new launcher was started and that no rollback followed.
    ASSERT_EQ(desktop.launches.size(), 1u);
    EXPECT_EQ(names_in(app_data), std::vector<std::string>{});
    EXPECT_FALSE(launcher::last_update());
    EXPECT_TRUE(client->saw("Cannot tell whether the launcher is closed: there is no folder of "
                            "this user for its lock file. Going on as after a launcher that has "
                            "exited."));
    EXPECT_TRUE(client->saw("Could not write the record of this update (lastUpdate.json) for the "
                            "launcher."));
    EXPECT_TRUE(client->saw("Update succeeded!"));
}

// Without HOME the files go to the working directory. There another user's
// log, record or lock file is neither written nor taken as the lock; in a
// directory without them the run keeps its files there, private.
struct SharedFolderCase {
    const char* name;
    // True when the names of the log, the record and the lock already exist as files of another
    // user before the run starts.
    bool planted;
};

void PrintTo(const SharedFolderCase& c, std::ostream* os) {
    *os << c.name;
}

class SharedWorkingDirectory : public PrivateFiles,
                               public ::testing::WithParamInterface<SharedFolderCase> {
protected:
    void SetUp() override {
        PrivateFiles::SetUp();
        // A skip in the base SetUp ends only that function. Without this return the lines below
        // would go on to change the environment and the working directory.
        if (IsSkipped())
            return;
        // Laid over the HOME value that the base fixture has set. Members of the derived class are
        // destroyed first, so the two are undone in the reverse of the order in which they were
        // set.
        no_home_ = std::make_unique<tarvik::test::scoped_env>("HOME", std::nullopt);
        ASSERT_TRUE(app_data_directory().empty());
        fs::create_directories(shared);
        fs::permissions(shared, fs::perms::all, fs::perm_options::replace);
        // Remembered before the change. It stays empty when the setup was skipped or stopped
        // early, and TearDown then has no directory to return to.
        previous_directory_ = fs::current_path();
        fs::current_path(shared);
    }
    void TearDown() override {
        // The working directory is process-wide, so it is put back for the tests that follow and
        // before the temporary folder that contains it goes away.
        if (!previous_directory_.empty())
            fs::current_path(previous_directory_);
        PrivateFiles::TearDown();
    }
    fs::path shared = temp.path() / "shared";

private:
    std::unique_ptr<tarvik::test::scoped_env> no_home_;
    fs::path previous_directory_;
};

TEST_P(SharedWorkingDirectory, HoldsOnlyFilesOfThisUser) {
    const std::string lock_name = options.lock_name + ".lock";
    const std::vector<std::string> names = {"updateLog.txt", "lastUpdate.json", lock_name};
    EXPECT_EQ(launcher_lock_file(options.lock_name), "./" + lock_name);
    if (GetParam().planted) {
        for (const std::string& name : names) {
            write_file_bytes(shared / name, "planted " + name + "\n");
            // Mode 0666 lets anyone open and write the files, so that only the owner can be the
            // reason to leave them alone.
            fs::permissions(shared / name, fs::perms(0666), fs::perm_options::replace);
            if (!give_to_another_user(shared / name))
                GTEST_SKIP() << "needs root to make files of another user";
        }
    }
    EXPECT_EQ(run_update(download), 0);
    // Closes the log before the files are looked at, so that all of it is on disk when it is read
    // back.
    logging::close_file_log();
    EXPECT_EQ(read_file_bytes(current), new_launcher);
    std::vector<std::string> expected_names = names;
    std::sort(expected_names.begin(), expected_names.end());
    // The same three names are expected in both cases: with planted files the run adds none of its
    // own, not even a temporary, and without them it makes exactly these.
    EXPECT_EQ(names_in(shared), expected_names);
    if (GetParam().planted) {
        for (const std::string& name : names) {
            EXPECT_EQ(read_file_bytes(shared / name), "planted " + name + "\n") << name;
            EXPECT_EQ(mode_of(shared / name), 0666u) << name;
        }
        // A lock file of someone else proves nothing about this user's launcher, so the run must
        // not claim that the launcher is closed. It says that it cannot tell and updates all the
        // same.
        EXPECT_FALSE(client->saw("Launcher is definitely closed."));
        EXPECT_TRUE(client->saw("Cannot tell whether the launcher is closed: its lock file ./" +
                                lock_name +
                                " is not a regular file of this user. Going on as after a "
                                "launcher that has exited."));
        EXPECT_TRUE(client->saw("Could not write the record of this update (lastUpdate.json) "
                                "for the launcher."));
    } else {
        for (const std::string& name : names)
            EXPECT_EQ(mode_of(shared / name), 0600u) << name;
        EXPECT_TRUE(client->saw("Launcher is definitely closed."));
        EXPECT_EQ(result_in(shared), "COMPLETE_SUCCESS");
        // Called without a folder, the launcher's reader must arrive at the same working directory
        // as the updater did, or a record written there would go unread.
        EXPECT_EQ(launcher::last_update()->result, R::COMPLETE_SUCCESS);
        EXPECT_EQ(read_log_file(shared / "updateLog.txt").back().text, "Update succeeded!");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SharedWorkingDirectory,
                         ::testing::Values(SharedFolderCase{"WithAnotherUsersFiles", true},
                                           SharedFolderCase{"OfThisUserAlone", false}),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

} // namespace
} // namespace tarvik::updater::test
