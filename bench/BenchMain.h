// A main for the benchmark programs: runs the registered benchmarks with the
// console reporter, then prints a table comparing pairs of them.
#ifndef RLFILTER_BENCH_BENCHMAIN_H
#define RLFILTER_BENCH_BENCHMAIN_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace benchmark {
class State;
}

// After the run, prints one line: the seconds per iteration of `subject` and
// of `baseline`, megapixels per second of each (when `megapixels` > 0), and
// baseline time / subject time (above 1: the subject is faster).
void compareBenchmarks(const std::string& label, const std::string& subject, const std::string& baseline,
                       double megapixels);

// Reports the benchmark's speed in megapixels a second, `megapixels` an
// iteration.
void countPixels(benchmark::State& state, double megapixels);

// The timed loop of libtiff's Group 4 encode of a whole image, the peer of
// both encoders: the in-memory TIFF (room for `capacity` bytes) is set up and
// closed outside the timed part, so only libtiff's coding counts.
void benchLibtiffEncode(benchmark::State& state, const uint8_t* pixels, int32_t width, int32_t height,
                        size_t capacity);

#endif
