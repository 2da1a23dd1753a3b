// The host objects the integration tests rely on behave as a host's should:
// full lists refuse, pools do not grow, scripted streams fail when told,
// messages keep their attributes, and the proxy records what it forwards.

#include "host/connection.h"
#include "host/messages.h"
#include "host/parameter_changes.h"
#include "host/process_block.h"
#include "host/streams.h"

#include <gtest/gtest.h>

namespace velto::host {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

TEST(EventList, RefusesAddsBeyondItsCapacity) {
    EventList list(2);
    Event e = noteOn(5, 60, 0.5f);
    EXPECT_EQ(list.addEvent(e), kResultOk);
    EXPECT_EQ(list.addEvent(e), kResultOk);
    EXPECT_EQ(list.addEvent(e), kResultFalse);
    EXPECT_EQ(list.getEventCount(), 2);
    EXPECT_EQ(list.refusedAdds(), 1);
    list.failReadAt(1);
    Event out{};
    EXPECT_EQ(list.getEvent(0, out), kResultOk);
    EXPECT_EQ(out.sampleOffset, 5);
    EXPECT_EQ(list.getEvent(1, out), kResultFalse);
    EXPECT_EQ(list.getEvent(2, out), kInvalidArgument);
}

TEST(EventList, HostSideAddsGrowItAndAClearedListTakesItsCapacityAgain) {
    EventList list(2);
    for (int32 i = 0; i < 40; ++i)
        list.add(noteOn(i, int16(i), 0.5f));
    ASSERT_EQ(list.getEventCount(), 40);
    Event e = noteOff(99, 1);
    EXPECT_EQ(list.addEvent(e), kResultFalse) << "beyond the capacity";
    Event out{};
    ASSERT_EQ(list.getEvent(39, out), kResultOk);
    EXPECT_EQ(out.sampleOffset, 39);
    EXPECT_EQ(out.noteOn.pitch, 39);
    ASSERT_EQ(list.events().size(), 40u);
    EXPECT_EQ(list.events()[17].sampleOffset, 17);

    list.clear();
    EXPECT_EQ(list.getEventCount(), 0);
    EXPECT_EQ(list.getEvent(0, out), kInvalidArgument) << "nothing left to read";
    EXPECT_EQ(list.addEvent(e), kResultOk);
    EXPECT_EQ(list.addEvent(e), kResultOk);
    EXPECT_EQ(list.addEvent(e), kResultFalse);
    list.setCapacity(3);
    EXPECT_EQ(list.addEvent(e), kResultOk);
    ASSERT_EQ(list.events().size(), 3u);
    EXPECT_EQ(list.events()[2].sampleOffset, 99);
}

TEST(ParameterChanges, QueuesComeFromAFixedPool) {
    ParameterChanges changes(2, 2);
    int32 index = -1;
    IParamValueQueue* q = changes.addParameterData(7, index);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(changes.addParameterData(7, index), q) << "one queue per id";
    int32 point = -1;
    EXPECT_EQ(q->addPoint(0, 0.1, point), kResultOk);
    EXPECT_EQ(q->addPoint(9, 0.2, point), kResultOk);
    EXPECT_EQ(point, 1);
    EXPECT_EQ(q->addPoint(10, 0.3, point), kResultFalse);
    changes.addMissingQueue();
    EXPECT_EQ(changes.getParameterCount(), 2);
    EXPECT_EQ(changes.getParameterData(1), nullptr);
    EXPECT_EQ(changes.addParameterData(8, index), nullptr) << "pool exhausted";
    changes.clear();
    EXPECT_EQ(changes.getParameterCount(), 0);
    ASSERT_NE(changes.addParameterData(8, index), nullptr);
    EXPECT_EQ(changes.getParameterData(0)->getPointCount(), 0);
}

TEST(ScriptedStream, DeliversChunksAndFailsWhenTold) {
    auto stream = ScriptedStream::create("abcdefghij");
    stream->setReadChunk(4);
    stream->failReadsFrom(3);
    char buffer[16] = {};
    int32 got = -1;
    EXPECT_EQ(stream->read(buffer, 16, &got), kResultOk);
    EXPECT_EQ(got, 4);
    EXPECT_EQ(stream->read(buffer, 16, &got), kResultOk);
    EXPECT_EQ(std::string(buffer, 4), "efgh");
    EXPECT_EQ(stream->read(buffer, 16, &got), kResultFalse);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(stream->readRequests(), (std::vector<int32>{16, 16, 16}));

    auto sink = ScriptedStream::create();
    sink->setWriteLimit(3);
    int32 written = -1;
    char text[] = "hello";
    EXPECT_EQ(sink->write(text, 5, &written), kResultOk);
    EXPECT_EQ(written, 3);
    EXPECT_EQ(sink->data(), "hel");
    sink->failWrites(true);
    EXPECT_EQ(sink->write(text, 5, &written), kResultFalse);
    EXPECT_EQ(written, 0);
}

TEST(MemoryStream, HoldsWhatItWasGiven) {
    auto stream = memoryStream("{\"a\":1}");
    char buffer[8] = {};
    int32 got = 0;
    EXPECT_EQ(stream->read(buffer, 8, &got), kResultOk);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(got)), "{\"a\":1}");
    EXPECT_EQ(contents(*stream), "{\"a\":1}");
}

// The shipped attribute list leaks a zero-byte binary attribute; ours keeps it
// and gives it back empty (LeakSanitizer checks the rest).
TEST(Message, KeepsAttributesIncludingEmptyBinaries) {
    auto message = makeMessage("velto.test");
    EXPECT_STREQ(message->getMessageID(), "velto.test");
    EXPECT_TRUE(setBinaryAttribute(message, "json", "{}"));
    EXPECT_TRUE(setBinaryAttribute(message, "empty", ""));
    EXPECT_TRUE(setIntAttribute(message, "reset", 1));
    EXPECT_EQ(binaryAttribute(message, "json"), "{}");
    EXPECT_EQ(binaryAttribute(message, "empty"), "");
    EXPECT_EQ(intAttribute(message, "reset"), 1);
    EXPECT_EQ(binaryAttribute(message, "missing"), std::nullopt);
    EXPECT_TRUE(setBinaryAttribute(message, "empty", "x"));
    EXPECT_EQ(binaryAttribute(message, "empty"), "x");
}

class Receiver : public IConnectionPoint {
public:
    tresult PLUGIN_API connect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API disconnect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API notify(IMessage* message) override {
        received.push_back(message->getMessageID());
        return kResultOk;
    }
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    std::vector<std::string> received;
};

TEST(ConnectionProxy, RecordsAndForwardsOrHolds) {
    ConnectionProxy proxy;
    Receiver receiver;
    EXPECT_EQ(proxy.notify(makeMessage("lost")), kResultFalse) << "no destination";
    ASSERT_EQ(proxy.connect(&receiver), kResultOk);
    EXPECT_EQ(proxy.connect(&receiver), kResultFalse);
    auto message = makeMessage("velto.ccMap");
    setBinaryAttribute(message, "json", "{\"version\":1}");
    EXPECT_EQ(proxy.notify(message), kResultOk);
    proxy.setForwarding(false);
    EXPECT_EQ(proxy.notify(makeMessage("held")), kResultOk);
    EXPECT_EQ(receiver.received, (std::vector<std::string>{"velto.ccMap"}));
    ASSERT_EQ(proxy.messages().size(), 3u);
    EXPECT_EQ(proxy.count("velto.ccMap"), 1u);
    EXPECT_EQ(proxy.last("velto.ccMap")->json(), "{\"version\":1}");
    EXPECT_EQ(proxy.disconnect(&receiver), kResultOk);
    EXPECT_FALSE(proxy.connected());
}

} // namespace
} // namespace velto::host
