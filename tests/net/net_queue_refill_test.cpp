// How the worker keeps its slots busy: real libcurl against a server that
// answers in batches, seen through a binding that forwards every call to
// libcurl and checks the worker's state each time it is about to wait.
#include "http_test_server.h"
#include "net/NetQueue.h"
#include "net/detail/NetQueuePrivate.h"
#include "net_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarvik::net {
namespace {

using tarvik::test::HttpRequestRecord;
using tarvik::test::HttpTestServer;
using namespace test;

// What the worker has handed to libcurl, counted by the binding below (the
// worker thread alone calls these entry points).
struct WorkerWatch {
    std::atomic<int> in_multi{0}; // added and not yet removed
    std::atomic<int> running{0};  // as the last multi_perform reported it
    std::atomic<int> started{0};  // transfers ever added
    std::atomic<int> polls{0};
    std::atomic<int> unread_waits{0};    // waits with a finished transfer not yet read
    std::atomic<int> idle_slot_waits{0}; // waits with a free slot and a request left
    int max_running = 0;
    int total = 0;
};
WorkerWatch watch;

CURLMcode watched_add(CURLM* multi, CURL* easy) {
    const CURLMcode result = (curl_multi_add_handle)(multi, easy);
    if (result == CURLM_OK) {
        ++watch.in_multi;
        ++watch.started;
    }
    return result;
}

CURLMcode watched_remove(CURLM* multi, CURL* easy) {
    const CURLMcode result = (curl_multi_remove_handle)(multi, easy);
    if (result == CURLM_OK)
        --watch.in_multi;
    return result;
}

CURLMcode watched_perform(CURLM* multi, int* running) {
    const CURLMcode result = (curl_multi_perform)(multi, running);
    watch.running = *running;
    return result;
}

CURLMcode watched_poll(CURLM* multi, curl_waitfd* extra, unsigned int count, int timeout_ms,
                       int* descriptors) {
    ++watch.polls;
    // Transfers progress only inside multi_perform, so whatever the multi
    // holds beyond its running count has finished and waits to be read.
    if (watch.in_multi > watch.running)
        ++watch.unread_waits;
    if (watch.in_multi < watch.max_running && watch.started < watch.total)
        ++watch.idle_slot_waits;
    return (curl_multi_poll)(multi, extra, count, timeout_ms, descriptors);
}

// Holds every reply until `batch` requests are open at once, then answers
// them together; records how many were open when each batch was released.
class BatchServer {
public:
    explicit BatchServer(int batch) : batch_(batch) {
        server.set_fallback([this](const HttpRequestRecord&) {
            std::unique_lock<std::mutex> lock(mutex_);
            const int mine = arrived_++ / batch_;
            changed_.notify_all();
            // A safety net: a batch that never fills shows as a failure.
            if (!changed_.wait_for(lock, patience, [&] { return arrived_ >= (mine + 1) * batch_; }))
                ++unfilled_batches;
            return reply(200, "batch " + std::to_string(mine));
        });
    }

    HttpTestServer server;
    std::atomic<int> unfilled_batches{0};

private:
    const int batch_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
};

class NetQueueRefill : public ::testing::TestWithParam<int> {};

TEST_P(NetQueueRefill, EveryBatchIsOpenAtOnceAndNoWaitLeavesWorkBehind) {
    const int max_running = GetParam();
    const int batches = 3;
    watch.in_multi = 0;
    watch.running = 0;
    watch.started = 0;
    watch.polls = 0;
    watch.unread_waits = 0;
    watch.idle_slot_waits = 0;
    watch.max_running = max_running;
    watch.total = max_running * batches;

    BatchServer batch_server(max_running);
    auto binding = std::make_shared<curl_binding>(*curl_binding::linked());
    binding->multi_add_handle_fn = &watched_add;
    binding->multi_remove_handle_fn = &watched_remove;
    binding->multi_perform_fn = &watched_perform;
    binding->multi_poll_fn = &watched_poll;

    // The worker's first pass waits until every request is queued, so that
    // each wait's "a request is left" means one was really pending.
    std::promise<void> all_queued;
    std::shared_future<void> queued = all_queued.get_future().share();
    NetQueueSettings settings;
    settings.max_running = max_running;
    settings.curl = binding;
    settings.has_connection = [queued] {
        queued.wait();
        return true;
    };
    NetQueue queue(settings);
    std::vector<std::shared_ptr<NetRequest>> requests;
    for (int i = 0; i < watch.total; ++i) {
        requests.push_back(NetRequest::create(batch_server.server.url("/r" + std::to_string(i))));
        requests.back()->set_handler(std::make_shared<RecordingHandler>());
        queue.enqueue(requests.back());
    }
    all_queued.set_value();
    for (const auto& request : requests) {
        ASSERT_TRUE(finished(request));
        EXPECT_EQ(request->response.kind, NetResultKind::SUCCESS) << request->response.message;
    }
    queue.stop();

    EXPECT_EQ(batch_server.unfilled_batches, 0);
    EXPECT_EQ(watch.started, watch.total);
    EXPECT_EQ(watch.unread_waits, 0) << "of " << watch.polls << " waits";
    EXPECT_EQ(watch.idle_slot_waits, 0) << "of " << watch.polls << " waits";
    // Oldest first: batch k is made of the k-th max_running requests.
    for (int i = 0; i < watch.total; ++i) {
        const auto handler = std::static_pointer_cast<RecordingHandler>(requests[i]->get_handler());
        EXPECT_EQ(handler->received, "batch " + std::to_string(i / max_running)) << "request " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Slots, NetQueueRefill, ::testing::Values(1, 4, 16), [](const auto& slots) {
    return "MaxRunning" + std::to_string(slots.param);
});

} // namespace
} // namespace tarvik::net
