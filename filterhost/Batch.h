// filterhost convert --out-dir: many files, each its own conversion, on a
// pool of threads. Beyond one machine the unit of work stays one file (see
// the README for GNU parallel and Slurm); there is no scheduler here.
#ifndef RLFILTER_CLI_BATCH_H
#define RLFILTER_CLI_BATCH_H

#include <rlimage.h>

#include <functional>
#include <string>
#include <vector>

#include "filterhost/Args.h"
#include "filterhost/Messages.h"

// One conversion as the command line asks it.
struct ConvertJob {
    std::vector<std::string> inputs;  // "-": standard input
    std::string out;                  // "-": standard output
    int32_t page = 0;                 // from 1; 0: every page
};

ConvertJob jobFor(const Options& options, const std::vector<std::string>& inputs, const std::string& out);

// Runs one conversion with the options' other settings, its words on the console.
bool convertOne(rlimage_context* context, Console& console, const Options& options, const ConvertJob& job);

// The exit status: 0, or 1 when any file failed (the others are still converted).
int runBatch(rlimage_context* context, Console& console, const Options& options);

// How the cores are split: -j N (default: the cores this process may run
// on) is the number of jobs at once, at most one a job; a job that uses
// threads of its own (tiles) gets an equal share of N, at least one, so that
// jobs times threads stays within N.
size_t jobsAtOnce(const Options& options, size_t jobs);
int32_t threadsPerJob(const Options& options, size_t jobs);

// The pool itself, for any command: work(i) for every job, options.jobs at a
// time, with the progress line and the summary (both count outputs; the
// summary also counts the input files when they are fewer); jobs whose `out` names clash
// are refused before any runs. work reports its own failures. The exit
// status as runBatch's.
int runJobs(Console& console, const Options& options, const std::vector<ConvertJob>& jobs,
            const std::function<bool(size_t index)>& work);

#endif
