// The reference host's bitmap record: the filter's BitmapRecord prefix, then
// the host's own fields. Shared by the kernel, the fax codec and filterhost;
// the filter never sees past the prefix.
//
// Rows are stored top-down (orientation 1), 1 = black, 0 = white, unless a
// test sets another palette. A bitmap holds either its pixels (height rows of
// bytesPerRow bytes) or, so that a conversion can stream without the whole
// image in memory, a row source that produces row i on demand (saving) and a
// row sink that takes each loaded row (loading).
#ifndef RLFILTER_REFHOST_REFBITMAP_H
#define RLFILTER_REFHOST_REFBITMAP_H

#include <stdint.h>

#include "../host/Records.h"

// Fills `row` ((width + 7) / 8 bytes) with row `rowIndex`; 1 on success, a
// negative status on failure. Rows are asked for in order, each once.
typedef int32_t (*RefRowSource)(void* context, int32_t rowIndex, uint8_t* row);
// Takes loaded row `rowIndex` ((width + 7) / 8 bytes); 1 goes on, anything
// else is handed back to the loader as the row callback's result.
typedef int32_t (*RefRowSink)(void* context, int32_t rowIndex, const uint8_t* row);

enum { REF_BITMAP_MAGIC = 0x52424D50, REF_PALETTE_ENTRIES = 256 };

struct RefBitmap {
    BitmapRecord record;   // must come first: the host hands out &record
    uint32_t magic;        // REF_BITMAP_MAGIC: set by refBitmapInit
    int32_t paletteCount;  // entries set by hostSetPalette
    HostColour palette[REF_PALETTE_ENTRIES];
    uint8_t* pixels;         // height * bytesPerRow bytes, or null
    RefRowSource rowSource;  // used when pixels is null
    void* rowSourceContext;
    RefRowSink rowSink;  // used when pixels is null
    void* rowSinkContext;
};

// A bitmap of the given size with the palette {0 white, 1 black}, no storage.
inline void refBitmapInit(RefBitmap* bitmap, int32_t width, int32_t height)
{
    *bitmap = RefBitmap{};
    bitmap->record.width = width;
    bitmap->record.height = height;
    bitmap->record.bytesPerRow = width > 0 ? (int32_t)(((int64_t)width + 7) / 8) : 0;
    bitmap->record.orientation = 1;
    bitmap->magic = REF_BITMAP_MAGIC;
    bitmap->paletteCount = 2;
    bitmap->palette[0] = HostColour{255, 255, 255, 0};
    bitmap->palette[1] = HostColour{0, 0, 0, 0};
}

inline RefBitmap* refBitmapOf(BitmapRecord* record)
{
    RefBitmap* bitmap = reinterpret_cast<RefBitmap*>(record);
    return bitmap && bitmap->magic == REF_BITMAP_MAGIC ? bitmap : nullptr;
}

#endif
