// Marks the filter's three entries, the only symbols it exports. On Windows
// rlfilter.def names them; on Linux everything else is hidden.
#ifndef RLFILTER_FILTER_EXPORT_H
#define RLFILTER_FILTER_EXPORT_H

#include "host/CallConv.h"

#if defined(_WIN32)
#define FILTER_ENTRY HOST_EXTERN_C
#else
#define FILTER_ENTRY HOST_EXTERN_C __attribute__((visibility("default")))
#endif

#endif
