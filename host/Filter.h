// The filter's three entries, as a host calls them. A host loads the library at
// run time and looks these names up; each takes one record and returns a status.
#ifndef RLFILTER_HOST_FILTER_H
#define RLFILTER_HOST_FILTER_H

#include "Records.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t(HOSTCALL* FltInfoFn)(FilterInfoRequest* request);
typedef int32_t(HOSTCALL* FltLoadFn)(LoadRequest* request);
typedef int32_t(HOSTCALL* FltSaveFn)(SaveRequest* request);

#ifdef __cplusplus
}
#endif

#endif
