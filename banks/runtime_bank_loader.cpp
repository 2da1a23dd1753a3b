#include "banks/runtime_bank_loader.h"

#include "banks/bank_json.h"
#include "banks/bank_reply_fields.h"
#include "banks/wav_decoder.h"
#include "platform/memory_advice.h"
#include "platform/open_beneath.h"
#include "platform/sha256.h"
#include "platform/whole_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>

namespace velto {
namespace {

using platform::FileFacts;
using platform::FileHandle;

constexpr const char* kBankFormat = "velto-sound-pack/v1";
constexpr const char* kInstrumentFormat = "velto-sampler-instrument/v1";
constexpr const char* kListNames[] = {"instruments", "kits"};

// The JSON documents of a bank are small manifests, parsed into a tree of
// about a hundred bytes a value: a larger file is refused before it is read.
constexpr uint64_t kMaxDocumentBytes = uint64_t(8) << 20;
// A RIFF file cannot be longer than its 32-bit size field plus the 8 bytes
// before it.
constexpr uint64_t kMaxAssetBytes = (uint64_t(1) << 32) + 8;
// Assets are read in pieces small enough to stay in cache while the digest
// and the decoder see them.
constexpr std::size_t kReadPiece = std::size_t(256) << 10;
// Room before a piece for the bytes of a frame cut by the previous piece, and
// for the few bytes the decoder reads ahead of a frame.
constexpr std::size_t kHeadroom = 16;

// How an open beneath the bank folder failed: a link, a ".." or an absolute
// path is the folder being left; anything else a file that is not there.
bool leftTheFolder(int error) {
    return error == ELOOP || error == EXDEV;
}

// One "assetTable" entry, checked and its header read before any samples.
struct AssetEntry {
    std::string id;
    std::string path;
    std::string declaredSha256; // empty: no digest to check
    FileFacts facts;            // of the file as first opened
    bool headerRead = false;    // `header` holds an accepted header
    WavHeader header;
    std::string headerError; // the decoder's refusal, reported only if a zone uses it
    bool inArena = false;
    uint64_t arenaOffset = 0;
};

// The chunk headers of an open asset, through a small window so that a walk
// over many small chunks does not make a system call for each.
class FileSource final : public WavByteSource {
public:
    explicit FileSource(const FileHandle& file) : file_(file) {}
    bool readAt(uint64_t offset, uint8_t* into, std::size_t length) override {
        if (offset < start_ || offset - start_ + length > filled_) {
            const long n = platform::readSomeAt(file_, offset, window_, sizeof window_);
            if (n < 0 || std::size_t(n) < length) return false;
            start_ = offset;
            filled_ = std::size_t(n);
        }
        std::memcpy(into, window_ + (offset - start_), length);
        return true;
    }

private:
    const FileHandle& file_;
    uint64_t start_ = 0;
    std::size_t filled_ = 0;
    uint8_t window_[4096];
};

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

// Why a document could not be read.
enum class DocumentRead { ok, missing, leftFolder, tooLarge };

struct Loader {
    const std::string& dir;
    uint64_t capacity;
    const std::string& wantedId;
    RuntimeBankLoad result;
    FileHandle folder;
    JsonValue manifest;
    std::vector<AssetEntry> entries;             // table order
    std::map<std::string, std::size_t> assetIds; // the last entry of each id
    uint64_t documentBytes = 0;                  // of the last document refused as too large
    const std::atomic<bool>* cancel = nullptr;   // raised by a caller that gave up on the load

    bool cancelled() {
        if (cancel == nullptr || !cancel->load(std::memory_order_relaxed)) return false;
        return !fail(RuntimeBankOutcome::BankMissing, "the bank load was cancelled");
    }

    bool fail(RuntimeBankOutcome outcome, std::string message) {
        result.outcome = outcome;
        result.message = std::move(message);
        return false;
    }
    bool failEmpty(RuntimeBankOutcome outcome, std::string message) {
        result.bank = StagedBank{};
        return fail(outcome, std::move(message));
    }
    std::string tooLargeDocument(const std::string& name) const {
        return name + " is " + std::to_string(documentBytes) + " bytes, more than the " +
               std::to_string(kMaxDocumentBytes) + " a bank document may hold";
    }

    DocumentRead readDocument(const std::string& rel, std::vector<uint8_t>& bytes);
    bool readManifest();
    bool inspectAssets();
    bool inspectAsset(const JsonValue& entry);
    void readPositionings();
    void readPresets();
    bool readPreset(const JsonValue& entry, StagedPreset& preset);
    const JsonValue* chooseDocument();
    bool readInstrument(const std::string& document, JsonValue& instrument);
    bool checkZones(const JsonValue& zones);
    bool layOutArena(const JsonValue& zones);
    bool plan(JsonValue& instrument);
    bool streamAssets(bool decode);
    bool streamAsset(const AssetEntry& asset, float* arena, uint8_t* buffer);
    void buildZones(const JsonValue& zones);
    StagedZone buildZone(const JsonValue& zone) const;
    bool run();
};

// A document of the bank, read whole: a regular file beneath the folder, no
// larger than kMaxDocumentBytes, every byte of it.
DocumentRead Loader::readDocument(const std::string& rel, std::vector<uint8_t>& bytes) {
    bytes.clear();
    const FileHandle file = platform::openBeneath(folder, rel);
    if (!file) return leftTheFolder(errno) ? DocumentRead::leftFolder : DocumentRead::missing;
    const platform::WholeFile read = platform::readWholeFile(file, kMaxDocumentBytes, bytes);
    // Out of memory is the whole load's refusal (loadRuntimeBank), as anywhere else.
    if (read.status == platform::WholeFileStatus::noMemory) throw std::bad_alloc();
    if (read.status == platform::WholeFileStatus::tooLarge) {
        documentBytes = read.bytes;
        return DocumentRead::tooLarge;
    }
    return read.ok() ? DocumentRead::ok : DocumentRead::missing;
}

bool Loader::readManifest() {
    const std::string path = joinPath(dir, "bank.json");
    folder = platform::openFolder(dir);
    std::vector<uint8_t> bytes;
    const DocumentRead read = folder ? readDocument("bank.json", bytes) : DocumentRead::missing;
    if (read == DocumentRead::tooLarge)
        return fail(RuntimeBankOutcome::Malformed, tooLargeDocument("bank.json"));
    if (read != DocumentRead::ok)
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

// Every entry in table order, up to the first refusal: the lexical checks,
// the file opened and its size compared with the manifest before a byte of
// it is read, and its WAV header. The digests come later, in streamAssets.
bool Loader::inspectAssets() {
    for (const JsonValue& entry : manifest.find("assetTable")->items)
        if (cancelled() || (entry.kind == JsonValue::kObject && !inspectAsset(entry))) return false;
    return true;
}

bool Loader::inspectAsset(const JsonValue& entry) {
    AssetEntry asset;
    asset.id = entry.str("id", "");
    asset.path = entry.str("path", "");
    if (asset.id.empty() || asset.path.empty())
        return fail(RuntimeBankOutcome::Malformed, "assetTable entry missing id or path");
    const std::string quoted = "asset \"" + asset.id + "\"";
    if (!pathIsContained(asset.path))
        return fail(RuntimeBankOutcome::Malformed, quoted + " path escapes the bank directory");
    const std::string codec = entry.str("codec", "wav");
    if (codec != "wav")
        return fail(RuntimeBankOutcome::UnsupportedCodec,
                    quoted + " codec \"" + codec +
                        "\" is not decoded by the native runtime loader (wav only)");
    const FileHandle file = platform::openBeneath(folder, asset.path);
    if (!file && leftTheFolder(errno))
        return fail(RuntimeBankOutcome::Malformed, quoted + " path escapes the bank directory");
    if (!file || !platform::fileFacts(file, asset.facts) || !asset.facts.regular)
        return fail(RuntimeBankOutcome::BankMissing, quoted + " file missing: " + asset.path);
    const double bytesField = numberOr(entry, "bytes", -1.0);
    if (bytesField >= 0.0 && declaredBytes(bytesField) != asset.facts.size)
        return fail(RuntimeBankOutcome::HashMismatch,
                    quoted + " is " + std::to_string(asset.facts.size) +
                        " bytes, manifest declares " + std::to_string(declaredBytes(bytesField)));
    if (asset.facts.size > kMaxAssetBytes)
        return fail(RuntimeBankOutcome::UnsupportedCodec,
                    quoted + " is " + std::to_string(asset.facts.size) +
                        " bytes, more than a RIFF/WAVE file can hold");
    FileSource source(file);
    asset.headerRead = readWavHeader(source, asset.facts.size, asset.header, asset.headerError);
    asset.declaredSha256 = entry.str("sha256", "");
    assetIds[asset.id] = entries.size();
    entries.push_back(std::move(asset));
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

bool Loader::readPreset(const JsonValue& entry, StagedPreset& preset) {
    const std::string document = entry.str("document", "");
    std::vector<uint8_t> bytes;
    JsonValue doc;
    if (document.empty() || !pathIsContained(document) ||
        readDocument(document, bytes) != DocumentRead::ok || !parseJsonDocument(bytes, doc) ||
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
    constexpr const char* kUnreadable = "bank.json names no readable instrument/kit document";
    if (!pathIsContained(document)) return fail(RuntimeBankOutcome::Malformed, kUnreadable);
    std::vector<uint8_t> bytes;
    switch (readDocument(document, bytes)) {
    case DocumentRead::ok:
        break;
    case DocumentRead::leftFolder:
        return fail(RuntimeBankOutcome::Malformed, kUnreadable);
    case DocumentRead::tooLarge:
        return fail(RuntimeBankOutcome::Malformed, tooLargeDocument("instrument document"));
    case DocumentRead::missing:
        return fail(RuntimeBankOutcome::BankMissing, "instrument document missing: " + document);
    }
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

// Every zone names a declared asset whose header the decoder accepts; the
// refusals come from the headers read by inspectAsset.
bool Loader::checkZones(const JsonValue& zones) {
    for (const JsonValue& zone : zones.items) {
        if (zone.kind != JsonValue::kObject) continue;
        const std::string assetId = zone.str("assetId", "");
        const auto found = assetIds.find(assetId);
        if (assetId.empty() || found == assetIds.end())
            return fail(RuntimeBankOutcome::Malformed,
                        "zone \"" + zone.str("id", "") + "\" names asset \"" + assetId +
                            "\" which the assetTable does not declare");
        const AssetEntry& asset = entries[found->second];
        if (!asset.headerRead)
            return fail(RuntimeBankOutcome::UnsupportedCodec,
                        "asset \"" + assetId + "\": " + asset.headerError);
    }
    return true;
}

// Places each used asset in the arena in the order of first use and sizes
// the arena once, uninitialised: the decoder writes every frame of it.
bool Loader::layOutArena(const JsonValue& zones) {
    // Zone positions are 32-bit, and an arena larger than half the machine's
    // memory could only be paid for by the host: both are refused like one
    // beyond the caller's capacity.
    const uint64_t memoryFrames = physicalMemoryBytes() / 2 / sizeof(float);
    uint64_t limit = capacity != 0 && capacity < kNoFrame ? capacity : kNoFrame;
    const bool memoryBound = capacity == 0 && memoryFrames != 0 && memoryFrames < limit;
    if (memoryBound) limit = memoryFrames;
    uint64_t length = 0;
    for (const JsonValue& zone : zones.items) {
        if (zone.kind != JsonValue::kObject) continue;
        AssetEntry& asset = entries[assetIds.at(zone.str("assetId", ""))];
        if (asset.inArena) continue;
        asset.inArena = true;
        asset.arenaOffset = length;
        length += asset.header.frames;
        if (length > limit)
            return failEmpty(RuntimeBankOutcome::TooLarge,
                             "bank needs " + std::to_string(length) + " arena frames, " +
                                 (memoryBound ? "more than half of this machine's memory holds ("
                                              : "the kernel published ") +
                                 std::to_string(limit) + (memoryBound ? ")" : ""));
    }
    SampleArena& samples = result.bank.samples;
    try {
        // Reserved (untouched) first, so the advice applies before the
        // decoder faults the first page in.
        samples.reserve(std::size_t(length));
    } catch (const std::bad_alloc&) {
        return failEmpty(RuntimeBankOutcome::TooLarge,
                         "bank needs " + std::to_string(length) +
                             " arena frames, more memory than could be allocated");
    }
    adviseHugePages(samples.data(), std::size_t(length) * sizeof(float));
    samples.resize(std::size_t(length));
    return true;
}

// Steps 8 to 15 of a load: everything that needs no sample, ending with the
// arena sized for the decoder.
bool Loader::plan(JsonValue& instrument) {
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
    if (!readInstrument(entry->str("document", ""), instrument)) return false;
    const JsonValue& zones = *instrument.find("zones");
    return checkZones(zones) && layOutArena(zones);
}

// One pass over each inspected asset, one at a time through one small
// buffer: every piece goes through the digest (when the manifest gives one)
// and, when `decode` is set and a zone uses the asset, through the decoder
// into the asset's place in the arena. Nothing of a file is kept. A failure
// here is the asset's own and wins over any failure planning found, as the
// assets come first in a load.
bool Loader::streamAssets(bool decode) {
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kHeadroom + kReadPiece]);
    // The decoder's look-behind may touch the headroom before the first frame.
    std::memset(buffer.get(), 0, kHeadroom);
    float* arena = result.bank.samples.data();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const AssetEntry& asset = entries[i];
        // Only the entry zones use is decoded: an earlier one of the same id
        // is verified alone.
        const bool used = decode && asset.inArena && assetIds.at(asset.id) == i;
        if (!streamAsset(asset, used ? arena + asset.arenaOffset : nullptr, buffer.get()))
            return false;
    }
    return true;
}

bool Loader::streamAsset(const AssetEntry& asset, float* arena, uint8_t* buffer) {
    const bool hashed = !asset.declaredSha256.empty();
    // Its size was checked when it was inspected; without a digest or a zone
    // there is nothing more to learn from its bytes.
    if (!hashed && arena == nullptr) return true;
    const std::string quoted = "asset \"" + asset.id + "\"";
    const FileHandle file = platform::openBeneath(folder, asset.path);
    FileFacts facts;
    if (!file || !platform::fileFacts(file, facts) || facts.regular != asset.facts.regular ||
        facts.size != asset.facts.size || facts.device != asset.facts.device ||
        facts.inode != asset.facts.inode)
        return fail(RuntimeBankOutcome::BankMissing,
                    quoted + " changed while the bank was loading: " + asset.path);
    const WavHeader& header = asset.header;
    const uint64_t dataBegin = header.dataOffset;
    const uint64_t dataEnd = dataBegin + uint64_t(header.frames) * header.frameBytes();
    std::optional<Sha256> digest;
    if (hashed) digest.emplace();
    uint8_t* piece = buffer + kHeadroom;
    uint8_t carry[8];
    std::size_t carried = 0, decodedFrames = 0;
    // Without a digest only the frames need reading.
    uint64_t position = hashed ? 0 : dataBegin;
    const uint64_t end = hashed ? asset.facts.size : dataEnd;
    while (position < end) {
        if (cancelled()) return false;
        const std::size_t wanted = std::size_t(std::min<uint64_t>(kReadPiece, end - position));
        const long n = platform::readSomeAt(file, position, piece, wanted);
        if (n <= 0)
            return fail(RuntimeBankOutcome::BankMissing, quoted + " file missing: " + asset.path);
        const uint64_t pieceEnd = position + uint64_t(n);
        if (digest) digest->update(piece, std::size_t(n));
        if (arena != nullptr && pieceEnd > dataBegin && position < dataEnd) {
            // The frame bytes of this piece, behind those a previous piece cut.
            const uint64_t from = std::max(position, dataBegin);
            const uint64_t to = std::min(pieceEnd, dataEnd);
            uint8_t* frames = piece + (from - position) - carried;
            std::memcpy(frames, carry, carried);
            const std::size_t available = carried + std::size_t(to - from);
            const std::size_t whole = available / header.frameBytes();
            decodeWavStream(wavStreamAt(header, frames, whole), arena + decodedFrames);
            decodedFrames += whole;
            carried = available - whole * header.frameBytes();
            std::memcpy(carry, frames + whole * header.frameBytes(), carried);
        }
        position = pieceEnd;
    }
    if (digest) {
        const std::string actual = digest->hexDigest();
        if (actual != asset.declaredSha256)
            return fail(RuntimeBankOutcome::HashMismatch,
                        quoted + " sha256 " + actual.substr(0, 16) +
                            "\xE2\x80\xA6 does not match the manifest");
    }
    return true;
}

StagedZone Loader::buildZone(const JsonValue& zone) const {
    const std::string assetId = zone.str("assetId", "");
    const AssetEntry& asset = entries[assetIds.at(assetId)];
    StagedZone z;
    z.id = zone.str("id", "");
    z.assetOffset = uint32_t(asset.arenaOffset);
    z.assetFrames = uint32_t(asset.header.frames);
    z.sampleRate = asset.header.sampleRate;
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
    if (!readManifest()) return false;
    const JsonValue* table = manifest.find("assetTable");
    if (!table || table->kind != JsonValue::kArray || table->items.empty())
        return fail(RuntimeBankOutcome::Malformed, "bank.json declares no assetTable");
    // Everything that needs no sample first, so that the arena is sized
    // before the one pass that reads, hashes and decodes each asset.
    JsonValue instrument;
    const bool planned = inspectAssets() && plan(instrument);
    if (!streamAssets(planned) || !planned) return false;
    buildZones(*instrument.find("zones"));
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

std::string joinPath(const std::string& dir, const std::string& rel) {
    if ((!rel.empty() && rel[0] == '/') || dir.empty()) return rel;
    if (rel.empty()) return dir;
    if (dir.back() == '/') return dir + rel;
    return dir + "/" + rel;
}

bool pathIsContained(const std::string& rel) {
    return rel.find('\\') == std::string::npos && platform::staysBeneath(rel);
}

namespace {

RuntimeBankLoad loadOrThrow(const std::string& bankDir, uint64_t arenaCapacityFrames,
                            const std::string& instrumentId, const std::atomic<bool>* cancel) {
    Loader loader{bankDir, arenaCapacityFrames, instrumentId, {}, {}, {}, {}, {}, 0, cancel};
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

RuntimeBankLoad refusedLoad(RuntimeBankOutcome outcome, const char* message) {
    RuntimeBankLoad load;
    load.outcome = outcome;
    load.message = message;
    return load;
}

} // namespace

RuntimeBankLoad loadRuntimeBank(const std::string& bankDir, uint64_t arenaCapacityFrames,
                                const std::string& instrumentId, const std::atomic<bool>* cancel) {
    // Whatever a bank holds, running out of memory on it is the bank's
    // refusal, never an exception into the caller (a state restore in a
    // host). Everything the load held is freed before the refusal is made.
    try {
        return loadOrThrow(bankDir, arenaCapacityFrames, instrumentId, cancel);
    } catch (const std::bad_alloc&) {
        return refusedLoad(RuntimeBankOutcome::TooLarge, "not enough memory to load the bank");
    } catch (const std::length_error&) {
        return refusedLoad(RuntimeBankOutcome::TooLarge, "not enough memory to load the bank");
    }
}

} // namespace velto
