#pragma once
// The console report of a benchmark run, followed by a summary of ratios
// between benchmarks that ran side by side in the same process.
//
// Every benchmark's figure is its CPU time per iteration (in the benchmark's
// time unit): the median of the repetitions when repetitions are asked for
// (--benchmark_repetitions), else the one run's.

#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace velto::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Prints the summary from the collected figures after the console report.
    using Summary = std::function<void(const RatioReporter&)>;

    explicit RatioReporter(Summary summary) : summary_(std::move(summary)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (single || median) times_[run.run_name.str()] = run.GetAdjustedCPUTime();
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        if (summary_) summary_(*this);
    }

    // The figure of a benchmark (its full name, arguments included), or NaN
    // when it did not run.
    double time(const std::string& name) const {
        const auto it = times_.find(name);
        return it == times_.end() ? NAN : it->second;
    }

    // time(numerator) / time(denominator); NaN when either did not run or the
    // denominator is not positive.
    double ratio(const std::string& numerator, const std::string& denominator) const {
        const double a = time(numerator);
        const double b = time(denominator);
        return std::isnan(a) || !(b > 0) ? NAN : a / b;
    }

private:
    Summary summary_;
    std::map<std::string, double> times_;
};

} // namespace velto::bench
