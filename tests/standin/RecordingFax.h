// The recording stand-in for the host's fax library: built under the real
// library's name (hostfax.dll, libhostfax.so) into a folder of its own, so a
// filter loaded beside it binds it in place of the real codec. Its faxLoad
// and faxSave code nothing: each records its arguments and the handle's file
// position, adds a "faxLoad" or "faxSave" event (handle, position) to the
// kernel's ordered log, and returns the result the test set.
//
// The named interface below is looked up at run time in the fax library the
// process has loaded; finding it there shows that the stand-in is the one bound.
#ifndef RLFILTER_TESTS_STANDIN_RECORDINGFAX_H
#define RLFILTER_TESTS_STANDIN_RECORDINGFAX_H

#include <stdint.h>

#include "host/Records.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FaxLoadCall {
    LoadRequest* request;
    int32_t handle;
    FaxLoadRecord record;  // a copy, as the codec got it
    uintptr_t context;
    BitmapRecord* bitmap;
    RowCallback rowCallback;
    int32_t one;
    uintptr_t userData;
    int64_t position;  // the handle's file position at the call
} FaxLoadCall;

typedef struct FaxSaveCall {
    SaveRequest* request;
    int32_t handle;
    BitmapRecord* bitmap;
    int32_t bitsPerPixel;
    int32_t mode68;
    uint32_t inOutWord, word20, word24;
    int32_t zero, nine, zero2, zero3;
    int64_t position;
} FaxSaveCall;

// Forgets every call; later calls return these results.
typedef void (*RecordingFaxResetFn)(int32_t loadResult, int32_t saveResult);
// The number of calls since the reset; *call gets the last one (zeros if none).
typedef int32_t (*RecordingFaxLastLoadFn)(FaxLoadCall* call);
typedef int32_t (*RecordingFaxLastSaveFn)(FaxSaveCall* call);

void recordingFaxReset(int32_t loadResult, int32_t saveResult);
int32_t recordingFaxLastLoad(FaxLoadCall* call);
int32_t recordingFaxLastSave(FaxSaveCall* call);

#ifdef __cplusplus
}

// The interface as found in the fax library this process has loaded (the
// filter must be loaded first); all null when that library is another one.
struct RecordingFax {
    RecordingFaxResetFn reset = nullptr;
    RecordingFaxLastLoadFn lastLoad = nullptr;
    RecordingFaxLastSaveFn lastSave = nullptr;
};
RecordingFax findRecordingFax();
#endif

#endif
