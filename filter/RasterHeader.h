// The file format's header block.
//
// A file starts with a header of 4 + 2 * wordsToFollow bytes (a whole number
// of 512-byte blocks), all fields little-endian; the image data follow it:
//
//   offset  width  field           read as                         written as
//   0       u16    headerType      must be 0x0908                  0x0908
//   2       u16    wordsToFollow   (value + 2) % 256 == 0          510 (1024-byte header)
//   4       u16    dataTypeCode    9 run lengths, 24 Group 4       9 or 24
//   6       u16    -               must be 0                       0
//   184     u32    pixelsPerLine   image width, any value          width
//   188     u32    numberOfLines   image height, any value         height
//   192     s16    resolution      0: 126 dpi, < 0: -r dpi,        0
//                                  > 0: 25400 / r dpi
//   194     u8     -               not examined                    4
//   195     u8     rowHeaderFlag   0, or 1: each run-length row    0
//                                  starts with 4 skipped words
//   212     u16    -               must be 0                       0
//   511     u8     -               must be 1, 2 or 3               3
//   other bytes                    not examined                    0
//
// Only the first 536 bytes are ever read to recognise a file.
#ifndef RLFILTER_FILTER_RASTERHEADER_H
#define RLFILTER_FILTER_RASTERHEADER_H

#include <stdint.h>

enum RasterHeaderLayout {
    RASTER_HEADER_READ_BYTES = 536,
    RASTER_HEADER_WRITE_BYTES = 1024,
    RASTER_HEADER_TYPE = 0x0908,
    RASTER_WORDS_TO_FOLLOW = 510,
    OFFSET_HEADER_TYPE = 0,
    OFFSET_WORDS_TO_FOLLOW = 2,
    OFFSET_DATA_TYPE_CODE = 4,
    OFFSET_ZERO_WORD_6 = 6,
    OFFSET_PIXELS_PER_LINE = 184,
    OFFSET_NUMBER_OF_LINES = 188,
    OFFSET_RESOLUTION = 192,
    OFFSET_BYTE_194 = 194,
    OFFSET_ROW_HEADER_FLAG = 195,
    OFFSET_ZERO_WORD_212 = 212,
    OFFSET_BYTE_511 = 511
};

enum RasterDataType { DATA_TYPE_RUN_LENGTH = 9, DATA_TYPE_GROUP4 = 24 };

// What checkRasterHeader found (a failure is STATUS_BAD_FORMAT).
enum RasterProbe { PROBE_RUN_LENGTH = 1, PROBE_GROUP4 = 10024 };

// The first RASTER_HEADER_READ_BYTES bytes of a file.
struct RasterHeader {
    uint8_t bytes[RASTER_HEADER_READ_BYTES];
};

// PROBE_RUN_LENGTH, PROBE_GROUP4 or STATUS_BAD_FORMAT; no side effect.
int32_t checkRasterHeader(const RasterHeader& header);

// Where the image data start: 4 + 2 * wordsToFollow.
uint32_t rasterDataOffset(const RasterHeader& header);

uint32_t rasterWidth(const RasterHeader& header);
uint32_t rasterHeight(const RasterHeader& header);
int16_t rasterResolution(const RasterHeader& header);
bool rasterHasRowHeaders(const RasterHeader& header);

// Writes the 1024-byte header at the handle's position: STATUS_OK or
// STATUS_WRITE_FAILED. Any code other than 9 is written as 24.
int32_t writeRasterHeader(int32_t handle, int32_t dataTypeCode, uint32_t width, uint32_t height);

#endif
