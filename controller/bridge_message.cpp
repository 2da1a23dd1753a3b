#include "controller/bridge_message.h"

#include "ccmap/cc_map_json.h"
#include "product/bridge_message_ids.h"
#include "json/json_reader.h"

#include <cstring>

namespace velto {

namespace {

// `name` (of the word's length) is the word: a compare of fixed size, which
// the compiler does inline.
template <std::size_t N> bool sameAs(std::string_view name, const char (&word)[N]) {
    return std::memcmp(name.data(), word, N - 1) == 0;
}

} // namespace

BridgeMember bridgeMemberNamed(std::string_view name) {
    // By length first: most names are told apart by it alone.
    const auto is = [&](const auto& word) { return sameAs(name, word); };
    switch (name.size()) {
    case 2:
        return is("id") ? BridgeMember::id : is("hz") ? BridgeMember::hz : BridgeMember::unknown;
    case 3:
        return is("url")   ? BridgeMember::url
               : is("map") ? BridgeMember::map
                           : BridgeMember::unknown;
    case 4:
        if (is("type")) return BridgeMember::type;
        if (is("path")) return BridgeMember::path;
        if (is("note")) return BridgeMember::note;
        return is("pads") ? BridgeMember::pads : BridgeMember::unknown;
    case 5:
        if (is("value")) return BridgeMember::value;
        if (is("state")) return BridgeMember::state;
        return is("feeds") ? BridgeMember::feeds : BridgeMember::unknown;
    case 6:
        if (is("source")) return BridgeMember::source;
        return is("sha256") ? BridgeMember::sha256 : BridgeMember::unknown;
    case 8:
        if (is("bankPath")) return BridgeMember::bankPath;
        if (is("velocity")) return BridgeMember::velocity;
        return is("stimulus") ? BridgeMember::stimulus : BridgeMember::unknown;
    case 10:
        return is("instrument") ? BridgeMember::instrument : BridgeMember::unknown;
    default:
        return BridgeMember::unknown;
    }
}

bool BridgeText::read(json::Reader& r) {
    if (!json::peekIs(r, '"')) return json::fail(r, "expected a string");
    std::string_view text;
    if (!json::parseStringView(r, text, storage_)) return false;
    decoded_ = text.data() == storage_.data() && !text.empty();
    view_ = decoded_ ? std::string_view() : text;
    return true;
}

//------------------------------------------------------------------------
// the member readers
//------------------------------------------------------------------------

namespace bridge_read {

bool number(json::Reader& r, double& out) {
    return json::parseNumber(r, &out);
}

// The "state" object, read as a state document of its own: its members lie one
// level in, as a whole document's do. The object's extent is found first with
// the skipping walker (which bounds the nesting), then the state reader reads
// exactly those bytes.
bool state(json::Reader& r, StateChunk& out, bool& has) {
    if (!json::peekIs(r, '{')) return json::skipValue(r, 1);
    const char* begin = r.cursor;
    if (!json::parseObject(r, 0)) return false;
    json::ReadError error;
    if (!parseStateJson(begin, static_cast<std::size_t>(r.cursor - begin), out, &error))
        return json::failFrom(r, begin, error);
    has = true;
    return true;
}

bool map(json::Reader& r, CcMap& out, bool& has) {
    if (!json::peekIs(r, '{') && !json::peekIs(r, '[')) return json::skipValue(r, 1);
    bool readMap = false;
    if (!parseCcMapValue(r, out, readMap)) return false;
    has = readMap;
    return true;
}

bool pads(json::Reader& r, SamplerPadOverrides& out, bool& has) {
    if (!json::peekIs(r, '{')) return json::skipValue(r, 1);
    // The pads object is a member of the message: nesting level 1.
    if (!parseSamplerPadOverridesValue(r, out, 1)) return false;
    has = true;
    return true;
}

bool feeds(json::Reader& r, unsigned& out) {
    if (!json::peekIs(r, '[')) return json::skipValue(r, 1);
    return parseDiagnosticFeedArray(r, out);
}

bool stimulus(json::Reader& r, std::string& kind, DiagnosticStimulusFact& out) {
    if (!json::peekIs(r, '{')) return json::skipValue(r, 1);
    return parseDiagnosticStimulus(r, kind, out);
}

} // namespace bridge_read

//------------------------------------------------------------------------
// the records
//------------------------------------------------------------------------

bool BridgeParamMessage::read(BridgeMember member, json::Reader& r) {
    if (member == BridgeMember::path) return path.read(r);
    if (!bridge_read::number(r, value)) return false;
    hasValue = true;
    return true;
}

BridgeLoadBankMessage::BridgeLoadBankMessage()
    : BridgeRecord(bridgeMemberBit(BridgeMember::id) | bridgeMemberBit(BridgeMember::source) |
                   bridgeMemberBit(BridgeMember::bankPath) | bridgeMemberBit(BridgeMember::url) |
                   bridgeMemberBit(BridgeMember::sha256) |
                   bridgeMemberBit(BridgeMember::instrument)) {}

bool BridgeLoadBankMessage::read(BridgeMember member, json::Reader& r) {
    switch (member) {
    case BridgeMember::id:
        return id.read(r);
    case BridgeMember::source:
        return source.read(r);
    case BridgeMember::bankPath:
        return bankPath.read(r);
    case BridgeMember::url:
        return url.read(r);
    case BridgeMember::sha256:
        return sha256.read(r);
    default:
        return instrument.read(r);
    }
}

bool BridgeSubscribeMessage::read(BridgeMember member, json::Reader& r) {
    if (member == BridgeMember::hz) return bridge_read::number(r, hz);
    return bridge_read::feeds(r, feeds);
}

namespace {

bool readText(json::Reader& r, std::string& field) {
    if (!json::peekIs(r, '"')) return json::fail(r, "expected a string");
    field.clear();
    return json::parseString(r, &field);
}

} // namespace

bool BridgeMessage::read(BridgeMember member, json::Reader& r) {
    switch (member) {
    case BridgeMember::type:
        return readText(r, type);
    case BridgeMember::path:
        return readText(r, path);
    case BridgeMember::id:
        return readText(r, id);
    case BridgeMember::source:
        return readText(r, source);
    case BridgeMember::bankPath:
        return readText(r, bankPath);
    case BridgeMember::url:
        return readText(r, url);
    case BridgeMember::sha256:
        return readText(r, sha256);
    case BridgeMember::instrument:
        return readText(r, instrument);
    case BridgeMember::value:
        if (!bridge_read::number(r, value)) return false;
        hasValue = true;
        return true;
    case BridgeMember::note:
        return bridge_read::number(r, note);
    case BridgeMember::velocity:
        return bridge_read::number(r, velocity);
    case BridgeMember::hz:
        return bridge_read::number(r, hz);
    case BridgeMember::state:
        return bridge_read::state(r, state, hasState);
    case BridgeMember::map:
        return bridge_read::map(r, map, hasMap);
    case BridgeMember::pads:
        return bridge_read::pads(r, pads, hasPads);
    case BridgeMember::feeds:
        return bridge_read::feeds(r, feeds);
    case BridgeMember::stimulus:
        return bridge_read::stimulus(r, stimulusKind, stimulus);
    case BridgeMember::unknown:
        break;
    }
    return json::skipValue(r, 1);
}

//------------------------------------------------------------------------
// decoding
//------------------------------------------------------------------------

namespace {

// A member the record does not take is read only to check it, by the same
// rules; compound values go into a whole-message record made when first needed
// (a second one of a kind reads on from the first, as in a whole decode).
bool checkMember(json::Reader& r, BridgeMember member, std::unique_ptr<BridgeMessage>& scratch) {
    switch (member) {
    case BridgeMember::path:
    case BridgeMember::id:
    case BridgeMember::source:
    case BridgeMember::bankPath:
    case BridgeMember::url:
    case BridgeMember::sha256:
    case BridgeMember::instrument:
        return json::parseString(r, nullptr);
    case BridgeMember::value:
    case BridgeMember::note:
    case BridgeMember::velocity:
    case BridgeMember::hz:
        return json::parseNumber(r, nullptr);
    case BridgeMember::unknown:
        return json::skipValue(r, 1);
    default:
        if (!scratch) scratch = std::make_unique<BridgeMessage>();
        return scratch->read(member, r);
    }
}

bool readMember(json::Reader& r, std::string_view name, BridgeRecord& record, BridgeText& type,
                std::unique_ptr<BridgeMessage>& scratch) {
    const BridgeMember member = bridgeMemberNamed(name);
    if (member == BridgeMember::type) return type.read(r);
    if (member != BridgeMember::unknown && record.takes(member)) return record.read(member, r);
    return checkMember(r, member, scratch);
}

BridgeDiagnosticKind diagnosticKindOf(std::string_view type) {
    if (type == bridge::kDiagSubscribe) return BridgeDiagnosticKind::subscribe;
    if (type == bridge::kDiagUnsubscribe) return BridgeDiagnosticKind::unsubscribe;
    if (type == bridge::kDiagStimulus) return BridgeDiagnosticKind::stimulus;
    return BridgeDiagnosticKind::none;
}

} // namespace

BridgeDecode decodeBridgeMessage(const char* data, std::size_t length, std::string_view expected,
                                 BridgeRecord& record, BridgeText& type, json::ReadError* error) {
    json::Reader r = json::makeReader(data, length);
    const auto malformed = [&] {
        json::report(r, data, error);
        return BridgeDecode::malformed;
    };
    if (!json::consume(r, '{')) {
        json::fail(r, "expected '{'");
        return malformed();
    }
    // An empty object is a message without a type; what follows it is not read.
    if (json::consume(r, '}')) return expected.empty() ? BridgeDecode::ok : BridgeDecode::retype;
    std::string nameStorage;
    std::unique_ptr<BridgeMessage> scratch;
    for (bool first = true;; first = false) {
        std::string_view name;
        json::skipWhitespace(r);
        const char* nameAt = r.cursor;
        if (!json::peekIs(r, '"')) {
            json::fail(r, first ? "expected a member name or '}'" : "expected a member name");
            return malformed();
        }
        if (!json::parseStringView(r, name, nameStorage)) return malformed();
        const char* nameEnd = r.cursor;
        if (!json::consume(r, ':')) {
            json::fail(r, "expected ':' after member name");
            return malformed();
        }
        json::skipWhitespace(r);
        const char* valueAt = r.cursor;
        if (!readMember(r, name, record, type, scratch)) {
            json::failInMember(r, nameAt, nameEnd, valueAt);
            return malformed();
        }
        if (json::consume(r, ',')) continue;
        if (!json::consume(r, '}')) {
            json::fail(r, "expected ',' or '}'");
            return malformed();
        }
        if (!json::finished(r)) return malformed();
        break;
    }
    return type.view() == expected ? BridgeDecode::ok : BridgeDecode::retype;
}

std::string_view leadingBridgeType(const char* data, std::size_t length, BridgeText& type) {
    json::Reader r = json::makeReader(data, length);
    if (!json::consume(r, '{')) return {};
    static constexpr std::string_view kName = "\"type\"";
    json::skipWhitespace(r);
    if (std::size_t(r.end - r.cursor) < kName.size() ||
        std::memcmp(r.cursor, kName.data(), kName.size()) != 0)
        return {};
    r.cursor += kName.size();
    if (!json::consume(r, ':') || !type.read(r)) return {};
    return type.view();
}

bool parseBridgeMessage(const char* data, std::size_t length, BridgeMessage& out,
                        json::ReadError* error) {
    BridgeText type;
    // The whole record takes "type" too, but the decoder keeps it apart.
    if (decodeBridgeMessage(data, length, {}, out, type, error) == BridgeDecode::malformed)
        return false;
    out.type = type.str();
    out.diagnosticKind = diagnosticKindOf(out.type);
    return true;
}

} // namespace velto
