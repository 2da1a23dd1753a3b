#pragma once
// The console report of a benchmark run, followed by a summary of ratios
// between benchmarks that ran side by side in the same process.
//
// Every benchmark's figure is its CPU time per iteration (in the benchmark's
// time unit), CPU rather than wall time because other jobs may share the
// machine: the median of the repetitions when repetitions are asked for
// (--benchmark_repetitions or Repetitions()), else the one run's, with the
// minimum and maximum over the repetitions when the per-repetition runs are
// reported (not with --benchmark_report_aggregates_only or
// ReportAggregatesOnly(), where only the median is known).
//
// A benchmark is named by its function name and its arguments, e.g.
// "BM_Engine/512/16"; suffixes such as "repeats:9" are not part of the name.

#include <benchmark/benchmark.h>

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace velto::bench {

// One benchmark's CPU time per iteration over its repetitions. NaN where it
// is not known: everything when the benchmark did not run, min and max when
// only the median aggregate was reported.
struct Figure {
    double median = NAN;
    double min = NAN;
    double max = NAN;
    std::size_t runs = 0; // repetitions seen; 0 when only the median was reported

    // (max - min) / median.
    double spread() const { return median > 0 ? (max - min) / median : NAN; }
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Prints the summary from the collected figures after the console report.
    using Summary = std::function<void(const RatioReporter&)>;

    explicit RatioReporter(Summary summary) : summary_(std::move(summary)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const std::string name = run.run_name.args.empty()
                                         ? run.run_name.function_name
                                         : run.run_name.function_name + "/" + run.run_name.args;
            if (run.run_type == Run::RT_Iteration)
                samples_[name].push_back(run.GetAdjustedCPUTime());
            else if (run.aggregate_name == "median")
                medians_[name] = run.GetAdjustedCPUTime();
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        if (summary_) summary_(*this);
    }

    Figure figure(const std::string& name) const {
        const auto samples = samples_.find(name);
        if (samples != samples_.end() && !samples->second.empty()) {
            std::vector<double> t = samples->second;
            std::sort(t.begin(), t.end());
            const std::size_t n = t.size();
            const double median = n % 2 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2;
            return {median, t.front(), t.back(), n};
        }
        const auto median = medians_.find(name);
        if (median != medians_.end()) return {median->second, NAN, NAN, 0};
        return {};
    }

    // A benchmark's figure of each repetition, in the order they ran (with
    // random interleaving, repetition i of every benchmark ran in round i);
    // empty when they were not reported.
    std::vector<double> samples(const std::string& name) const {
        const auto found = samples_.find(name);
        return found != samples_.end() ? found->second : std::vector<double>{};
    }

    // The median of a benchmark, or NaN when it did not run.
    double time(const std::string& name) const { return figure(name).median; }

    // time(numerator) / time(denominator); NaN when either did not run or the
    // denominator is not positive.
    double ratio(const std::string& numerator, const std::string& denominator) const {
        const double a = time(numerator);
        const double b = time(denominator);
        return std::isnan(a) || !(b > 0) ? NAN : a / b;
    }

private:
    Summary summary_;
    std::map<std::string, std::vector<double>> samples_; // per repetition
    std::map<std::string, double> medians_;              // aggregates only
};

// The benchmark program's main: runs the registered benchmarks with `defaults`
// (flags such as "--benchmark_repetitions=7") placed before the command line's
// own, so that a flag given there wins, and prints `summary` after the
// console report. Returns the program's exit status.
inline int runWithDefaults(int argc, char** argv, std::vector<std::string> defaults,
                           RatioReporter::Summary summary) {
    std::vector<char*> args(argv, argv + argc);
    for (std::size_t i = 0; i < defaults.size(); ++i)
        args.insert(args.begin() + 1 + std::ptrdiff_t(i), defaults[i].data());
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    RatioReporter reporter(std::move(summary));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

// Prints which CPU the process is pinned to, or a reminder to pin it: figures
// taken side by side mean most on one core.
inline void printPinning() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return;
    if (CPU_COUNT(&set) != 1) {
        std::printf("not pinned (%d CPUs): run under taskset -c N for steady figures\n",
                    CPU_COUNT(&set));
        return;
    }
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(static_cast<size_t>(cpu), &set)) std::printf("pinned to CPU %d\n", cpu);
}

} // namespace velto::bench
