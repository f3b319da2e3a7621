// filterhost info: what each file holds, one line per file or, with
// --verbose, one "key: value" line per field.
#ifndef RLFILTER_CLI_INFO_H
#define RLFILTER_CLI_INFO_H

#include <rlimage.h>

#include "filterhost/Args.h"
#include "filterhost/Messages.h"

// The exit status: 0, or 1 when a file could not be described.
int runInfo(rlimage_context* context, Console& console, const Options& options);

#endif
