// filterhost convert --out-dir: many files, each its own conversion, on a
// pool of threads. Beyond one machine the unit of work stays one file (see
// the README for GNU parallel and Slurm); there is no scheduler here.
#ifndef RLFILTER_CLI_BATCH_H
#define RLFILTER_CLI_BATCH_H

#include "filterhost/Args.h"
#include "filterhost/Messages.h"
#include "refhost/loader/FilterLoader.h"

// The exit status: 0, or 1 when any file failed (the others are still converted).
int runBatch(const LoadedFilter& filter, Console& console, const Options& options);

#endif
