#include "banks/runtime_bank_loader.h"

#include "banks/bank_json.h"
#include "banks/bank_reply_fields.h"
#include "banks/wav_decoder.h"
#include "platform/memory_advice.h"
#include "platform/sha256.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velto {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBankFormat = "velto-sound-pack/v1";
constexpr const char* kInstrumentFormat = "velto-sampler-instrument/v1";
constexpr const char* kListNames[] = {"instruments", "kits"};

struct VerifiedAsset {
    std::string path;
    std::unique_ptr<uint8_t[]> bytes;
    std::size_t size = 0;
};

// Assets are read in pieces small enough to stay in cache until the digest
// has seen them.
constexpr std::size_t kReadPiece = std::size_t(128) << 10;

// An asset file read whole with the rules of readWholeFile (a regular file,
// its length found by seeking to the end, every byte of it or failure), into
// memory that is not cleared first since the read overwrites all of it. Each
// piece goes through `digest` (when given) right after it arrives, so the
// bytes are hashed on the one pass that reads them.
bool readAsset(const std::string& path, VerifiedAsset& asset, Sha256* digest) {
    asset.bytes.reset();
    asset.size = 0;
    // O_NONBLOCK so that a FIFO named as an asset cannot stall the open; it is
    // refused below, and regular files ignore the flag.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    const off_t end = ok ? ::lseek(fd, 0, SEEK_END) : off_t(-1);
    ok = end >= 0 && ::lseek(fd, 0, SEEK_SET) == 0;
    std::size_t got = 0;
    if (ok) {
        asset.size = std::size_t(end);
        asset.bytes.reset(new uint8_t[asset.size]);
        // Fresh memory for every asset: huge pages make filling it cheap.
        adviseHugePages(asset.bytes.get(), asset.size);
    }
    while (ok && got < asset.size) {
        const ssize_t n =
            ::read(fd, asset.bytes.get() + got, std::min(kReadPiece, asset.size - got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        if (digest) digest->update(asset.bytes.get() + got, std::size_t(n));
        got += std::size_t(n);
    }
    ::close(fd);
    if (!ok) {
        asset.bytes.reset();
        asset.size = 0;
    }
    return ok;
}

double numberOr(const JsonValue& node, const char* name, double fallback) {
    const JsonValue* member = node.find(name);
    return member && member->kind == JsonValue::kNumber ? member->number : fallback;
}

bool booleanOr(const JsonValue& node, const char* name, bool fallback) {
    const JsonValue* member = node.find(name);
    return member && member->kind == JsonValue::kBoolean ? member->boolean : fallback;
}

const JsonValue* presentNotNull(const JsonValue& node, const char* name) {
    const JsonValue* member = node.find(name);
    return member && member->kind != JsonValue::kNull ? member : nullptr;
}

uint32_t midiValue(double x) {
    if (!(x > 0.0)) return 0;
    if (x > 127.0) return 127;
    return uint32_t(x + 0.5);
}

uint32_t frameValue(double x) {
    if (!(x > 0.0)) return 0;
    if (x >= 4294967295.0) return kNoFrame;
    return uint32_t(x);
}

uint32_t frameOf(const JsonValue* member) {
    return member && member->kind == JsonValue::kNumber ? frameValue(member->number) : 0;
}

// A declared byte count as an unsigned integer; numbers beyond 64 bits
// saturate (no file is that long, so they never match).
uint64_t declaredBytes(double x) {
    if (x >= 18446744073709551615.0) return UINT64_MAX;
    return uint64_t(x);
}

// Symbolic links are followed: the resolved target must lie inside the
// resolved bank folder. A path that cannot be resolved is let through; reading
// it fails as a missing file.
bool resolvesInside(const fs::path& root, const std::string& rel) {
    std::error_code ec;
    const fs::path target = fs::weakly_canonical(root / rel, ec);
    if (ec) return true;
    const fs::path inside = target.lexically_relative(root);
    return !inside.empty() && *inside.begin() != "..";
}

struct Loader {
    const std::string& dir;
    uint64_t capacity;
    const std::string& wantedId;
    RuntimeBankLoad result;
    fs::path root;
    JsonValue manifest;
    std::map<std::string, VerifiedAsset> assets;
    // Accepted headers, keyed by asset id; they point into `assets`.
    std::map<std::string, WavStream> decoded;
    std::map<std::string, uint32_t> arenaOffsets;

    bool fail(RuntimeBankOutcome outcome, std::string message) {
        result.outcome = outcome;
        result.message = std::move(message);
        return false;
    }
    bool failEmpty(RuntimeBankOutcome outcome, std::string message) {
        result.bank = StagedBank{};
        return fail(outcome, std::move(message));
    }

    bool contained(const std::string& rel) const {
        return pathIsContained(rel) && resolvesInside(root, rel);
    }

    bool readManifest();
    bool verifyAssets();
    bool verifyAsset(const JsonValue& entry);
    void readPositionings();
    void readPresets();
    bool readPreset(const JsonValue& entry, StagedPreset& preset) const;
    const JsonValue* chooseDocument();
    bool readInstrument(const std::string& document, JsonValue& instrument);
    bool decodeZones(const JsonValue& zones);
    bool buildArena(const JsonValue& zones);
    void buildZones(const JsonValue& zones);
    StagedZone buildZone(const JsonValue& zone) const;
    bool run();
};

bool Loader::readManifest() {
    const std::string path = joinPath(dir, "bank.json");
    std::error_code ec;
    root = fs::canonical(dir.empty() ? "." : dir, ec);
    // A bank.json that links out of the folder is not read either.
    std::vector<uint8_t> bytes;
    if (!resolvesInside(root, "bank.json") || !readWholeFile(path, bytes))
        return fail(RuntimeBankOutcome::BankMissing, "cannot read " + path);
    if (!parseJsonDocument(bytes, manifest) || manifest.kind != JsonValue::kObject)
        return fail(RuntimeBankOutcome::Malformed, "bank.json is not a JSON object");
    const std::string format = manifest.str("format", "");
    if (format != kBankFormat)
        return fail(RuntimeBankOutcome::Malformed,
                    "bank.json format is \"" + format + "\", expected " + kBankFormat);
    StagedBank& bank = result.bank;
    bank.id = manifest.str("id", "");
    bank.version = manifest.str("version", "");
    bank.name = manifest.str("name", "");
    if (bank.id.empty()) return fail(RuntimeBankOutcome::Malformed, "bank.json declares no id");
    bank.manifestSha256 = sha256Hex(bytes.data(), bytes.size());
    return true;
}

bool Loader::verifyAssets() {
    const JsonValue* table = manifest.find("assetTable");
    if (!table || table->kind != JsonValue::kArray || table->items.empty())
        return fail(RuntimeBankOutcome::Malformed, "bank.json declares no assetTable");
    for (const JsonValue& entry : table->items)
        if (entry.kind == JsonValue::kObject && !verifyAsset(entry)) return false;
    return true;
}

bool Loader::verifyAsset(const JsonValue& entry) {
    const std::string id = entry.str("id", "");
    const std::string path = entry.str("path", "");
    if (id.empty() || path.empty())
        return fail(RuntimeBankOutcome::Malformed, "assetTable entry missing id or path");
    const std::string quoted = "asset \"" + id + "\"";
    if (!contained(path))
        return fail(RuntimeBankOutcome::Malformed, quoted + " path escapes the bank directory");
    const std::string codec = entry.str("codec", "wav");
    if (codec != "wav")
        return fail(RuntimeBankOutcome::UnsupportedCodec,
                    quoted + " codec \"" + codec +
                        "\" is not decoded by the native runtime loader (wav only)");
    const std::string declared = entry.str("sha256", "");
    std::optional<Sha256> digest;
    if (!declared.empty()) digest.emplace();
    VerifiedAsset asset{path, {}, 0};
    if (!readAsset(joinPath(dir, path), asset, digest ? &*digest : nullptr))
        return fail(RuntimeBankOutcome::BankMissing, quoted + " file missing: " + path);
    const double bytesField = numberOr(entry, "bytes", -1.0);
    if (bytesField >= 0.0 && declaredBytes(bytesField) != asset.size)
        return fail(RuntimeBankOutcome::HashMismatch,
                    quoted + " is " + std::to_string(asset.size) + " bytes, manifest declares " +
                        std::to_string(declaredBytes(bytesField)));
    if (digest) {
        const std::string actual = digest->hexDigest();
        if (actual != declared)
            return fail(RuntimeBankOutcome::HashMismatch,
                        quoted + " sha256 " + actual.substr(0, 16) +
                            "\xE2\x80\xA6 does not match the manifest");
    }
    assets[id] = std::move(asset);
    return true;
}

void Loader::readPositionings() {
    for (const char* kind : kListNames) {
        const JsonValue* list = manifest.find(kind);
        if (!list || list->kind != JsonValue::kArray) continue;
        for (const JsonValue& entry : list->items) {
            const std::string id = entry.str("id", "");
            if (entry.kind == JsonValue::kObject && !id.empty())
                result.bank.positionings.push_back({id, entry.str("name", ""), kind});
        }
    }
}

bool Loader::readPreset(const JsonValue& entry, StagedPreset& preset) const {
    const std::string document = entry.str("document", "");
    std::vector<uint8_t> bytes;
    JsonValue doc;
    if (document.empty() || !contained(document) ||
        !readWholeFile(joinPath(dir, document), bytes) || !parseJsonDocument(bytes, doc) ||
        doc.kind != JsonValue::kObject)
        return false;
    const JsonValue* params = doc.find("params");
    if (!params || params->kind != JsonValue::kObject) return false;
    for (const auto& [name, value] : params->members)
        if (value.kind == JsonValue::kNumber && std::isfinite(value.number))
            preset.params.emplace_back(name, value.number);
    return !preset.params.empty();
}

void Loader::readPresets() {
    const JsonValue* list = manifest.find("presets");
    if (!list || list->kind != JsonValue::kArray) return;
    for (const JsonValue& entry : list->items) {
        StagedPreset preset;
        preset.id = entry.str("id", "");
        if (entry.kind != JsonValue::kObject || preset.id.empty()) continue;
        preset.name = entry.str("name", "");
        if (preset.name.empty()) preset.name = preset.id;
        preset.instrument = entry.str("instrument", "");
        if (readPreset(entry, preset)) result.bank.presets.push_back(std::move(preset));
    }
}

const JsonValue* Loader::chooseDocument() {
    for (const char* kind : kListNames) {
        const JsonValue* list = manifest.find(kind);
        if (!list || list->kind != JsonValue::kArray) continue;
        for (const JsonValue& entry : list->items) {
            if (entry.kind != JsonValue::kObject) continue;
            const std::string id = entry.str("id", "");
            if (!wantedId.empty() && id != wantedId) continue;
            if (entry.str("document", "").empty()) continue;
            result.bank.instrumentId = id;
            result.bank.instrumentName = entry.str("name", "");
            result.bank.instrumentKind = kind;
            return &entry;
        }
    }
    return nullptr;
}

bool Loader::readInstrument(const std::string& document, JsonValue& instrument) {
    if (!contained(document))
        return fail(RuntimeBankOutcome::Malformed,
                    "bank.json names no readable instrument/kit document");
    std::vector<uint8_t> bytes;
    if (!readWholeFile(joinPath(dir, document), bytes))
        return fail(RuntimeBankOutcome::BankMissing, "instrument document missing: " + document);
    if (!parseJsonDocument(bytes, instrument) || instrument.kind != JsonValue::kObject)
        return fail(RuntimeBankOutcome::Malformed, "instrument document is not a JSON object");
    const std::string format = instrument.str("format", "");
    if (format != kInstrumentFormat)
        return fail(RuntimeBankOutcome::Malformed, "instrument document format is \"" + format +
                                                       "\", expected " + kInstrumentFormat);
    const JsonValue* zones = instrument.find("zones");
    if (!zones || zones->kind != JsonValue::kArray || zones->items.empty())
        return fail(RuntimeBankOutcome::Malformed, "instrument document declares no zones");
    return true;
}

bool Loader::decodeZones(const JsonValue& zones) {
    for (const JsonValue& zone : zones.items) {
        if (zone.kind != JsonValue::kObject) continue;
        const std::string assetId = zone.str("assetId", "");
        const auto asset = assets.find(assetId);
        if (assetId.empty() || asset == assets.end())
            return fail(RuntimeBankOutcome::Malformed,
                        "zone \"" + zone.str("id", "") + "\" names asset \"" + assetId +
                            "\" which the assetTable does not declare");
        if (decoded.count(assetId)) continue;
        // Only the header here: every refusal comes from it, and the samples
        // are decoded once the arena is sized, straight into their place.
        WavStream stream;
        std::string error;
        const VerifiedAsset& file = asset->second;
        if (!readWavStream(file.bytes.get(), file.size, stream, error))
            return fail(RuntimeBankOutcome::UnsupportedCodec,
                        "asset \"" + assetId + "\": " + error);
        decoded.emplace(assetId, stream);
    }
    return true;
}

bool Loader::buildArena(const JsonValue& zones) {
    // Zone positions are 32-bit: an arena beyond that is refused like one
    // beyond the caller's capacity.
    const uint64_t limit = capacity != 0 && capacity < kNoFrame ? capacity : kNoFrame;
    // Lay the assets out first, then size the arena once and decode each asset
    // into its place: no per-asset buffer, no copy, no regrowth.
    std::vector<const WavStream*> order;
    uint64_t length = 0;
    for (const JsonValue& zone : zones.items) {
        if (zone.kind != JsonValue::kObject) continue;
        const std::string assetId = zone.str("assetId", "");
        if (arenaOffsets.count(assetId)) continue;
        const WavStream& stream = decoded.at(assetId);
        const uint64_t offset = length;
        length += stream.frames;
        if (length > limit)
            return failEmpty(RuntimeBankOutcome::TooLarge,
                             "bank needs " + std::to_string(length) +
                                 " arena frames, the kernel published " + std::to_string(limit));
        arenaOffsets[assetId] = uint32_t(offset);
        order.push_back(&stream);
    }
    std::vector<float>& samples = result.bank.samples;
    // Reserved (untouched) first, so the advice applies before the first
    // page is faulted in by the resize.
    samples.reserve(std::size_t(length));
    adviseHugePages(samples.data(), std::size_t(length) * sizeof(float));
    samples.resize(std::size_t(length));
    float* place = samples.data();
    for (const WavStream* stream : order) {
        decodeWavStream(*stream, place);
        place += stream->frames;
    }
    return true;
}

StagedZone Loader::buildZone(const JsonValue& zone) const {
    const std::string assetId = zone.str("assetId", "");
    const WavStream& audio = decoded.at(assetId);
    StagedZone z;
    z.id = zone.str("id", "");
    z.assetOffset = arenaOffsets.at(assetId);
    z.assetFrames = uint32_t(audio.frames);
    z.sampleRate = audio.sampleRate;
    uint32_t s = 0;
    if (const JsonValue* start = presentNotNull(zone, "startFrame")) s = frameOf(start);
    if (s >= z.assetFrames) s = 0;
    z.start = z.assetOffset + s;
    z.frames = z.assetFrames - s;
    if (const JsonValue* end = presentNotNull(zone, "endFrame")) {
        const uint32_t e = frameOf(end);
        if (e > s && e - s < z.frames) z.frames = e - s;
    }
    z.lowKey = midiValue(numberOr(zone, "lowKey", 0));
    z.highKey = midiValue(numberOr(zone, "highKey", 127));
    z.rootKey = midiValue(numberOr(zone, "rootKey", 60));
    z.keyTracking = booleanOr(zone, "keyTracking", true) ? 1 : 0;
    z.lowVelocity = midiValue(numberOr(zone, "lowVelocity", 0));
    z.highVelocity = midiValue(numberOr(zone, "highVelocity", 127));
    z.gain = numberOr(zone, "gain", 1.0);
    z.pan = numberOr(zone, "pan", 0.0);
    z.fineTuneCents = numberOr(zone, "fineTuneCents", 0.0);
    z.roundRobinGroup = frameValue(numberOr(zone, "roundRobinGroup", 0));
    z.chokeGroup = frameValue(numberOr(zone, "chokeGroup", 0));
    const std::string trigger = zone.str("trigger", "attack");
    z.trigger = trigger == "release" ? 1 : trigger == "legato" ? 2 : 0;
    z.attackSeconds = numberOr(zone, "attackSeconds", 0.001);
    z.releaseSeconds = numberOr(zone, "releaseSeconds", 0.05);
    z.reverse = booleanOr(zone, "reverse", false) ? 1 : 0;
    z.filterCutoffHz = numberOr(zone, "filterCutoffHz", 0.0);
    z.filterResonance = numberOr(zone, "filterResonance", 0.0);
    const JsonValue* loopStart = presentNotNull(zone, "loopStartFrame");
    const JsonValue* loopEnd = presentNotNull(zone, "loopEndFrame");
    if (zone.str("loopMode", "none") == "forward" && loopStart && loopEnd) {
        const uint32_t a = frameOf(loopStart), b = frameOf(loopEnd);
        z.declaredLoopStart = a;
        z.declaredLoopEnd = b;
        if (a >= s && b > a && b - s <= z.frames) {
            z.loopEnabled = 1;
            z.loopStart = a - s;
            z.loopEnd = b - s;
            const uint32_t c = frameValue(numberOr(zone, "loopCrossfadeFrames", 0));
            z.declaredLoopCrossfade = c;
            if (c <= z.loopEnd - z.loopStart) z.loopCrossfade = c;
        }
    }
    return z;
}

void Loader::buildZones(const JsonValue& zones) {
    for (const JsonValue& zone : zones.items)
        if (zone.kind == JsonValue::kObject) result.bank.zones.push_back(buildZone(zone));
}

bool Loader::run() {
    if (!readManifest() || !verifyAssets()) return false;
    readPositionings();
    readPresets();
    const JsonValue* entry = chooseDocument();
    if (!entry) {
        if (wantedId.empty())
            return fail(RuntimeBankOutcome::Malformed,
                        "bank.json names no readable instrument/kit document");
        std::string message =
            "bank " + result.bank.id + " has no instrument or kit \"" + wantedId + "\"";
        if (result.bank.positionings.empty()) {
            message += " (the bank lists none)";
        } else {
            message += " (known: ";
            for (std::size_t i = 0; i < result.bank.positionings.size(); ++i)
                message += (i ? ", " : "") + result.bank.positionings[i].id;
            message += ")";
        }
        return failEmpty(RuntimeBankOutcome::InstrumentUnknown, std::move(message));
    }
    JsonValue instrument;
    if (!readInstrument(entry->str("document", ""), instrument)) return false;
    const JsonValue& zones = *instrument.find("zones");
    if (!decodeZones(zones) || !buildArena(zones)) return false;
    buildZones(zones);
    StagedBank& bank = result.bank;
    bank.sampleRate =
        !bank.zones.empty() && bank.zones[0].sampleRate > 0.0 ? bank.zones[0].sampleRate : 48000.0;
    if (bank.zones.empty() || bank.samples.empty())
        return failEmpty(RuntimeBankOutcome::Malformed, "bank staged no zones or no samples");
    result.outcome = RuntimeBankOutcome::Ok;
    result.message.clear();
    return true;
}

} // namespace

const char* runtimeBankOutcomeName(RuntimeBankOutcome outcome) {
    static const char* const kNames[] = {"ok",
                                         "bank-missing",
                                         "bank-hash-mismatch",
                                         "bank-malformed",
                                         "bank-unsupported-codec",
                                         "bank-too-large",
                                         "bank-instrument-unknown"};
    const auto index = static_cast<uint8_t>(outcome);
    return index <= 6 ? kNames[index] : kNames[1];
}

bool readWholeFile(const std::string& path, std::vector<uint8_t>& out) {
    out.clear();
    // Only regular files: a directory has no meaningful length and a pipe or
    // device could block or never end.
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    bool ok = std::fseek(file, 0, SEEK_END) == 0;
    const long length = ok ? std::ftell(file) : -1;
    ok = length >= 0 && std::fseek(file, 0, SEEK_SET) == 0;
    if (ok) {
        out.resize(std::size_t(length));
        ok = std::fread(out.data(), 1, out.size(), file) == out.size();
    }
    std::fclose(file);
    if (!ok) out.clear();
    return ok;
}

std::string joinPath(const std::string& dir, const std::string& rel) {
    if ((!rel.empty() && rel[0] == '/') || dir.empty()) return rel;
    if (rel.empty()) return dir;
    if (dir.back() == '/') return dir + rel;
    return dir + "/" + rel;
}

bool pathIsContained(const std::string& rel) {
    if (rel.empty() || rel[0] == '/' || rel.find('\\') != std::string::npos) return false;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = rel.find('/', begin);
        if (rel.compare(begin, end == std::string::npos ? std::string::npos : end - begin, "..") ==
            0)
            return false;
        if (end == std::string::npos) return true;
        begin = end + 1;
    }
}

RuntimeBankLoad loadRuntimeBank(const std::string& bankDir, uint64_t arenaCapacityFrames,
                                const std::string& instrumentId) {
    Loader loader{bankDir, arenaCapacityFrames, instrumentId, {}, {}, {}, {}, {}, {}};
    loader.run();
    RuntimeBankLoad& result = loader.result;
    // Texts the reply to the controller could not carry: refused here, so no
    // caller ever stages (or reports) such a bank.
    if (result.outcome == RuntimeBankOutcome::Ok) {
        std::string problem = bankReplyFieldProblem(result.bank);
        if (!problem.empty()) {
            result = RuntimeBankLoad{};
            result.outcome = RuntimeBankOutcome::Malformed;
            result.message = std::move(problem);
        }
    }
    return std::move(result);
}

} // namespace velto
