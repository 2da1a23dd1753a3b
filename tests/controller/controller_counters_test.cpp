// Note counts through the built bundle: "velto.diag.counters" records from
// the processor's side reach a page subscribed to "counters" as
// "velto.counters", once and then only when they change; a page not
// subscribed hears nothing, and one that subscribes again hears them anew.

#include "diagnostics/note_counters.h"
#include "tests/controller/controller_fixture.h"

#include <cstring>
#include <string>

namespace velto::testing {
namespace {

using namespace Steinberg;

class ControllerCounters : public ControllerTest {
protected:
    void sendCounts(uint32_t in, uint32_t out, std::size_t size = sizeof(NoteCounters)) {
        const NoteCounters c{in, out};
        char bytes[sizeof c + 1] = {};
        std::memcpy(bytes, &c, sizeof c);
        ASSERT_EQ(notifyWithJson("velto.diag.counters", std::string_view(bytes, size)), kResultOk);
    }
    void subscribe(const std::string& feeds) {
        send(R"({"type":"velto.diag.subscribe","feeds":[)" + feeds + R"(],"hz":30})");
    }
    // The counts forwarded since the last take(), as "in/out".
    std::vector<std::string> forwarded() {
        std::vector<std::string> out;
        for (const auto& m : sentOfType("velto.counters"))
            out.push_back(std::to_string(m["notesIn"].get<int64_t>()) + "/" +
                          std::to_string(m["notesOut"].get<int64_t>()));
        take();
        return out;
    }
};

TEST_F(ControllerCounters, ForwardedToASubscribedPageOnceThenOnChange) {
    subscribe(R"("transport")");
    take();
    sendCounts(1, 1);
    EXPECT_TRUE(forwarded().empty()); // not subscribed to "counters"

    subscribe(R"("counters")");
    take();
    sendCounts(1, 1); // unchanged, but this page has not heard them
    sendCounts(1, 1);
    sendCounts(3, 2);
    sendCounts(3, 2, 7); // not a record
    sendCounts(4, 2, 9);
    sendCounts(0, 0); // a reset
    EXPECT_EQ(forwarded(), (std::vector<std::string>{"1/1", "3/2", "0/0"}));

    // Unsubscribed and subscribed again: the same counts are sent once more.
    send(R"({"type":"velto.diag.unsubscribe"})");
    sendCounts(0, 0);
    subscribe(R"("counters")");
    take();
    sendCounts(0, 0);
    EXPECT_EQ(forwarded(), (std::vector<std::string>{"0/0"}));
}

} // namespace
} // namespace velto::testing
