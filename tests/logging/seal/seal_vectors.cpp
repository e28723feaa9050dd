/*
 * Feeds the tests with recorded vectors and replays recorded random draws. A named file is parsed
 * on first use and kept in a process-wide cache, from which cases picks one list; hex fields then
 * become bytes through from_hex. Bad test data throws, while a wrong draw is refused and
 * remembered, so a test has to read error and pending afterwards.
 */
#include "seal_vectors.h"

#include "logging/seal/hex.h"
#include "logging/seal/random_source.h"

#include <map>
#include <stdexcept>

namespace tarvik::test::seal_vectors {

const JsonValue& load(const std::string& name) {
    static std::mutex mutex;
    static std::map<std::string, JsonValue> cache;
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = cache.find(name);
    if (found != cache.end())
        return found->second;
    const char* text = json_text(name);
    if (text == nullptr)
        throw std::logic_error("no embedded vector file " + name + ".json");
    auto parsed = JsonValue::parse(text);
    if (!parsed)
        throw std::logic_error("vector file " + name + ".json is not valid JSON");
    // A std::map does not move its elements on insertion, so the returned reference stays valid
    // after the lock is released and other files are loaded.
    return cache.emplace(name, std::move(*parsed)).first->second;
}

const std::vector<JsonValue>& cases(const std::string& name, const std::string& list) {
    const std::vector<JsonValue>& entries = load(name)[list].items();
    if (entries.empty())
        throw std::logic_error("vector file " + name + ".json has no " + list + " cases");
    return entries;
}

std::string case_trace(std::size_t index, const JsonValue& v) {
    std::string s = "vector #" + std::to_string(index);
    if (v.has("note"))
        s += ": " + v["note"].as_string();
    return s;
}

Bytes from_hex(std::string_view hex) {
    Bytes out(hex.size() / 2);
    const long n = logging::seal::hex2bin(out.data(), out.size(), hex);
    if (n < 0 || static_cast<std::size_t>(n) != out.size())
        throw std::logic_error("bad hex in test vector: " + std::string(hex));
    return out;
}

std::string to_hex(const std::uint8_t* p, std::size_t len) {
    return logging::seal::bin2hex(p, len);
}

std::string to_hex(const Bytes& b) {
    return to_hex(b.data(), b.size());
}

ScriptedRandom::ScriptedRandom() {
    logging::seal::set_random_source(
        [this](std::uint8_t* out, std::size_t len) { return draw(out, len); });
}

ScriptedRandom::~ScriptedRandom() {
    // Passing nullptr removes the callback, which would otherwise point to a destroyed object.
    logging::seal::set_random_source(nullptr);
}

void ScriptedRandom::push(const Bytes& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(bytes);
}

std::vector<std::size_t> ScriptedRandom::draws() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return draws_;
}

std::size_t ScriptedRandom::pending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
}

std::string ScriptedRandom::error() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

bool ScriptedRandom::draw(std::uint8_t* out, std::size_t len) {
    std::lock_guard<std::mutex> lock(mutex_);
    draws_.push_back(len);
    // A refused draw leaves out untouched and the queue as it was, so with 32 bytes queued a
    // 20-byte draw keeps failing until a 32-byte one comes. Only the first refusal sets error_,
    // for example "draw #1 of 20 bytes, expected 32 bytes".
    if (queue_.empty() || queue_.front().size() != len) {
        if (error_.empty())
            error_ = "draw #" + std::to_string(draws_.size()) + " of " + std::to_string(len) +
                     " bytes, expected " +
                     (queue_.empty() ? std::string("none")
                                     : std::to_string(queue_.front().size()) + " bytes");
        return false;
    }
    std::copy(queue_.front().begin(), queue_.front().end(), out);
    queue_.pop_front();
    return true;
}

} // namespace tarvik::test::seal_vectors
