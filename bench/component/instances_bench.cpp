// Many instances of the built bundle on many audio threads, against the same
// instances on one thread: 64 instances, each processing 512-frame blocks of
// 16 note events as a DAW calls `process`; once all on one thread, once four
// each on 16 threads. Prints each run's throughput per core (blocks per
// second per thread, by wall time and by the threads' own CPU time) and their
// ratio, then the median and the spread of the ratios over the runs, with the
// machine's load average before and after.
//
//   velto_instances_bench [threads=16] [runs=5] [rounds=20000] [instances=64]
//   VELTO_BENCH_BUNDLE=<Tonara.vst3> names another bundle to time (fewer
//   instances for a build that holds fewer); VELTO_BENCH_PIN_THREADS=1 binds
//   each of the threads to one CPU of the set `taskset` gives (round robin);
//   VELTO_BENCH_PER_THREAD=1 also prints each thread's blocks per CPU second
//   and how often it was preempted, in the order of the instances it plays
//   (thread t plays the t-th share), so that a slowdown confined to some
//   threads shows which, and whether another process shared their CPU.
//
//   VELTO_BENCH_HOST_LAYOUT chooses where the host-side data of each
//   instance (its process block, event lists and the rest) lies:
//   "scattered" (the default): storage of its own at irregular distances;
//   "row": storage of its own, allocated one after another, as a host that
//   creates its tracks in a row gets it (at one distance, mostly); "array":
//   one array. In a row or an array, a thread that walks its share at that
//   distance has the stride prefetcher read ahead into the next share's host
//   data, which another thread writes: the same threads run slower run after
//   run (at 0.55 to 0.8 of the others' rate on an 8-core set), though the
//   plug-in's instances are made after all host records in every layout, so
//   their own storage lies alike. That cost is the host's, not the plug-in's,
//   so the default keeps it out of the figure; the other two show what a host
//   that keeps its records at one stride pays. VELTO_BENCH_SCATTER_HOST=1,
//   the old switch, still gives "scattered".
//
// Run it under `taskset -c <cores>` to choose the cores; on a shared machine
// the wall-time ratio also counts time the threads spent preempted, the CPU
// ratio does not (a spinning waiter counts as busy in both).

#include "host/plugin_instance.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

int kInstances = 64;
constexpr int32 kFrames = 512;
constexpr int kNotes = 16;

struct alignas(128) Voice { // a cache line pair of its own: no false sharing between threads
    std::unique_ptr<velto::host::PluginInstance> plugin;
    velto::host::ProcessBlock block;
};

double seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

std::string loadAverage() {
    char text[64] = {0};
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (!std::fgets(text, sizeof text, f)) text[0] = 0;
        std::fclose(f);
    }
    std::string s(text);
    return s.substr(0, s.find(' ', s.find(' ', s.find(' ') + 1) + 1));
}

// Where the host keeps the voices: in one array; each in storage of its own,
// allocated one after another (as a host that creates its tracks in a row
// gets them, often at one distance too); or each in storage of its own with a
// gap of irregular size before it.
enum class Layout { Array, Row, Scattered };

struct Voices {
    std::vector<Voice> array;
    std::vector<std::unique_ptr<Voice>> own;
    std::vector<std::unique_ptr<char[]>> gaps;
    std::vector<Voice*> at;

    Voices(size_t count, Layout layout) {
        if (layout == Layout::Array) array.resize(count);
        for (size_t i = 0; i < count; ++i) {
            if (layout == Layout::Scattered)
                gaps.emplace_back(new char[64 * (1 + (i * i * 7 + 3) % 61)]);
            if (layout != Layout::Array) own.push_back(std::make_unique<Voice>());
            at.push_back(layout == Layout::Array ? &array[i] : own.back().get());
        }
    }
    Voice& operator[](size_t i) { return *at[i]; }
};

// VELTO_BENCH_HOST_LAYOUT=scattered|row|array, scattered when not set; null
// when the name is none of them.
const char* layoutName(Layout& layout) {
    const char* name = std::getenv("VELTO_BENCH_HOST_LAYOUT");
    if (!name) name = "scattered";
    const std::string n(name);
    if (n == "array")
        layout = Layout::Array;
    else if (n == "row")
        layout = Layout::Row;
    else if (n == "scattered")
        layout = Layout::Scattered;
    else
        return nullptr;
    return name;
}

bool startAll(Voices& voices) {
    const char* path = std::getenv("VELTO_BENCH_BUNDLE");
    std::string error;
    auto module = velto::host::Module::load(path ? path : VELTO_BENCH_DEFAULT_BUNDLE, error);
    if (!module) {
        std::fprintf(stderr, "the bundle did not load: %s\n", error.c_str());
        return false;
    }
    velto::host::InstanceOptions options;
    options.withController = false;
    for (int i = 0; i < kInstances; ++i) {
        Voice& v = voices[size_t(i)];
        v.plugin = velto::host::PluginInstance::create(module, error, options);
        if (!v.plugin || v.plugin->setupProcessing(48000, kFrames) != kResultOk ||
            v.plugin->setActive(true) != kResultOk) {
            std::fprintf(stderr, "instance %d did not start: %s\n", i, error.c_str());
            return false;
        }
        v.plugin->setProcessing(true);
        for (int n = 0; n < kNotes / 2; ++n) {
            v.block.inputEvents.add(velto::host::noteOn(n * 60, int16(48 + n + i % 12), 0.8f));
            v.block.inputEvents.add(velto::host::noteOff(n * 60 + 30, int16(48 + n + i % 12)));
        }
    }
    return true;
}

// Plays `rounds` blocks through each of voices[first, first + count), in
// turn; the outputs' count, so that nothing is optimised away.
size_t play(Voices& voices, int first, int count, int rounds) {
    size_t outputs = 0;
    for (int r = 0; r < rounds; ++r) {
        for (int i = first; i < first + count; ++i) {
            Voice& v = voices[size_t(i)];
            v.plugin->process(v.block.prepare(kFrames));
            outputs += v.block.outputEvents.events().size();
        }
    }
    return outputs;
}

// Whether each thread keeps to one CPU of the process's set (the scheduler
// otherwise moves threads between them, and each move refills the caches).
bool pinEach = false;

// Binds the calling thread to the t-th CPU of the process's CPU set.
void pinToOneOf(int t) {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    const int count = CPU_COUNT(&allowed);
    if (count == 0) return;
    int wanted = t % count;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(static_cast<size_t>(cpu), &allowed) || wanted-- > 0) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(static_cast<size_t>(cpu), &one);
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
        return;
    }
}

// How often the calling thread has been taken off its CPU for another
// runnable thread: one that shares its CPU with another process loses its
// caches to it each time, and runs slower per CPU second for reasons
// outside the plug-in.
long involuntarySwitches() {
    rusage usage{};
    return getrusage(RUSAGE_THREAD, &usage) == 0 ? usage.ru_nivcsw : 0;
}

// Whether to print each thread's own throughput as well.
bool perThread = false;

struct Throughput {
    double wall; // blocks per second per thread
    double cpu;  // blocks per CPU second of the threads
};

Throughput oneThread(Voices& voices, int rounds) {
    const double w0 = seconds(CLOCK_MONOTONIC), c0 = seconds(CLOCK_THREAD_CPUTIME_ID);
    const size_t outputs = play(voices, 0, kInstances, rounds);
    const double w1 = seconds(CLOCK_MONOTONIC), c1 = seconds(CLOCK_THREAD_CPUTIME_ID);
    const double blocks = double(kInstances) * rounds;
    if (outputs != size_t(blocks) * kNotes) std::fprintf(stderr, "unexpected output count\n");
    return {blocks / (w1 - w0), blocks / (c1 - c0)};
}

// Every thread plays its share of the instances for as many rounds as the
// one thread did, so each does 1/threads of its work.
Throughput manyThreads(Voices& voices, int threads, int rounds) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    const auto slots = size_t(threads); // at least 1 (main checks)
    std::vector<double> cpu(slots), wall(slots);
    std::vector<size_t> outputs(slots);
    std::vector<long> preempted(slots);
    std::vector<std::thread> pool;
    const int share = kInstances / threads;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            if (pinEach) pinToOneOf(t);
            ready.fetch_add(1);
            while (!go.load(std::memory_order_acquire)) {
            }
            const long switches0 = involuntarySwitches();
            const double w0 = seconds(CLOCK_MONOTONIC), c0 = seconds(CLOCK_THREAD_CPUTIME_ID);
            const auto slot = size_t(t);
            outputs[slot] = play(voices, t * share, share, rounds);
            wall[slot] = seconds(CLOCK_MONOTONIC) - w0;
            cpu[slot] = seconds(CLOCK_THREAD_CPUTIME_ID) - c0;
            preempted[slot] = involuntarySwitches() - switches0;
        });
    }
    while (ready.load() < threads) {
    }
    go.store(true, std::memory_order_release);
    for (std::thread& t : pool)
        t.join();
    double wallSum = 0, cpuSum = 0;
    for (size_t t = 0; t < slots; ++t) {
        wallSum += wall[t];
        cpuSum += cpu[t];
        if (outputs[t] != size_t(share) * size_t(rounds) * kNotes)
            std::fprintf(stderr, "unexpected output count on thread %zu\n", t);
    }
    if (perThread) {
        std::printf("  blocks per CPU s, thread by thread (millions):");
        for (size_t t = 0; t < slots; ++t)
            std::printf(" %.2f", double(share) * rounds / cpu[t] * 1e-6);
        std::printf("\n  times preempted, thread by thread:");
        for (size_t t = 0; t < slots; ++t)
            std::printf(" %ld", preempted[t]);
        std::printf("\n");
    }
    const double blocks = double(share) * rounds * threads;
    return {blocks / wallSum, blocks / cpuSum};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    const int threads = argc > 1 ? std::atoi(argv[1]) : 16;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 20000;
    pinEach = std::getenv("VELTO_BENCH_PIN_THREADS") != nullptr;
    perThread = std::getenv("VELTO_BENCH_PER_THREAD") != nullptr;
    kInstances = argc > 4 ? std::atoi(argv[4]) : 64;
    if (threads < 1 || kInstances < 1 || kInstances % threads != 0 || runs < 1 || rounds < 1) {
        std::fprintf(stderr,
                     "usage: %s [threads] [runs] [rounds] [instances, a multiple of threads]\n",
                     argv[0]);
        return 2;
    }
    Layout layout = Layout::Array;
    const char* layoutText = layoutName(layout);
    if (!layoutText) {
        std::fprintf(stderr, "VELTO_BENCH_HOST_LAYOUT is array, row or scattered\n");
        return 2;
    }
    Voices voices(static_cast<size_t>(kInstances), layout); // at least 1 (checked above)
    if (!startAll(voices)) return 1;
    play(voices, 0, kInstances, 200); // warm up
    std::printf("%d instances, %d-frame blocks of %d notes; 1 thread vs %d threads; %d runs of %d "
                "rounds; host layout %s; %u cores online; load average %s\n",
                kInstances, int(kFrames), kNotes, threads, runs, rounds, layoutText,
                std::thread::hardware_concurrency(), loadAverage().c_str());
    std::vector<double> wallRatios, cpuRatios;
    for (int run = 0; run < runs; ++run) {
        const Throughput one = oneThread(voices, rounds);
        const Throughput many = manyThreads(voices, threads, rounds);
        wallRatios.push_back(many.wall / one.wall);
        cpuRatios.push_back(many.cpu / one.cpu);
        std::printf("run %d: 1 thread %.0f blocks/s (%.0f per CPU s); %d threads %.0f blocks/s per "
                    "thread (%.0f per CPU s); ratio %.3f wall, %.3f CPU\n",
                    run, one.wall, one.cpu, threads, many.wall, many.cpu, wallRatios.back(),
                    cpuRatios.back());
    }
    std::printf("throughput per core, %d threads / 1 thread: median %.3f (%.3f to %.3f) by wall "
                "time, median %.3f (%.3f to %.3f) by CPU time; load average now %s\n",
                threads, median(wallRatios),
                *std::min_element(wallRatios.begin(), wallRatios.end()),
                *std::max_element(wallRatios.begin(), wallRatios.end()), median(cpuRatios),
                *std::min_element(cpuRatios.begin(), cpuRatios.end()),
                *std::max_element(cpuRatios.begin(), cpuRatios.end()), loadAverage().c_str());
    return 0;
}
