// Reading and writing a typical state document (a 64-binding CC map and 256
// pads) and a batch of small bridge-sized messages, with our streaming reader
// and writer and with nlohmann-json on the same texts. Before measuring, it
// checks once that both sides read and write the same content (and stops if
// they do not); then it prints each pair side by side: the median time of the
// runs with their spread, and the ratio of the medians. Run it pinned, with
// several repetitions, e.g. (one command line)
//   taskset -c 3 velto_state_json_bench --benchmark_repetitions=9
//     --benchmark_enable_random_interleaving=true

#include "ccmap/cc_map_json.h"
#include "controller/bridge_message.h"
#include "persistence/state_document.h"
#include "product/params.h"
#include "json/json_reader.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench/support/ratio_reporter.h"
#include "products/tonara/params.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace velto;
using Tree = nlohmann::json;

// ---- inputs ----

CcMap typicalCcMap() {
    // Fills the map to its capacity, so the readers' limit on the number of bindings is reached
    // but not exceeded.
    CcMap map;
    for (uint32_t i = 0; i < kCcMapCapacity; ++i) {
        CcBinding& b = map.bindings[map.count++];
        b.param = i % 3;
        b.cc = uint8_t(i + 10);
        // Runs from 0 to 16. Zero (i = 0, 17, 34 and so on) stands for no channel: treeWriteState
        // leaves the member out for it.
        b.channel = uint8_t(i % 17);
        // Even bindings carry a range. Odd ones get the same min and max with both flags off, and
        // treeWriteState goes by the flags.
        b.hasMin = b.hasMax = i % 2 == 0;
        b.min = -12;
        b.max = 12;
        b.curve = CcCurve(i % 4);
        b.takeover = CcTakeover(i % 3);
    }
    return map;
}

// Every value stays inside the ranges of kTreePadFields, since treePads drops a field that does
// not: gain ends at 0.5 + 255/512, about 0.998, pan runs from -1 to about 0.992, transpose from
// -12 to 12 and release from 0.1 to 0.355.
SamplerPadOverrides typicalPads() {
    SamplerPadOverrides pads;
    for (int i = 0; i < 256; ++i) {
        SamplerPadOverride p;
        p.id = "pad-" + std::to_string(i);
        p.mask = kPadGain | kPadPan | kPadTranspose | kPadRelease;
        p.gain = 0.5 + i / 512.0;
        p.pan = (i - 128) / 128.0;
        p.transpose = i % 25 - 12;
        p.release = 0.1 + i / 1000.0;
        pads.push_back(p);
    }
    return pads;
}

const std::string& typicalState() {
    // Built once, on the first call, and returned by reference afterwards. main makes that call
    // before the benchmarks start, so the cost of building stays out of the figures.
    static const std::string text = [] {
        const ParamArray<double> values = {1, 7, -1};
        const CcMap map = typicalCcMap();
        const SamplerPadOverrides pads = typicalPads();
        // Filled by position: id, bankVersion, sha256, source, presetId, instrument, locator.
        // oursWriteState and StateWrite_velto use the same order.
        const BankStateRefOut bank{
            "factory-drums",
            "1.4.2",
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
            "hosted",
            "preset-7",
            "kit",
            "https://example.invalid/drums.zip"};
        return writeStateJson(
            {.values = values, .variation = 0, .ccMap = &map, .bank = &bank, .pads = &pads});
    }();
    return text;
}

// 64 messages of each of four kinds, interleaved so that neighbouring messages differ in shape.
// Like typicalState, the list is built once and then shared.
const std::vector<std::string>& bridgeBatch() {
    static const std::vector<std::string> batch = [] {
        std::vector<std::string> out;
        for (int i = 0; i < 256; ++i) {
            switch (i % 4) {
            case 0:
                // The value stays within -36 to 36; i = 76, for example, gives 76 % 73 - 36 = -33.
                out.push_back(R"({"type":"velto.setParam","path":"tonara.semitones","value":)" +
                              std::to_string(i % 73 - 36) + "}");
                break;
            case 1:
                out.push_back(R"({"type":"velto.getState"})");
                break;
            case 2:
                out.push_back(R"({"type":"velto.diag.subscribe","feed":"transport","rateHz":30})");
                break;
            default:
                // The two raw literals join before the number is appended, so i = 3 ends in
                // "requestId":3} with the number unquoted.
                out.push_back(R"({"type":"velto.setParam","path":"tonara.octave","value":-1,)"
                              R"("gesture":"begin","requestId":)" +
                              std::to_string(i) + "}");
            }
        }
        return out;
    }();
    return batch;
}

// ---- the same reading done through a tree ----

void treeParams(const Tree& params, StateChunk& c) {
    // Walks the parameter table rather than the document, so paths that are not in the table are
    // ignored and a parameter missing from the document keeps the chunk's initial value.
    for (uint32_t i = 0; i < kParamCount; ++i) {
        auto it = params.find(VELTO_PARAMS[i].path);
        if (it == params.end()) continue;
        // Booleans need their own branch because nlohmann's is_number() is false for them; true is
        // stored as 1 and false as 0.
        if (it->is_boolean())
            c.values[i] = it->get<bool>() ? 1.0 : 0.0;
        else if (it->is_number())
            c.values[i] = it->get<double>();
        else
            continue;
        // Reached only after a conversion; a string or null value takes the continue above and
        // leaves the flag as it was.
        c.hasValue[i] = true;
    }
}

// Accepts either a bare array of bindings or an object with a "bindings" array. The map is cleared
// first, so any other shape leaves it empty with hasCcMap false, while an empty array still counts
// as a map that is present.
void treeCcMap(const Tree& v, StateChunk& c) {
    c.ccMap.clear();
    const Tree* bindings = v.is_array() ? &v : nullptr;
    if (v.is_object()) {
        auto it = v.find("bindings");
        if (it != v.end() && it->is_array()) bindings = &*it;
    }
    c.hasCcMap = bindings != nullptr;
    if (!bindings) return;
    for (const Tree& e : *bindings) {
        // Once the map is full the remaining entries are passed over, which keeps the write at the
        // end of the loop inside the bindings array.
        if (!e.is_object() || c.ccMap.count == kCcMapCapacity) continue;
        // The binding is assembled in a local and stored last, so an entry rejected halfway takes
        // no slot.
        CcBinding b;
        auto cc = e.find("cc");
        auto path = e.find("path");
        if (cc == e.end() || !cc->is_number() || path == e.end() || !path->is_string()) continue;
        const int param = paramIndexForPath(path->get_ref<const std::string&>().c_str());
        if (param < 0) continue;
        b.param = uint32_t(param);
        // Rounds halves upward and then limits: 64.5 becomes 65, 300 becomes 127 and -3 becomes 0.
        // The clamp must come before the cast, because converting an out-of-range double to
        // uint8_t is undefined.
        b.cc = uint8_t(std::clamp(std::floor(cc->get<double>() + 0.5), 0.0, 127.0));
        // A channel that is given ends up in 1 to 16, so an explicit 0 becomes 1; only leaving the
        // member out keeps the default.
        if (auto ch = e.find("channel"); ch != e.end() && ch->is_number())
            b.channel = uint8_t(std::clamp(std::floor(ch->get<double>() + 0.5), 1.0, 16.0));
        // min and max are independent: a binding may carry one without the other, and each flag
        // records whether its own number was found.
        if (auto m = e.find("min"); m != e.end() && m->is_number()) {
            b.min = m->get<double>();
            b.hasMin = true;
        }
        if (auto m = e.find("max"); m != e.end() && m->is_number()) {
            b.max = m->get<double>();
            b.hasMax = true;
        }
        // The comparison is exact and case-sensitive; any other string gives linear. The takeover
        // below falls back to jump in the same way.
        if (auto w = e.find("curve"); w != e.end() && w->is_string()) {
            const std::string& s = w->get_ref<const std::string&>();
            b.curve = s == "exp"       ? CcCurve::exp
                      : s == "log"     ? CcCurve::log
                      : s == "s-curve" ? CcCurve::sCurve
                                       : CcCurve::linear;
        }
        if (auto w = e.find("takeover"); w != e.end() && w->is_string()) {
            const std::string& s = w->get_ref<const std::string&>();
            b.takeover = s == "pickup"   ? CcTakeover::pickup
                         : s == "scaled" ? CcTakeover::scaled
                                         : CcTakeover::jump;
        }
        // Only a real boolean counts; a number such as 0 leaves the default in place.
        if (auto en = e.find("enabled"); en != e.end() && en->is_boolean())
            b.enabled = en->get<bool>();
        c.ccMap.bindings[c.ccMap.count++] = b;
    }
}

// The pad fields with the product's mask bits and accepted ranges.
struct TreePadField {
    const char* name;
    uint32_t bit;
    // A pointer to member lets one loop reach every field. All of them must be double, including
    // the ones that hold whole numbers.
    double SamplerPadOverride::*member;
    // Both limits are inclusive.
    double lo;
    double hi;
    // The value must also have no fractional part. With limits 0 and 1 this makes reverse and
    // muted accept exactly 0 or 1.
    bool whole;
};

// Drives both treePads and treeWriteState, so a row added here is read and written alike. The
// limits apply to reading only.
constexpr TreePadField kTreePadFields[] = {
    {"transpose", kPadTranspose, &SamplerPadOverride::transpose, -24, 24, true},
    {"fineTune", kPadFineTune, &SamplerPadOverride::fineTune, -100, 100, false},
    {"gain", kPadGain, &SamplerPadOverride::gain, 0, 4, false},
    {"pan", kPadPan, &SamplerPadOverride::pan, -1, 1, false},
    {"start", kPadStart, &SamplerPadOverride::start, 0, 1, false},
    {"end", kPadEnd, &SamplerPadOverride::end, 0, 1, false},
    {"attack", kPadAttack, &SamplerPadOverride::attack, 0, 2, false},
    {"release", kPadRelease, &SamplerPadOverride::release, 0.001, 4, false},
    {"filterHz", kPadFilterHz, &SamplerPadOverride::filterHz, 20, 20000, false},
    {"resonance", kPadResonance, &SamplerPadOverride::resonance, 0.1, 18, false},
    {"reverse", kPadReverse, &SamplerPadOverride::reverse, 0, 1, true},
    {"muted", kPadMuted, &SamplerPadOverride::muted, 0, 1, true},
    {"chokeGroup", kPadChokeGroup, &SamplerPadOverride::chokeGroup, 0, 8, true},
    {"roundRobinGroup", kPadRoundRobinGroup, &SamplerPadOverride::roundRobinGroup, 0, 8, true},
    {"velocitySensitivity", kPadVelocitySensitivity, &SamplerPadOverride::velocitySensitivity, 0, 1,
     false},
};

void treePads(const Tree& pads, StateChunk& c) {
    c.padOverrides.clear();
    for (auto it = pads.begin(); it != pads.end(); ++it) {
        if (!it->is_object()) continue;
        SamplerPadOverride p;
        p.id = it.key();
        for (const TreePadField& field : kTreePadFields) {
            auto f = it->find(field.name);
            if (f == it->end() || !f->is_number()) continue;
            const double v = f->get<double>();
            // A value out of range is dropped, not clamped as in treeCcMap: a transpose of 24 is
            // kept, while 25 and 3.5 are ignored and leave the mask bit clear.
            if (v < field.lo || v > field.hi || (field.whole && v != std::floor(v))) continue;
            p.*(field.member) = v;
            p.mask |= field.bit;
        }
        // A pad without a single accepted field is left out altogether.
        if (p.mask) c.padOverrides.push_back(std::move(p));
    }
    // Set even when no pad survived, so an empty "pads" object differs from a missing one.
    c.hasPadOverrides = true;
}

// Copies a string member into a fixed buffer of cap bytes. A missing or non-string member, or one
// that is too long, leaves the buffer untouched.
void copyTree(char* dst, std::size_t cap, const Tree& bank, const char* name) {
    auto it = bank.find(name);
    if (it == bank.end() || !it->is_string()) return;
    const std::string& s = it->get_ref<const std::string&>();
    // One byte is kept for the terminator: with cap = 8, seven characters fit and eight are
    // refused whole instead of being cut short.
    if (s.size() >= cap) return;
    std::memcpy(dst, s.data(), s.size());
    dst[s.size()] = '\0';
}

// Fails only when the text is not valid JSON or its root is not an object. A member of an
// unexpected type matches no branch and is skipped, so the rest of the document is still read.
bool treeParseState(const std::string& text, StateChunk& c) {
    // The last argument turns exceptions off: a syntax error yields a discarded value, which the
    // next line tests.
    const Tree doc = Tree::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return false;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        const std::string& name = it.key();
        if (name == "params" && it->is_object())
            treeParams(*it, c);
        else if (name == "variation" && it->is_number())
            c.variation = int32_t(it->get<double>());
        else if (name == "ccMap")
            treeCcMap(*it, c);
        else if (name == "sampler" && it->is_object()) {
            auto pads = it->find("pads");
            if (pads != it->end() && pads->is_object()) treePads(*pads, c);
        } else if (name == "bank" && it->is_object()) {
            // sizeof gives the capacity only because these members are arrays; with pointers it
            // would give the pointer's size.
            copyTree(c.bank.id, sizeof c.bank.id, *it, "id");
            copyTree(c.bank.bankVersion, sizeof c.bank.bankVersion, *it, "bankVersion");
            copyTree(c.bank.sha256, sizeof c.bank.sha256, *it, "sha256");
            copyTree(c.bank.source, sizeof c.bank.source, *it, "source");
            copyTree(c.bank.presetId, sizeof c.bank.presetId, *it, "presetId");
            copyTree(c.bank.instrument, sizeof c.bank.instrument, *it, "instrument");
            copyTree(c.bank.locator, sizeof c.bank.locator, *it, "locator");
            // Tells that a bank object was there, even if some of its strings were missing or did
            // not fit.
            c.bank.present = true;
        }
    }
    return true;
}

// Builds the whole document as a tree and then serialises it, so StateWrite_nlohmann times both
// steps. Parameters are written whatever hasValue says; optional binding members are written only
// when they differ from the default or their flag is set.
std::string treeWriteState(const StateChunk& c) {
    Tree doc = Tree::object();
    Tree params = Tree::object();
    for (uint32_t i = 0; i < kParamCount; ++i)
        params[VELTO_PARAMS[i].path] = c.values[i];
    doc["params"] = std::move(params);
    doc["variation"] = c.variation;
    Tree bindings = Tree::array();
    for (uint32_t i = 0; i < c.ccMap.count; ++i) {
        const CcBinding& b = c.ccMap.bindings[i];
        // A braced list of pairs that each begin with a string becomes an object in nlohmann-json,
        // not an array. b.param must be a valid index into the table.
        Tree o = {{"cc", b.cc}, {"path", VELTO_PARAMS[b.param].path}};
        if (b.channel) o["channel"] = b.channel;
        if (b.hasMin) o["min"] = b.min;
        if (b.hasMax) o["max"] = b.max;
        // Indexed by the enumerator's number, so the order of both tables must follow the enums.
        // The empty first entries are not written, since linear and jump are skipped below.
        static const char* curves[] = {"", "exp", "log", "s-curve"};
        static const char* takeovers[] = {"", "pickup", "scaled"};
        if (b.curve != CcCurve::linear) o["curve"] = curves[int(b.curve)];
        if (b.takeover != CcTakeover::jump) o["takeover"] = takeovers[int(b.takeover)];
        if (!b.enabled) o["enabled"] = false;
        bindings.push_back(std::move(o));
    }
    doc["ccMap"] = {{"version", 1}, {"bindings", std::move(bindings)}};
    Tree pads = Tree::object();
    for (const SamplerPadOverride& p : c.padOverrides) {
        Tree o = Tree::object();
        for (const TreePadField& field : kTreePadFields)
            if (p.mask & field.bit) o[field.name] = p.*(field.member);
        // Pads are keyed by id, so of two pads with the same id the later one would replace the
        // earlier.
        pads[p.id] = std::move(o);
    }
    doc["sampler"] = {{"v", 1}, {"pads", std::move(pads)}};
    doc["bank"] = {{"version", 1},
                   {"id", c.bank.id},
                   {"bankVersion", c.bank.bankVersion},
                   {"sha256", c.bank.sha256},
                   {"locator", c.bank.locator},
                   {"source", c.bank.source},
                   {"instrument", c.bank.instrument},
                   {"presetId", c.bank.presetId}};
    // Without an indent argument dump() writes compact text, with no added spaces or line breaks.
    return doc.dump();
}

// What the tree-building reader pulls out of a bridge message: its type, a
// path and a value; every other member is left in the tree.
struct BridgeFields {
    std::string type;
    std::string path;
    // Stays 0 when a message has no numeric value; sidesAgree substitutes the same 0 on our side
    // before comparing.
    double value = 0.0;
};

bool treeBridge(const std::string& text, BridgeFields& out) {
    const Tree doc = Tree::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return false;
    if (auto it = doc.find("type"); it != doc.end() && it->is_string()) out.type = *it;
    if (auto it = doc.find("path"); it != doc.end() && it->is_string()) out.path = *it;
    if (auto it = doc.find("value"); it != doc.end() && it->is_number()) out.value = *it;
    return true;
}

// ---- both sides agree ----

bool agree(bool same, const char* what) {
    // Hands the result back so that callers can collect it with &=, which does not short-circuit:
    // every difference gets reported, not just the first.
    if (!same) std::fprintf(stderr, "the two sides differ: %s\n", what);
    return same;
}

// Takes the list by value, so the chunk's own order is not disturbed. Ids sort as text, which puts
// "pad-10" before "pad-2".
SamplerPadOverrides byId(SamplerPadOverrides pads) {
    std::sort(pads.begin(), pads.end(),
              [](const SamplerPadOverride& x, const SamplerPadOverride& y) { return x.id < y.id; });
    return pads;
}

bool sameChunk(const StateChunk& a, const StateChunk& b) {
    bool ok = true;
    // Values are compared exactly, without a tolerance: both readers must turn the same digits
    // into the same double.
    for (uint32_t i = 0; i < kParamCount; ++i)
        ok &= agree(a.hasValue[i] == b.hasValue[i] && a.values[i] == b.values[i], "parameter");
    ok &= agree(a.variation == b.variation, "variation");
    ok &= agree(a.hasCcMap == b.hasCcMap && sameBindings(a.ccMap, b.ccMap), "CC map");
    // The tree keeps an object's members sorted by name, so its pads come in id
    // order rather than in the document's: the sets are compared.
    ok &= agree(a.hasPadOverrides == b.hasPadOverrides &&
                    byId(a.padOverrides) == byId(b.padOverrides),
                "pads");
    // Both lists must name the strings in the same order, since they are compared index by index.
    const char* const ours[] = {a.bank.id,       a.bank.bankVersion, a.bank.sha256, a.bank.source,
                                a.bank.presetId, a.bank.instrument,  a.bank.locator};
    const char* const theirs[] = {b.bank.id,       b.bank.bankVersion, b.bank.sha256, b.bank.source,
                                  b.bank.presetId, b.bank.instrument,  b.bank.locator};
    for (std::size_t i = 0; i < std::size(ours); ++i)
        ok &= agree(std::strcmp(ours[i], theirs[i]) == 0, "bank reference");
    return ok;
}

std::string oursWriteState(const StateChunk& c) {
    const BankStateRefOut bank{c.bank.id,       c.bank.bankVersion, c.bank.sha256, c.bank.source,
                               c.bank.presetId, c.bank.instrument,  c.bank.locator};
    // Filled by position with the same list as in StateWrite_velto, so the check in sidesAgree
    // covers the very call that is measured.
    return writeStateJson({c.values, c.variation, &c.ccMap, c.samplerAssetFault,
                           c.samplerZoneProgram, &bank, &c.padOverrides, nullptr});
}

// Both readers get the same chunk from the typical state, both writers the
// same document from it (compared as trees, since member order and number
// spelling may differ), and both bridge decoders the same fields.
bool sidesAgree() {
    const std::string& text = typicalState();
    StateChunk ours;
    StateChunk theirs;
    bool ok = agree(parseStateJson(text.data(), text.size(), ours), "our reader failed");
    ok &= agree(treeParseState(text, theirs), "the tree reader failed");
    // Two readers that both lost data would still agree with each other, so the expected sizes are
    // checked separately.
    ok &= agree(ours.padOverrides.size() == 256 && ours.ccMap.count == kCcMapCapacity,
                "the typical state lost pads or bindings");
    ok &= sameChunk(ours, theirs);

    // Both writers start from the same chunk, so a difference here comes from writing and not from
    // reading. nlohmann-json compares numbers by value, so 7 and 7.0 are equal.
    const Tree written = Tree::parse(oursWriteState(ours), nullptr, false);
    ok &= agree(!written.is_discarded() && written == Tree::parse(treeWriteState(ours)),
                "written documents");

    for (const std::string& message : bridgeBatch()) {
        BridgeMessage m;
        BridgeFields f;
        // Both records are fresh for each message, so a field left over from the previous one
        // cannot hide a missing member.
        ok &= agree(parseBridgeMessage(message.data(), message.size(), m) && treeBridge(message, f),
                    "a bridge message failed");
        ok &= agree(m.type == f.type && m.path == f.path && (m.hasValue ? m.value : 0.0) == f.value,
                    "bridge fields");
    }
    return ok;
}

// ---- benchmarks ----

void StateParse_velto(benchmark::State& state) {
    // Fetched before the loop, so the timed part holds only the reading.
    const std::string& text = typicalState();
    for (auto _ : state) {
        // A new chunk each time keeps results from carrying over. Its construction and destruction
        // are timed, equally on both sides.
        StateChunk chunk;
        // Marks the run as failed; RatioReporter then leaves it out of its figures.
        if (!parseStateJson(text.data(), text.size(), chunk)) state.SkipWithError("parse");
        // Makes the compiler treat the result as used, so the parsing cannot be optimised away.
        benchmark::DoNotOptimize(chunk);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(text.size()));
}

void StateParse_nlohmann(benchmark::State& state) {
    const std::string& text = typicalState();
    for (auto _ : state) {
        StateChunk chunk;
        if (!treeParseState(text, chunk)) state.SkipWithError("parse");
        benchmark::DoNotOptimize(chunk);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(text.size()));
}

void StateWrite_velto(benchmark::State& state) {
    // Parsed once outside the loop. Both write benchmarks start from a chunk made by our reader,
    // so they serialise the same content.
    StateChunk chunk;
    parseStateJson(typicalState().data(), typicalState().size(), chunk);
    // Prepared once as well, so each iteration times only writeStateJson and the string it
    // returns.
    const BankStateRefOut bank{chunk.bank.id,     chunk.bank.bankVersion, chunk.bank.sha256,
                               chunk.bank.source, chunk.bank.presetId,    chunk.bank.instrument,
                               chunk.bank.locator};
    for (auto _ : state) {
        std::string text =
            writeStateJson({chunk.values, chunk.variation, &chunk.ccMap, chunk.samplerAssetFault,
                            chunk.samplerZoneProgram, &bank, &chunk.padOverrides, nullptr});
        benchmark::DoNotOptimize(text);
    }
}

void StateWrite_nlohmann(benchmark::State& state) {
    StateChunk chunk;
    parseStateJson(typicalState().data(), typicalState().size(), chunk);
    for (auto _ : state) {
        std::string text = treeWriteState(chunk);
        benchmark::DoNotOptimize(text);
    }
}

// The controller's own decoder: a whole BridgeMessage record per message.
void BridgeBatch_velto(benchmark::State& state) {
    // One iteration covers the whole batch: the reported time is for 256 messages, while the items
    // rate set below counts single messages.
    for (auto _ : state) {
        for (const std::string& text : bridgeBatch()) {
            BridgeMessage message;
            if (!parseBridgeMessage(text.data(), text.size(), message))
                state.SkipWithError("parse");
            benchmark::DoNotOptimize(message);
        }
    }
    state.SetItemsProcessed(state.iterations() * int64_t(bridgeBatch().size()));
}

void BridgeBatch_nlohmann(benchmark::State& state) {
    for (auto _ : state) {
        for (const std::string& text : bridgeBatch()) {
            // Only three fields are copied out, but the full tree is built and freed for each
            // message.
            BridgeFields fields;
            if (!treeBridge(text, fields)) state.SkipWithError("parse");
            benchmark::DoNotOptimize(fields);
        }
    }
    state.SetItemsProcessed(state.iterations() * int64_t(bridgeBatch().size()));
}

// The names matter: printPairs looks the figures up as a pair name plus "_velto" or "_nlohmann",
// so a renamed function would vanish from the summary.
BENCHMARK(StateParse_velto);
BENCHMARK(StateParse_nlohmann);
BENCHMARK(StateWrite_velto);
BENCHMARK(StateWrite_nlohmann);
BENCHMARK(BridgeBatch_velto);
BENCHMARK(BridgeBatch_nlohmann);

// Each pair side by side: the median CPU time of the runs (one per
// repetition) with their range, and the ratio of the medians.
void printPairs(const velto::bench::RatioReporter& r) {
    // The widths match the rows below: a median of 9 characters plus " (", 9, "-", 9 and ")" makes
    // 31. The unit is nanoseconds because no benchmark here sets another.
    std::printf("\n%-12s %31s %31s %12s\n", "CPU ns", "ours: median (min-max)",
                "nlohmann: median (min-max)", "theirs/ours");
    for (const char* pair : {"StateParse", "StateWrite", "BridgeBatch"}) {
        const std::string ours = std::string(pair) + "_velto";
        const std::string theirs = std::string(pair) + "_nlohmann";
        const velto::bench::Figure a = r.figure(ours);
        const velto::bench::Figure b = r.figure(theirs);
        // A median is NaN when a benchmark did not run, for instance because of
        // --benchmark_filter, or failed; the pair is then left out.
        if (std::isnan(a.median) || std::isnan(b.median)) continue;
        // The ratio is theirs over ours, so 3000 ns against 1000 ns prints 3.00x and anything
        // above 1 means ours took less time. The run count is that of our side.
        std::printf("%-12s %9.0f (%9.0f-%9.0f) %9.0f (%9.0f-%9.0f) %11.2fx  %zu runs\n", pair,
                    a.median, a.min, a.max, b.median, b.min, b.max, r.ratio(theirs, ours), a.runs);
    }
}

} // namespace

int main(int argc, char** argv) {
    // Takes the flags it knows out of argv, so whatever the next line still finds is a mistyped or
    // unknown argument.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Besides reporting the sizes, this builds both inputs before anything is measured.
    std::printf("state document: %zu bytes; bridge batch: %zu messages\n", typicalState().size(),
                bridgeBatch().size());
    if (!sidesAgree()) return 1; // figures of two different jobs compare nothing
    std::printf("both sides read and write the same content\n");
    velto::bench::printPinning();
    // Keeps the function and calls it from Finalize(), so the pairs are printed after the usual
    // console report.
    velto::bench::RatioReporter reporter(printPairs);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
