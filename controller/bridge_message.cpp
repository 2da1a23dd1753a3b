#include "controller/bridge_message.h"

#include "ccmap/cc_map_json.h"
#include "json/json_reader.h"

namespace velto {
namespace {

// A string member: the later one replaces the earlier.
bool readText(json::Reader& r, std::string& field) {
    if (!json::peekIs(r, '"')) return false;
    field.clear();
    return json::parseString(r, &field);
}

// The "state" object, read as a state document of its own: its members lie one
// level in, as a whole document's do. The object's extent is found first with
// the skipping walker (which bounds the nesting), then the state reader reads
// exactly those bytes.
bool readState(json::Reader& r, BridgeMessage& out) {
    const char* begin = r.cursor;
    if (!json::parseObject(r, 0)) return false;
    if (!parseStateJson(begin, static_cast<std::size_t>(r.cursor - begin), out.state)) return false;
    out.hasState = true;
    return true;
}

bool readMember(json::Reader& r, const std::string& name, BridgeMessage& out) {
    if (name == "type") return readText(r, out.type);
    if (name == "path") return readText(r, out.path);
    if (name == "id") return readText(r, out.id);
    if (name == "source") return readText(r, out.source);
    if (name == "url") return readText(r, out.url);
    if (name == "sha256") return readText(r, out.sha256);
    if (name == "instrument") return readText(r, out.instrument);
    if (name == "bankPath") return readText(r, out.bankPath);
    if (name == "value") {
        if (!json::parseNumber(r, &out.value)) return false;
        out.hasValue = true;
        return true;
    }
    if (name == "note") return json::parseNumber(r, &out.note);
    if (name == "velocity") return json::parseNumber(r, &out.velocity);
    if (name == "hz") return json::parseNumber(r, &out.hz);
    if (name == "state" && json::peekIs(r, '{')) return readState(r, out);
    if (name == "map" && (json::peekIs(r, '{') || json::peekIs(r, '['))) {
        bool readMap = false;
        if (!parseCcMapValue(r, out.map, readMap)) return false;
        out.hasMap = readMap;
        return true;
    }
    if (name == "pads" && json::peekIs(r, '{')) {
        // The pads object is a member of the message: nesting level 1.
        if (!parseSamplerPadOverridesValue(r, out.pads, 1)) return false;
        out.hasPads = true;
        return true;
    }
    if (name == "feeds" && json::peekIs(r, '[')) return parseDiagnosticFeedArray(r, out.feeds);
    if (name == "stimulus" && json::peekIs(r, '{'))
        return parseDiagnosticStimulus(r, out.stimulusKind, out.stimulus);
    return json::skipValue(r, 1);
}

BridgeDiagnosticKind diagnosticKindOf(const std::string& type) {
    if (type == "velto.diag.subscribe") return BridgeDiagnosticKind::subscribe;
    if (type == "velto.diag.unsubscribe") return BridgeDiagnosticKind::unsubscribe;
    if (type == "velto.diag.stimulus") return BridgeDiagnosticKind::stimulus;
    return BridgeDiagnosticKind::none;
}

} // namespace

bool parseBridgeMessage(const char* data, std::size_t length, BridgeMessage& out) {
    json::Reader r = json::makeReader(data, length);
    if (!json::consume(r, '{')) return false;
    // An empty object is a message without a type; what follows it is not read.
    if (json::consume(r, '}')) return true;
    std::string name;
    for (;;) {
        name.clear();
        if (!json::parseString(r, &name)) return false;
        if (!json::consume(r, ':')) return false;
        json::skipWhitespace(r);
        if (!readMember(r, name, out)) return false;
        if (json::consume(r, ',')) continue;
        if (!json::consume(r, '}') || !json::finished(r)) return false;
        break;
    }
    out.diagnosticKind = diagnosticKindOf(out.type);
    return true;
}

} // namespace velto
