// fltInfo: recognises an open file of the format and describes it to the host.
#include "filter/HostString.h"
#include "filter/RasterHeader.h"
#include "host/Filter.h"
#include "host/Records.h"
#include "host/Services.h"
#include "host/Status.h"

namespace {

// Dots per inch from the header's signed resolution field: 0 means the
// format's default of 126, a negative value is dots per inch already, a
// positive one is the dot pitch in microns (25400 / r, truncated).
uint32_t dotsPerInch(int16_t resolution)
{
    int32_t r = resolution;
    if (r == 0) return 126;
    if (r < 0) return uint32_t(-r);
    return uint32_t(25400 / r);
}

// Rows padded to a multiple of 4 bytes; wraps modulo 2^32 like the host's field.
uint32_t paddedImageSize(uint32_t bitsPerPixel, uint32_t width, uint32_t height)
{
    uint32_t rowBytes = ((bitsPerPixel * width + 31) >> 3) & ~uint32_t(3);
    return rowBytes * height;
}

}  // namespace

FILTER_API int32_t HOSTCALL fltInfo(FilterInfoRequest* request)
{
    RasterHeader header;
    hostSeek(request->fileHandle, 0, HOST_SEEK_SET);
    if (hostRead(request->fileHandle, header.bytes, RASTER_HEADER_READ_BYTES) != RASTER_HEADER_READ_BYTES) {
        return STATUS_READ_FAILED;
    }
    int32_t probe = checkRasterHeader(header);
    if (probe <= 0) return probe;

    FileInfoRecord* info = request->info;
    const uint32_t bitsPerPixel = 1;
    info->width = rasterWidth(header);
    info->height = rasterHeight(header);
    info->bitsPerPixel = bitsPerPixel;
    info->word1096 = 0;
    info->word1092 = 1;
    info->imageSize = paddedImageSize(bitsPerPixel, info->width, info->height);
    bool runLength = probe == PROBE_RUN_LENGTH;
    info->formatId = runLength ? FORMAT_ID_RUN_LENGTH : FORMAT_ID_GROUP4;
    // "Groub" is the name hosts and stored catalogues know the format by: keep it.
    copyHostString(info->compressionName, COMPRESSION_NAME_CHARS,
                   runLength ? u"Run Length" : u"CCITT Groub 4");
    uint32_t dpi = dotsPerInch(rasterResolution(header));
    info->resolutionX = dpi;
    info->resolutionY = dpi;
    return STATUS_OK;
}
