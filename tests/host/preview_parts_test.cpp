// The preview's parts on their own: event framing (nothing in a message can
// start an event of its own), where the shim goes in a page, the limits on a
// request's head, the fanout that drops a stalled client without holding up
// the others, the queue that hands work to the main thread (bounded in bytes)
// and lets waiting callers go when it closes, and the page's error lines.

#include "host/preview/event_fanout.h"
#include "host/preview/main_thread_queue.h"
#include "host/preview/page_errors.h"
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

TEST(PreviewRequestHead, EachPartIsCappedAndAVerdictStaysWhateverFollows) {
    const HeadLimits limits{/*maxRequestLine*/ 16, /*maxHeaderLine*/ 10, /*maxHeaderBytes*/ 24,
                            /*maxHeaders*/ 3};
    using V = HeadScan::Verdict;
    struct Case {
        std::string bytes;
        V verdict;
        std::size_t length; // Complete: the head's length
        int status;         // Refused
    };
    const Case cases[] = {
        {"", V::Incomplete, 0, 0},
        {"GET / HTTP/1.1\r\n", V::Incomplete, 0, 0},
        {"GET / HTTP/1.1\r\n\r\n", V::Complete, 18, 0},
        {"GET / HTTP/1.1\r\nA: b\r\n\r\nbody", V::Complete, 24, 0},
        {"GET /aa HTTP/1.1\n", V::Refused, 0, 414}, // 17 bytes with its LF
        {"GET /aaaaaaaaaaa", V::Refused, 0, 414},   // 16 bytes and no end yet
        {"GET /a HTTP/1.1\n", V::Incomplete, 0, 0}, // just 16
        {"G\r\nA: 12345\r\n\r\n", V::Complete, 15, 0},
        {"G\r\nA: 123456\r\n", V::Refused, 0, 431}, // a line of 11
        {"G\r\nA: 1234567", V::Refused, 0, 431},    // 10 and no end yet
        {"G\r\nA: 1\r\nB: 1\r\nC: 1\r\n\r\n", V::Complete, 23, 0},
        {"G\r\nA: 1\r\nB: 1\r\nC: 1\r\nD: 1\r\n", V::Refused, 0, 431},  // a fourth
        {"G\r\nA: 12345\r\nB: 12345\r\nC: 12\r\n", V::Refused, 0, 431}, // a block of 27
        // A bare LF ends a line but not the head.
        {"G\r\n\n\n\r\n", V::Complete, 7, 0},
    };
    for (const Case& c : cases) {
        const HeadScan scan = scanRequestHead(c.bytes, limits);
        EXPECT_EQ(scan.verdict, c.verdict) << c.bytes;
        if (c.verdict == V::Complete) {
            EXPECT_EQ(scan.length, c.length) << c.bytes;
        }
        if (c.verdict == V::Refused) {
            EXPECT_EQ(scan.status, c.status) << c.bytes;
        }
        // The gate reads in pieces: every prefix of a settled head is either
        // still open or already the same verdict.
        if (c.verdict == V::Incomplete) continue;
        for (std::size_t n = 0; n < c.bytes.size(); ++n) {
            const HeadScan part = scanRequestHead(std::string_view(c.bytes).substr(0, n), limits);
            if (part.verdict == V::Incomplete) continue;
            EXPECT_EQ(part.verdict, c.verdict) << c.bytes << " cut at " << n;
            EXPECT_EQ(part.status, scan.status) << c.bytes << " cut at " << n;
            EXPECT_EQ(part.length, scan.length) << c.bytes << " cut at " << n;
        }
    }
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

TEST(PreviewFanout, ASubscriberWaitingForASlotGetsTheOneAClientGivesBack) {
    EventFanout fanout({/*maxClients*/ 1, /*maxQueuedBytes*/ 100, /*maxQueuedFrames*/ 10});
    const auto old = fanout.subscribe();
    ASSERT_TRUE(old);
    EXPECT_EQ(fanout.subscribe(0ms), nullptr);
    std::shared_ptr<EventFanout::Client> next;
    std::thread reload([&] { next = fanout.subscribe(30s); });
    fanout.unsubscribe(old);
    reload.join(); // long before its 30 s
    EXPECT_NE(next, nullptr);
    EXPECT_EQ(fanout.clientCount(), 1u);
}

TEST(PreviewMainThreadQueue, BoundsTheBytesItHoldsAndGivesThemBackAsTasksRun) {
    MainThreadQueue queue(/*capacity*/ 100, /*maxBytes*/ 1000);
    int ran = 0;
    EXPECT_TRUE(queue.post([&] { ++ran; }, 600));
    EXPECT_FALSE(queue.post([&] { ++ran; }, 401)) << "601 + 400 is over";
    EXPECT_TRUE(queue.post([&] { ++ran; }, 400));
    EXPECT_EQ(queue.queuedBytes(), 1000u);
    EXPECT_FALSE(queue.post([&] { ++ran; }, 1)) << "full";
    EXPECT_EQ(queue.call<int>([] { return 1; }, 0ms, 1), std::nullopt) << "a call is held too";
    EXPECT_FALSE(queue.post([] {}, std::size_t(-1))) << "no overflow past the bound";
    EXPECT_EQ(queue.runPending(), 2u);
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(queue.queuedBytes(), 0u);
    EXPECT_TRUE(queue.post([&] { ++ran; }, 1000));
    queue.close();
    EXPECT_EQ(queue.queuedBytes(), 0u);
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

TEST(PreviewPageErrors, AReportBecomesOneCleanLine) {
    const std::string address = "http://127.0.0.1:1/t/abc/";
    struct Case {
        std::string report;
        std::optional<std::string> line;
    };
    const std::string longMessage(1000, 'm');
    const std::string almost(kPageErrorMessageLimit - 1, 'm');
    const std::string ellipsis = "\xe2\x80\xa6";
    const Case cases[] = {
        {R"({"kind":"error","message":"SyntaxError: x",)"
         R"("source":"http://127.0.0.1:1/t/abc/a.js","line":3,"column":7})",
         "page error: a.js:3:7: SyntaxError: x"},
        {R"({"kind":"error","message":"m","source":"http://elsewhere/b.js","line":2,"column":0})",
         "page error: http://elsewhere/b.js:2: m"},
        {R"({"kind":"error","message":"at http://127.0.0.1:1/t/abc/a.js:1 and )"
         R"(http://127.0.0.1:1/t/abc/b.js:2"})",
         "page error: at a.js:1 and b.js:2"},
        // Line breaks, an escape sequence and a C1 control (U+0085).
        {R"({"kind":"rejection","message":"a\nb\u001b[31m\u0085c"})",
         "page error (unhandled rejection): a?b?[31m?c"},
        {R"({"kind":"error"})", "page error: (no message)"},
        {R"({"kind":"error","message":")" + longMessage + R"("})",
         "page error: " + longMessage.substr(0, kPageErrorMessageLimit) + ellipsis},
        // Cut at a character, never inside one (U+00E9 is two bytes).
        {R"({"kind":"error","message":")" + almost + "\xc3\xa9\xc3\xa9" + R"("})",
         "page error: " + almost + "\xc3\xa9" + ellipsis},
        {R"({"kind":"warning","message":"m"})", std::nullopt},
        {R"(["error"])", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pageErrorLine(c.report, address), c.line) << c.report;
}

TEST(PreviewPageErrors, TheLimiterLetsABurstThroughThenOnePerIntervalAndCounts) {
    LineLimiter limiter(3, 1s);
    const auto t0 = LineLimiter::Clock::time_point() + 100s;
    std::size_t heldBack = 99;
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(limiter.admit(t0, heldBack)) << i;
        EXPECT_EQ(heldBack, 0u);
    }
    EXPECT_FALSE(limiter.admit(t0, heldBack));
    EXPECT_FALSE(limiter.admit(t0 + 500ms, heldBack));
    EXPECT_TRUE(limiter.admit(t0 + 1s, heldBack));
    EXPECT_EQ(heldBack, 2u) << "the two refused since the last line";
    EXPECT_FALSE(limiter.admit(t0 + 1s, heldBack));
    EXPECT_TRUE(limiter.admit(t0 + 100s, heldBack));
    EXPECT_EQ(heldBack, 1u);
    for (int i = 0; i < 2; ++i) // a long pause refills no more than the burst
        EXPECT_TRUE(limiter.admit(t0 + 100s, heldBack)) << i;
    EXPECT_FALSE(limiter.admit(t0 + 100s, heldBack));
}

} // namespace
} // namespace velto::host::preview
