#pragma once
// A console report that also prints figures beside what they are compared with, measured
// in the same run. A floor is work the figure cannot do without (it reads the same data
// once, or runs the same parse with nothing after it), so the figure takes at least as long:
// a figure that beats its floor is said to, since that floor then bounds nothing. An
// alternative is another way to the same result, which may be faster or slower.
//
// With --benchmark_repetitions the median of the repetitions is used.
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace vornel::bench {

// The name a run's figure is kept under, or nothing when the run is not kept: with
// repetitions, the median (under the benchmark's own name) replaces the repetitions,
// and the other aggregates are not kept.
inline std::optional<std::string> kept_name(const benchmark::BenchmarkReporter::Run& run, std::set<std::string>& medians) {
    using Run = benchmark::BenchmarkReporter::Run;
    std::string name = run.benchmark_name();
    if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name != "median") return std::nullopt;
        const std::string suffix = "_median";
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            name.resize(name.size() - suffix.size());
        medians.insert(name);
        return name;
    }
    if (medians.count(name) != 0) return std::nullopt;
    return name;
}

// A console report that keeps each benchmark's CPU time per iteration, in microseconds,
// for a table printed after the run (CPU time: the machine may be shared, which stretches
// wall time but hardly CPU time).
class CpuTimeReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (const std::optional<std::string> name = kept_name(run, medians_))
                cpu_us_[*name] = run.GetAdjustedCPUTime() * unit_to_us(run.time_unit);
    }

    // Microseconds per iteration of a benchmark of this run, 0 when it did not run.
    double cpu(const std::string& name) const {
        const auto found = cpu_us_.find(name);
        return found == cpu_us_.end() ? 0.0 : found->second;
    }

private:
    static double unit_to_us(benchmark::TimeUnit unit) {
        switch (unit) {
            case benchmark::kNanosecond: return 1e-3;
            case benchmark::kMicrosecond: return 1.0;
            case benchmark::kMillisecond: return 1e3;
            case benchmark::kSecond: return 1e6;
        }
        return 1.0;
    }
    std::map<std::string, double> cpu_us_;
    std::set<std::string> medians_;
};

class FloorReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const std::optional<std::string> kept = kept_name(run, medians_);
            if (!kept) continue;
            const std::string& name = *kept;
            if (run.iterations > 0) seconds_[name] = run.real_accumulated_time / static_cast<double>(run.iterations);
            const auto rate = run.counters.find("bytes_per_second");
            if (rate != run.counters.end()) bytes_per_second_[name] = rate->second.value;
        }
    }

    // Seconds per iteration of a benchmark of this run, 0 when it did not run.
    double seconds(const std::string& name) const {
        const auto found = seconds_.find(name);
        return found == seconds_.end() ? 0.0 : found->second;
    }
    double bytes_per_second(const std::string& name) const {
        const auto found = bytes_per_second_.find(name);
        return found == bytes_per_second_.end() ? 0.0 : found->second;
    }

    // One line: the figure's time beside its floor's, as "x times the floor", or that it
    // beats the floor.
    void print_against_floor(const std::string& label, const std::string& figure, const std::string& floor) const {
        const double f = seconds(figure), b = seconds(floor);
        if (f <= 0.0 || b <= 0.0) {
            std::printf("  %-34s (not measured in this run)\n", label.c_str());
        } else if (f < b) {
            std::printf("  %-34s %10.1f us  BEATS its floor %s (%.1f us): that floor bounds nothing\n", label.c_str(),
                        f * 1e6, floor.c_str(), b * 1e6);
        } else {
            std::printf("  %-34s %10.1f us  %6.2fx its floor %s (%.1f us)\n", label.c_str(), f * 1e6, f / b, floor.c_str(),
                        b * 1e6);
        }
    }

    // One line: the figure's time beside an alternative's.
    void print_against_alternative(const std::string& label, const std::string& figure,
                                   const std::string& alternative) const {
        const double f = seconds(figure), a = seconds(alternative);
        if (f <= 0.0 || a <= 0.0) {
            std::printf("  %-34s (not measured in this run)\n", label.c_str());
            return;
        }
        std::printf("  %-34s %10.1f us  %6.2fx the alternative %s (%.1f us)\n", label.c_str(), f * 1e6, f / a,
                    alternative.c_str(), a * 1e6);
    }

private:
    std::map<std::string, double> seconds_;
    std::map<std::string, double> bytes_per_second_;
    std::set<std::string> medians_;
};

}  // namespace vornel::bench
