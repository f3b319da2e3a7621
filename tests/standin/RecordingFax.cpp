/*
 * Takes the place of the fax codec in tests: the filter calls faxLoad or faxSave, which store
 * their arguments in one shared Recording and return a preset result. A test calls
 * recordingFaxReset first, runs the filter, then reads back the count and the last call. The
 * functions have C linkage so that they can be looked up by their plain names.
 */
#include "tests/standin/RecordingFax.h"

#include "host/Services.h"
#include "refhost/kernel/KernelInspect.h"

namespace {

// One test process, one thread: the state of the calls seen so far.
struct Recording {
    int32_t loadResult = 1, saveResult = 1;
    int32_t loadCalls = 0, saveCalls = 0;
    FaxLoadCall load{};
    FaxSaveCall save{};
};

Recording& recording()
{
    static Recording instance;
    return instance;
}

}  // namespace

extern "C" {

int32_t HOSTCALL faxLoad(LoadRequest* request, int32_t handle, FaxLoadRecord* record, uintptr_t context,
                         BitmapRecord* bitmap, RowCallback rowCallback, int32_t one, uintptr_t userData)
{
    Recording& r = recording();
    // Read at entry, so it shows where the filter left the handle.
    int64_t position = kernelHandlePosition(handle);
    kernelLogEvent("faxLoad", handle, position);
    r.loadCalls++;
    // The record is copied by value, so it can still be read after the filter's own record is
    // gone; the other pointers are kept as they came.
    r.load = FaxLoadCall{request, handle, *record, context, bitmap, rowCallback, one, userData, position};
    return r.loadResult;
}

int32_t HOSTCALL faxSave(SaveRequest* request, int32_t handle, BitmapRecord* bitmap, int32_t bitsPerPixel,
                         int32_t mode68, uint32_t inOutWord, uint32_t word20, uint32_t word24, int32_t zero,
                         int32_t nine, int32_t zero2, int32_t zero3)
{
    Recording& r = recording();
    int64_t position = kernelHandlePosition(handle);
    kernelLogEvent("faxSave", handle, position);
    r.saveCalls++;
    r.save = FaxSaveCall{request, handle, bitmap, bitsPerPixel, mode68, inOutWord, word20,
                         word24,  zero,   nine,   zero2,        zero3,  position};
    return r.saveResult;
}

void recordingFaxReset(int32_t loadResult, int32_t saveResult)
{
    // Assigning a fresh Recording clears counts and calls, and must come before the results are
    // set or it would overwrite them.
    recording() = Recording{};
    recording().loadResult = loadResult;
    recording().saveResult = saveResult;
}

int32_t recordingFaxLastLoad(FaxLoadCall* call)
{
    *call = recording().load;
    return recording().loadCalls;
}

int32_t recordingFaxLastSave(FaxSaveCall* call)
{
    *call = recording().save;
    return recording().saveCalls;
}

}  // extern "C"
