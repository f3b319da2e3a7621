// A main for the benchmark programs: runs the registered benchmarks with the
// console reporter, then prints a table comparing pairs of them.
#ifndef RLFILTER_BENCH_BENCHMAIN_H
#define RLFILTER_BENCH_BENCHMAIN_H

#include <string>

// After the run, prints one line: the seconds per iteration of `subject` and
// of `baseline`, megapixels per second of each (when `megapixels` > 0), and
// baseline time / subject time (above 1: the subject is faster).
void compareBenchmarks(const std::string& label, const std::string& subject, const std::string& baseline,
                       double megapixels);

#endif
