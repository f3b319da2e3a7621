/*
 * Reads and writes the header byte by byte at fixed offsets, so neither the machine's byte order
 * nor struct padding affects the result. fltInfo and fltLoad fill a RasterHeader from the file and
 * pass it to checkRasterHeader before using the field readers, which check nothing themselves.
 * Saving goes the other way: a zeroed block is given its fields and goes out in one write.
 */
#include "filter/RasterHeader.h"

#include "host/Services.h"
#include "host/Status.h"

namespace {

uint32_t u8At(const RasterHeader& h, int offset)
{
    return h.bytes[offset];
}

uint32_t u16At(const RasterHeader& h, int offset)
{
    return uint32_t(h.bytes[offset]) | uint32_t(h.bytes[offset + 1]) << 8;
}

uint32_t u32At(const RasterHeader& h, int offset)
{
    return u16At(h, offset) | u16At(h, offset + 2) << 16;
}

void putU16(uint8_t* block, int offset, uint32_t value)
{
    block[offset] = uint8_t(value);
    block[offset + 1] = uint8_t(value >> 8);
}

void putU32(uint8_t* block, int offset, uint32_t value)
{
    putU16(block, offset, value & 0xFFFF);
    putU16(block, offset + 2, value >> 16);
}

}  // namespace

int32_t checkRasterHeader(const RasterHeader& header)
{
    uint32_t dataType = u16At(header, OFFSET_DATA_TYPE_CODE);
    uint32_t byte511 = u8At(header, OFFSET_BYTE_511);
    // The + 2 is done in 32 bits, so a field of 65534 passes as 65536 instead of wrapping. The
    // smallest value that passes is 254, a 512-byte header.
    bool valid = u16At(header, OFFSET_HEADER_TYPE) == RASTER_HEADER_TYPE &&
                 (dataType == DATA_TYPE_RUN_LENGTH || dataType == DATA_TYPE_GROUP4) &&
                 u16At(header, OFFSET_ZERO_WORD_6) == 0 && u8At(header, OFFSET_ROW_HEADER_FLAG) <= 1 &&
                 u16At(header, OFFSET_ZERO_WORD_212) == 0 && byte511 >= 1 && byte511 <= 3 &&
                 (u16At(header, OFFSET_WORDS_TO_FOLLOW) + 2) % 256 == 0;
    if (!valid) return STATUS_BAD_FORMAT;
    return dataType == DATA_TYPE_GROUP4 ? PROBE_GROUP4 : PROBE_RUN_LENGTH;
}

uint32_t rasterDataOffset(const RasterHeader& header)
{
    return 4 + 2 * u16At(header, OFFSET_WORDS_TO_FOLLOW);
}

uint32_t rasterWidth(const RasterHeader& header)
{
    return u32At(header, OFFSET_PIXELS_PER_LINE);
}

uint32_t rasterHeight(const RasterHeader& header)
{
    return u32At(header, OFFSET_NUMBER_OF_LINES);
}

int16_t rasterResolution(const RasterHeader& header)
{
    // Going through 16 bits restores the sign: 0xFF82 becomes -126, not 65410.
    return int16_t(uint16_t(u16At(header, OFFSET_RESOLUTION)));
}

bool rasterHasRowHeaders(const RasterHeader& header)
{
    return u8At(header, OFFSET_ROW_HEADER_FLAG) != 0;
}

int32_t writeRasterHeader(int32_t handle, int32_t dataTypeCode, uint32_t width, uint32_t height)
{
    uint8_t block[RASTER_HEADER_WRITE_BYTES];
    // Must come before the puts: bytes not set below have to be 0, among them the two words
    // checkRasterHeader tests and the flag that announces row headers.
    hostFill(block, 0, sizeof block);
    putU16(block, OFFSET_HEADER_TYPE, RASTER_HEADER_TYPE);
    putU16(block, OFFSET_WORDS_TO_FOLLOW, RASTER_WORDS_TO_FOLLOW);
    putU16(block, OFFSET_DATA_TYPE_CODE,
           dataTypeCode == DATA_TYPE_RUN_LENGTH ? DATA_TYPE_RUN_LENGTH : DATA_TYPE_GROUP4);
    putU32(block, OFFSET_PIXELS_PER_LINE, width);
    putU32(block, OFFSET_NUMBER_OF_LINES, height);
    block[OFFSET_BYTE_194] = 4;
    block[OFFSET_BYTE_511] = 3;
    int32_t written = hostWrite(handle, block, sizeof block);
    return written == RASTER_HEADER_WRITE_BYTES ? STATUS_OK : STATUS_WRITE_FAILED;
}
