// fltSave: writes the host's bitmap as a file of the format, run-length data
// for FORMAT_ID_RUN_LENGTH and Group 4 data (through the host's fax codec)
// for any other identifier.
#include "filter/Common/RleTools.h"
#include "filter/RasterHeader.h"
#include "host/Filter.h"
#include "host/Records.h"
#include "host/Services.h"
#include "host/Status.h"

namespace {

int32_t writeImageData(SaveJob* job, SaveRequest* request)
{
    if (job->dataTypeCode == DATA_TYPE_RUN_LENGTH) return encodeAllRows(job, request);
    // The codec gets the request's own bitmap and writes right behind the header.
    return faxSave(request, job->outputHandle, request->bitmap, request->bitsPerPixel, 68, request->inOutWord,
                   request->word20, request->word24, 0, 9, 0, 0);
}

}  // namespace

FILTER_API int32_t HOSTCALL fltSave(SaveRequest* request)
{
    SaveJob job;
    int32_t status = beginSaveJob(&job, request);
    if (status < 1) return status;  // the job has undone itself
    job.dataTypeCode = request->formatId == FORMAT_ID_RUN_LENGTH ? DATA_TYPE_RUN_LENGTH : DATA_TYPE_GROUP4;
    status = writeRasterHeader(job.outputHandle, job.dataTypeCode, uint32_t(job.width), uint32_t(job.height));
    if (status >= 1) status = writeImageData(&job, request);
    if (status >= 1) status = STATUS_OK;
    endSaveJob(&job, request);
    return status;
}
