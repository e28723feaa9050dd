// One attempt's set-up without a worker: the strings built for libcurl, the
// option sequence of create_easy (seen through a recording binding that
// forwards to the real libcurl), the callbacks, and the classification of
// finished transfers.
#include "net/detail/NetQueuePrivate.h"
#include "net/detail/net_callbacks.h"
#include "net/detail/net_classification.h"
#include "net/detail/net_transfer_setup.h"
#include "net/system_ca.h"
#include "net_test_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

// The option table names the bit-mask protocol options on purpose.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tarvik::net {
namespace {

using test::LogRecorder;
using test::RecordingHandler;

// ---------------------------------------------------------------------------
// A binding that records every option set, then forwards it to libcurl.

struct SetoptRecord {
    // The option's number range decides which of the fields below is filled; the rest keep their
    // zero or empty value, so a comparison has to look at the right one.
    CURLoption option;
    long number = 0;
    curl_off_t large = 0;
    // A copy made during the call, because the caller's string may be gone by the time a test
    // compares it.
    std::string text;
    void* pointer = nullptr;
};

// The spy's state is global because a function with the signature of curl_easy_setopt has no
// parameter through which a recorder could be passed. The mutex guards the records and the call
// count.
std::mutex spy_mutex;
std::vector<SetoptRecord> spy_records;
int spy_calls = 0;
// Makes spy_setopt answer CURLOPT_PINNEDPUBLICKEY with an error. SetUp turns it off again, so a
// test sets it after SetUp has run.
bool spy_refuse_pins = false;

// Names the pointer options whose argument is text. Others in the same number range, such as
// CURLOPT_WRITEDATA or CURLOPT_HTTPHEADER, point to structures that must not be read as a string.
// A string option that is not listed here is still recorded, but with an empty text.
bool is_string_option(CURLoption option) {
    switch (option) {
    case CURLOPT_USERAGENT:
    case CURLOPT_URL:
    case CURLOPT_ACCEPT_ENCODING:
    case CURLOPT_COOKIEFILE:
    case CURLOPT_PINNEDPUBLICKEY:
    case CURLOPT_COOKIELIST:
    case CURLOPT_CUSTOMREQUEST:
    case CURLOPT_CAINFO:
        return true;
    default:
        return false;
    }
}

// Finds the argument's type from the option's number, since libcurl numbers its options in blocks
// of 10000 by type, and va_arg with a wrong type is undefined behaviour. CURLOPT_TIMEOUT_MS is 155
// and is read as a long, CURLOPT_URL is 10002 and is read as a pointer, CURLOPT_RESUME_FROM_LARGE
// is 30116 and is read as a curl_off_t. The value is then passed on in that same type, and
// libcurl's result goes back to the caller.
extern "C" CURLcode spy_setopt(CURL* easy, CURLoption option, ...) {
    std::lock_guard<std::mutex> lock(spy_mutex);
    ++spy_calls;
    va_list args;
    va_start(args, option);
    SetoptRecord record;
    record.option = option;
    CURLcode result = CURLE_OK;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        record.number = va_arg(args, long);
        // The parentheses keep a macro of the same name in libcurl's headers from expanding, so
        // the function itself is called.
        result = (curl_easy_setopt)(easy, option, record.number);
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
        record.pointer = va_arg(args, void*);
        // A null argument is legal for a string option, but building a std::string from it is not,
        // so the text stays empty then.
        if (is_string_option(option) && record.pointer)
            record.text = static_cast<const char*>(record.pointer);
        result = (curl_easy_setopt)(easy, option, record.pointer);
        // The option has already reached libcurl; only the answer is replaced, which is enough to
        // send the caller down its error path.
        if (option == CURLOPT_PINNEDPUBLICKEY && spy_refuse_pins)
            result = CURLE_UNKNOWN_OPTION;
    } else if (option >= CURLOPTTYPE_BLOB) {
        // Blob options have the highest numbers. Without a branch of their own they would end in
        // the last one and be read as a curl_off_t.
        record.pointer = va_arg(args, void*);
        const auto* blob = static_cast<const curl_blob*>(record.pointer);
        // Takes the length from the blob, because its data need not end in a zero byte. The copy
        // also outlives the caller's buffer.
        record.text.assign(static_cast<const char*>(blob->data), blob->len);
        result = (curl_easy_setopt)(easy, option, record.pointer);
    } else if (option < CURLOPTTYPE_OFF_T) {
        using any_function = void (*)();
        // The real signature differs from option to option, so each callback is read as one
        // generic function pointer and kept as an address, which is the form the expected table
        // compares.
        const any_function function = va_arg(args, any_function);
        record.pointer = reinterpret_cast<void*>(function);
        result = (curl_easy_setopt)(easy, option, function);
    } else {
        record.large = va_arg(args, curl_off_t);
        result = (curl_easy_setopt)(easy, option, record.large);
    }
    va_end(args);
    // Recorded whatever the result was, in the order of the calls, so a refused option appears in
    // the list too.
    spy_records.push_back(record);
    return result;
}

// Counts requests for a handle separately from the options, so a test can tell that not even a
// handle was asked for.
int spy_init_calls = 0;
extern "C" CURL* spy_easy_init() {
    ++spy_init_calls;
    return (curl_easy_init)();
}

// Changes a copy, because linked() hands the same object to everyone and a spy put into it would
// stay there for later tests. The functions that are not replaced lead straight to libcurl.
std::shared_ptr<curl_binding> spy_binding() {
    auto binding = std::make_shared<curl_binding>(*curl_binding::linked());
    binding->easy_setopt_fn = &spy_setopt;
    binding->easy_init_fn = &spy_easy_init;
    return binding;
}

// Whether the linked libcurl speaks TLS through Schannel (the Windows build).
bool linked_schannel(CURL* easy) {
    curl_tlssessioninfo* tls = nullptr;
    // The call may fail or may leave the pointer null, so both are checked before the backend is
    // read; either one counts as not Schannel.
    return curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &tls) == CURLE_OK && tls &&
           tls->backend == CURLSSLBACKEND_SCHANNEL;
}

// Runs create_easy without performing a transfer and looks at the options it set. The records are
// global, so each test, and each case of a table, has to start from a reset.
class CreateEasyTest : public ::testing::Test {
protected:
    // gtest runs this before each test; tests with a table also call it themselves at the start of
    // a case, so that the options of one case are not counted in the next.
    void SetUp() override {
        std::lock_guard<std::mutex> lock(spy_mutex);
        spy_records.clear();
        spy_calls = 0;
        spy_init_calls = 0;
        spy_refuse_pins = false;
        LogRecorder::instance().clear();
    }

    // Returns a copy, so a test can walk the list without holding the lock that spy_setopt needs.
    std::vector<SetoptRecord> records() {
        std::lock_guard<std::mutex> lock(spy_mutex);
        return spy_records;
    }
};

// The trust and connect settings as libcurl receives them: the CA file
// alone, or with libcurl's own bundle in one blob; no CA directory when the
// file is to be trusted alone; the connect limit never 0 (libcurl's 300 s).
TEST_F(CreateEasyTest, TrustAndConnectSettingsReachEveryTransfer) {
    tarvik::test::ScopedTempDir folder;
    const std::string ca = folder.file("ca.pem");
    // No transfer is performed here, so the text only has to be recognisable in what libcurl
    // receives; it need not be a complete certificate.
    tarvik::test::write_file_bytes(ca, "-----BEGIN CERTIFICATE-----\nours\n");
    struct Case {
        const char* label;
        bool with_file;
        bool only;
        std::chrono::milliseconds connect;
        long connect_ms;
    };
    const Case cases[] = {
        {"system store", false, false, std::chrono::milliseconds(30000), 30000},
        {"file alone", true, true, std::chrono::milliseconds(250), 250},
        {"file and system", true, false, std::chrono::milliseconds(0), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        auto binding = spy_binding();
        NetQueueSettings settings;
        settings.curl = binding;
        settings.ca_file = c.with_file ? ca : "";
        settings.ca_file_only = c.only;
        settings.connect_timeout = c.connect;
        NetQueuePrivate queue(settings);
        NetRequestInternal internal(NetRequest::create("https://tls.example/"), binding);
        internal.easy = queue.create_easy(internal);
        ASSERT_NE(internal.easy, nullptr);
        // Sorted by option: the CA file, the CA directory, the CA blob and the connect limit.
        // Lists rather than flags, so that an option set twice shows as well.
        std::vector<SetoptRecord> found[4];
        for (const auto& r : records()) {
            if (r.option == CURLOPT_CAINFO)
                found[0].push_back(r);
            else if (r.option == CURLOPT_CAPATH)
                found[1].push_back(r);
            else if (r.option == CURLOPT_CAINFO_BLOB)
                found[2].push_back(r);
            else if (r.option == CURLOPT_CONNECTTIMEOUT_MS)
                found[3].push_back(r);
        }
        ASSERT_EQ(found[3].size(), 1u);
        EXPECT_EQ(found[3][0].number, c.connect_ms);
        if (!c.with_file) {
            // Without a CA file none of the three trust options may be touched, which leaves
            // libcurl's built-in choice in force.
            EXPECT_TRUE(found[0].empty() && found[1].empty() && found[2].empty());
        } else if (c.only) {
            ASSERT_EQ(found[0].size(), 1u);
            EXPECT_EQ(found[0][0].text, ca);
            ASSERT_EQ(found[1].size(), 1u);
            // The option has to be set, and set to null: leaving it out would keep a CA directory
            // that was built into libcurl as a second source of trust.
            EXPECT_EQ(found[1][0].pointer, nullptr) << "no CA directory either";
            EXPECT_TRUE(found[2].empty());
        } else {
            // With both sources the file is not passed by path; its content travels in the blob
            // together with the system's certificates.
            EXPECT_TRUE(found[0].empty() && found[1].empty());
            ASSERT_EQ(found[2].size(), 1u);
            // Asks the handle for the path of libcurl's default bundle. It may come back null or
            // empty, and both are taken as no bundle file.
            char* system_bundle = nullptr;
            curl_easy_getinfo(internal.easy, CURLINFO_CAINFO, &system_bundle);
            const std::string system_text =
                system_bundle && *system_bundle ? tarvik::test::read_file_bytes(system_bundle) : "";
            // Schannel keeps no bundle file: its system store is Windows'
            // own, which goes in exported instead.
            const std::string system_cas = linked_schannel(internal.easy)
                                               ? system_ca_bundle(*binding, internal.easy)
                                               : system_text;
            // If this were empty, the comparison below would pass with the file's own text alone
            // and prove nothing about the system store.
            EXPECT_FALSE(system_cas.empty()) << "no system CAs to trust beside the file";
            // The expected blob is the file's bytes, one newline, then the system's certificates.
            // The newline is added although this file already ends in one. Comparing inside
            // EXPECT_TRUE keeps a failure from printing the whole bundle.
            EXPECT_TRUE(found[2][0].text ==
                        "-----BEGIN CERTIFICATE-----\nours\n" + std::string("\n") + system_cas)
                << found[2][0].text.size() << " bytes";
        }
    }
}

// Fills in the optional settings of a request, so that the options set under a condition appear as
// well, and compares the full sequence with a table. An option added to create_easy, removed from
// it or moved within it has to be changed in the table too.
TEST_F(CreateEasyTest, SetsEveryOptionInOrder) {
    auto binding = spy_binding();
    NetQueueSettings settings;
    settings.default_user_agent = "DefaultAgent/2";
    settings.curl = binding;
    NetQueuePrivate queue(settings);

    auto request = NetRequest::create("https://files.example/upload");
    request->method = NetMethod::POST;
    request->body = "0123456789abcdef";
    request->pinned_keys = {"k1", "k2"};
    // Given as b, a, while the table below expects the line for a first.
    request->cookies = {{"b", "2"}, {"a", "1"}};
    request->timeout_ms = 1500;
    request->headers = {{"X-One", "1"}, {"X-Empty", ""}, {"", "nameless"}};
    request->resume_from = 10;
    request->decompress = true;
    request->receive_buffer_bytes = 65536;
    NetRequestInternal internal(request, binding);

    CURL* easy = queue.create_easy(internal);
    ASSERT_NE(easy, nullptr);
    internal.easy = easy;
    // The address given to libcurl with each callback, and the one the callbacks take as their
    // last argument. The object must therefore stay where it is while the handle is in use.
    void* const user = &internal;

    struct Expected {
        // The number serves both long and curl_off_t options. A null text or pointer means that
        // this column is not compared, not that null is expected.
        CURLoption option;
        long number;
        const char* text; // nullptr: not a string option
        void* pointer;
    };
    // Some rows follow from the request above. The user agent is the queue's default because the
    // request names none. The value 3 for CURLOPT_PROTOCOLS is HTTP (1) plus HTTPS (2), while
    // redirects are narrowed to HTTPS. CURLOPT_INFILESIZE is the whole body of 16 bytes although
    // resume_from is 10. The two low-speed rows end a transfer that stays below 30 bytes a second
    // for 60 seconds.
    std::vector<Expected> expected = {
        {CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1, nullptr, nullptr},
        {CURLOPT_ERRORBUFFER, 0, nullptr, internal.error_buffer},
        {CURLOPT_USERAGENT, 0, "DefaultAgent/2", nullptr},
        {CURLOPT_LOW_SPEED_TIME, 60, nullptr, nullptr},
        {CURLOPT_LOW_SPEED_LIMIT, 30, nullptr, nullptr},
        {CURLOPT_FOLLOWLOCATION, 1, nullptr, nullptr},
        {CURLOPT_MAXREDIRS, 10, nullptr, nullptr},
        {CURLOPT_WRITEFUNCTION, 0, nullptr, reinterpret_cast<void*>(&write_callback)},
        {CURLOPT_XFERINFOFUNCTION, 0, nullptr, reinterpret_cast<void*>(&progress_callback)},
        {CURLOPT_NOPROGRESS, 0, nullptr, nullptr},
        {CURLOPT_HEADERFUNCTION, 0, nullptr, reinterpret_cast<void*>(&header_callback)},
        {CURLOPT_HEADERDATA, 0, nullptr, user},
        {CURLOPT_SUPPRESS_CONNECT_HEADERS, 1, nullptr, nullptr},
        {CURLOPT_URL, 0, "https://files.example/upload", nullptr},
        {CURLOPT_PROTOCOLS, 3, nullptr, nullptr},
        {CURLOPT_REDIR_PROTOCOLS, CURLPROTO_HTTPS, nullptr, nullptr}, // begun on https
        {CURLOPT_WRITEDATA, 0, nullptr, user},
        {CURLOPT_XFERINFODATA, 0, nullptr, user},
        {CURLOPT_PRIVATE, 0, nullptr, user},
        {CURLOPT_IPRESOLVE, CURL_IPRESOLVE_WHATEVER, nullptr, nullptr},
        {CURLOPT_ACCEPT_ENCODING, 0, "", nullptr},
        {CURLOPT_COOKIEFILE, 0, "", nullptr},
        {CURLOPT_PINNEDPUBLICKEY, 0, "sha256//k1;sha256//k2", nullptr},
        {CURLOPT_COOKIELIST, 0, "files.example\tTRUE\t/\tFALSE\t0\ta\t1", nullptr},
        {CURLOPT_COOKIELIST, 0, "files.example\tTRUE\t/\tFALSE\t0\tb\t2", nullptr},
        {CURLOPT_TIMEOUT_MS, 1500, nullptr, nullptr},
        {CURLOPT_HTTPHEADER, 0, nullptr, internal.header_list},
        {CURLOPT_RESUME_FROM_LARGE, 10, nullptr, nullptr},
        {CURLOPT_BUFFERSIZE, 65536, nullptr, nullptr},
        {CURLOPT_UPLOAD, 1, nullptr, nullptr},
        {CURLOPT_CUSTOMREQUEST, 0, "POST", nullptr},
        {CURLOPT_SEEKDATA, 0, nullptr, user},
        {CURLOPT_SEEKFUNCTION, 0, nullptr, reinterpret_cast<void*>(&seek_callback)},
        {CURLOPT_READDATA, 0, nullptr, user},
        {CURLOPT_READFUNCTION, 0, nullptr, reinterpret_cast<void*>(&read_callback)},
        {CURLOPT_INFILESIZE, 16, nullptr, nullptr},
        {CURLOPT_SSL_VERIFYPEER, 1, nullptr, nullptr},
        {CURLOPT_SSL_VERIFYHOST, 2, nullptr, nullptr},
        {CURLOPT_CONNECTTIMEOUT_MS, 30000, nullptr, nullptr},
    };
    // Set under a condition that depends on the linked TLS library, so the row is appended at run
    // time; it comes after all the others.
    if (linked_schannel(easy)) // the Windows build
        expected.push_back({CURLOPT_SSL_OPTIONS, CURLSSLOPT_REVOKE_BEST_EFFORT, nullptr, nullptr});
    const auto seen = records();
    // Has to stop the test on a mismatch, because the loop runs over the seen options and uses the
    // same index into the expected ones.
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE("option #" + std::to_string(i));
        const auto& want = expected[i];
        // Also stops the test: after one option out of place the later rows would be compared with
        // the wrong partners.
        ASSERT_EQ(seen[i].option, want.option);
        // The one curl_off_t option in the table; its value is in the field for large numbers, and
        // the long field stays 0.
        if (want.option == CURLOPT_RESUME_FROM_LARGE)
            EXPECT_EQ(seen[i].large, want.number);
        else
            EXPECT_EQ(seen[i].number, want.number);
        if (want.text) {
            EXPECT_EQ(seen[i].text, want.text);
        }
        // A null header list would skip its row here, which is why the list is checked for null
        // separately below.
        if (want.pointer) {
            EXPECT_EQ(seen[i].pointer, want.pointer);
        }
    }
    // Only the header with both a name and a value is sent, and for an
    // upload the empty Expect that keeps libcurl from waiting for a
    // "100 Continue".
    ASSERT_NE(internal.header_list, nullptr);
    EXPECT_STREQ(internal.header_list->data, "X-One:1");
    ASSERT_NE(internal.header_list->next, nullptr);
    EXPECT_STREQ(internal.header_list->next->data, "Expect:");
    EXPECT_EQ(internal.header_list->next->next, nullptr);
    // Both pins were accepted, so no failure to pin may have been reported.
    EXPECT_EQ(LogRecorder::instance().count_events("pin"), 0u);
}

// The counterpart of the full sequence: a request with few settings, checked for the options that
// must stay away, and for what each method adds. POST and PUT bring an upload and a custom request
// name, DELETE the name alone, GET neither.
TEST_F(CreateEasyTest, MethodsAndOptionalOptions) {
    struct Case {
        NetMethod method;
        const char* custom; // nullptr: no CURLOPT_CUSTOMREQUEST
        bool upload;
    };
    // The last row is a value outside the enumeration; it is expected to set up the same transfer
    // as GET.
    const Case cases[] = {
        {NetMethod::GET, nullptr, false},
        {NetMethod::POST, "POST", true},
        {NetMethod::PUT, "PUT", true},
        {NetMethod::DELETE, "DELETE", false},
        {static_cast<NetMethod>(42), nullptr, false},
    };
    auto binding = spy_binding();
    NetQueueSettings settings;
    settings.curl = binding;
    NetQueuePrivate queue(settings);
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.method));
        SetUp();
        auto request = NetRequest::create("http://h.example/");
        request->method = c.method;
        request->user_agent = "Own/1";
        // Negative numbers here and in the buffer size count as not set, so neither may reach
        // libcurl.
        request->resume_from = -5;
        request->receive_buffer_bytes = -1;
        NetRequestInternal internal(request, binding);
        internal.easy = queue.create_easy(internal);
        ASSERT_NE(internal.easy, nullptr);
        bool custom_seen = false, upload_seen = false, seek_seen = false;
        for (const auto& r : records()) {
            EXPECT_NE(r.option, CURLOPT_PINNEDPUBLICKEY);
            EXPECT_NE(r.option, CURLOPT_COOKIELIST);
            EXPECT_NE(r.option, CURLOPT_TIMEOUT_MS);
            EXPECT_NE(r.option, CURLOPT_RESUME_FROM_LARGE) << "resume_from below 1 has no effect";
            EXPECT_NE(r.option, CURLOPT_ACCEPT_ENCODING)
                << "Accept-Encoding sent without decompress";
            EXPECT_NE(r.option, CURLOPT_BUFFERSIZE) << "libcurl's own buffer size replaced";
            if (r.option == CURLOPT_USERAGENT) {
                EXPECT_EQ(r.text, "Own/1");
            }
            if (r.option == CURLOPT_CUSTOMREQUEST) {
                custom_seen = true;
                // For a method without a custom name the option should not come at all; the flag
                // checked after the loop covers that case.
                EXPECT_EQ(r.text, c.custom ? c.custom : "");
            }
            if (r.option == CURLOPT_HTTPHEADER) {
                // Set even when there is no header; an upload has the
                // empty Expect.
                EXPECT_EQ(r.pointer != nullptr, c.upload);
            }
            if (r.option == CURLOPT_INFILESIZE) {
                // The request has no body. An upload still states its size, as 0.
                EXPECT_EQ(r.number, 0);
            }
            upload_seen = upload_seen || r.option == CURLOPT_UPLOAD;
            seek_seen = seek_seen || r.option == CURLOPT_SEEKFUNCTION;
        }
        EXPECT_EQ(custom_seen, c.custom != nullptr);
        EXPECT_EQ(upload_seen, c.upload);
        // The seek callback lets libcurl rewind a body it has to send again, so it goes with
        // uploads alone.
        EXPECT_EQ(seek_seen, c.upload);
    }
}

TEST_F(CreateEasyTest, RefusedPinIsReportedAndTheTransferGoesOn) {
    auto binding = spy_binding();
    // Set after the fixture's SetUp, which would have cleared it, and before create_easy sets the
    // pins.
    spy_refuse_pins = true;
    NetQueueSettings settings;
    settings.curl = binding;
    NetQueuePrivate queue(settings);
    auto request = NetRequest::create("https://pinned.example/");
    request->pinned_keys = {"AAAA"};
    NetRequestInternal internal(request, binding);
    internal.easy = queue.create_easy(internal);
    ASSERT_NE(internal.easy, nullptr);
    const char* text = "NetQueue: failed to pin certificates... we are slightly less safe.";
    auto& log = LogRecorder::instance();
    // The refusal must be reported once as an event and once in the log; the dump shows what was
    // recorded instead if a count is off.
    EXPECT_EQ(log.count_events(text), 1u) << log.dump();
    EXPECT_EQ(log.count_lines(text), 1u) << log.dump();
    // The refused option may not be the last one recorded: others have to follow it.
    EXPECT_NE(records().back().option, CURLOPT_PINNEDPUBLICKEY) << "set-up continues";
}

// What the spied getinfo reports for CURLINFO_TLS_SSL_PTR.
enum class TlsAnswer { SCHANNEL, OPENSSL, NO_INFORMATION, CALL_FAILS };
// Selects the answer of spy_getinfo. SetUp does not reset it, so the test sets it for each case.
TlsAnswer spy_tls_answer = TlsAnswer::SCHANNEL;
// The caller receives a pointer to this, so it has to outlive the call; a local variable in
// spy_getinfo would not.
curl_tlssessioninfo spy_tls_info{};

extern "C" CURLcode spy_getinfo(CURL* easy, CURLINFO info, ...) {
    va_list args;
    va_start(args, info);
    // The output argument of curl_easy_getinfo is a pointer whatever the information asked for, so
    // it can be read as void* before the kind is known.
    void* const out = va_arg(args, void*);
    va_end(args);
    // Other questions go on to libcurl, so that only the TLS backend is made up.
    if (info != CURLINFO_TLS_SSL_PTR)
        return (curl_easy_getinfo)(easy, info, out);
    auto* const answer = static_cast<curl_tlssessioninfo**>(out);
    switch (spy_tls_answer) {
    case TlsAnswer::SCHANNEL:
    case TlsAnswer::OPENSSL:
        spy_tls_info.backend = spy_tls_answer == TlsAnswer::SCHANNEL ? CURLSSLBACKEND_SCHANNEL
                                                                     : CURLSSLBACKEND_OPENSSL;
        spy_tls_info.internals = nullptr;
        *answer = &spy_tls_info;
        return CURLE_OK;
    case TlsAnswer::NO_INFORMATION:
        *answer = nullptr;
        return CURLE_OK;
    case TlsAnswer::CALL_FAILS:
        // Leaves the caller's pointer untouched and falls through to the error below.
        break;
    }
    return CURLE_UNKNOWN_OPTION;
}

// Schannel checks revocation only when asked; an unreachable list must not
// cost the player every connection, hence best effort.
TEST_F(CreateEasyTest, SchannelChecksRevocationOnABestEffortBasis) {
    struct Case {
        TlsAnswer answer;
        bool best_effort;
    };
    const Case cases[] = {
        {TlsAnswer::SCHANNEL, true},
        {TlsAnswer::OPENSSL, false},
        {TlsAnswer::NO_INFORMATION, false},
        {TlsAnswer::CALL_FAILS, false},
    };
    auto binding = spy_binding();
    // With the TLS answer under the test's control, the Schannel branch is exercised whatever TLS
    // library libcurl is linked with.
    binding->easy_getinfo_fn = &spy_getinfo;
    NetQueueSettings settings;
    settings.curl = binding;
    NetQueuePrivate queue(settings);
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        SetUp();
        spy_tls_answer = c.answer;
        auto request = NetRequest::create("https://tls.example/");
        NetRequestInternal internal(request, binding);
        internal.easy = queue.create_easy(internal);
        ASSERT_NE(internal.easy, nullptr);
        const auto seen = records();
        ASSERT_FALSE(seen.empty());
        if (c.best_effort) {
            // The last option, after the body's size and the trust settings.
            EXPECT_EQ(seen.back().option, CURLOPT_SSL_OPTIONS);
            EXPECT_EQ(seen.back().number, CURLSSLOPT_REVOKE_BEST_EFFORT);
            EXPECT_EQ(seen[seen.size() - 2].option, CURLOPT_CONNECTTIMEOUT_MS);
        } else {
            // Looks at the whole list, since the option must be absent everywhere and not merely
            // from the end.
            for (const auto& r : seen)
                EXPECT_NE(r.option, CURLOPT_SSL_OPTIONS);
        }
    }
}

TEST_F(CreateEasyTest, UnloadedBindingMakesNoHandleAndCallsNothing) {
    auto binding = spy_binding();
    // The function pointers stay in place, so what is tested is that the flag alone keeps
    // create_easy from using them.
    binding->loaded = false;
    NetQueueSettings settings;
    settings.curl = binding;
    NetQueuePrivate queue(settings);
    auto request = NetRequest::create("http://h.example/");
    NetRequestInternal internal(request, binding);
    EXPECT_EQ(queue.create_easy(internal), nullptr);
    // Both counters were set to 0 by SetUp, so a single call through the binding would show here.
    EXPECT_EQ(spy_init_calls, 0);
    EXPECT_EQ(spy_calls, 0);
}

// Calls each wrapper of a default-constructed binding and checks its substitute answer: null for
// something that would be created, an error code for an operation, and a defined value in most
// output arguments.
TEST(CurlBinding, FallbacksWhileNotLoaded) {
    const curl_binding unloaded;
    int anything = 0;
    // The address of an int stands in for a handle, which works because a wrapper that is not
    // loaded must not pass it on to libcurl.
    CURL* const fake = &anything;
    EXPECT_EQ(unloaded.easy_init(), nullptr);
    EXPECT_EQ(unloaded.easy_setopt(fake, CURLOPT_URL, "x"), CURLE_FAILED_INIT);
    EXPECT_EQ(unloaded.easy_setopt_large(fake, CURLOPT_RESUME_FROM_LARGE, 1), CURLE_FAILED_INIT);
    long code = 7;
    EXPECT_EQ(unloaded.easy_getinfo(fake, CURLINFO_RESPONSE_CODE, &code), CURLE_FAILED_INIT);
    // The output of a failed getinfo keeps what the caller put there, here 7.
    EXPECT_EQ(code, 7);
    // Returns nothing to check; the call only has to come back without touching the int. The same
    // goes for the list below, whose pointer is really the address of a long.
    unloaded.easy_cleanup(fake);
    EXPECT_EQ(unloaded.slist_append(nullptr, "a"), nullptr);
    unloaded.slist_free_all(reinterpret_cast<curl_slist*>(&code));
    EXPECT_EQ(unloaded.multi_init(), nullptr);
    EXPECT_EQ(unloaded.multi_add_handle(nullptr, fake), CURLM_BAD_HANDLE);
    EXPECT_EQ(unloaded.multi_remove_handle(nullptr, fake), CURLM_BAD_HANDLE);
    // Start at 5, a value no fallback writes, so that each one being set can be seen: running and
    // left become 0, descriptors becomes -1.
    int running = 5, descriptors = 5, left = 5;
    EXPECT_EQ(unloaded.multi_perform(nullptr, &running), CURLM_BAD_HANDLE);
    EXPECT_EQ(running, 0);
    EXPECT_EQ(unloaded.multi_wait(nullptr, nullptr, 0, 1000, &descriptors), CURLM_BAD_HANDLE);
    EXPECT_EQ(descriptors, -1);
    // The descriptor count is optional, so a null pointer must be accepted here.
    EXPECT_EQ(unloaded.multi_wait(nullptr, nullptr, 0, 1000, nullptr), CURLM_BAD_HANDLE);
    EXPECT_EQ(unloaded.multi_info_read(nullptr, &left), nullptr);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(unloaded.multi_cleanup(nullptr), CURLM_BAD_HANDLE);
    // Put back to 5, because multi_wait left -1 and the same value from multi_poll would otherwise
    // go unnoticed.
    descriptors = 5;
    EXPECT_EQ(unloaded.multi_poll(nullptr, nullptr, 0, 1000, &descriptors), CURLM_BAD_HANDLE);
    EXPECT_EQ(descriptors, -1);
    EXPECT_EQ(unloaded.multi_wakeup(nullptr), CURLM_BAD_HANDLE);
    EXPECT_EQ(unloaded.url(), nullptr);
    EXPECT_EQ(unloaded.url_set(nullptr, CURLUPART_URL, "http://a/", 0), CURLUE_BAD_HANDLE);
    std::string part = "left over";
    EXPECT_EQ(unloaded.url_get(nullptr, CURLUPART_HOST, part, 0), CURLUE_BAD_HANDLE);
    // Unlike the getinfo output, the text is cleared, so a caller cannot mistake an old value for
    // the part it asked for.
    EXPECT_EQ(part, "");
    unloaded.url_cleanup(nullptr);
}

TEST(CurlBinding, LinkedIsLoadedAndShared) {
    const auto linked = curl_binding::linked();
    ASSERT_TRUE(linked->loaded);
    // Compares the pointers: both calls must return the same object, which is why spy_binding()
    // copies it before changing anything.
    EXPECT_EQ(linked, curl_binding::linked());
    CURL* easy = linked->easy_init();
    ASSERT_NE(easy, nullptr);
    EXPECT_EQ(linked->easy_setopt(easy, CURLOPT_URL, "http://127.0.0.1/"), CURLE_OK);
    linked->easy_cleanup(easy);
}

// ---------------------------------------------------------------------------
// Strings of one attempt

TEST(AttemptStrings, CookieLinesPinsAndHeaders) {
    // The address carries a user and a port on purpose: the cookie lines below must name the host
    // alone.
    auto request = NetRequest::create("https://user@shop.example:8080/cart");
    request->cookies = {{"session", "abc"}, {"lang", "en"}};
    request->headers = {{"B", ""}, {"A", "1"}, {"C", "x y"}};
    // A line has the seven tab-separated fields of the Netscape cookie format: domain, whether
    // subdomains match, path, whether HTTPS is required, expiry, name and value. An expiry of 0
    // makes it a session cookie. The lines come ordered by name, lang before session.
    EXPECT_EQ(cookie_lines(*request),
              (std::vector<std::string>{"shop.example\tTRUE\t/\tFALSE\t0\tlang\ten",
                                        "shop.example\tTRUE\t/\tFALSE\t0\tsession\tabc"}));
    // B has no value and is left out; the blank inside C's value is kept. No Expect line appears,
    // because the request still has its default method.
    EXPECT_EQ(request_header_lines(*request), (std::vector<std::string>{"A:1", "C:x y"}));
    struct UploadCase {
        NetMethod method;
        std::map<std::string, std::string> headers;
        std::vector<std::string> lines;
    };
    // For uploads an empty Expect line comes last, and an empty one from the caller does not lead
    // to two. DELETE gets none, as it sends no body here.
    const UploadCase uploads[] = {
        {NetMethod::POST, {{"A", "1"}}, {"A:1", "Expect:"}},
        {NetMethod::PUT, {}, {"Expect:"}},
        {NetMethod::POST, {{"Expect", ""}}, {"Expect:"}},
        // A caller that asks for the handshake keeps it.
        {NetMethod::POST, {{"Expect", "100-continue"}}, {"Expect:100-continue"}},
        {NetMethod::DELETE, {{"A", "1"}}, {"A:1"}},
    };
    // One request is used for all rows, so both the method and the headers are replaced each time.
    for (const UploadCase& c : uploads) {
        request->method = c.method;
        request->headers = c.headers;
        EXPECT_EQ(request_header_lines(*request), c.lines) << static_cast<int>(c.method);
    }
    // No keys give an empty string; the semicolon stands between keys and not after the last.
    EXPECT_EQ(pin_string({}), "");
    EXPECT_EQ(pin_string({"k1"}), "sha256//k1");
    EXPECT_EQ(pin_string({"k1", "k2"}), "sha256//k1;sha256//k2");
}

// ---------------------------------------------------------------------------
// Callbacks, on a request that is not running

class CallbackTest : public ::testing::Test {
protected:
    // The seek tests count messages exactly, so whatever earlier tests logged has to go first.
    void SetUp() override { LogRecorder::instance().clear(); }

    std::shared_ptr<NetRequest> request = NetRequest::create("http://h.example/");
    // The callbacks are called directly, so a binding that is not loaded is enough. The member is
    // declared after request because it is initialised from it.
    NetRequestInternal internal{request, std::make_shared<curl_binding>()};

    // Reads the way libcurl does, as count items of one byte. The buffer has 8 spare bytes filled
    // with '#', so a callback that returned more than count would show them in the result: read(4)
    // uses 12 bytes and should return at most 4.
    std::string read(std::size_t count) {
        std::string buffer(count + 8, '#');
        const auto n = read_callback(buffer.data(), 1, count, &internal);
        buffer.resize(n);
        return buffer;
    }
};

TEST_F(CallbackTest, ReadHandsOutTheBodyInPieces) {
    request->body = "hello world";
    EXPECT_EQ(read(4), "hell");
    EXPECT_EQ(internal.upload_offset, 4u);
    // Asks for more than is left: 7 of the 11 bytes remain, and those 7 are returned. The next
    // read returns 0, which tells libcurl that the body has ended.
    EXPECT_EQ(read(100), "o world");
    EXPECT_EQ(read(100), "");
    EXPECT_EQ(internal.upload_offset, 11u);
}

TEST_F(CallbackTest, ReadOfAnEmptyBodyEndsAtOnce) {
    EXPECT_EQ(read(16), "");
    EXPECT_EQ(internal.upload_offset, 0u);
}

TEST_F(CallbackTest, SeekWithinAndOutsideTheBody) {
    request->body = "0123456789"; // length 10
    struct Case {
        std::size_t start;
        curl_off_t offset;
        int origin;
        int result;
        // On success the new position; on failure the starting one, because a refused seek must
        // not move the upload.
        std::size_t offset_after;
    };
    // The target is the origin's position plus the offset, and 0 to 10 are valid. From 5, an
    // offset of -2 with SEEK_CUR gives 3, and -1 with SEEK_END gives 10 - 1 = 9. In the last row
    // the sum of 4 and the largest offset does not fit into curl_off_t, so it has to be refused
    // without being computed as a signed overflow.
    const Case cases[] = {
        {7, 0, SEEK_SET, CURL_SEEKFUNC_OK, 0},
        {0, 10, SEEK_SET, CURL_SEEKFUNC_OK, 10}, // the end itself
        {3, 11, SEEK_SET, CURL_SEEKFUNC_FAIL, 3},
        {3, -1, SEEK_SET, CURL_SEEKFUNC_FAIL, 3},
        {5, -2, SEEK_CUR, CURL_SEEKFUNC_OK, 3},
        {5, -6, SEEK_CUR, CURL_SEEKFUNC_FAIL, 5},
        {5, 5, SEEK_CUR, CURL_SEEKFUNC_OK, 10},
        {2, -1, SEEK_END, CURL_SEEKFUNC_OK, 9},
        {2, 1, SEEK_END, CURL_SEEKFUNC_FAIL, 2},
        {4, std::numeric_limits<curl_off_t>::max(), SEEK_CUR, CURL_SEEKFUNC_FAIL, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + " from origin " + std::to_string(c.origin));
        // Set anew for each row, so that no row depends on where the one before it ended.
        internal.upload_offset = c.start;
        EXPECT_EQ(seek_callback(&internal, c.offset, c.origin), c.result);
        EXPECT_EQ(internal.upload_offset, c.offset_after);
    }
    auto& log = LogRecorder::instance();
    // Two rows aim at 11, one by SEEK_SET and one by SEEK_END (10 + 1). Two others aim at -1, by
    // SEEK_SET and by SEEK_CUR (5 - 6). With the overflowing row that makes the five events
    // counted below.
    EXPECT_EQ(log.count_breadcrumbs("NetQueue: CURL seek callback out of bounds: 11 size: 10"), 2u)
        << log.dump();
    EXPECT_EQ(log.count_breadcrumbs("NetQueue: CURL seek callback out of bounds: -1 size: 10"), 2u);
    EXPECT_EQ(log.count_events("NetQueue: CURL seek callback out of bounds."), 5u);
}

TEST_F(CallbackTest, SeekToTheEndLeavesNothingToRead) {
    request->body = "abc";
    EXPECT_EQ(seek_callback(&internal, 3, SEEK_SET), CURL_SEEKFUNC_OK);
    EXPECT_EQ(read(8), "");
    // Having reached the end does not finish the body for good: after seeking back to 1 the rest
    // can be read again.
    EXPECT_EQ(seek_callback(&internal, 1, SEEK_SET), CURL_SEEKFUNC_OK);
    EXPECT_EQ(read(8), "bc");
}

TEST_F(CallbackTest, SeekWithAnInvalidOrigin) {
    request->body = "abc";
    internal.upload_offset = 1;
    // 7 is none of SEEK_SET, SEEK_CUR and SEEK_END. The offset of 0 would be valid from any of
    // them, so the origin alone causes the refusal.
    EXPECT_EQ(seek_callback(&internal, 0, 7), CURL_SEEKFUNC_FAIL);
    EXPECT_EQ(internal.upload_offset, 1u);
    auto& log = LogRecorder::instance();
    EXPECT_EQ(log.count_breadcrumbs("NetQueue: CURL seek callback got invalid origin value: 7"), 1u)
        << log.dump();
    EXPECT_EQ(log.count_lines("NetQueue: CURL seek callback got invalid origin value: 7"), 1u);
    // The event text ends in a full stop where the breadcrumb and the log line go on with the
    // number, so the counts here cannot mix the two forms.
    EXPECT_EQ(log.count_events("NetQueue: CURL seek callback got invalid origin value."), 1u);
    EXPECT_EQ(log.count_lines("NetQueue: CURL seek callback got invalid origin value."), 0u)
        << "the event form leaves no log line";
}

TEST_F(CallbackTest, HeadersKeepTheirBlankAndLineEnd) {
    // Takes the line by value, because the callback expects a pointer to writable characters. It
    // returns what the callback reports as consumed.
    const auto feed = [&](std::string line) {
        return header_callback(line.data(), 1, line.size(), &internal);
    };
    // The status line has no colon. It is accepted in full, as its 17 bytes show, but leaves no
    // entry among the headers.
    EXPECT_EQ(feed("HTTP/1.1 200 OK\r\n"), 17u);
    EXPECT_EQ(feed("Retry-After: 60\r\n"), 17u);
    // Accepted as well, yet not kept; the last check on the headers confirms that X has no entry.
    EXPECT_EQ(feed("X:1\r\n"), 5u);
    EXPECT_EQ(feed("Set: a: b\r\n"), 11u);
    EXPECT_EQ(feed("Set: second\r\n"), 13u);
    EXPECT_EQ(feed("\r\n"), 2u);
    const auto& headers = request->response.headers;
    // Six lines leave two entries, Retry-After and Set.
    EXPECT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers.at("Retry-After"), " 60\r\n");
    EXPECT_EQ(headers.at("Set"), " second\r\n") << "a later line replaces the value";
    EXPECT_EQ(headers.count("X"), 0u);
    char byte = 'x';
    // Without data or without the request the callback reports 0 bytes consumed, which libcurl
    // treats as a failure because it offered one.
    EXPECT_EQ(header_callback(nullptr, 1, 1, &internal), 0u);
    EXPECT_EQ(header_callback(&byte, 1, 1, nullptr), 0u);
}

TEST_F(CallbackTest, WriteGoesToTheHandlerWhichMayRefuse) {
    char data[] = "chunk";
    // Returning the full count tells libcurl that the chunk was taken; a smaller count makes it
    // end the transfer with CURLE_WRITE_ERROR.
    EXPECT_EQ(write_callback(data, 1, 5, &internal), 5u) << "without a handler data is dropped";
    EXPECT_EQ(write_callback(data, 1, 5, nullptr), 0u);
    auto handler = std::make_shared<RecordingHandler>();
    request->set_handler(handler);
    EXPECT_EQ(write_callback(data, 1, 5, &internal), 5u);
    EXPECT_EQ(handler->received, "chunk");
    handler->data_answer = 3;
    // The handler's 3 becomes 0 bytes consumed, and the refused chunk is not added to what was
    // received before.
    EXPECT_EQ(write_callback(data, 1, 5, &internal), 0u);
    EXPECT_EQ(handler->received, "chunk");
}

TEST_F(CallbackTest, ProgressReportsSumsUntilAbortIsRequested) {
    // The arguments after the request are the download's total and current count, then the
    // upload's total and current count.
    EXPECT_EQ(progress_callback(&internal, 100, 10, 50, 5), 0) << "no handler, nothing reported";
    // A handler of its own, because RecordingHandler counts the progress calls but drops their
    // numbers.
    struct ProgressHandler : NetHandler {
        NetFinalizeResult finalize(NetRequest*) override { return NetFinalizeResult::DONE; }
        void on_progress(NetRequest*, std::int64_t transferred, std::int64_t total) override {
            reports.emplace_back(transferred, total);
        }
        std::vector<std::pair<std::int64_t, std::int64_t>> reports;
    };
    auto handler = std::make_shared<ProgressHandler>();
    request->set_handler(handler);
    EXPECT_EQ(progress_callback(&internal, 100, 10, 50, 5), 0);
    request->abort_requested = 1;
    // A value other than 0 makes libcurl stop the transfer. This call is not reported to the
    // handler either, which is why only two reports are expected at the end.
    EXPECT_NE(progress_callback(&internal, 100, 20, 50, 5), 0);
    request->abort_requested = 2; // only 1 aborts
    EXPECT_EQ(progress_callback(&internal, 100, 30, 50, 5), 0);
    ASSERT_EQ(handler->reports.size(), 2u);
    // Both directions are added up: 10 + 5 = 15 transferred of 100 + 50 = 150. The second report,
    // 30 + 5 = 35, comes from the third call.
    EXPECT_EQ(handler->reports[0], (std::pair<std::int64_t, std::int64_t>{15, 150}));
    EXPECT_EQ(handler->reports[1], (std::pair<std::int64_t, std::int64_t>{35, 150}));
}

// ---------------------------------------------------------------------------
// Classification

TEST(ClassifyTransfer, FollowsTheTableInOrder) {
    // The inputs are libcurl's result code, the HTTP status and libcurl's error text; the outputs
    // are the kind and the line to log, where N is the name passed in.
    struct Case {
        int result;
        long status;
        const char* text;
        NetResultKind kind;
        const char* log;
    };
    // With CURLE_OK the status alone decides, 399 being the last success and 400 the first
    // failure, and nothing is logged; even an error text is ignored then. Otherwise code and text
    // are both consulted: a failed connect whose text speaks of a time-out counts as timed out,
    // though its code does not say so. What matches no special row is logged with its text and
    // number, such as 7 for CURLE_COULDNT_CONNECT.
    const Case cases[] = {
        {CURLE_OK, 200, "", NetResultKind::SUCCESS, ""},
        {CURLE_OK, 399, "", NetResultKind::SUCCESS, ""},
        {CURLE_OK, 400, "", NetResultKind::FAILED, ""},
        {CURLE_OK, 404, "", NetResultKind::FAILED, ""},
        {CURLE_OPERATION_TIMEDOUT, 0, "Operation timed out", NetResultKind::TIMED_OUT,
         "NetQueue: Action timed out: N"},
        {CURLE_COULDNT_CONNECT, 0, "Failed to connect: Connection timed out",
         NetResultKind::TIMED_OUT, "NetQueue: Action timed out: N"},
        {CURLE_COULDNT_CONNECT, 0, "Could not contact DNS servers", NetResultKind::DNS_FAILURE,
         "NetQueue: Failed to contact DNS servers: N"},
        {CURLE_COULDNT_RESOLVE_HOST, 0, "Could not resolve host: x", NetResultKind::DNS_FAILURE,
         "NetQueue: Failed to contact DNS servers: N"},
        {CURLE_ABORTED_BY_CALLBACK, 200, "Callback aborted", NetResultKind::ABORTED,
         "NetQueue: Action aborted: N"},
        {CURLE_WRITE_ERROR, 200, "Failure writing output", NetResultKind::FAILED,
         "NetQueue: Action failed in handler write: N"},
        // Earlier rows win: the DNS text is looked for after the time-out
        // and before every later row.
        {CURLE_OPERATION_TIMEDOUT, 0, "Could not contact DNS servers", NetResultKind::TIMED_OUT,
         "NetQueue: Action timed out: N"},
        {CURLE_ABORTED_BY_CALLBACK, 0, "Could not contact DNS servers", NetResultKind::DNS_FAILURE,
         "NetQueue: Failed to contact DNS servers: N"},
        {CURLE_WRITE_ERROR, 0, "Could not contact DNS servers", NetResultKind::DNS_FAILURE,
         "NetQueue: Failed to contact DNS servers: N"},
        {CURLE_OK, 500, "Could not contact DNS servers", NetResultKind::FAILED, ""},
        {CURLE_COULDNT_CONNECT, 0, "Connection refused", NetResultKind::FAILED,
         "NetQueue: Action failed with result \"Connection refused\" (7) : N"},
        {CURLE_PARTIAL_FILE, 200, "transfer closed", NetResultKind::FAILED,
         "NetQueue: Action failed with result \"transfer closed\" (18) : N"},
    };
    for (const auto& c : cases) {
        // Names the row by code and text, since several rows share the same code.
        SCOPED_TRACE(std::to_string(c.result) + " " + c.text);
        const auto got = classify_transfer(c.result, c.status, c.text, "N");
        EXPECT_EQ(got.kind, c.kind);
        EXPECT_EQ(got.log_text, c.log);
    }
}

} // namespace
} // namespace tarvik::net
