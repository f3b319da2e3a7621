// The reference host's callbacks over reference bitmaps (RefBitmap.h).
//
// Loading: refRowCallback stores each row the filter delivers into the
// bitmap's pixels, or hands it to the bitmap's row sink.
// Saving: refPrepare hands out the request's own bitmap as the prepared
// bitmap, a row buffer of (width + 7) / 8 bytes and a 16-byte colour record
// holding palette entries 0 and 1 at bytes 8 and 12, all from the C heap (so
// the kernel's books show only the filter's blocks); it leaves the in/out word
// alone. refGetRow copies row i from the pixels or the row source. refRelease
// frees what refPrepare handed out.
#ifndef RLFILTER_REFHOST_REFCALLBACKS_H
#define RLFILTER_REFHOST_REFCALLBACKS_H

#include "host/Records.h"
#include "refhost/RefBitmap.h"

extern "C" {

int32_t HOSTCALL refRowCallback(uintptr_t context, BitmapRecord* bitmap, uint8_t* rowData, uint32_t flags,
                                int32_t rowIndex, int32_t rowCount, uintptr_t userData);

int32_t HOSTCALL refPrepare(BitmapRecord* bitmap, BitmapRecord** prepared, int32_t bitsPerPixel,
                            uint32_t* inOutWord, uint8_t** rowBuffer, int32_t one, uint32_t word20,
                            uint32_t word24, uint8_t** colourRecord);

int32_t HOSTCALL refRelease(BitmapRecord* bitmap, BitmapRecord** prepared, uint32_t* inOutWord,
                            uint8_t** rowBuffer, uint8_t** colourRecord);

int32_t HOSTCALL refGetRow(BitmapRecord* bitmap, BitmapRecord* prepared, uint8_t* rowBuffer, int32_t rowIndex,
                           int32_t one, uint32_t inOutWord, uint32_t word20, uint32_t word24,
                           uint8_t* colourRecord);
}

enum { REF_COLOUR_RECORD_BYTES = 16 };

// Requests wired to the callbacks above, and an info request for an open handle.
LoadRequest refLoadRequest(const char16_t* fileName, RefBitmap* bitmap);
FilterInfoRequest refInfoRequest(int32_t handle, FileInfoRecord* info);
SaveRequest refSaveRequest(const char16_t* fileName, RefBitmap* bitmap, int32_t formatId);

// Bytes a packed row of `width` pixels takes (0 for width <= 0).
inline size_t refRowBytes(int32_t width)
{
    return width > 0 ? (size_t(width) + 7) / 8 : 0;
}

#endif
