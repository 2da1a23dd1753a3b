#pragma once
// The editor's messages, decoded. The editor posts UTF-8 JSON objects such as
// {"type":"velto.setParam","path":"product.semitones","value":12}. Member order
// does not matter and unknown members are skipped.
//
// Each message type has a record of the members its handler uses (a
// BridgeRecord); the controller keeps a table from type to record and handler
// (routeBridgeMessage). The decoder reads the "type" first when it leads the
// object, as the page writes it, and then reads every member in one pass:
// the members of the record into the record, texts as views of the message's
// own bytes when they hold no escape, and every other known member only as
// far as needed to check it. Whether a text is a valid message never depends
// on its type: a known member whose value has the wrong type, or a malformed
// nested value, fails any message.
//
// BridgeMessage is the record that takes every member, for tools and tests
// that want the whole message.
//
// The decoder runs on the controller's thread (it may allocate). It reads only
// the `length` bytes it is given, whatever they are, and never nests deeper
// than the reader's depth limit.

#include "banks/sampler_pad_overrides.h"
#include "ccmap/cc_map.h"
#include "diagnostics/hello_blocks.h"
#include "persistence/state_document.h"
#include "json/json_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace velto {

// The member names the decoder knows.
enum class BridgeMember : uint8_t {
    type,
    path,
    id,
    source,
    bankPath,
    url,
    sha256,
    instrument,
    value,
    note,
    velocity,
    hz,
    state,
    map,
    pads,
    feeds,
    stimulus,
    unknown
};

// The member named by these (decoded) bytes; unknown for any other name.
BridgeMember bridgeMemberNamed(std::string_view name);

constexpr uint32_t bridgeMemberBit(BridgeMember member) {
    return uint32_t(1) << unsigned(member);
}

// A text member. A later one replaces the earlier.
class BridgeText {
public:
    std::string_view view() const { return decoded_ ? std::string_view(storage_) : view_; }
    bool empty() const { return view().empty(); }
    std::string str() const { return std::string(view()); }
    // Reads a string value at the cursor; any other value fails.
    bool read(json::Reader& r);

private:
    std::string_view view_; // into the message, when the text holds no escape
    std::string storage_;   // the decoded text otherwise
    bool decoded_ = false;
};

// The decoded members of one message type.
class BridgeRecord {
public:
    explicit BridgeRecord(uint32_t members) : members_(members) {}
    virtual ~BridgeRecord() = default;
    bool takes(BridgeMember member) const { return (members_ & bridgeMemberBit(member)) != 0; }
    // Reads the value of `member` (one the record takes) at the cursor.
    virtual bool read(BridgeMember member, json::Reader& r) = 0;

private:
    uint32_t members_;
};

// The readers of each kind of member, shared by every record. The compound
// ones read their value when it starts as their kind does ("{" for a state,
// pads or stimulus, "{" or "[" for a map, "[" for feeds) and skip any other.
namespace bridge_read {
bool number(json::Reader& r, double& out);
bool state(json::Reader& r, StateChunk& out, bool& has);
bool map(json::Reader& r, CcMap& out, bool& has);
bool pads(json::Reader& r, SamplerPadOverrides& out, bool& has);
bool feeds(json::Reader& r, unsigned& out);
bool stimulus(json::Reader& r, std::string& kind, DiagnosticStimulusFact& out);
} // namespace bridge_read

//--- the records of the message types ---

// A message whose handler uses no member.
struct BridgeNoMembers final : BridgeRecord {
    BridgeNoMembers() : BridgeRecord(0) {}
    bool read(BridgeMember, json::Reader&) override { return false; }
};

// "velto.setParam", "velto.beginEdit", "velto.endEdit".
struct BridgeParamMessage final : BridgeRecord {
    BridgeParamMessage()
        : BridgeRecord(bridgeMemberBit(BridgeMember::path) | bridgeMemberBit(BridgeMember::value)) {
    }
    bool read(BridgeMember member, json::Reader& r) override;
    BridgeText path;
    double value = 0.0; // in plain units
    bool hasValue = false;
};

// "velto.noteOn", "velto.noteOff".
struct BridgeNoteMessage final : BridgeRecord {
    BridgeNoteMessage() : BridgeRecord(bridgeMemberBit(BridgeMember::note)) {}
    bool read(BridgeMember, json::Reader& r) override { return bridge_read::number(r, note); }
    double note = 0.0;
};

// "velto.setState".
struct BridgeStateMessage final : BridgeRecord {
    BridgeStateMessage() : BridgeRecord(bridgeMemberBit(BridgeMember::state)) {}
    bool read(BridgeMember, json::Reader& r) override {
        return bridge_read::state(r, state, hasState);
    }
    StateChunk state;
    bool hasState = false;
};

// "velto.setCcMap".
struct BridgeCcMapMessage final : BridgeRecord {
    BridgeCcMapMessage() : BridgeRecord(bridgeMemberBit(BridgeMember::map)) {}
    bool read(BridgeMember, json::Reader& r) override { return bridge_read::map(r, map, hasMap); }
    CcMap map;
    bool hasMap = false;
};

// "velto.loadFactoryPreset", "velto.loadBankPreset".
struct BridgeIdMessage final : BridgeRecord {
    BridgeIdMessage() : BridgeRecord(bridgeMemberBit(BridgeMember::id)) {}
    bool read(BridgeMember, json::Reader& r) override { return id.read(r); }
    BridgeText id;
};

// "velto.loadBank".
struct BridgeLoadBankMessage final : BridgeRecord {
    BridgeLoadBankMessage();
    bool read(BridgeMember member, json::Reader& r) override;
    BridgeText id, source, bankPath, url, sha256, instrument;
};

// "velto.setPadOverrides".
struct BridgePadsMessage final : BridgeRecord {
    BridgePadsMessage() : BridgeRecord(bridgeMemberBit(BridgeMember::pads)) {}
    bool read(BridgeMember, json::Reader& r) override {
        return bridge_read::pads(r, pads, hasPads);
    }
    SamplerPadOverrides pads;
    bool hasPads = false;
};

// "velto.diag.subscribe".
struct BridgeSubscribeMessage final : BridgeRecord {
    BridgeSubscribeMessage()
        : BridgeRecord(bridgeMemberBit(BridgeMember::feeds) | bridgeMemberBit(BridgeMember::hz)) {}
    bool read(BridgeMember member, json::Reader& r) override;
    unsigned feeds = 0; // diagnostic feed bits
    double hz = 0.0;    // feed rate asked for
};

// "velto.diag.stimulus".
struct BridgeStimulusMessage final : BridgeRecord {
    BridgeStimulusMessage() : BridgeRecord(bridgeMemberBit(BridgeMember::stimulus)) {}
    bool read(BridgeMember, json::Reader& r) override {
        return bridge_read::stimulus(r, kind, stimulus);
    }
    std::string kind;
    DiagnosticStimulusFact stimulus;
};

//--- decoding ---

enum class BridgeDecode : uint8_t {
    ok,        // one valid message of the type it was decoded for
    malformed, // not one valid message
    retype,    // valid, but its (last) "type" is another: decode it again for that type
};

// Decodes one whole message (an object, then only whitespace) into `record`
// for the type `expected`. `type` receives the message's last "type" member
// (empty when it has none); the result is retype when that differs from
// `expected`. `{}` succeeds at once with no member, whatever follows it.
BridgeDecode decodeBridgeMessage(const char* data, std::size_t length, std::string_view expected,
                                 BridgeRecord& record, BridgeText& type);

// The type of a message that begins with its "type" member, read without
// looking further; empty when it does not begin so. Only a guess: a later
// "type" member wins (decodeBridgeMessage then says retype).
std::string_view leadingBridgeType(const char* data, std::size_t length, BridgeText& type);

// A message on its way to its handler.
struct BridgeInput {
    const char* data;
    std::size_t length;
    std::string_view type; // the type it is decoded for
    BridgeText* seenType;  // receives the type the decode found
};

// Equal texts. Those of 8 to 24 bytes, as message types are, are compared as
// three overlapping words instead of through memcmp: the table is searched
// for every message.
inline bool sameBridgeText(std::string_view a, std::string_view b) {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    if (n < 8 || n > 24) return a == b;
    const auto word = [](const char* p) {
        uint64_t w;
        std::memcpy(&w, p, sizeof w);
        return w;
    };
    const std::size_t middle = n > 16 ? 8 : n - 8;
    return ((word(a.data()) ^ word(b.data())) |
            (word(a.data() + middle) ^ word(b.data() + middle)) |
            (word(a.data() + n - 8) ^ word(b.data() + n - 8))) == 0;
}

// One entry of a dispatch table: the message type and the function that
// decodes its record and hands it to the handler.
template <class Context> struct BridgeRoute {
    std::string_view type;
    BridgeDecode (*run)(Context& context, const BridgeInput& input);
};

// The route function for a record type and a handler, called as
// handle(context, record, input) (a member function of Context, or a free
// function) only when the message is valid and of this type.
template <class Record, auto Handle, class Context>
BridgeDecode decodeThen(Context& context, const BridgeInput& input) {
    Record record;
    const BridgeDecode result =
        decodeBridgeMessage(input.data, input.length, input.type, record, *input.seenType);
    if (result == BridgeDecode::ok) std::invoke(Handle, context, std::as_const(record), input);
    return result;
}

// Finds the route of the message's type in `routes` (`other` for any type
// that none names, and for a message without one), decodes and handles it.
// Returns false when the text is not one valid message; nothing is handled
// then.
template <class Context, std::size_t N>
bool routeBridgeMessage(Context& context, const BridgeRoute<Context> (&routes)[N],
                        const BridgeRoute<Context>& other, const char* data, std::size_t length) {
    const auto find = [&](std::string_view type) -> const BridgeRoute<Context>& {
        for (const BridgeRoute<Context>& route : routes)
            if (sameBridgeText(route.type, type)) return route;
        return other;
    };
    BridgeText seen[3];
    std::string_view type = leadingBridgeType(data, length, seen[0]);
    const BridgeRoute<Context>* route = &find(type);
    // At most twice: a decode that says retype has read the whole text and so
    // learnt its last "type", which the second one is decoded for.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        const BridgeDecode result = route->run(context, {data, length, type, &seen[attempt]});
        if (result != BridgeDecode::retype) return result == BridgeDecode::ok;
        type = seen[attempt].view(); // the route ran no handler
        route = &find(type);
    }
    return false;
}

//--- the whole message ---

enum class BridgeDiagnosticKind : uint8_t {
    none = 0,
    subscribe = 1,
    unsubscribe = 2,
    stimulus = 3
};

// Every member the decoder knows, with one field each.
struct BridgeMessage final : BridgeRecord {
    BridgeMessage() : BridgeRecord(~uint32_t(0)) {}
    bool read(BridgeMember member, json::Reader& r) override;

    std::string type;
    std::string path;   // parameter path
    std::string id;     // preset or bank id
    std::string source; // bank source
    std::string bankPath;
    std::string url;
    std::string sha256;
    std::string instrument;
    double value = 0.0; // a parameter value in plain units
    bool hasValue = false;
    double note = 0.0;
    double velocity = 0.0;
    StateChunk state; // "state": a state document object
    bool hasState = false;
    CcMap map; // "map": a CC map object or binding array
    bool hasMap = false;
    SamplerPadOverrides pads;
    bool hasPads = false;
    unsigned feeds = 0; // diagnostic feed bits
    double hz = 0.0;    // feed rate asked for
    std::string stimulusKind;
    DiagnosticStimulusFact stimulus;
    BridgeDiagnosticKind diagnosticKind = BridgeDiagnosticKind::none; // from "type"
};

// Decodes one whole message with every member. Returns false for any text that
// is not one valid message; `out` may then hold part of it and is not to be
// used.
bool parseBridgeMessage(const char* data, std::size_t length, BridgeMessage& out);

} // namespace velto
