// The run decoder alone (decodeRunChunk), fed in arbitrary chunks.
//
// The last DECODE_CONTROLS bytes choose the size, the row-header flag, the
// row stride, a RowCallback answer, an allocation fault for the decoder's
// row buffer and four chunk lengths used in turn (0 included); the bytes in
// front are the stream. Each chunk is a heap block of exactly its length,
// so a read past it is caught. The stream is decoded whole and in the
// chunks: both must give the status and rows of the plain reading in
// RunOracle, a decoder that has finished must keep its result, and the
// decoder's blocks must all come back.
#include <string.h>

#include <memory>

#include "filter/Common/RleTools.h"
#include "fuzz/FaultPlan.h"
#include "fuzz/FuzzControls.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/RunOracle.h"
#include "host/Status.h"
#include "refhost/RefBitmap.h"
#include "refhost/kernel/KernelInspect.h"

namespace {

const int32_t ROW_ANSWERS[4] = {0, -3, 105, 2};

struct DecodeCase {
    int32_t width, height, bytesPerRow;
    bool rowHeaders;
    int32_t failAllocation;  // 0: none
    RowAnswer answer;
    uint32_t chunks[4];
};

DecodeCase decodeCaseOf(const SplitInput& in)
{
    const std::vector<uint8_t>& c = in.controls;
    DecodeCase dc;
    dc.width = int32_t(controlU16(in, DC_WIDTH));
    dc.height = boundedHeight(c[DC_HEIGHT], dc.width, CONTROL_MAX_PIXELS);
    dc.bytesPerRow = (dc.width + 7) / 8 + c[DC_STRIDE] % 8;
    dc.rowHeaders = c[DC_OPTIONS] & DECODE_ROW_HEADERS;
    dc.failAllocation = !(c[DC_OPTIONS] & DECODE_FAIL_ALLOCATION) ? 0
                        : (c[DC_OPTIONS] & DECODE_FAIL_SECOND)    ? 2
                                                                  : 1;
    dc.answer = rowAnswerOf(c[DC_ANSWER_ROW], c[DC_ANSWER_KIND], ROW_ANSWERS);
    for (int i = 0; i < 4; i++) dc.chunks[i] = c[DC_CHUNKS + i];
    if (dc.chunks[0] + dc.chunks[1] + dc.chunks[2] + dc.chunks[3] == 0) dc.chunks[0] = 1;
    return dc;
}

struct Decoding {
    RefBitmap bitmap;
    LoadRequest request;
    const DecodeCase* dc;
    std::vector<Bytes> rows;
    RunDecoder decoder;
};

int32_t HOSTCALL recordRow(uintptr_t context, BitmapRecord*, uint8_t* rowData, uint32_t, int32_t rowIndex,
                           int32_t, uintptr_t)
{
    Decoding* d = reinterpret_cast<Decoding*>(context);
    fuzzCheck(rowIndex == int32_t(d->rows.size()) && rowIndex < d->dc->height,
              "rows out of order or too many");
    d->rows.emplace_back(rowData, rowData + d->dc->bytesPerRow);
    return answerAt(d->dc->answer, rowIndex);
}

// Sets up a decoder as the load entry does; false when its allocation failed.
bool startDecoding(Decoding* d, const DecodeCase& dc)
{
    refBitmapInit(&d->bitmap, dc.width, dc.height);
    d->bitmap.record.bytesPerRow = dc.bytesPerRow;
    d->dc = &dc;
    memset(&d->request, 0, sizeof d->request);
    d->request.bitmap = &d->bitmap.record;
    d->request.rowCallback = recordRow;
    d->request.callbackContext = uintptr_t(d);
    Bytes header = rasterHeaderBytes(9, uint32_t(dc.width), uint32_t(dc.height), dc.rowHeaders, 510);
    RasterHeader raster;
    memcpy(raster.bytes, header.data(), sizeof raster.bytes);
    return initRunDecoder(&d->decoder, &d->request, raster) == STATUS_OK;
}

// One chunk in a block of its own size; len 0 passes a pointer to nothing.
int32_t feed(Decoding* d, const uint8_t* bytes, size_t len)
{
    std::unique_ptr<uint8_t[]> chunk(new uint8_t[len]);
    if (len > 0) memcpy(chunk.get(), bytes, len);
    return decodeRunChunk(&d->decoder, chunk.get(), uint32_t(len));
}

int32_t decodeInChunks(Decoding* d, const SplitInput& in)
{
    const DecodeCase& dc = *d->dc;
    int32_t status = DECODE_NEED_MORE;
    size_t at = 0;
    for (int turn = 0; at < in.dataSize || turn == 0; turn++) {
        size_t len = std::min<size_t>(dc.chunks[turn % 4], in.dataSize - at);
        int32_t got = feed(d, in.data + at, len);
        at += len;
        // Errors stick, and so does the end: a finished decoder keeps its result.
        fuzzCheck(status == DECODE_NEED_MORE || got == status, "a finished decoder changed its result");
        status = got;
    }
    return status;
}

// The decoder passes on a RowCallback answer other than 1 as it is (the load
// entry turns those that are not negative into -9), except 105, which would
// read as "need more".
int32_t expectedStatus(const OracleResult& expected)
{
    if (expected.end == ORACLE_OUT_OF_DATA) return DECODE_NEED_MORE;
    if (expected.hostAnswer == 1) return expected.status;
    return expected.hostAnswer == DECODE_NEED_MORE ? int32_t(STATUS_BAD_FORMAT) : expected.hostAnswer;
}

void checkResult(const Decoding& d, int32_t status, const OracleResult& expected)
{
    int32_t want = expectedStatus(expected);
    fuzzCheckStatus(status, want, "status differs from the plain reading");
    fuzzCheck(d.rows == expected.rows, "rows differ from the plain reading");
    fuzzCheck(runDecoderComplete(&d.decoder) == (expected.rows.size() == size_t(d.dc->height)),
              "runDecoderComplete disagrees with the rows delivered");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SplitInput in = splitControls(data, size, DECODE_CONTROLS);
    DecodeCase dc = decodeCaseOf(in);
    OracleResult expected =
        oracleDecode(in.data, in.dataSize, dc.width, dc.height, dc.bytesPerRow, dc.rowHeaders, dc.answer);

    kernelReset();
    if (dc.failAllocation) kernelFailAllocation(dc.failAllocation);
    Decoding whole, chunked;
    if (startDecoding(&whole, dc)) {
        checkResult(whole, feed(&whole, in.data, in.dataSize), expected);
        destroyRowBitBuffer(&whole.decoder);
    } else {
        fuzzCheck(dc.failAllocation != 0, "the decoder failed to start without a fault");
    }
    kernelReset();
    if (startDecoding(&chunked, dc)) {
        checkResult(chunked, decodeInChunks(&chunked, in), expected);
        destroyRowBitBuffer(&chunked.decoder);
    }
    checkKernelClean();
    return 0;
}
