#include "diagnostics/lifecycle_log.h"
#include "tests/persistence/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace velto {
namespace {

// A clock the tests move by hand.
int64_t gClockNs = 0;
bool gClockReadable = true;

bool testClock(int64_t& ns) {
    if (!gClockReadable) return false;
    ns = gClockNs;
    return true;
}

class LifecycleLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        gClockNs = 5'000'000'000;
        gClockReadable = true;
        log = std::make_unique<DiagnosticLifecycleLog>(&testClock);
    }
    std::unique_ptr<DiagnosticLifecycleLog> log;
};

std::string eventJson(const DiagnosticLifecycleEvent& event) {
    std::string out;
    writeDiagnosticLifecycleEventJson(out, event);
    return out;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST_F(LifecycleLogTest, TimesEventsFromTheOriginOnItsClock) {
    EXPECT_EQ(log->originNs(), 5'000'000'000);
    EXPECT_EQ(log->nowMs(), 0.0);
    gClockNs += 1'500'000;
    EXPECT_EQ(log->nowMs(), 1.5);
    EXPECT_EQ(log->record(DiagnosticLifecycleKind::created, -1).timeMs, 1.5);
    gClockNs = 4'000'000'000; // earlier than the origin
    EXPECT_EQ(log->nowMs(), 0.0);
    gClockNs = 6'000'000'000;
    gClockReadable = false;
    EXPECT_EQ(log->nowMs(), 0.0);
}

TEST(LifecycleLogClock, UnreadableClockGivesOriginZero) {
    gClockReadable = false;
    DiagnosticLifecycleLog unreadable(&testClock);
    EXPECT_EQ(unreadable.originNs(), 0);
    gClockReadable = true;
    gClockNs = 2'000'000;
    EXPECT_EQ(unreadable.nowMs(), 2.0);
}

TEST(LifecycleLogClock, DefaultLogReadsThePlatformClock) {
    auto real = std::make_unique<DiagnosticLifecycleLog>();
    EXPECT_GT(real->originNs(), 0);
    const double first = real->nowMs();
    EXPECT_GE(first, 0.0);
    EXPECT_GE(real->nowMs(), first);
}

TEST_F(LifecycleLogTest, RecordNumbersEventsAndKeepsFrameAndKind) {
    log->record(DiagnosticLifecycleKind::created, -1);
    const DiagnosticLifecycleEvent& second =
        log->record(DiagnosticLifecycleKind::tempoChanged, 4410);
    EXPECT_EQ(log->count(), 2u);
    EXPECT_EQ(log->nextSeq(), 2u);
    EXPECT_EQ(second.seq, 2u);
    EXPECT_EQ(second.atFrame, 4410);
    EXPECT_EQ(second.kind, DiagnosticLifecycleKind::tempoChanged);
    EXPECT_EQ(log->newest(), &second);
    EXPECT_EQ(log->at(0).seq, 1u);
    // An index not below the count gives the oldest event.
    EXPECT_EQ(log->at(2).seq, 1u);
    EXPECT_EQ(log->at(1000).seq, 1u);
}

TEST_F(LifecycleLogTest, The257thRecordDropsTheFirst) {
    for (int i = 0; i < 257; ++i)
        log->record(DiagnosticLifecycleKind::stateSaved, i);
    EXPECT_EQ(log->count(), 256u);
    EXPECT_EQ(log->dropped(), 1u);
    EXPECT_EQ(log->at(0).seq, 2u);
    EXPECT_EQ(log->at(0).atFrame, 1);
    EXPECT_EQ(log->at(255).seq, 257u);
    EXPECT_EQ(log->newest()->seq, 257u);
    EXPECT_EQ(log->at(256).seq, 2u); // at(count) is the oldest

    std::string replay;
    ASSERT_TRUE(writeDiagnosticLifecycleReplayJson(replay, *log));
    EXPECT_EQ(replay.rfind(R"({"type":"velto.lifecycle","events":[{"seq":2,)", 0), 0u);
    EXPECT_NE(
        replay.find(R"({"seq":257,"timeMs":0,"atFrame":256,"kind":"stateSaved"}],"dropped":1})"),
        std::string::npos);
    EXPECT_EQ(occurrences(replay, "{\"seq\":"), 256u);
}

TEST_F(LifecycleLogTest, WrapsAroundManyTimesInOrder) {
    for (int i = 0; i < 600; ++i)
        log->record(DiagnosticLifecycleKind::ccMapChanged, -1);
    EXPECT_EQ(log->count(), 256u);
    EXPECT_EQ(log->dropped(), 344u);
    EXPECT_EQ(log->head(), 344 % 256);
    for (unsigned i = 0; i < 256; ++i)
        ASSERT_EQ(log->at(i).seq, 345u + i) << i;
}

TEST_F(LifecycleLogTest, AReusedSlotStartsClean) {
    DiagnosticLifecycleEvent& first = log->record(DiagnosticLifecycleKind::editorError, 12);
    first.addString("reason", "boom");
    for (int i = 0; i < 256; ++i)
        log->record(DiagnosticLifecycleKind::created, -1);
    // The first slot now holds the newest event, without the old detail.
    const DiagnosticLifecycleEvent* newest = log->newest();
    ASSERT_EQ(newest, &first);
    EXPECT_EQ(newest->detailCount, 0u);
    EXPECT_EQ(eventJson(*newest), R"({"seq":257,"timeMs":0,"kind":"created"})");
}

TEST(LifecycleEvent, DetailLimits) {
    DiagnosticLifecycleEvent event;
    const std::string longName(30, 'n');
    const std::string longText(100, 't');
    event.addString(longName.c_str(), longText.c_str());
    event.addNumber(nullptr, 1);
    event.addString("empty", nullptr);
    event.addBool("b", true);
    event.addNull("z");
    event.addNumber("sixth", 6);
    event.addNumber("seventh", 7);
    ASSERT_EQ(event.detailCount, 6u);
    EXPECT_EQ(std::string(event.details[0].name), std::string(23, 'n'));
    EXPECT_EQ(std::string(event.details[0].text), std::string(63, 't'));
    EXPECT_EQ(event.details[1].name[0], '\0');
    EXPECT_EQ(event.details[2].text[0], '\0');
    EXPECT_EQ(eventJson(event), R"({"seq":0,"timeMs":0,"kind":"created","detail":{")" +
                                    std::string(23, 'n') + R"(":")" + std::string(63, 't') +
                                    R"(","":1,"empty":"","b":true,"z":null,"sixth":6}})");
}

TEST(LifecycleEvent, JsonForms) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        uint32_t seq;
        double timeMs;
        int64_t atFrame;
        uint8_t kind;
        const char* expected;
    } cases[] = {
        {1, 2.5, -1, 0, R"({"seq":1,"timeMs":2.5,"kind":"created"})"},
        {1, 0, 0, 6, R"({"seq":1,"timeMs":0,"atFrame":0,"kind":"editorOpened"})"},
        {100000, 0, 100000, 24,
         R"({"seq":1e+05,"timeMs":0,"atFrame":1e+05,"kind":"runtimeDiagnostic"})"},
        {3, nan, -5, 15, R"({"seq":3,"timeMs":null,"kind":"tempoChanged"})"},
        {3, inf, -1, 25, R"({"seq":3,"timeMs":null,"kind":"runtimeDiagnostic"})"},
        {3, 1, -1, 200, R"({"seq":3,"timeMs":1,"kind":"runtimeDiagnostic"})"},
    };
    for (const auto& c : cases) {
        DiagnosticLifecycleEvent event;
        event.seq = c.seq;
        event.timeMs = c.timeMs;
        event.atFrame = c.atFrame;
        event.kind = static_cast<DiagnosticLifecycleKind>(c.kind);
        EXPECT_EQ(eventJson(event), c.expected);
    }

    DiagnosticLifecycleEvent numbers;
    numbers.addNumber("nan", nan);
    numbers.addNumber("inf", -inf);
    numbers.addNumber("big", 1e21);
    numbers.addString("quote", "a\"b\\c");
    numbers.addBool("off", false);
    EXPECT_EQ(eventJson(numbers), R"({"seq":0,"timeMs":0,"kind":"created","detail":{"nan":null,)"
                                  R"("inf":null,"big":1e+21,"quote":"a\"b\\c","off":false}})");
}

TEST(LifecycleKindNames, RoundTripEveryKindAndNothingElse) {
    for (unsigned i = 0; i < kDiagnosticLifecycleKindCount; ++i) {
        const auto kind = static_cast<DiagnosticLifecycleKind>(i);
        const char* name = diagnosticLifecycleKindName(kind);
        ASSERT_NE(name, nullptr) << i;
        DiagnosticLifecycleKind back = DiagnosticLifecycleKind::reset;
        EXPECT_TRUE(diagnosticLifecycleKindFromName(name, back)) << name;
        EXPECT_EQ(back, kind) << name;
    }
    EXPECT_STREQ(diagnosticLifecycleKindName(DiagnosticLifecycleKind::created), "created");
    EXPECT_STREQ(diagnosticLifecycleKindName(DiagnosticLifecycleKind::timeSignatureChanged),
                 "timeSignatureChanged");
    EXPECT_STREQ(diagnosticLifecycleKindName(DiagnosticLifecycleKind::runtimeDiagnostic),
                 "runtimeDiagnostic");
    EXPECT_EQ(diagnosticLifecycleKindName(static_cast<DiagnosticLifecycleKind>(25)), nullptr);

    for (const char* unknown : {"Created", "CREATED", "editoropened", "created ", "", "stimuli"}) {
        DiagnosticLifecycleKind out = DiagnosticLifecycleKind::reset;
        EXPECT_FALSE(diagnosticLifecycleKindFromName(unknown, out)) << unknown;
        EXPECT_EQ(out, DiagnosticLifecycleKind::reset) << unknown;
    }
    DiagnosticLifecycleKind out = DiagnosticLifecycleKind::reset;
    EXPECT_FALSE(diagnosticLifecycleKindFromName(nullptr, out));
}

TEST(LifecycleKindNames, ProcessorAttributeBytes) {
    const struct {
        std::string bytes;
        bool known;
        DiagnosticLifecycleKind kind;
    } cases[] = {
        {"created", true, DiagnosticLifecycleKind::created},
        {"bypassChanged", true, DiagnosticLifecycleKind::bypassChanged},
        {std::string("reset\0junk", 10), true, DiagnosticLifecycleKind::reset}, // a C text
        {"", false, {}},
        {"Reset", false, {}},
        {std::string(63, 'x'), false, {}},
        {"created" + std::string(57, '\0'), false, {}}, // 64 bytes: too long
    };
    for (const auto& c : cases) {
        velto::testing::ExactText exact(c.bytes);
        DiagnosticLifecycleKind out = DiagnosticLifecycleKind::stimulus;
        EXPECT_EQ(diagnosticLifecycleKindFromBytes(exact.data(), exact.size(), out), c.known)
            << c.bytes.size();
        EXPECT_EQ(out, c.known ? c.kind : DiagnosticLifecycleKind::stimulus);
    }
    DiagnosticLifecycleKind out{};
    EXPECT_FALSE(diagnosticLifecycleKindFromBytes(nullptr, 7, out));
}

TEST(LifecycleMessage, WritesTheGivenEvents) {
    DiagnosticLifecycleEvent events[300];
    for (uint32_t i = 0; i < 300; ++i)
        events[i].seq = i + 1;
    events[1].kind = DiagnosticLifecycleKind::ccMapChanged;
    events[1].addNumber("bindings", 2);

    std::string out = "x";
    EXPECT_FALSE(writeDiagnosticLifecycleJson(out, nullptr, 3, 0));
    EXPECT_FALSE(writeDiagnosticLifecycleJson(out, events, 0, 4));
    EXPECT_EQ(out, "x");

    out.clear();
    ASSERT_TRUE(writeDiagnosticLifecycleJson(out, events, 2, 0));
    EXPECT_EQ(out, R"({"type":"velto.lifecycle","events":[{"seq":1,"timeMs":0,"kind":"created"},)"
                   R"({"seq":2,"timeMs":0,"kind":"ccMapChanged","detail":{"bindings":2}}]})");

    out.clear();
    ASSERT_TRUE(writeDiagnosticLifecycleJson(out, events, 1, 5));
    EXPECT_EQ(out, R"({"type":"velto.lifecycle","events":[{"seq":1,"timeMs":0,"kind":"created"}],)"
                   R"("dropped":5})");

    out.clear();
    ASSERT_TRUE(writeDiagnosticLifecycleJson(out, events, 300, 0));
    EXPECT_EQ(occurrences(out, "{\"seq\":"), 256u);
    EXPECT_NE(out.find("{\"seq\":256,"), std::string::npos);
    EXPECT_EQ(out.find("{\"seq\":257,"), std::string::npos);
}

TEST_F(LifecycleLogTest, ReplayOfAnEmptyAndASmallLog) {
    std::string out = "x";
    EXPECT_FALSE(writeDiagnosticLifecycleReplayJson(out, *log));
    EXPECT_EQ(out, "x");
    EXPECT_EQ(log->newest(), nullptr);

    log->record(DiagnosticLifecycleKind::created, -1);
    gClockNs += 250'000;
    log->record(DiagnosticLifecycleKind::stateSaved, -1).addString("source", "ui");
    log->record(DiagnosticLifecycleKind::editorClosed, 0);
    out.clear();
    ASSERT_TRUE(writeDiagnosticLifecycleReplayJson(out, *log));
    EXPECT_EQ(out, R"({"type":"velto.lifecycle","events":[{"seq":1,"timeMs":0,"kind":"created"},)"
                   R"({"seq":2,"timeMs":0.25,"kind":"stateSaved","detail":{"source":"ui"}},)"
                   R"({"seq":3,"timeMs":0.25,"atFrame":0,"kind":"editorClosed"}]})");
}

} // namespace
} // namespace velto
