// First use of descriptors from many threads at once. Each case runs in a
// process of its own (one ctest case per TEST), so the descriptors below are
// really created by the racing threads.
#include "utils/Component.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int thread_count = 16;

// Releases all threads at once so that they meet the first use together.
class StartLine {
public:
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (++arrived_ == thread_count)
            open_.notify_all();
        else
            open_.wait(lock, [this] { return arrived_ == thread_count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable open_;
    int arrived_ = 0;
};

struct Leaf {
    std::string name;
    std::int64_t size = 0;
    std::optional<bool> hidden;
    static void describe(ComponentObject<Leaf>& d) {
        d.field(&Leaf::name, "name").field(&Leaf::size, "size").field(&Leaf::hidden, "hidden");
    }
};

struct Tree {
    std::string label;
    std::vector<Leaf> leaves;
    std::map<std::string, std::vector<Leaf>> groups;
    std::uint16_t depth = 0;
    static void describe(ComponentObject<Tree>& d) {
        d.field(&Tree::label, "label", "title")
            .field(&Tree::leaves, "leaves")
            .field(&Tree::groups, "groups")
            .field(&Tree::depth, "depth");
    }
};

struct Other {
    std::int32_t a = 0;
    std::int32_t b = 0;
    static void describe(ComponentObject<Other>& d) {
        d.field(&Other::a, "a").field(&Other::b, "b");
    }
};

TEST(ComponentRegistration, RacingFirstUsesSeeOneDescriptorWithEveryFieldInOrder) {
    StartLine start;
    std::vector<const ComponentType*> seen(thread_count, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < thread_count; ++i) {
        threads.emplace_back([&, i] {
            start.wait();
            seen[static_cast<std::size_t>(i)] = &component_type<Tree>();
        });
    }
    for (auto& t : threads)
        t.join();
    for (const ComponentType* type : seen)
        EXPECT_EQ(type, seen.front());
    const auto& fields = seen.front()->info_as<ObjectInfo>().table.fields();
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields[0].name, "label");
    EXPECT_EQ(fields[0].alias, "title");
    EXPECT_EQ(fields[1].name, "leaves");
    EXPECT_EQ(fields[2].name, "groups");
    EXPECT_EQ(fields[3].name, "depth");
    // Nested descriptors were made once as well.
    const auto& leaf_fields = component_type<Leaf>().info_as<ObjectInfo>().table.fields();
    EXPECT_EQ(leaf_fields.size(), 3u);
}

// Threads write and read values of their own while the types are first met;
// every result must be what a single thread gets.
TEST(ComponentRegistration, ConcurrentFirstReadsAndWritesAgree) {
    StartLine start;
    std::vector<std::string> written(thread_count);
    std::vector<std::size_t> error_counts(thread_count, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < thread_count; ++i) {
        threads.emplace_back([&, i] {
            const auto slot = static_cast<std::size_t>(i);
            start.wait();
            Tree tree;
            Other other;
            Json::Value json;
            json["title"] = "t";
            json["leaves"][0]["name"] = "leaf";
            json["leaves"][0]["size"] = 3;
            json["groups"]["g"][0]["hidden"] = true;
            json["depth"] = 2;
            json["unknown"] = 0;
            ErrorContext context("root");
            if (i % 2 == 0) {
                component_read(other, Json::Value(Json::objectValue), context);
                component_read(tree, json, context);
            } else {
                component_read(tree, json, context);
                component_read(other, Json::Value(Json::objectValue), context);
            }
            error_counts[slot] = context.errors().size();
            written[slot] = component_write(tree).toStyledString();
        });
    }
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < thread_count; ++i) {
        EXPECT_EQ(written[static_cast<std::size_t>(i)], written.front());
        EXPECT_EQ(error_counts[static_cast<std::size_t>(i)], 1u); // the unknown key
    }
    EXPECT_NE(written.front().find("\"hidden\" : true"), std::string::npos) << written.front();
}

} // namespace
