// fltLoad: loads a file of the format into a bitmap the host has set up with
// the size fltInfo reported. Run-length data are decoded here; Group 4 data go
// to the host's fax codec. Rows reach the bitmap only through RowCallback.
#include <string.h>

#include "filter/Common/Rle.h"
#include "filter/RasterHeader.h"
#include "host/Filter.h"
#include "host/Records.h"
#include "host/Services.h"
#include "host/Status.h"

namespace {

// Hands the whole load to the fax codec; the handle stays where the header
// read left it, and the codec finds the data through the record.
int32_t loadGroup4File(LoadRequest* request, int32_t handle, const RasterHeader& header)
{
    BitmapRecord* bitmap = request->bitmap;
    FaxLoadRecord record;
    memset(&record, 0, sizeof record);
    record.mode = 68;
    record.width = uint32_t(bitmap->width);
    record.height = uint32_t(bitmap->height);
    record.one = 1;
    record.bitmapWord72 = bitmap->word72;
    record.bitmapWord76 = bitmap->word76;
    record.dataOffset = rasterDataOffset(header);
    record.nine = 9;
    int32_t status = faxLoad(request, handle, &record, request->callbackContext, bitmap, request->rowCallback,
                             1, request->userData);
    hostClose(handle);
    return status;
}

}  // namespace

FILTER_API int32_t HOSTCALL fltLoad(LoadRequest* request)
{
    if (!request->fileName) return STATUS_NO_FILE_NAME;
    int32_t handle = hostOpen(request->fileName, HOST_OPEN_READ, HOST_PERMIT_READ);
    if (handle == HOST_INVALID_HANDLE) return STATUS_OPEN_FAILED;

    RasterHeader header;
    if (hostRead(handle, header.bytes, RASTER_HEADER_READ_BYTES) != RASTER_HEADER_READ_BYTES) {
        hostClose(handle);
        return STATUS_READ_FAILED;
    }
    int32_t probe = checkRasterHeader(header);
    if (probe <= 0) {
        hostClose(handle);
        return STATUS_BAD_FORMAT;
    }
    return probe == PROBE_GROUP4 ? loadGroup4File(request, handle, header)
                                 : loadRunLengthFile(request, handle, header);
}
