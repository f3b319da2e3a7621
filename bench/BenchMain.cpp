/*
 * Collects requests to compare two benchmarks, runs the benchmarks and prints one table line for
 * each pair it has times for. Requests go into a shared list before main runs anything; the
 * reporter keeps seconds per iteration under each benchmark's name, and main then looks up both
 * names of a request. The remaining helpers are called from inside benchmark bodies.
 */
#include "bench/BenchMain.h"

#include "tests/support/LibtiffPeer.h"

#include <benchmark/benchmark.h>
#include <stdio.h>

#include <map>
#include <vector>

namespace {

struct Comparison {
    std::string label, subject, baseline;
    double megapixels;
};

// The function-local static is built on first use, so other source files can add to it from their
// static initialisers, before main, in whatever order those run.
std::vector<Comparison>& comparisons()
{
    static std::vector<Comparison> list;
    return list;
}

// The console output as usual, plus the time of every plain run kept by name.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> secondsPerIteration;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
                // Repetitions share a name, so the last one wins; failed runs and aggregates leave
                // no entry.
                secondsPerIteration[run.run_name.str()] = run.real_accumulated_time / double(run.iterations);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

void compareBenchmarks(const std::string& label, const std::string& subject, const std::string& baseline,
                       double megapixels)
{
    comparisons().push_back({label, subject, baseline, megapixels});
}

void countPixels(benchmark::State& state, double megapixels)
{
    state.counters["Mpix/s"] = benchmark::Counter(megapixels, benchmark::Counter::kIsIterationInvariantRate);
}

void benchLibtiffEncode(benchmark::State& state, const uint8_t* pixels, int32_t width, int32_t height,
                        size_t capacity)
{
    for (auto _ : state) {
        // Each pass begins with the clock running and must end so; that is why the last resume
        // comes before the error exit.
        state.PauseTiming();
        LibtiffG4File* file = libtiffOpenForEncode(width, height, capacity);
        state.ResumeTiming();
        bool ok = file && libtiffEncodeStrip(file, pixels);
        state.PauseTiming();
        libtiffClose(file);
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("libtiff failed");
            break;
        }
    }
}

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (comparisons().empty()) return 0;
    printf("\n%-34s %12s %12s %10s %10s %8s\n", "comparison", "subject ms", "baseline ms", "subj Mpx/s",
           "base Mpx/s", "ratio");
    for (const Comparison& c : comparisons()) {
        auto s = reporter.secondsPerIteration.find(c.subject);
        auto b = reporter.secondsPerIteration.find(c.baseline);
        // A pair is left out when either name has no time, as when a filter excluded it.
        if (s == reporter.secondsPerIteration.end() || b == reporter.secondsPerIteration.end()) continue;
        // For 140 megapixels, a subject at 20 ms gives 7000 Mpx/s, and a baseline at 30 ms makes
        // the ratio 1.50.
        double mpS = c.megapixels > 0 ? c.megapixels / s->second : 0;
        double mpB = c.megapixels > 0 ? c.megapixels / b->second : 0;
        printf("%-34s %12.2f %12.2f %10.0f %10.0f %8.2f\n", c.label.c_str(), s->second * 1e3, b->second * 1e3,
               mpS, mpB, b->second / s->second);
    }
    benchmark::Shutdown();
    return 0;
}
