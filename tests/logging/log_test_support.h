// Observing the log system from inside a test: a recording handler in the
// LogSystem and a recording client in the error-report slot, both writing
// into one journal so that their order can be checked.
#pragma once

#include "logging/LogSystem.h"
#include "utils/SentryClientSlot.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarvik::test {

// What a text-mode line end is on this platform: the log files are written
// in text mode.
inline const std::string eol = TARVIK_WINDOWS_TEXT_MODE ? "\r\n" : "\n";

// The lines of a log file's bytes, without their ends.
inline std::vector<std::string> split_lines(const std::string& bytes) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find(eol, start);
        if (end == std::string::npos) {
            out.push_back(bytes.substr(start)); // an unterminated tail
            break;
        }
        out.push_back(bytes.substr(start, end - start));
        start = end + eol.size();
    }
    return out;
}

struct JournalEntry {
    enum Kind { LINE, BREADCRUMB, EVENT } kind;
    std::string text; // the line, the breadcrumb's message or the event text
    SentryBreadcrumb breadcrumb;
};

class Journal {
public:
    void add(JournalEntry entry) {
        std::lock_guard<std::mutex> guard(lock_);
        entries_.push_back(std::move(entry));
    }
    std::vector<JournalEntry> entries() const {
        std::lock_guard<std::mutex> guard(lock_);
        return entries_;
    }
    std::vector<std::string> texts(JournalEntry::Kind kind) const {
        std::vector<std::string> out;
        for (const JournalEntry& e : entries())
            if (e.kind == kind)
                out.push_back(e.text);
        return out;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(lock_);
        entries_.clear();
    }

private:
    mutable std::mutex lock_;
    std::vector<JournalEntry> entries_;
};

class RecordingClient : public SentryClientInterface {
public:
    explicit RecordingClient(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
    void add_breadcrumb(SentryBreadcrumb breadcrumb) override {
        std::string message = breadcrumb.message;
        journal_->add({JournalEntry::BREADCRUMB, std::move(message), std::move(breadcrumb)});
    }
    // The event's level and time are kept as those of a breadcrumb.
    void send_event(std::string_view text, const SentryEventOrigin& origin) override {
        SentryBreadcrumb kept;
        kept.level = std::string(origin.level);
        kept.timestamp = origin.timestamp;
        journal_->add({JournalEntry::EVENT, std::string(text), std::move(kept)});
    }

private:
    std::shared_ptr<Journal> journal_;
};

// Installs the recording handler (and, on request, the recording client) for
// one test, and leaves the slot empty and the lines dropped afterwards.
class LogRecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::shared_ptr<Journal> journal = journal_;
        logging::log_system()->set_handler([journal](std::string_view line) {
            journal->add({JournalEntry::LINE, std::string(line), {}});
        });
        // Lines kept since the start of the test process are not this test's.
        journal_->clear();
    }
    void TearDown() override {
        current_sentry_client::set(nullptr);
        logging::log_system()->set_handler([](std::string_view) {});
    }

    void install_client() {
        current_sentry_client::set(std::make_shared<RecordingClient>(journal_));
    }
    std::vector<std::string> lines() const { return journal_->texts(JournalEntry::LINE); }

    std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
};

} // namespace tarvik::test
