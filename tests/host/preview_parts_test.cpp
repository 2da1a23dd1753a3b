// The preview's parts on their own: event framing (nothing in a message can
// start an event of its own), where the shim goes in a page, the fanout that
// drops a stalled client without holding up the others, and the queue that
// hands work to the main thread and lets waiting callers go when it closes.

#include "host/preview/event_fanout.h"
#include "host/preview/main_thread_queue.h"
#include "host/preview/request_rules.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <thread>

namespace velto::host::preview {
namespace {

using namespace std::chrono_literals;

// Until something is queued (the queue's descriptor is readable), at most `ms`.
void waitReadable(int fd, int ms = 30000) {
    pollfd watch{fd, POLLIN, 0};
    ::poll(&watch, 1, ms);
}

TEST(PreviewEventFrame, EveryLineBreakStartsANewDataLine) {
    struct Case {
        const char* name;
        const char* data;
        const char* frame;
    };
    const Case cases[] = {
        {"", "{\"type\":\"velto.hello\"}", "data: {\"type\":\"velto.hello\"}\n\n"},
        {"reload", "reload", "event: reload\ndata: reload\n\n"},
        {"", "a\n\nevent: reload", "data: a\ndata: \ndata: event: reload\n\n"},
        {"", "a\r\nb\rc\n", "data: a\ndata: b\ndata: c\ndata: \n\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sseFrame(c.name, c.data), c.frame) << c.data;
}

TEST(PreviewShimPlacement, GoesRightAfterTheHeadTagOrAfterTheDoctype) {
    const std::string tag = "<S>";
    struct Case {
        const char* page;
        const char* expected;
    };
    const Case cases[] = {
        {"<html><head><title>", "<html><head><S><title>"},
        {"<HTML><HEAD lang=\"en\">x", "<HTML><HEAD lang=\"en\"><S>x"},
        {"<head\n>x", "<head\n><S>x"},
        {"<!DOCTYPE html><body><header>h</header>", "<!DOCTYPE html><S><body><header>h</header>"},
        {"\n<!doctype html>\n<p>", "\n<!doctype html><S>\n<p>"},
        {"<p>no head</p>", "<S><p>no head</p>"},
        {"", "<S>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(insertAfterHead(c.page, tag), c.expected) << c.page;
}

TEST(PreviewFanout, DropsAStalledClientAndKeepsServingTheOthers) {
    EventFanout fanout({/*maxClients*/ 2, /*maxQueuedBytes*/ 100, /*maxQueuedFrames*/ 1000});
    const auto stalled = fanout.subscribe();
    const auto reader = fanout.subscribe();
    ASSERT_TRUE(stalled && reader);
    EXPECT_EQ(fanout.subscribe(), nullptr) << "beyond the client limit";
    std::string frames;
    for (int i = 0; i < 20; ++i) {
        fanout.publish(std::string(10, 'x'));
        EXPECT_EQ(fanout.next(*reader, frames, 0ms), EventFanout::Next::Frames);
    }
    EXPECT_EQ(frames, std::string(200, 'x'));
    std::string none;
    EXPECT_EQ(fanout.next(*stalled, none, 0ms), EventFanout::Next::End);
    EXPECT_EQ(none, "");
    EXPECT_EQ(fanout.next(*reader, frames, 0ms), EventFanout::Next::Idle);
    fanout.close();
    EXPECT_EQ(fanout.next(*reader, frames, 10s), EventFanout::Next::End);
}

TEST(PreviewFanout, AWaitingStreamWakesForAFrameFromAnotherThread) {
    EventFanout fanout;
    const auto client = fanout.subscribe();
    std::thread main([&] { fanout.publish("frame"); });
    std::string frames;
    EventFanout::Next next = EventFanout::Next::Idle;
    while (next == EventFanout::Next::Idle)
        next = fanout.next(*client, frames, 30s);
    main.join();
    EXPECT_EQ(next, EventFanout::Next::Frames);
    EXPECT_EQ(frames, "frame");
}

TEST(PreviewMainThreadQueue, RunsCallsOnTheMainThreadInOrder) {
    MainThreadQueue queue;
    ASSERT_GE(queue.descriptor(), 0);
    const std::thread::id mainThread = std::this_thread::get_id();
    std::vector<int> order;
    std::optional<bool> onMain;
    std::thread http([&] {
        EXPECT_TRUE(queue.post([&] { order.push_back(1); }));
        onMain = queue.call<bool>(
            [&] {
                order.push_back(2);
                return std::this_thread::get_id() == mainThread;
            },
            30s);
    });
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        http.join();
        done = true;
    });
    while (!done)
        queue.runPending();
    watcher.join();
    EXPECT_EQ(onMain, std::optional<bool>(true));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(PreviewMainThreadQueue, ClosingLetsWaitingCallersGoAndRefusesMore) {
    MainThreadQueue queue;
    std::optional<int> answer = 7;
    std::thread http([&] { answer = queue.call<int>([] { return 1; }, 300s); });
    waitReadable(queue.descriptor()); // the call is queued
    queue.close();
    http.join(); // long before its 300 s
    EXPECT_EQ(answer, std::nullopt);
    EXPECT_FALSE(queue.post([] {}));
}

} // namespace
} // namespace velto::host::preview
