// filterhost convert --out-dir: many files, each its own conversion, on a
// pool of threads. Beyond one machine the unit of work stays one file (see
// the README for GNU parallel and Slurm); there is no scheduler here.
#ifndef RLFILTER_CLI_BATCH_H
#define RLFILTER_CLI_BATCH_H

#include <functional>
#include <vector>

#include "filterhost/Args.h"
#include "filterhost/Convert.h"
#include "filterhost/Messages.h"
#include "refhost/loader/FilterLoader.h"

// The exit status: 0, or 1 when any file failed (the others are still converted).
int runBatch(const LoadedFilter& filter, Console& console, const Options& options);

// The pool itself, for any command: work(i) for every job, options.jobs at a
// time, with the progress line and the summary; jobs whose `out` names clash
// are refused before any runs. The exit status as runBatch's.
int runJobs(Console& console, const Options& options, const std::vector<ConvertJob>& jobs,
            const std::function<bool(size_t index, Problem* problem)>& work);

#endif
