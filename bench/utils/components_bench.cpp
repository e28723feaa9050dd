// The event document of an error report carrying the full history of 300
// breadcrumbs: event_to_json_text (component_write over the descriptors,
// then JsonCpp's stream writer) against hand-written JsonCpp code that
// builds the same value and writes it with the same writer. Hand-written
// code is the yardstick, so it names the members itself; before anything is
// timed the event is checked to set every member the event's describe()
// lists and the two texts to be equal, so a member added to the record and
// not here stops the run. "Value" cases time the building of the JSON value
// alone, where the framework's own work is.
//
//   build/native/bench/utils/components_bench
#include "utils/SentryEvent.h"

#include <json/writer.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Builds the one fixed input for the benchmarks. Values come from constants and the loop index, so
// each run serialises the same content and timings of separate runs can be compared.
SentryEvent make_event() {
    SentryEvent e;
    e.release = "velmora-launcher@2.3.1";
    e.platform = "native";
    e.tags = {{"os", "windows"}, {"channel", "beta"}};
    e.extra = {{"build", "1234"}, {"commit", "9c1f2ab"}};
    for (int i = 0; i < 300; ++i) {
        SentryBreadcrumb b;
        // Levels and categories vary with the index: of the 300 crumbs, 30 are warnings and 270
        // info, while 100 are network and 200 update.
        b.level = i % 10 == 0 ? "warning" : "info";
        // Steps of one millisecond keep a fractional part in the timestamps, the last being
        // 1766188000.299, so the writer has to format real decimals.
        b.timestamp = 1766188000 + i * 0.001;
        b.category = i % 3 == 0 ? "network" : "update";
        b.message = "[info ] 12:00:00.1234567 [NetQueue.cpp(214)]: transfer " + std::to_string(i) +
                    " finished with status 200 after 35 ms";
        e.append_breadcrumb(std::move(b));
    }
    e.reset_for_send();
    e.culprit = "NativeUpdaterWin32.cpp(88)";
    e.message = "NativeUpdaterWin32.cpp(88) Backup failed, error 5";
    return e;
}

// JsonCpp keeps object members sorted by key, so the order of these assignments does not affect
// the text that event() compares.
Json::Value breadcrumb_value(const SentryBreadcrumb& b) {
    Json::Value o(Json::objectValue);
    o["level"] = b.level;
    o["timestamp"] = b.timestamp;
    o["message"] = b.message;
    o["category"] = b.category;
    o["type"] = b.type;
    return o;
}

// What a developer would write by hand for the same document.
Json::Value hand_written_value(const SentryEvent& e) {
    Json::Value root(Json::objectValue);
    if (e.release)
        root["release"] = *e.release;
    root["platform"] = e.platform;
    root["event_id"] = e.event_id;
    root["culprit"] = e.culprit;
    root["level"] = e.level;
    root["timestamp"] = e.timestamp;
    if (e.message)
        root["message"] = *e.message;
    Json::Value tags(Json::arrayValue);
    for (const auto& tag : e.tags) {
        Json::Value pair(Json::arrayValue);
        for (const auto& part : tag)
            pair.append(part);
        tags.append(std::move(pair));
    }
    root["tags"] = std::move(tags);
    if (!e.breadcrumbs.empty()) {
        Json::Value crumbs(Json::objectValue);
        for (const auto& [key, list] : e.breadcrumbs) {
            Json::Value values(Json::arrayValue);
            for (const auto& b : list)
                values.append(breadcrumb_value(b));
            crumbs[key] = std::move(values);
        }
        root["breadcrumbs"] = std::move(crumbs);
    }
    if (!e.extra.empty()) {
        Json::Value extra(Json::objectValue);
        for (const auto& [key, value] : e.extra)
            extra[key] = value;
        root["extra"] = std::move(extra);
    }
    return root;
}

// The builder is static, so its settings are prepared once and not in every timed iteration.
std::string hand_written_text(const SentryEvent& e) {
    static const Json::StreamWriterBuilder builder = [] {
        Json::StreamWriterBuilder b;
        b.settings_["precision"] = 6;
        // Decimal makes the precision count digits after the point. Six significant digits would
        // turn 1766188000.001 into 1.76619e+09 and lose the differences between breadcrumbs.
        b.settings_["precisionType"] = "decimal";
        return b;
    }();
    return Json::writeString(builder, hand_written_value(e));
}

void stop(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::abort();
}

const SentryEvent& event() {
    static const SentryEvent e = [] {
        SentryEvent made = make_event();
        const Json::Value written = component_write(made);
        for (const ComponentFieldPlace& place : component_fields(component_type<SentryEvent>()))
            if (!written.isMember(place.field->name))
                stop("make_event() leaves out the member " + place.field->name);
        if (event_to_json_text(made) != hand_written_text(made))
            stop("the two documents differ");
        return made;
    }();
    return e;
}

// Each iteration includes freeing the string. One item is one whole document, so the item rate
// reads as documents per second.
void BM_EventText_Framework(benchmark::State& state) {
    const SentryEvent& e = event();
    for (auto _ : state) {
        std::string text = event_to_json_text(e);
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EventText_Framework);

void BM_EventText_HandWritten(benchmark::State& state) {
    const SentryEvent& e = event();
    for (auto _ : state) {
        std::string text = hand_written_text(e);
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EventText_HandWritten);

// Stops before the text is written; the gap to BM_EventText_Framework is roughly the cost of the
// writer. Destroying the value tree is part of each iteration.
void BM_EventValue_Framework(benchmark::State& state) {
    const SentryEvent& e = event();
    for (auto _ : state) {
        Json::Value value = component_write(e);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_EventValue_Framework);

void BM_EventValue_HandWritten(benchmark::State& state) {
    const SentryEvent& e = event();
    for (auto _ : state) {
        Json::Value value = hand_written_value(e);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_EventValue_HandWritten);

} // namespace

BENCHMARK_MAIN();
