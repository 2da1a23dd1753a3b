#include "host/midi/render.h"

#include "controller/diagnostic_bridge.h"
#include "host/midi/tempo_map.h"
#include "host/parameter_changes.h"
#include "host/plugin_instance.h"
#include "host/text.h"

#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

namespace velto::host {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

constexpr std::size_t kMaxAutomationLine = 1000;
constexpr std::size_t kMaxAutomationPoints = 100000;
constexpr std::size_t kOutputCapacity = 4096;
constexpr std::int64_t kMaxRenderBlocks = 100'000'000;

// A whole token as a finite number in the "C" notation, whatever the locale.
bool finiteNumber(std::string_view text, double& out) {
    if (text.empty()) return false;
    if (text.front() == '+') text.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return false;
    out = value;
    return true;
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

std::string lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// ---------------------------------------------------------------- parameters

struct ParamInfo {
    ParamID id = 0;
    std::string title;
    std::string path; // from the plug-in's hello, when it has one
    double lo = 0;
    double hi = 0;
};

// The parameter paths a shell bundle names its parameters by, read from the
// "paramDescriptors" of the hello its controller answers "velto.ready" with
// (through the exported bridge functions). Empty for any other plug-in.
std::map<ParamID, std::string> helloPaths(PluginInstance& plugin) {
    std::map<ParamID, std::string> paths;
    auto install = reinterpret_cast<VeltoInstallDiagnosticBridgeSinkFn>(
        plugin.module().symbol("veltoInstallDiagnosticBridgeSink"));
    auto deliver = reinterpret_cast<VeltoDeliverDiagnosticBridgeMessageFn>(
        plugin.module().symbol("veltoDeliverDiagnosticBridgeMessage"));
    if (!install || !deliver || !plugin.controller()) return paths;
    std::vector<std::string> lines;
    const auto keep = [](void* context, const char* json, size_t length) {
        static_cast<std::vector<std::string>*>(context)->emplace_back(json, length);
    };
    if (install(plugin.controller(), keep, &lines) != 1) return paths;
    static constexpr char kReady[] = R"({"type":"velto.ready"})";
    deliver(plugin.controller(), kReady, sizeof kReady - 1);
    install(plugin.controller(), nullptr, nullptr);
    for (const std::string& line : lines) {
        const nlohmann::json hello = nlohmann::json::parse(line, nullptr, false);
        if (!hello.is_object() || hello.value("type", "") != "velto.hello") continue;
        const auto descriptors = hello.find("paramDescriptors");
        if (descriptors == hello.end() || !descriptors->is_array()) continue;
        for (const nlohmann::json& d : *descriptors) {
            if (!d.is_object() || !d.contains("id") || !d["id"].is_number_unsigned() ||
                !d.contains("path") || !d["path"].is_string())
                continue;
            paths[d["id"].get<ParamID>()] = d["path"].get<std::string>();
        }
    }
    return paths;
}

// The parameters a user can name: hidden ones (a plug-in's MIDI proxies) are
// the host's to drive, not the user's.
std::vector<ParamInfo> parameterList(PluginInstance& plugin) {
    IEditController* controller = plugin.controller();
    const std::map<ParamID, std::string> paths = helloPaths(plugin);
    std::vector<ParamInfo> list;
    const int32 count = controller->getParameterCount();
    for (int32 i = 0; i < count; ++i) {
        ParameterInfo info{};
        if (controller->getParameterInfo(i, info) != kResultOk) continue;
        if (info.flags & ParameterInfo::kIsHidden) continue;
        const double a = controller->normalizedParamToPlain(info.id, 0.0);
        const double b = controller->normalizedParamToPlain(info.id, 1.0);
        const auto path = paths.find(info.id);
        list.push_back({info.id, utf8(info.title), path == paths.end() ? "" : path->second,
                        std::min(a, b), std::max(a, b)});
    }
    return list;
}

std::string knownNames(const std::vector<ParamInfo>& list) {
    std::string out;
    for (const ParamInfo& p : list) {
        if (!out.empty()) out += ", ";
        out += p.path.empty() ? p.title : p.path;
    }
    return out;
}

// A parameter by the plug-in's path, by its title (any case) or by its ID.
const ParamInfo* findParameter(const std::vector<ParamInfo>& list, const std::string& name) {
    for (const ParamInfo& p : list)
        if (!p.path.empty() && p.path == name) return &p;
    ParamID wanted = 0;
    bool byId = false;
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos &&
        name.size() < 10) {
        wanted = static_cast<ParamID>(std::stoul(name));
        byId = true;
    }
    for (const ParamInfo& p : list) {
        if (byId ? p.id == wanted : lowered(p.title) == lowered(name)) return &p;
    }
    return nullptr;
}

std::string number(double value) {
    std::ostringstream out;
    out.precision(15);
    out << value;
    return out.str();
}

bool resolvePoints(PluginInstance& plugin, const RenderSettings& settings,
                   std::vector<AppliedPoint>& applied, std::string& error) {
    IEditController* controller = plugin.controller();
    const std::vector<ParamInfo> list = parameterList(plugin);
    std::vector<AppliedPoint> points;
    for (const ParameterPoint& point : settings.points) {
        const ParamInfo* p = findParameter(list, point.name);
        if (!p) {
            error = point.origin + ": no parameter \"" + point.name + "\" (the plug-in has " +
                    knownNames(list) + ")";
            return false;
        }
        if (point.plain < p->lo || point.plain > p->hi) {
            error = point.origin + ": " + point.name + " = " + number(point.plain) +
                    " is outside its range " + number(p->lo) + " to " + number(p->hi);
            return false;
        }
        if (!(point.seconds >= 0) || point.seconds > kMaxRenderSeconds) {
            error = point.origin + ": a time of " + number(point.seconds) + " s (0 to 24 hours)";
            return false;
        }
        AppliedPoint a;
        a.point = point;
        a.id = p->id;
        a.title = p->title;
        a.normalized = controller->plainParamToNormalized(p->id, point.plain);
        a.frame = static_cast<std::int64_t>(std::llround(point.seconds * settings.rate));
        points.push_back(std::move(a));
    }
    std::stable_sort(
        points.begin(), points.end(),
        [](const AppliedPoint& a, const AppliedPoint& b) { return a.frame < b.frame; });
    applied = std::move(points);
    return true;
}

// ---------------------------------------------------------------- events

// The shift the product applies with these plain values, rounded and clamped
// as its kernel does.
// Still the fixture product's transposer model, read by parameter index,
// until the plug-in reports the notes it drops itself.
constexpr uint32_t kShiftOn = 0;
constexpr uint32_t kShiftSemitones = 1;
constexpr uint32_t kShiftOctave = 2;
constexpr uint32_t kShiftParams = 3;

int noteShift(const double plain[kShiftParams]) {
    if (!(plain[kShiftOn] >= 0.5)) return 0;
    const auto whole = [](double x, double lo, double hi) {
        return std::floor(std::clamp(x, lo, hi) + 0.5);
    };
    return static_cast<int>(whole(plain[kShiftSemitones], -36, 36) +
                            12 * whole(plain[kShiftOctave], -3, 3));
}

struct TimedEvent {
    std::int64_t frame;
    std::uint64_t tick;
    midi::Event event;
};

// One parameter change for the plug-in, at its frame.
struct TimedPoint {
    std::int64_t frame;
    ParamID id;
    double normalized;
};

// Channel messages go to the plug-in; system exclusive and meta events are
// copied around it.
bool goesThroughPlugin(const midi::Event& e) {
    return e.isChannelMessage();
}

// What a VST 3 host sends as an event; the other channel messages it sends
// as parameter changes.
bool isHostEvent(const midi::Event& e) {
    return e.isNoteOn() || e.isNoteOff() || e.kind() == midi::kPolyPressure;
}

// The controller number a VST 3 host asks the MIDI mapping about for a
// channel message that is not an event, and the message's value as the
// parameter's normalized value.
CtrlNumber mappingController(const midi::Event& e, double& normalized) {
    switch (e.kind()) {
    case midi::kProgramChange:
        normalized = e.data1 / 127.0;
        return kCtrlProgramChange;
    case midi::kChannelPressure:
        normalized = e.data1 / 127.0;
        return kAfterTouch;
    case midi::kPitchBend:
        normalized = ((e.data2 << 7) | e.data1) / 16383.0;
        return kPitchBend;
    default: // a control change
        normalized = e.data2 / 127.0;
        return e.data1;
    }
}

bool isNote(const midi::Event& e) {
    return e.isNoteOn() || e.isNoteOff();
}

// The note events of a track (in frame order) that the points in force at
// their frames shift outside 0 to 127; a point at a note's frame applies first.
std::size_t shiftedOutOfRange(const std::vector<TimedEvent>& in,
                              const std::vector<AppliedPoint>& points) {
    double plain[kShiftParams] = {1, 0, 0};
    std::size_t p = 0, count = 0;
    for (const TimedEvent& e : in) {
        for (; p < points.size() && points[p].frame <= e.frame; ++p)
            if (points[p].id < kShiftParams) plain[points[p].id] = points[p].point.plain;
        const int note = e.event.data1 + noteShift(plain);
        if (isNote(e.event) && (note < 0 || note > 127)) ++count;
    }
    return count;
}

Event toHostEvent(const midi::Event& e, int32 offset, double quarters) {
    const auto channel = static_cast<int16>(e.channel());
    const auto pitch = static_cast<int16>(e.data1);
    Event out{};
    if (e.isNoteOn())
        out = noteOn(offset, pitch, e.data2 / 127.0f, channel);
    else if (e.isNoteOff())
        out = noteOff(offset, pitch, e.kind() == midi::kNoteOff ? e.data2 / 127.0f : 0.0f, channel);
    else
        out = polyPressure(offset, pitch, e.data2 / 127.0f, channel);
    out.ppqPosition = quarters;
    return out;
}

std::uint8_t dataByte(float value, int lowest) {
    const long v = std::lround(double(value) * 127.0);
    return static_cast<std::uint8_t>(std::clamp<long>(std::isfinite(value) ? v : 0, lowest, 127));
}

std::uint8_t dataByte(int8 value) {
    return static_cast<std::uint8_t>(std::clamp<int>(value, 0, 127));
}

// The MIDI message of a legacy MIDI CC output event: a control change, or
// the message its pseudo-controller number names.
bool legacyMidiEvent(const LegacyMIDICCOutEvent& cc, midi::Event& out) {
    if (cc.channel < 0 || cc.channel > 15) return false;
    const auto status = [&](std::uint8_t kind) {
        return static_cast<std::uint8_t>(kind | cc.channel);
    };
    out.data1 = dataByte(cc.value);
    switch (cc.controlNumber) {
    case kAfterTouch:
        out.status = status(midi::kChannelPressure);
        return true;
    case kPitchBend:
        out.status = status(midi::kPitchBend);
        out.data2 = dataByte(cc.value2);
        return true;
    case kCtrlProgramChange:
        out.status = status(midi::kProgramChange);
        return true;
    case kCtrlPolyPressure:
        out.status = status(midi::kPolyPressure);
        out.data2 = dataByte(cc.value2);
        return true;
    default:
        if (cc.controlNumber > 127) return false;
        out.status = status(midi::kControlChange);
        out.data1 = cc.controlNumber;
        out.data2 = dataByte(cc.value);
        return true;
    }
}

// The MIDI event of a plug-in's output event; false when a MIDI file cannot hold it.
bool toMidiEvent(const Event& e, midi::Event& out) {
    auto channelOk = [](int channel) { return channel >= 0 && channel <= 15; };
    auto pitchOk = [](int pitch) { return pitch >= 0 && pitch <= 127; };
    out = midi::Event{};
    switch (e.type) {
    case Event::kNoteOnEvent:
        if (!channelOk(e.noteOn.channel) || !pitchOk(e.noteOn.pitch)) return false;
        out.status = static_cast<std::uint8_t>(midi::kNoteOn | e.noteOn.channel);
        out.data1 = static_cast<std::uint8_t>(e.noteOn.pitch);
        out.data2 = dataByte(e.noteOn.velocity, 1); // velocity 0 would make it a note-off
        return true;
    case Event::kNoteOffEvent:
        if (!channelOk(e.noteOff.channel) || !pitchOk(e.noteOff.pitch)) return false;
        out.status = static_cast<std::uint8_t>(midi::kNoteOff | e.noteOff.channel);
        out.data1 = static_cast<std::uint8_t>(e.noteOff.pitch);
        out.data2 = dataByte(e.noteOff.velocity, 0);
        return true;
    case Event::kPolyPressureEvent:
        if (!channelOk(e.polyPressure.channel) || !pitchOk(e.polyPressure.pitch)) return false;
        out.status = static_cast<std::uint8_t>(midi::kPolyPressure | e.polyPressure.channel);
        out.data1 = static_cast<std::uint8_t>(e.polyPressure.pitch);
        out.data2 = dataByte(e.polyPressure.pressure, 0);
        return true;
    case Event::kLegacyMIDICCOutEvent:
        return legacyMidiEvent(e.midiCCOut, out);
    default:
        return false;
    }
}

// The table rows of one track: at each frame, what went in beside what came out.
void addRows(int track, const std::vector<TimedEvent>& in, const std::vector<TimedEvent>& out,
             const midi::TempoMap& tempo, std::vector<NoteRow>& rows) {
    std::size_t i = 0, o = 0;
    while (i < in.size() || o < out.size()) {
        std::int64_t frame = i < in.size() ? in[i].frame : out[o].frame;
        if (o < out.size()) frame = std::min(frame, out[o].frame);
        while ((i < in.size() && in[i].frame == frame) ||
               (o < out.size() && out[o].frame == frame)) {
            NoteRow row;
            row.track = track;
            row.frame = frame;
            if (i < in.size() && in[i].frame == frame) {
                row.hasIn = true;
                row.in = in[i].event;
                row.tick = in[i].tick;
                ++i;
            }
            if (o < out.size() && out[o].frame == frame) {
                row.hasOut = true;
                row.out = out[o].event;
                if (!row.hasIn) row.tick = out[o].tick;
                ++o;
            }
            row.seconds = tempo.secondsAt(row.tick);
            rows.push_back(row);
        }
    }
}

// The largest number of queues and of points per queue that one block of a
// point list needs (points in frame order).
std::pair<std::size_t, std::size_t> blockCapacity(const std::vector<TimedPoint>& points,
                                                  std::int64_t blockSize) {
    std::map<std::pair<std::int64_t, ParamID>, std::size_t> perQueue;
    std::map<std::int64_t, std::size_t> queuesPerBlock;
    std::size_t queues = 1, most = 1;
    for (const TimedPoint& p : points) {
        const std::int64_t block = p.frame / blockSize;
        std::size_t& n = perQueue[{block, p.id}];
        if (n++ == 0) queues = std::max(queues, ++queuesPerBlock[block]);
        most = std::max(most, n);
    }
    return {queues, most};
}

class TrackRenderer {
public:
    TrackRenderer(const std::shared_ptr<Module>& module, const RenderSettings& settings,
                  const std::vector<AppliedPoint>& points, const midi::TempoMap& tempo,
                  std::int64_t frames)
        : module_(module), settings_(settings), points_(points), tempo_(tempo), frames_(frames) {}

    bool run(const std::vector<TimedEvent>& in, std::vector<TimedEvent>& out, RenderResult& result,
             std::string& error) {
        InstanceOptions options;
        options.connection = Connection::Direct;
        auto plugin = PluginInstance::create(module_, error, options);
        if (!plugin) return false;
        if (plugin->setupProcessing(settings_.rate, settings_.blockSize) != kResultOk ||
            plugin->setActive(true) != kResultOk) {
            error = "the plug-in refused to process at " + number(settings_.rate) +
                    " Hz in blocks of " + std::to_string(settings_.blockSize) + " frames";
            return false;
        }
        if (!restoreCcMap(*plugin, error)) return false;
        plugin->setProcessing(true);
        ++result.instances;
        std::vector<TimedEvent> events;
        const std::vector<TimedPoint> points = hostPoints(*plugin, in, events, result);
        const auto [queues, perQueue] = blockCapacity(points, settings_.blockSize);
        ParameterChanges changes(queues, perQueue);
        ProcessBlock block(kOutputCapacity);
        block.context.sampleRate = settings_.rate;
        std::size_t e = 0, p = 0;
        const std::int64_t size = settings_.blockSize;
        for (std::int64_t start = 0; start < frames_; start += size) {
            block.clearInputs();
            changes.clear();
            for (; e < events.size() && events[e].frame < start + size; ++e)
                block.inputEvents.add(toHostEvent(events[e].event,
                                                  static_cast<int32>(events[e].frame - start),
                                                  tempo_.quartersAt(events[e].tick)));
            for (; p < points.size() && points[p].frame < start + size; ++p)
                changes.addPoint(points[p].id, static_cast<int32>(points[p].frame - start),
                                 points[p].normalized);
            setContext(block.context, start);
            ProcessData& data = block.prepare(settings_.blockSize);
            data.inputParameterChanges = &changes;
            if (plugin->process(data) != kResultOk) {
                error = "the plug-in refused the block at frame " + std::to_string(start);
                return false;
            }
            collect(block.outputEvents, start, out, result);
            handOn(*plugin->controller(), block.outputChanges, start, result);
        }
        // A plug-in need not hand its events back in time order.
        std::stable_sort(out.begin(), out.end(), [](const TimedEvent& a, const TimedEvent& b) {
            return a.frame < b.frame;
        });
        return true;
    }

    // The parameter values the plug-in reported, as points (in frame order).
    const std::vector<AppliedPoint>& reported() const { return reported_; }

private:
    // The CC map as a restored project holds it: in the processor's state,
    // which the host hands on to the controller.
    bool restoreCcMap(PluginInstance& plugin, std::string& error) const {
        if (settings_.ccMap.empty()) return true;
        if (plugin.setComponentState("{\"ccMap\":" + settings_.ccMap + "}") == kResultOk &&
            plugin.transferComponentState() == kResultOk)
            return true;
        error = "the plug-in does not take the CC map (not a CC map text)";
        return false;
    }

    // The automation points and, as a VST 3 host turns them into parameter
    // changes through the controller's MIDI mapping, the channel messages that
    // are not events, in frame order (automation first at one frame); the
    // events go to `events`.
    std::vector<TimedPoint> hostPoints(PluginInstance& plugin, const std::vector<TimedEvent>& in,
                                       std::vector<TimedEvent>& events, RenderResult& result) {
        std::vector<TimedPoint> points;
        for (const AppliedPoint& a : points_)
            points.push_back({a.frame, a.id, a.normalized});
        auto mapping = plugin.controllerAs<IMidiMapping>();
        for (const TimedEvent& t : in) {
            if (isHostEvent(t.event)) {
                events.push_back(t);
                continue;
            }
            double normalized = 0;
            const CtrlNumber controller = mappingController(t.event, normalized);
            ParamID id = kNoParamId;
            const auto channel = static_cast<int16>(t.event.channel());
            if (mapping &&
                mapping->getMidiControllerAssignment(0, channel, controller, id) == kResultOk)
                points.push_back({t.frame, id, normalized});
            else
                result.unmapped.add(t.event);
        }
        std::stable_sort(
            points.begin(), points.end(),
            [](const TimedPoint& a, const TimedPoint& b) { return a.frame < b.frame; });
        return points;
    }

    void setContext(ProcessContext& context, std::int64_t start) const {
        const std::uint64_t tick = tempo_.tickAtFrame(start, settings_.rate);
        context.projectTimeSamples = start;
        context.continousTimeSamples = start;
        context.tempo = 60e6 / tempo_.tempoAt(tick);
        context.projectTimeMusic = tempo_.quartersAt(tick);
    }

    void collect(const EventList& list, std::int64_t start, std::vector<TimedEvent>& out,
                 RenderResult& result) {
        for (const Event& e : list.events()) {
            midi::Event m;
            if (!toMidiEvent(e, m)) {
                ++result.notWritten;
                continue;
            }
            const std::int64_t offset =
                std::clamp<std::int64_t>(e.sampleOffset, 0, settings_.blockSize - 1);
            const std::int64_t frame = start + offset;
            m.tick = tempo_.tickAtFrame(frame, settings_.rate);
            out.push_back({frame, m.tick, m});
            result.out.add(m);
        }
    }

    // The parameter changes the plug-in reported, handed to its controller
    // as a DAW does, and kept for the shift they make.
    void handOn(IEditController& controller, ParameterChanges& changes, std::int64_t start,
                RenderResult& result) {
        for (int32 q = 0; q < changes.getParameterCount(); ++q) {
            ParamValueQueue* queue = changes.queue(q);
            if (!queue) continue;
            const ParamID id = queue->getParameterId();
            for (const auto& [offset, value] : queue->points()) {
                controller.setParamNormalized(id, value);
                AppliedPoint a;
                a.point = {double(start + offset) / settings_.rate, std::to_string(id),
                           controller.normalizedParamToPlain(id, value), "the plug-in"};
                a.id = id;
                a.normalized = value;
                a.frame = start + offset;
                reported_.push_back(std::move(a));
                ++result.reported;
            }
        }
    }

    const std::shared_ptr<Module>& module_;
    const RenderSettings& settings_;
    const std::vector<AppliedPoint>& points_;
    const midi::TempoMap& tempo_;
    std::int64_t frames_;
    std::vector<AppliedPoint> reported_;
};

void copyEvent(const midi::Track& from, const midi::Event& e, std::uint64_t tick, midi::Track& to) {
    if (e.isChannelMessage()) {
        midi::Event copy = e;
        copy.tick = tick;
        to.events.push_back(copy);
    } else {
        to.addBytesEvent(tick, e.status, e.data1, from.bytesOf(e), e.payloadSize);
    }
}

// The output track: the copied events and the plug-in's merged by tick; at
// one tick the copied ones (meta events such as a track name, system
// exclusive) come first.
midi::Track mergeTrack(const midi::Track& input, const std::vector<TimedEvent>& rendered) {
    midi::Track track;
    std::size_t r = 0;
    for (const midi::Event& e : input.events) {
        if (goesThroughPlugin(e)) continue;
        for (; r < rendered.size() && rendered[r].tick < e.tick; ++r)
            track.events.push_back(rendered[r].event);
        copyEvent(input, e, e.tick, track);
    }
    for (; r < rendered.size(); ++r)
        track.events.push_back(rendered[r].event);
    track.endTick = std::max(input.endTick, track.events.empty() ? 0 : track.events.back().tick);
    return track;
}

} // namespace

void EventCounts::add(const midi::Event& e) {
    if (e.isNoteOn()) {
        ++noteOn;
        return;
    }
    if (e.isNoteOff()) {
        ++noteOff;
        return;
    }
    switch (e.kind()) {
    case midi::kPolyPressure:
        ++polyPressure;
        break;
    case midi::kControlChange:
        ++control;
        break;
    case midi::kProgramChange:
        ++program;
        break;
    case midi::kChannelPressure:
        ++channelPressure;
        break;
    case midi::kPitchBend:
        ++pitchBend;
        break;
    default:
        break;
    }
}

bool parseSetting(const std::string& text, ParameterPoint& out, std::string& error) {
    const auto eq = text.find('=');
    const std::string name =
        eq == std::string::npos ? std::string() : trimmed(std::string_view(text).substr(0, eq));
    double value = 0;
    if (eq == std::string::npos || name.empty() ||
        !finiteNumber(trimmed(std::string_view(text).substr(eq + 1)), value)) {
        error = "--set " + text + ": expected NAME=VALUE with a number, e.g. product.semitones=7";
        return false;
    }
    out = ParameterPoint{0.0, name, value, "--set " + text};
    return true;
}

bool parseAutomation(const std::string& text, const std::string& origin,
                     std::vector<ParameterPoint>& out, std::string& error) {
    std::vector<ParameterPoint> points;
    std::size_t start = 0;
    for (int line = 1; start <= text.size(); ++line) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view content(text.data() + start, end - start);
        const std::string where = origin + ":" + std::to_string(line);
        start = end + 1;
        if (content.size() > kMaxAutomationLine) {
            error = where + ": a line longer than " + std::to_string(kMaxAutomationLine) + " bytes";
            return false;
        }
        if (const auto hash = content.find('#'); hash != std::string_view::npos)
            content = content.substr(0, hash);
        std::istringstream fields{std::string(content)};
        std::string time, name, value, extra;
        if (!(fields >> time)) continue; // blank or comment only
        fields >> name >> value;
        double seconds = 0, plain = 0;
        if (name.empty() || value.empty() || (fields >> extra) || !finiteNumber(time, seconds) ||
            !finiteNumber(value, plain)) {
            error =
                where + ": expected \"TIME PARAMETER VALUE\" (e.g. \"1.5 product.semitones 7\")";
            return false;
        }
        if (seconds < 0) {
            error = where + ": a negative time";
            return false;
        }
        if (points.size() == kMaxAutomationPoints) {
            error = where + ": more than " + std::to_string(kMaxAutomationPoints) + " points";
            return false;
        }
        points.push_back({seconds, name, plain, where});
    }
    out.insert(out.end(), points.begin(), points.end());
    return true;
}

bool readAutomationFile(const std::string& path, std::vector<ParameterPoint>& out,
                        std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    // Bounded by the line and point limits: 100 000 lines of 1000 bytes.
    std::string text;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (text.size() > kMaxAutomationPoints * (kMaxAutomationLine + 1)) {
            error = path + ": too large for an automation file";
            return false;
        }
    }
    return parseAutomation(text, path, out, error);
}

bool renderMidiFile(const std::shared_ptr<Module>& module, const midi::File& input,
                    const RenderSettings& settings, RenderResult& result, std::string& error) {
    if (!(settings.rate > 0) || !std::isfinite(settings.rate)) {
        error = "a sample rate of " + number(settings.rate) + " Hz";
        return false;
    }
    if (settings.blockSize < 1) {
        error = "a block size of " + std::to_string(settings.blockSize) + " frames";
        return false;
    }
    const midi::TempoMap tempo(input);
    RenderResult out;
    out.output.format = input.format;
    out.output.division = input.division;

    // The parameters are looked up on an instance of their own, as a host
    // reads them before it plays.
    {
        InstanceOptions options;
        options.connection = Connection::Direct;
        auto probe = PluginInstance::create(module, error, options);
        if (!probe) return false;
        if (!probe->controller()) {
            error = "the plug-in has no edit controller to name its parameters";
            return false;
        }
        if (!resolvePoints(*probe, settings, out.applied, error)) return false;
    }

    // Split each track into what goes through the plug-in and what is copied.
    std::vector<std::vector<TimedEvent>> toPlugin(input.tracks.size());
    std::int64_t lastFrame = out.applied.empty() ? 0 : out.applied.back().frame;
    double lastSeconds = 0;
    for (std::size_t t = 0; t < input.tracks.size(); ++t)
        for (const midi::Event& e : input.tracks[t].events) {
            if (!goesThroughPlugin(e)) {
                ++out.passedAround;
                continue;
            }
            lastSeconds = std::max(lastSeconds, tempo.secondsAt(e.tick));
            if (lastSeconds > kMaxRenderSeconds) {
                error = "the notes of the file last longer than 24 hours";
                return false;
            }
            const std::int64_t frame = tempo.frameAt(e.tick, settings.rate);
            toPlugin[t].push_back({frame, e.tick, e});
            lastFrame = std::max(lastFrame, frame);
            out.in.add(e);
        }
    out.frames = lastFrame + 1;
    if (out.frames / settings.blockSize > kMaxRenderBlocks) {
        error = "the render would take more than " + std::to_string(kMaxRenderBlocks) +
                " blocks; choose a larger block size";
        return false;
    }

    for (std::size_t t = 0; t < input.tracks.size(); ++t) {
        std::vector<TimedEvent> rendered;
        std::vector<AppliedPoint> inForce = out.applied;
        if (!toPlugin[t].empty()) {
            TrackRenderer renderer(module, settings, out.applied, tempo, out.frames);
            if (!renderer.run(toPlugin[t], rendered, out, error)) return false;
            inForce.insert(inForce.end(), renderer.reported().begin(), renderer.reported().end());
            std::stable_sort(
                inForce.begin(), inForce.end(),
                [](const AppliedPoint& a, const AppliedPoint& b) { return a.frame < b.frame; });
        }
        out.shiftedOutOfRange += shiftedOutOfRange(toPlugin[t], inForce);
        addRows(static_cast<int>(t) + 1, toPlugin[t], rendered, tempo, out.rows);
        out.output.tracks.push_back(mergeTrack(input.tracks[t], rendered));
    }
    result = std::move(out);
    return true;
}

} // namespace velto::host
