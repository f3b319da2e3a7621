// The records that the host toolkit and the filter exchange by pointer.
//
// The host owns every record here; the filter reads them, writes only the
// fields its entries name, and never frees them. Offsets are the host's
// 32-bit layout: with 4-byte pointers every named field sits at the offset in
// its comment (checked below). Stretches the filter does not use are byte
// arrays of their 32-bit length; on 64-bit targets the same declarations
// widen and align naturally, and that is the native host ABI.
//
// Rows of pixels, everywhere: packed 1 bit per pixel, pixel 0 in the most
// significant bit of byte 0. Strings are UTF-16 (char16_t).
#ifndef RLFILTER_HOST_RECORDS_H
#define RLFILTER_HOST_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#include "CallConv.h"

#ifdef __cplusplus
extern "C" {
#endif

// clang-format off: the offset column of each record lines up by hand.
// The prefix of the host's bitmap record that the filter uses. A host's own
// bitmap record starts with this prefix and keeps its pixels in fields after it.
typedef struct BitmapRecord {
    uint32_t firstWord;  // 0: handed back to hostReorient
    uint8_t reserved4[8];
    int32_t width;   // 12: pixels per row
    int32_t height;  // 16: rows
    uint8_t reserved20[4];
    int32_t bytesPerRow;  // 24
    uint8_t reserved28[20];
    uint32_t orientation;  // 48: 1 = top-down, the only order the filter reads or writes
    uint32_t word52;       // 52: a load sets it to 0
    uint8_t reserved56[16];
    uint32_t word72;  // 72: passed to the fax codec
    uint32_t word76;  // 76: passed to the fax codec
} BitmapRecord;

// Bit values of RowCallback's flags.
enum RowFlags { ROW_FLAGS_ALWAYS = 0x3, ROW_FLAG_FIRST = 0x4, ROW_FLAG_LAST = 0x8 };

// The flags that go with row `rowIndex` of `height` rows.
static inline uint32_t rowFlags(int32_t rowIndex, int32_t height)
{
    return ROW_FLAGS_ALWAYS | (rowIndex == 0 ? ROW_FLAG_FIRST : 0) |
           (rowIndex == height - 1 ? ROW_FLAG_LAST : 0);
}

// Hands the host one finished row (rowCount is always 1). Result 1 goes on;
// a negative result aborts the load with that code; anything else is -9.
typedef int32_t(HOSTCALL* RowCallback)(uintptr_t context, BitmapRecord* bitmap, uint8_t* rowData,
                                       uint32_t flags, int32_t rowIndex, int32_t rowCount,
                                       uintptr_t userData);

// Readies a bitmap for saving: stores the prepared bitmap, a row buffer and a
// colour record (bytes 8..10: red, green, blue of pixel value 0). 1 or more is success.
typedef int32_t(HOSTCALL* PrepareCallback)(BitmapRecord* bitmap, BitmapRecord** prepared,
                                           int32_t bitsPerPixel, uint32_t* inOutWord, uint8_t** rowBuffer,
                                           int32_t one, uint32_t word20, uint32_t word24,
                                           uint8_t** colourRecord);

// Undoes PrepareCallback; called exactly once for every PrepareCallback call.
typedef int32_t(HOSTCALL* ReleaseCallback)(BitmapRecord* bitmap, BitmapRecord** prepared, uint32_t* inOutWord,
                                           uint8_t** rowBuffer, uint8_t** colourRecord);

// Copies row rowIndex of the prepared image into rowBuffer. Below 1 stops the save.
typedef int32_t(HOSTCALL* GetRowCallback)(BitmapRecord* bitmap, BitmapRecord* prepared, uint8_t* rowBuffer,
                                          int32_t rowIndex, int32_t one, uint32_t inOutWord, uint32_t word20,
                                          uint32_t word24, uint8_t* colourRecord);

typedef struct LoadRequest {
    const char16_t* fileName;  // 0: null is refused
    BitmapRecord* bitmap;      // 4
    uint8_t reserved8[4];
    RowCallback rowCallback;  // 12
    uintptr_t userData;       // 16: last argument of rowCallback
    uint8_t reserved20[36];
    uintptr_t callbackContext;  // 56: first argument of rowCallback
} LoadRequest;

typedef struct SaveRequest {
    const char16_t* fileName;  // 0
    BitmapRecord* bitmap;      // 4
    int32_t bitsPerPixel;      // 8: more than 1 is refused
    int32_t formatId;          // 12: FORMAT_ID_RUN_LENGTH saves run lengths, anything else Group 4
    uint32_t inOutWord;        // 16
    uint32_t word20;           // 20: passed through to the callbacks and the codec
    uint32_t word24;           // 24: likewise
    uint8_t reserved28[848];
    PrepareCallback prepareCallback;  // 876
    ReleaseCallback releaseCallback;  // 880
    GetRowCallback getRowCallback;    // 884
} SaveRequest;

enum { COMPRESSION_NAME_CHARS = 20 };

// The host's description of a file, filled by fltInfo.
typedef struct FileInfoRecord {
    uint8_t reserved0[4];
    int32_t formatId;  // 4
    uint8_t reserved8[1024];
    uint32_t width;         // 1032
    uint32_t height;        // 1036
    uint32_t bitsPerPixel;  // 1040
    uint8_t reserved1044[4];
    uint32_t imageSize;  // 1048: rows padded to 4 bytes, times the height, modulo 2^32
    char16_t compressionName[COMPRESSION_NAME_CHARS];  // 1052, terminated
    uint32_t word1092;                                 // 1092: set to 1
    uint32_t word1096;                                 // 1096: set to 0
    uint8_t reserved1100[8];
    uint32_t resolutionX;  // 1108: dots per inch
    uint32_t resolutionY;  // 1112
} FileInfoRecord;

typedef struct FilterInfoRequest {
    uint8_t reserved0[8];
    int32_t fileHandle;    // 8: open, owned by the host; fltInfo moves its position only
    FileInfoRecord* info;  // 12
} FilterInfoRequest;

// The parameter block of faxLoad, zero-filled and then set by the load entry.
typedef struct FaxLoadRecord {
    uint8_t reserved0[4];
    uint32_t mode;          // 4: always 68
    uint32_t width;         // 8
    uint32_t height;        // 12
    uint32_t one;           // 16: always 1
    uint32_t bitmapWord72;  // 20
    uint32_t bitmapWord76;  // 24
    uint32_t dataOffset;    // 28: where the Group 4 data start in the file
    uint32_t nine;          // 32: always 9
    uint8_t reserved36[1048];
} FaxLoadRecord;

// One colour-table entry as hostSetPalette takes it.
typedef struct HostColour {
    uint8_t red, green, blue, reserved;
} HostColour;
// clang-format on

#ifdef __cplusplus
}
#endif

#if UINTPTR_MAX == 0xFFFFFFFFu
#define HOST_OFFSET(type, field, offset) \
    static_assert(offsetof(type, field) == (offset), #type "." #field " must sit at " #offset)
HOST_OFFSET(BitmapRecord, firstWord, 0);
HOST_OFFSET(BitmapRecord, width, 12);
HOST_OFFSET(BitmapRecord, height, 16);
HOST_OFFSET(BitmapRecord, bytesPerRow, 24);
HOST_OFFSET(BitmapRecord, orientation, 48);
HOST_OFFSET(BitmapRecord, word52, 52);
HOST_OFFSET(BitmapRecord, word72, 72);
HOST_OFFSET(BitmapRecord, word76, 76);
HOST_OFFSET(LoadRequest, fileName, 0);
HOST_OFFSET(LoadRequest, bitmap, 4);
HOST_OFFSET(LoadRequest, rowCallback, 12);
HOST_OFFSET(LoadRequest, userData, 16);
HOST_OFFSET(LoadRequest, callbackContext, 56);
HOST_OFFSET(SaveRequest, fileName, 0);
HOST_OFFSET(SaveRequest, bitmap, 4);
HOST_OFFSET(SaveRequest, bitsPerPixel, 8);
HOST_OFFSET(SaveRequest, formatId, 12);
HOST_OFFSET(SaveRequest, inOutWord, 16);
HOST_OFFSET(SaveRequest, word20, 20);
HOST_OFFSET(SaveRequest, word24, 24);
HOST_OFFSET(SaveRequest, prepareCallback, 876);
HOST_OFFSET(SaveRequest, releaseCallback, 880);
HOST_OFFSET(SaveRequest, getRowCallback, 884);
HOST_OFFSET(FilterInfoRequest, fileHandle, 8);
HOST_OFFSET(FilterInfoRequest, info, 12);
HOST_OFFSET(FileInfoRecord, formatId, 4);
HOST_OFFSET(FileInfoRecord, width, 1032);
HOST_OFFSET(FileInfoRecord, height, 1036);
HOST_OFFSET(FileInfoRecord, bitsPerPixel, 1040);
HOST_OFFSET(FileInfoRecord, imageSize, 1048);
HOST_OFFSET(FileInfoRecord, compressionName, 1052);
HOST_OFFSET(FileInfoRecord, word1092, 1092);
HOST_OFFSET(FileInfoRecord, word1096, 1096);
HOST_OFFSET(FileInfoRecord, resolutionX, 1108);
HOST_OFFSET(FileInfoRecord, resolutionY, 1112);
HOST_OFFSET(FaxLoadRecord, mode, 4);
HOST_OFFSET(FaxLoadRecord, width, 8);
HOST_OFFSET(FaxLoadRecord, height, 12);
HOST_OFFSET(FaxLoadRecord, one, 16);
HOST_OFFSET(FaxLoadRecord, bitmapWord72, 20);
HOST_OFFSET(FaxLoadRecord, bitmapWord76, 24);
HOST_OFFSET(FaxLoadRecord, dataOffset, 28);
HOST_OFFSET(FaxLoadRecord, nine, 32);
static_assert(sizeof(BitmapRecord) == 80, "the bitmap prefix is 80 bytes");
static_assert(sizeof(FaxLoadRecord) == 1084, "FaxLoadRecord is 1084 bytes");
static_assert(sizeof(HostColour) == 4, "a colour entry is 4 bytes");
#undef HOST_OFFSET
#endif

#endif
