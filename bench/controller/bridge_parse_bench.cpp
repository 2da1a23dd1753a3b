// Decoding a batch of 256 typical editor messages (knob drags, gestures,
// queries, a subscription, bank requests) three ways in one process:
//   BridgeBatch_routed    the controller's path: the type read first, then the
//                         members of that type's record in one pass, through
//                         a dispatch table like the controller's;
//   BridgeBatch_whole     every member into the whole-message record (what the
//                         controller did before the table);
//   BridgeBatch_simdjson  simdjson's on-demand parser, reused, on pre-padded
//                         copies of the texts, pulling out the same members
//                         (this file is built for AVX2, so that it runs
//                         simdjson's SIMD kernel rather than its fallback).
// Before measuring it checks once that all three read the same members (and
// stops if they do not); afterwards it prints each figure beside simdjson's:
// the median CPU time of the runs, their range, and the ratio of the medians.
// Run it pinned, with several repetitions, e.g. (one command line)
//   taskset -c 3 velto_bridge_parse_bench --benchmark_repetitions=9
//     --benchmark_enable_random_interleaving=true

#include "controller/bridge_message.h"
#include "product/bridge_message_ids.h"

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include "bench/support/ratio_reporter.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace velto;

// ---- inputs ----

// As the page writes them (JSON.stringify: "type" first, no spaces).
const std::vector<std::string>& batch() {
    static const std::vector<std::string> texts = [] {
        const char* paths[] = {"tonara.semitones", "tonara.octave", "tonara.on"};
        std::vector<std::string> out;
        for (int i = 0; i < 256; ++i) {
            const std::string path = paths[i % 3];
            switch (i % 16) {
            case 0:
                out.push_back(R"({"type":"velto.beginEdit","path":")" + path + "\"}");
                break;
            case 7:
                out.push_back(R"({"type":"velto.endEdit","path":")" + path + "\"}");
                break;
            case 8:
                out.push_back(R"({"type":"velto.getBankState"})");
                break;
            case 9:
                out.push_back(
                    R"({"type":"velto.diag.subscribe","feeds":["lifecycle","transport"],"hz":10})");
                break;
            case 10:
                out.push_back(R"({"type":"velto.getState"})");
                break;
            case 11:
                out.push_back(R"({"type":"velto.loadBankPreset","id":"preset-)" +
                              std::to_string(i % 7) + "\"}");
                break;
            case 12:
                out.push_back(
                    R"({"type":"velto.loadBank","source":"hosted",)"
                    R"("url":"https://banks.example.invalid/drums-1.4.2.zip",)"
                    R"("sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"})");
                break;
            case 13:
                out.push_back(R"({"type":"velto.ready"})");
                break;
            case 14:
                out.push_back(R"({"type":"velto.diag.unsubscribe"})");
                break;
            default: // a knob drag: most of what the page sends
                out.push_back(R"({"type":"velto.setParam","path":")" + path + "\",\"value\":" +
                              std::to_string(i % 49 - 24) + (i % 5 == 0 ? ".5" : "") + "}");
            }
        }
        return out;
    }();
    return texts;
}

const std::vector<simdjson::padded_string>& paddedBatch() {
    static const std::vector<simdjson::padded_string> padded = [] {
        std::vector<simdjson::padded_string> out;
        for (const std::string& text : batch())
            out.emplace_back(text);
        return out;
    }();
    return padded;
}

// What each side pulls out of a message, for the agreement check.
struct Fields {
    std::string type, path, id, source, url, sha256;
    double value = 0.0;
    bool hasValue = false;
    unsigned feeds = 0;
    double hz = 0.0;
    bool operator==(const Fields&) const = default;
};

// ---- ours, through a dispatch table ----

// The handlers keep what they get from being optimised away (and, while
// collecting, note the fields for the agreement check).
struct Sink {
    Fields* collect = nullptr;

    void param(const BridgeParamMessage& m, const BridgeInput& in) {
        benchmark::DoNotOptimize(m.path.view().data());
        benchmark::DoNotOptimize(m.value);
        if (!collect) return;
        collect->type = in.type;
        collect->path = m.path.str();
        collect->value = m.value;
        collect->hasValue = m.hasValue;
    }
    void id(const BridgeIdMessage& m, const BridgeInput& in) {
        benchmark::DoNotOptimize(m.id.view().data());
        if (!collect) return;
        collect->type = in.type;
        collect->id = m.id.str();
    }
    void loadBank(const BridgeLoadBankMessage& m, const BridgeInput& in) {
        benchmark::DoNotOptimize(m.url.view().data());
        benchmark::DoNotOptimize(m.sha256.view().data());
        if (!collect) return;
        collect->type = in.type;
        collect->source = m.source.str();
        collect->url = m.url.str();
        collect->sha256 = m.sha256.str();
    }
    void subscribe(const BridgeSubscribeMessage& m, const BridgeInput& in) {
        benchmark::DoNotOptimize(m.feeds);
        if (!collect) return;
        collect->type = in.type;
        collect->feeds = m.feeds;
        collect->hz = m.hz;
    }
    // The types whose members the batch does not look at.
    template <class Record> void none(const Record&, const BridgeInput& in) {
        benchmark::DoNotOptimize(in.type.data());
        if (collect) collect->type = in.type;
    }
};

bool routed(Sink& sink, const std::string& text) {
    using Route = BridgeRoute<Sink>;
    static constexpr Route kRoutes[] = {
        {bridge::kSetParam, decodeThen<BridgeParamMessage, &Sink::param>},
        {bridge::kBeginEdit, decodeThen<BridgeParamMessage, &Sink::param>},
        {bridge::kEndEdit, decodeThen<BridgeParamMessage, &Sink::param>},
        {bridge::kReady, decodeThen<BridgeNoMembers, &Sink::none<BridgeNoMembers>>},
        {bridge::kGetState, decodeThen<BridgeNoMembers, &Sink::none<BridgeNoMembers>>},
        {bridge::kSetState, decodeThen<BridgeStateMessage, &Sink::none<BridgeStateMessage>>},
        {bridge::kSetCcMap, decodeThen<BridgeCcMapMessage, &Sink::none<BridgeCcMapMessage>>},
        {bridge::kNoteOn, decodeThen<BridgeNoteMessage, &Sink::none<BridgeNoteMessage>>},
        {bridge::kNoteOff, decodeThen<BridgeNoteMessage, &Sink::none<BridgeNoteMessage>>},
        {bridge::kLoadFactoryPreset, decodeThen<BridgeIdMessage, &Sink::id>},
        {bridge::kLoadBank, decodeThen<BridgeLoadBankMessage, &Sink::loadBank>},
        {bridge::kLoadBankPreset, decodeThen<BridgeIdMessage, &Sink::id>},
        {bridge::kGetBankState, decodeThen<BridgeNoMembers, &Sink::none<BridgeNoMembers>>},
        {bridge::kPickFolder, decodeThen<BridgeNoMembers, &Sink::none<BridgeNoMembers>>},
        {bridge::kSetPadOverrides, decodeThen<BridgePadsMessage, &Sink::none<BridgePadsMessage>>},
        {bridge::kCancelBankLoad, decodeThen<BridgeNoMembers, &Sink::none<BridgeNoMembers>>},
        {bridge::kDiagSubscribe, decodeThen<BridgeSubscribeMessage, &Sink::subscribe>},
        {bridge::kDiagUnsubscribe, decodeThen<BridgeNoMembers, &Sink::none<BridgeNoMembers>>},
        {bridge::kDiagStimulus,
         decodeThen<BridgeStimulusMessage, &Sink::none<BridgeStimulusMessage>>},
    };
    static constexpr Route kOther{{}, decodeThen<BridgeNoMembers, &Sink::none<BridgeNoMembers>>};
    return routeBridgeMessage(sink, kRoutes, kOther, text.data(), text.size());
}

// The whole record keeps every member; the check reads the ones the type uses.
Fields wholeFields(const BridgeMessage& m) {
    Fields f;
    f.type = m.type;
    if (m.type == bridge::kSetParam || m.type == bridge::kBeginEdit || m.type == bridge::kEndEdit) {
        f.path = m.path;
        f.value = m.value;
        f.hasValue = m.hasValue;
    } else if (m.type == bridge::kLoadBank) {
        f.source = m.source;
        f.url = m.url;
        f.sha256 = m.sha256;
    } else if (m.type == bridge::kLoadBankPreset) {
        f.id = m.id;
    } else if (m.type == bridge::kDiagSubscribe) {
        f.feeds = m.feeds;
        f.hz = m.hz;
    }
    return f;
}

// ---- simdjson ----

#define VELTO_BENCH_TEXT(x) #x
#define VELTO_BENCH_NAME(x) VELTO_BENCH_TEXT(x)
constexpr const char* kSimdKernel = VELTO_BENCH_NAME(SIMDJSON_BUILTIN_IMPLEMENTATION);

// The feed bit of a name, as the controller's feed reader finds it.
unsigned feedBit(std::string_view name) {
    return diagnosticFeedBit(std::string(name));
}

// One message read with the on-demand parser: every member visited once, the
// type and the members the batch's types use pulled out, the rest skipped,
// and the whole document checked to its end.
struct SimdFields {
    std::string_view type, path, id, source, url, sha256;
    double value = 0.0;
    bool hasValue = false;
    unsigned feeds = 0;
    double hz = 0.0;
};

bool simdRead(simdjson::ondemand::parser& parser, const simdjson::padded_string& text,
              SimdFields& out) {
    using namespace simdjson;
    ondemand::document doc;
    if (parser.iterate(text).get(doc)) return false;
    ondemand::object object;
    if (doc.get_object().get(object)) return false;
    for (auto field : object) {
        std::string_view key;
        if (field.unescaped_key().get(key)) return false;
        ondemand::value v = field.value();
        error_code e = SUCCESS;
        if (key == "type")
            e = v.get_string().get(out.type);
        else if (key == "path")
            e = v.get_string().get(out.path);
        else if (key == "id")
            e = v.get_string().get(out.id);
        else if (key == "source")
            e = v.get_string().get(out.source);
        else if (key == "url")
            e = v.get_string().get(out.url);
        else if (key == "sha256")
            e = v.get_string().get(out.sha256);
        else if (key == "value") {
            e = v.get_double().get(out.value);
            out.hasValue = true;
        } else if (key == "hz")
            e = v.get_double().get(out.hz);
        else if (key == "feeds") {
            ondemand::array feeds;
            e = v.get_array().get(feeds);
            if (!e)
                for (auto element : feeds) {
                    std::string_view name;
                    if ((e = element.get_string().get(name))) break;
                    out.feeds |= feedBit(name);
                }
        }
        if (e) return false;
    }
    // Nothing may follow the object (at the end the location is out of bounds).
    const char* rest = nullptr;
    return doc.current_location().get(rest) == OUT_OF_BOUNDS;
}

Fields simdFields(const SimdFields& s) {
    Fields f;
    f.type = s.type;
    f.path = s.path;
    f.id = s.id;
    f.source = s.source;
    f.url = s.url;
    f.sha256 = s.sha256;
    f.value = s.value;
    f.hasValue = s.hasValue;
    f.feeds = s.feeds;
    f.hz = s.hz;
    return f;
}

// ---- all three agree ----

bool sidesAgree() {
    simdjson::ondemand::parser parser;
    bool ok = true;
    for (std::size_t i = 0; i < batch().size(); ++i) {
        const std::string& text = batch()[i];
        Fields ours;
        Sink sink{&ours};
        BridgeMessage whole;
        SimdFields simd;
        const bool read = routed(sink, text) &&
                          parseBridgeMessage(text.data(), text.size(), whole) &&
                          simdRead(parser, paddedBatch()[i], simd);
        if (!read || !(ours == wholeFields(whole)) || !(ours == simdFields(simd))) {
            std::fprintf(stderr, "the sides differ on %s\n", text.c_str());
            ok = false;
        }
    }
    return ok;
}

// ---- benchmarks ----

void BridgeBatch_routed(benchmark::State& state) {
    Sink sink;
    for (auto _ : state)
        for (const std::string& text : batch())
            if (!routed(sink, text)) state.SkipWithError("parse");
    state.SetItemsProcessed(state.iterations() * int64_t(batch().size()));
}

void BridgeBatch_whole(benchmark::State& state) {
    for (auto _ : state) {
        for (const std::string& text : batch()) {
            BridgeMessage message;
            if (!parseBridgeMessage(text.data(), text.size(), message))
                state.SkipWithError("parse");
            benchmark::DoNotOptimize(message);
        }
    }
    state.SetItemsProcessed(state.iterations() * int64_t(batch().size()));
}

void BridgeBatch_simdjson(benchmark::State& state) {
    simdjson::ondemand::parser parser;
    for (auto _ : state) {
        for (const simdjson::padded_string& text : paddedBatch()) {
            SimdFields fields;
            if (!simdRead(parser, text, fields)) state.SkipWithError("parse");
            benchmark::DoNotOptimize(fields);
        }
    }
    state.SetItemsProcessed(state.iterations() * int64_t(batch().size()));
}

BENCHMARK(BridgeBatch_routed);
BENCHMARK(BridgeBatch_whole);
BENCHMARK(BridgeBatch_simdjson);

void printRatios(const velto::bench::RatioReporter& r) {
    const velto::bench::Figure simd = r.figure("BridgeBatch_simdjson");
    std::printf("\n%-22s %34s %12s\n", "CPU ns per batch", "median (min-max, spread)",
                "x simdjson");
    for (const char* name : {"BridgeBatch_routed", "BridgeBatch_whole", "BridgeBatch_simdjson"}) {
        const velto::bench::Figure f = r.figure(name);
        if (std::isnan(f.median) || std::isnan(simd.median)) continue;
        std::printf("%-22s %9.0f (%9.0f-%9.0f, %4.0f%%) %11.2fx  %zu runs\n", name, f.median, f.min,
                    f.max, 100 * f.spread(), r.ratio(name, "BridgeBatch_simdjson"), f.runs);
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::size_t bytes = 0;
    for (const std::string& text : batch())
        bytes += text.size();
    // The kernel this file was built for (the library's own report names the
    // one it was built with, which the inline on-demand code does not use).
    std::printf("bridge batch: %zu messages, %zu bytes; simdjson's on-demand kernel: %s\n",
                batch().size(), bytes, kSimdKernel);
    if (!sidesAgree()) return 1; // figures of different jobs compare nothing
    std::printf("all three read the same members\n");
    velto::bench::printPinning();
    velto::bench::RatioReporter reporter(printRatios);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
