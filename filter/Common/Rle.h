// The run-length path of the load entry: reads the data behind the header in
// 2048-byte chunks and feeds them to the run decoder.
#ifndef RLFILTER_COMMON_RLE_H
#define RLFILTER_COMMON_RLE_H

#include <stdint.h>

#include "filter/RasterHeader.h"
#include "host/Records.h"

enum { RLE_CHUNK_BYTES = 2048 };

// Loads the run-length data of an open file whose header checked out, and
// closes the file: STATUS_OK, STATUS_BAD_FORMAT (a bitmap the rows cannot fit,
// damaged data, data ending early), STATUS_READ_FAILED, STATUS_NO_MEMORY, or a
// negative RowCallback result.
int32_t loadRunLengthFile(LoadRequest* request, int32_t handle, const RasterHeader& header);

#endif
