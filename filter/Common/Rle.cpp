#include "filter/Common/Rle.h"

#include "filter/Common/RleTools.h"
#include "host/Services.h"
#include "host/Status.h"

namespace {

const char16_t* const TAG = u".\\Common\\Rle";

// The rows must fit the bitmap's row: a width that is not negative and bytes
// per row of at least (width + 7) / 8 (in 64 bits, so a width near 2^31 cannot
// wrap the bound), and a height that is not negative.
bool rowsFitBitmap(const BitmapRecord* bitmap)
{
    if (bitmap->width < 0 || bitmap->height < 0) return false;
    if (bitmap->width > 0 && bitmap->bytesPerRow <= 0) return false;
    return int64_t(bitmap->bytesPerRow) >= (int64_t(bitmap->width) + 7) / 8;
}

// Reads and decodes chunks until the last row is out.
int32_t decodeFile(RunDecoder* decoder, int32_t handle, uint8_t* chunk)
{
    while (!runDecoderComplete(decoder)) {
        int32_t got = hostRead(handle, chunk, RLE_CHUNK_BYTES);
        // A count above the one asked is a host fault too: never decode past the chunk.
        if (got < 0 || got > RLE_CHUNK_BYTES) return STATUS_READ_FAILED;
        if (got == 0) return STATUS_BAD_FORMAT;  // the data end before the last row
        int32_t status = decodeRunChunk(decoder, chunk, uint32_t(got));
        if (status == DECODE_NEED_MORE) continue;
        if (status == STATUS_OK || status < 0) return status;
        return STATUS_BAD_FORMAT;  // 0 or another positive RowCallback result
    }
    return STATUS_OK;
}

}  // namespace

int32_t loadRunLengthFile(LoadRequest* request, int32_t handle, const RasterHeader& header)
{
    BitmapRecord* bitmap = request->bitmap;
    if (!rowsFitBitmap(bitmap)) {
        hostClose(handle);
        return STATUS_BAD_FORMAT;
    }
    RunDecoder decoder;
    if (initRunDecoder(&decoder, request, header) != STATUS_OK) {
        hostClose(handle);
        return STATUS_NO_MEMORY;
    }
    HostColour colours[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
    hostSetPalette(bitmap, colours, 2);
    bitmap->word52 = 0;
    bitmap->orientation = 1;
    hostSeek(handle, int32_t(rasterDataOffset(header)), HOST_SEEK_SET);

    uint8_t* chunk = static_cast<uint8_t*>(hostAlloc(RLE_CHUNK_BYTES, 1, __LINE__, TAG));
    if (!chunk) {
        // Close before destroy, unlike the other paths: hosts count on this order.
        hostClose(handle);
        destroyRowBitBuffer(&decoder);
        return STATUS_NO_MEMORY;
    }
    int32_t status = decodeFile(&decoder, handle, chunk);
    hostFree(chunk, __LINE__, TAG);
    destroyRowBitBuffer(&decoder);
    hostClose(handle);
    return status;
}
