// The filter's three entries, as a host calls them.
//
// A host loads the library at run time (LoadLibrary / dlopen) and looks these
// names up (the function-pointer types below). Each entry takes one request
// record, does its whole job before it returns and gives one status of
// Status.h. The library keeps no state between calls, creates no threads and
// takes no locks; it reaches files, memory and bitmaps only through the
// host's services (Services.h) and the callbacks in the request.
#ifndef RLFILTER_HOST_FILTER_H
#define RLFILTER_HOST_FILTER_H

#include "CallConv.h"
#include "Records.h"

// Marks the three entries, the only symbols the library exports. On Windows
// rlfilter.def names them (undecorated); on Linux everything else is hidden.
#if defined(_WIN32)
#define FILTER_API HOST_EXTERN_C
#else
#define FILTER_API HOST_EXTERN_C __attribute__((visibility("default")))
#endif

// Recognises the already open file request->fileHandle (owned by the host:
// its position moves, it is not closed) and describes it in
// the record request->info: format identifier, size, bits per pixel, compression
// name, resolution. STATUS_OK; STATUS_READ_FAILED when the header cannot be
// read whole; STATUS_BAD_FORMAT when it is not a file of the format. On
// failure the record is untouched.
FILTER_API int32_t HOSTCALL fltInfo(FilterInfoRequest* request);

// Opens request->fileName and delivers its rows, top first, to
// request->rowCallback for request->bitmap, which the host has sized as
// fltInfo reported. Run-length data are decoded here (and the bitmap gets a
// white-and-black palette and orientation 1); Group 4 data go to the host's
// faxLoad. STATUS_OK, a failure of Status.h, or a negative status from the
// callback or the fax codec, passed on unchanged. Rows delivered before a
// failure stay delivered.
FILTER_API int32_t HOSTCALL fltLoad(LoadRequest* request);

// Writes request->bitmap to request->fileName (created, or truncated), with
// run-length data for FORMAT_ID_RUN_LENGTH and Group 4 data through the
// host's faxSave for any other identifier. Rows come from
// request->getRowCallback after request->prepareCallback; releaseCallback
// runs once for every successful prepare. STATUS_OK or a failure, passed on
// unchanged from the callbacks and the codec. A failed save may leave a
// partly written file.
FILTER_API int32_t HOSTCALL fltSave(SaveRequest* request);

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
