// Loading a generated bank (10 stereo 24-bit assets, about 50 MB in all) with
// the runtime loader, against the floor any loader pays: reading every asset
// and computing its SHA-256. Both run on the same files in the same process,
// interleaved, and the summary prints their CPU times (median, min-max) and
// the ratio; then the peak memory of one load against the arena it stages.
// Run pinned, e.g.
//   taskset -c 3 velto_bank_load_bench --benchmark_repetitions=9
//     --benchmark_enable_random_interleaving=true

#include "bench/support/ratio_reporter.h"

#include "banks/runtime_bank_loader.h"
#include "banks/wav_decoder.h"
#include "platform/sha256.h"
#include "platform/whole_file.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include <malloc.h>

// The heap's live bytes and their high-water mark, kept by this program's
// operator new and delete (the loader allocates through them alone), so that
// memory the C library keeps for reuse cannot hide a load's peak.
namespace {
std::atomic<long long> gLiveBytes{0};
std::atomic<long long> gPeakBytes{0};

void* countedAllocation(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    const long long live = gLiveBytes += (long long)malloc_usable_size(p);
    long long peak = gPeakBytes.load();
    while (live > peak && !gPeakBytes.compare_exchange_weak(peak, live)) {
    }
    return p;
}
void countedRelease(void* p) noexcept {
    if (p == nullptr) return;
    gLiveBytes -= (long long)malloc_usable_size(p);
    std::free(p);
}
} // namespace

void* operator new(std::size_t size) {
    return countedAllocation(size);
}
void* operator new[](std::size_t size) {
    return countedAllocation(size);
}
void operator delete(void* p) noexcept {
    countedRelease(p);
}
void operator delete[](void* p) noexcept {
    countedRelease(p);
}
void operator delete(void* p, std::size_t) noexcept {
    countedRelease(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    countedRelease(p);
}

namespace {

namespace fs = std::filesystem;
using namespace velto;

constexpr int kAssets = 10;
constexpr uint32_t kFrames = 874000; // 6 bytes a frame: about 5.2 MB an asset

void putU32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

// Builds the whole file in memory: a 44-byte header, then noise that depends only on the seed, so
// each run loads and hashes the same bytes. At 874000 frames that is 5244044 bytes. The byte count
// is 32-bit, which keeps frames below about 715 million.
std::vector<uint8_t> stereo24Wav(uint32_t frames, uint32_t seed) {
    std::vector<uint8_t> b = {'R', 'I', 'F', 'F'};
    const uint32_t dataBytes = frames * 6;
    // The RIFF size leaves out its own 8-byte header: 4 bytes for WAVE, 24 for the fmt chunk and 8
    // for the data header make the 36.
    putU32(b, 36 + dataBytes);
    for (char c : std::string("WAVEfmt "))
        b.push_back(uint8_t(c));
    putU32(b, 16);
    // Two 16-bit fields in one little-endian write, the first in the low half: format 1 (integer
    // PCM) and 2 channels come out as 01 00 02 00.
    putU32(b, 1 | (2u << 16));
    putU32(b, 48000);
    putU32(b, 48000 * 6);
    putU32(b, 6 | (24u << 16));
    for (char c : std::string("data"))
        b.push_back(uint8_t(c));
    putU32(b, dataBytes);
    uint32_t x = seed;
    for (uint32_t i = 0; i < dataBytes; ++i) {
        // The generator relies on unsigned wrap-around. The top byte is taken because the low bits
        // of such a generator repeat after few steps; seed 1 gives 60 as the first byte.
        x = x * 1664525u + 1013904223u;
        b.push_back(uint8_t(x >> 24));
    }
    return b;
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

// The bank folder, made once per process and removed at exit.
struct GeneratedBank {
    std::string dir;
    std::vector<std::string> assetPaths;
    // WAV bytes only, without the two JSON files; the three benchmarks share it, so their
    // throughputs compare directly.
    std::size_t totalBytes = 0;

    GeneratedBank() {
        // mkdtemp writes the unique suffix into this array, so it has to be writable.
        char pattern[] = "/tmp/velto_bank_bench_XXXXXX";
        dir = mkdtemp(pattern);
        std::string assets, zones;
        for (int i = 0; i < kAssets; ++i) {
            const std::vector<uint8_t> wav = stereo24Wav(kFrames, uint32_t(i + 1));
            const std::string name = "a" + std::to_string(i) + ".wav";
            std::ofstream(fs::path(dir) / name, std::ios::binary)
                .write(reinterpret_cast<const char*>(wav.data()), std::streamsize(wav.size()));
            assetPaths.push_back(dir + "/" + name);
            totalBytes += wav.size();
            // Size and digest come from the buffer that was just written, so the manifest matches
            // the file. Each entry but the first starts with a comma.
            assets += std::string(i ? "," : "") + "{\"id\":\"a" + std::to_string(i) +
                      "\",\"path\":\"" + name + "\",\"bytes\":" + std::to_string(wav.size()) +
                      ",\"sha256\":\"" + sha256Hex(wav.data(), wav.size()) + "\"}";
            zones += std::string(i ? "," : "") + "{\"id\":\"z" + std::to_string(i) +
                     "\",\"assetId\":\"a" + std::to_string(i) +
                     "\",\"lowKey\":" + std::to_string(36 + i) + "}";
        }
        writeFile(fs::path(dir) / "bank.json",
                  "{\"format\":\"velto-sound-pack/v1\",\"id\":\"bench\",\"assetTable\":[" + assets +
                      "],\"instruments\":[{\"id\":\"keys\",\"document\":\"keys.json\"}]}");
        writeFile(fs::path(dir) / "keys.json",
                  "{\"format\":\"velto-sampler-instrument/v1\",\"zones\":[" + zones + "]}");
    }
    ~GeneratedBank() { fs::remove_all(dir); }
};

// The first call builds the files and later calls return the same object. The benchmarks call it
// before their loops, so generation stays out of the timing even when the library enters a
// function several times.
const GeneratedBank& bank() {
    static const GeneratedBank generated;
    return generated;
}

void BM_LoadRuntimeBank(benchmark::State& state) {
    const GeneratedBank& b = bank();
    for (auto _ : state) {
        // The result lives for one iteration, so the figure covers freeing it as well as loading
        // it.
        RuntimeBankLoad load = loadRuntimeBank(b.dir, 0, "");
        if (load.outcome != RuntimeBankOutcome::Ok) {
            state.SkipWithError(load.message.c_str());
            break;
        }
        benchmark::DoNotOptimize(load.bank.samples.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.totalBytes));
}

// One asset file whole (a WAV file is at most 4 GiB and 8 bytes); empty, or
// why it could not be read.
std::string readAsset(const std::string& path, std::vector<uint8_t>& bytes) {
    constexpr uint64_t kLimit = uint64_t(1) << 33;
    const platform::WholeFile read =
        platform::readWholeFile(platform::openForReading(path), kLimit, bytes);
    return read.ok() ? std::string() : path + " " + read.reason(kLimit);
}

void BM_ReadAndHashOnly(benchmark::State& state) {
    const GeneratedBank& b = bank();
    std::vector<uint8_t> bytes;
    for (auto _ : state) {
        for (const std::string& path : b.assetPaths) {
            if (const std::string problem = readAsset(path, bytes); !problem.empty()) {
                state.SkipWithError(problem.c_str());
                return;
            }
            std::string digest = sha256Hex(bytes.data(), bytes.size());
            benchmark::DoNotOptimize(digest.data());
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.totalBytes));
}

// The decoder alone on bytes already in memory: the share of the load that
// is WAV decoding.
void BM_DecodeOnly(benchmark::State& state) {
    const GeneratedBank& b = bank();
    std::vector<std::vector<uint8_t>> files(b.assetPaths.size());
    for (std::size_t i = 0; i < files.size(); ++i)
        readAsset(b.assetPaths[i], files[i]);
    for (auto _ : state) {
        for (const std::vector<uint8_t>& bytes : files) {
            WavAudio audio;
            std::string error;
            if (!decodeWav(bytes, audio, error)) {
                state.SkipWithError(error.c_str());
                return;
            }
            benchmark::DoNotOptimize(audio.samples.data());
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.totalBytes));
}

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"); -1 when unknown.
long long statusBytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0) return std::atoll(line.c_str() + prefix.size()) * 1024;
    return -1;
}

// The most memory one load holds beyond what the process held before it,
// while the staged bank is still alive, two ways: the heap's high-water mark
// (operator new above), and the kernel's peak resident size (reset through
// clear_refs 5; the C library may keep freed memory resident for reuse, which
// then hides part of a peak from this one).
void printPeakMemory() {
    const GeneratedBank& b = bank();
    std::ofstream("/proc/self/clear_refs") << "5";
    const long long before = statusBytes("VmRSS");
    const long long heapBefore = gLiveBytes.load();
    gPeakBytes = heapBefore;
    RuntimeBankLoad load = loadRuntimeBank(b.dir, 0, "");
    const long long heapPeak = gPeakBytes.load();
    const long long peak = statusBytes("VmHWM");
    const double arena = double(load.bank.samples.size() * sizeof(float));
    if (load.outcome != RuntimeBankOutcome::Ok || before < 0 || peak < 0) {
        std::printf("peak memory: not measured (%s)\n", load.message.c_str());
        return;
    }
    std::printf("one load: arena %.1f MB, files %.1f MB\n", arena / 1e6,
                double(b.totalBytes) / 1e6);
    std::printf("  heap high-water above the start: %.1f MB, %.3fx the arena\n",
                double(heapPeak - heapBefore) / 1e6, double(heapPeak - heapBefore) / arena);
    std::printf("  resident high-water above the %.1f MB before: %.1f MB, %.3fx the arena\n",
                double(before) / 1e6, double(peak - before) / 1e6, double(peak - before) / arena);
}

void printSummary(const velto::bench::RatioReporter& r) {
    const velto::bench::Figure load = r.figure("BM_LoadRuntimeBank");
    const velto::bench::Figure floor = r.figure("BM_ReadAndHashOnly");
    const velto::bench::Figure decode = r.figure("BM_DecodeOnly");
    if (std::isnan(load.median) || std::isnan(floor.median)) return;
    std::printf("\n%-16s %30s\n", "CPU ms", "median (min-max), spread");
    for (const auto& [name, f] : {std::pair<const char*, velto::bench::Figure>{"load", load},
                                  {"read + SHA-256", floor},
                                  {"decode only", decode}})
        std::printf("%-16s %8.2f (%8.2f-%8.2f) %5.1f%%  %zu runs\n", name, f.median, f.min, f.max,
                    100 * f.spread(), f.runs);
    std::printf("load / (read + SHA-256): %.3fx (min/max %.3f, max/min %.3f)\n",
                r.ratio("BM_LoadRuntimeBank", "BM_ReadAndHashOnly"), load.min / floor.max,
                load.max / floor.min);
    printPeakMemory();
}

// Without UseRealTime the library bases iteration counts and throughput on CPU time, so time spent
// blocked on the disk does not lower the rate.
BENCHMARK(BM_LoadRuntimeBank)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReadAndHashOnly)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    velto::bench::printPinning();
    velto::bench::RatioReporter reporter(printSummary);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
