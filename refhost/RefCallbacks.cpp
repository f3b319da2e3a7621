#include "refhost/RefCallbacks.h"

#include <stdlib.h>
#include <string.h>

#include "host/Status.h"

namespace {

// Asks for the `bytes` at `row` ahead of the stores into them. Filters hand
// rows over top to bottom, so the next row's lines come in while the filter
// decodes it; a bitmap of a page is far larger than the cache, and without
// this every row's copy waits on reading its lines first (a third of a
// drawing's whole load). Always inlined: GCC takes a function that only
// prefetches for one without effects and drops the calls to it.
[[gnu::always_inline]] inline void prefetchForWrite(const uint8_t* row, size_t bytes)
{
    if (bytes == 0) return;
    for (size_t at = 0; at < bytes; at += 64) __builtin_prefetch(row + at, 1);
    __builtin_prefetch(row + bytes - 1, 1);  // the last line, when the row starts mid-line
}

}  // namespace

extern "C" {

int32_t HOSTCALL refRowCallback(uintptr_t, BitmapRecord* bitmap, uint8_t* rowData, uint32_t, int32_t rowIndex,
                                int32_t, uintptr_t)
{
    RefBitmap* ref = refBitmapOf(bitmap);
    if (!ref || !refRowsFit(bitmap) || rowIndex < 0 || rowIndex >= ref->record.height)
        return STATUS_BAD_FORMAT;
    size_t rowBytes = refRowBytes(ref->record.width);
    if (ref->pixels) {
        size_t stride = size_t(ref->record.bytesPerRow);
        uint8_t* row = ref->pixels + size_t(rowIndex) * stride;
        memcpy(row, rowData, rowBytes);
        if (rowIndex + 1 < ref->record.height) prefetchForWrite(row + stride, rowBytes);
        return STATUS_OK;
    }
    return ref->rowSink ? ref->rowSink(ref->rowSinkContext, rowIndex, rowData) : STATUS_OK;
}

int32_t HOSTCALL refPrepare(BitmapRecord* bitmap, BitmapRecord** prepared, int32_t, uint32_t*,
                            uint8_t** rowBuffer, int32_t, uint32_t, uint32_t, uint8_t** colourRecord)
{
    RefBitmap* ref = refBitmapOf(bitmap);
    if (!ref || !refRowsFit(bitmap)) return STATUS_BAD_FORMAT;
    // One byte at least, so a bitmap of width 0 still gets a buffer.
    uint8_t* row = static_cast<uint8_t*>(calloc(refRowBytes(ref->record.width) + 1, 1));
    uint8_t* colours = static_cast<uint8_t*>(calloc(REF_COLOUR_RECORD_BYTES, 1));
    if (!row || !colours) {
        free(row);
        free(colours);
        return STATUS_NO_MEMORY;
    }
    memcpy(colours + 8, &ref->palette[0], sizeof(HostColour));
    memcpy(colours + 12, &ref->palette[1], sizeof(HostColour));
    *prepared = bitmap;
    *rowBuffer = row;
    *colourRecord = colours;
    return STATUS_OK;
}

int32_t HOSTCALL refRelease(BitmapRecord*, BitmapRecord** prepared, uint32_t*, uint8_t** rowBuffer,
                            uint8_t** colourRecord)
{
    free(*rowBuffer);
    free(*colourRecord);
    *rowBuffer = nullptr;
    *colourRecord = nullptr;
    *prepared = nullptr;
    return STATUS_OK;
}

int32_t HOSTCALL refGetRow(BitmapRecord* bitmap, BitmapRecord*, uint8_t* rowBuffer, int32_t rowIndex, int32_t,
                           uint32_t, uint32_t, uint32_t, uint8_t*)
{
    RefBitmap* ref = refBitmapOf(bitmap);
    if (!ref || !refRowsFit(bitmap) || rowIndex < 0 || rowIndex >= ref->record.height)
        return STATUS_BAD_FORMAT;
    if (ref->pixels) {
        memcpy(rowBuffer, ref->pixels + size_t(rowIndex) * size_t(ref->record.bytesPerRow),
               refRowBytes(ref->record.width));
        return STATUS_OK;
    }
    return ref->rowSource ? ref->rowSource(ref->rowSourceContext, rowIndex, rowBuffer) : STATUS_BAD_FORMAT;
}

}  // extern "C"

LoadRequest refLoadRequest(const char16_t* fileName, RefBitmap* bitmap)
{
    LoadRequest request;
    memset(&request, 0, sizeof request);
    request.fileName = fileName;
    request.bitmap = &bitmap->record;
    request.rowCallback = refRowCallback;
    return request;
}

FilterInfoRequest refInfoRequest(int32_t handle, FileInfoRecord* info)
{
    FilterInfoRequest request;
    memset(&request, 0, sizeof request);
    request.fileHandle = handle;
    request.info = info;
    return request;
}

SaveRequest refSaveRequest(const char16_t* fileName, RefBitmap* bitmap, int32_t formatId)
{
    SaveRequest request;
    memset(&request, 0, sizeof request);
    request.fileName = fileName;
    request.bitmap = &bitmap->record;
    request.bitsPerPixel = 1;
    request.formatId = formatId;
    request.prepareCallback = refPrepare;
    request.releaseCallback = refRelease;
    request.getRowCallback = refGetRow;
    return request;
}
