// fltLoad of arbitrary data behind a valid header.
//
// The last LOAD_CONTROLS bytes of the input choose the image size, the
// row-header flag, the data type, the header size, the bitmap's row stride,
// a RowCallback answer, a cap on read sizes and one kernel fault; the bytes
// in front of them follow the header as the file's data. Without a fault
// that fired, run-length data must give exactly the status and rows of the
// plain reading in RunOracle, and Group 4 data (through the fax codec) those
// of the T.6 decoder run directly; a fired fault must give its status; every
// run must deliver rows in order with the right flags and leave the kernel
// clean.
#include <string.h>

#include "fuzz/FaultPlan.h"
#include "fuzz/FuzzControls.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/RunOracle.h"
#include "fuzz/T6Fuzz.h"
#include "host/Status.h"
#include "refhost/RefBitmap.h"
#include "refhost/fax/T6Codec.h"
#include "refhost/kernel/KernelInspect.h"

namespace {

const int32_t ROW_ANSWERS[4] = {0, -3, 105, 2};
const uintptr_t USER_DATA = 0x5EED;

struct LoadCase {
    int32_t width, height, bytesPerRow;
    bool rowHeaders, group4;
    uint16_t wordsToFollow;
    RowAnswer answer;
    uint32_t readCap;
    int32_t capFrom;
    FaultPlan fault;
};

LoadCase loadCaseOf(const SplitInput& in)
{
    const std::vector<uint8_t>& c = in.controls;
    LoadCase lc;
    lc.width = int32_t(controlU16(in, LC_WIDTH));
    lc.height = boundedHeight(c[LC_HEIGHT], lc.width, CONTROL_MAX_PIXELS);
    lc.bytesPerRow = (lc.width + 7) / 8 + c[LC_STRIDE] % 8 - 1;
    lc.rowHeaders = c[LC_OPTIONS] & LOAD_ROW_HEADERS;
    lc.group4 = c[LC_OPTIONS] & LOAD_GROUP4;
    lc.wordsToFollow = (c[LC_OPTIONS] & LOAD_SHORT_HEADER) ? 254 : 510;
    lc.answer = rowAnswerOf(c[LC_ANSWER_ROW], c[LC_ANSWER_KIND], ROW_ANSWERS);
    // Small caps split words and rows everywhere; large ones cut chunks short.
    uint32_t cap = c[LC_READ_CAP];
    lc.readCap = cap <= 128 ? cap : (cap - 128) * 32;
    lc.capFrom = 1 + c[LC_CAP_FROM] % 4;
    lc.fault = faultPlanOf(c[LC_FAULT]);
    return lc;
}

// The host side of the load: checks what the filter hands over and keeps it.
struct Recorder {
    RefBitmap bitmap;
    const LoadCase* lc;
    std::vector<Bytes> rows;
};

int32_t HOSTCALL recordRow(uintptr_t context, BitmapRecord* bitmap, uint8_t* rowData, uint32_t flags,
                           int32_t rowIndex, int32_t rowCount, uintptr_t userData)
{
    Recorder* r = reinterpret_cast<Recorder*>(context);
    const LoadCase& lc = *r->lc;
    fuzzCheck(bitmap == &r->bitmap.record && userData == USER_DATA,
              "RowCallback got another bitmap or user data");
    fuzzCheck(rowCount == 1, "RowCallback got a row count other than 1");
    fuzzCheck(rowIndex == int32_t(r->rows.size()) && rowIndex < lc.height, "rows out of order or too many");
    fuzzCheck(flags == rowFlags(rowIndex, lc.height), "wrong row flags");
    fuzzCheck(lc.bytesPerRow >= 0, "a row handed to a bitmap with a negative stride");
    r->rows.emplace_back(rowData, rowData + lc.bytesPerRow);
    return answerAt(lc.answer, rowIndex);
}

void writeCase(const LoadCase& lc, const SplitInput& in, const std::u16string& name)
{
    Bytes file = rasterHeaderBytes(lc.group4 ? 24 : 9, uint32_t(lc.width), uint32_t(lc.height), lc.rowHeaders,
                                   lc.wordsToFollow);
    file.resize(4 + 2 * size_t(lc.wordsToFollow));  // data follow the header, even inside the 536 read
    file.insert(file.end(), in.data, in.data + in.dataSize);
    writeScratchFile(name, file.data(), file.size());
}

OracleResult expectedRunLength(const LoadCase& lc, const SplitInput& in)
{
    OracleResult expected;
    if (lc.bytesPerRow < (lc.width + 7) / 8 || (lc.width > 0 && lc.bytesPerRow <= 0)) {
        expected.status = STATUS_BAD_FORMAT;  // rows that do not fit the bitmap
        return expected;
    }
    expected =
        oracleDecode(in.data, in.dataSize, lc.width, lc.height, lc.bytesPerRow, lc.rowHeaders, lc.answer);
    if (expected.end == ORACLE_OUT_OF_DATA) expected.status = STATUS_BAD_FORMAT;
    return expected;
}

// The codec's rows reach the host in a buffer of at least the bitmap's
// bytes per row, zero past the row's own bytes; any failure of the data is -9.
OracleResult expectedGroup4(const LoadCase& lc, const SplitInput& in)
{
    OracleResult expected;
    if (lc.height == 0) return expected;
    if (lc.width == 0) {
        expected.status = STATUS_BAD_FORMAT;  // no T.6 stream has rows of no pixels
        return expected;
    }
    T6Decoded decoded = t6DecodeChunked(lc.width, lc.height, in.data, in.dataSize, {uint32_t(in.dataSize)});
    for (size_t r = 0; r < decoded.rows.size(); r++) {
        expected.rows.push_back(decoded.rows[r]);
        expected.rows.back().resize(size_t(lc.bytesPerRow), 0);
        int32_t reply = answerAt(lc.answer, int32_t(r));
        if (reply != 1) {
            expected.status = reply < 0 ? reply : int32_t(STATUS_BAD_FORMAT);
            return expected;
        }
    }
    expected.status = decoded.status == T6_DONE ? int32_t(STATUS_OK) : int32_t(STATUS_BAD_FORMAT);
    return expected;
}

// What a load must give when no fault fired.
OracleResult expectedLoad(const LoadCase& lc, const SplitInput& in)
{
    size_t fileSize = 4 + 2 * size_t(lc.wordsToFollow) + in.dataSize;
    bool headerCapped = lc.readCap != 0 && lc.capFrom == 1 && lc.readCap < 536;
    if (fileSize < 536 || headerCapped) {
        OracleResult expected;
        expected.status = STATUS_READ_FAILED;
        return expected;
    }
    return lc.group4 ? expectedGroup4(lc, in) : expectedRunLength(lc, in);
}

void checkLoad(const LoadCase& lc, const SplitInput& in, int32_t status, const Recorder& r)
{
    fuzzCheck(status <= 1, "a load status above 1");
    if (faultFired(lc.fault)) {
        fuzzCheckStatus(status, loadFaultStatus(lc.fault), "a fired fault gave another status");
        return;
    }
    OracleResult expected = expectedLoad(lc, in);
    fuzzCheckStatus(status, expected.status, "status differs from the plain reading");
    fuzzCheck(r.rows == expected.rows, "rows differ from the plain reading");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SplitInput in = splitControls(data, size, LOAD_CONTROLS);
    LoadCase lc = loadCaseOf(in);
    static const std::u16string name = scratchFile("load.rl");
    writeCase(lc, in, name);

    Recorder recorder;
    refBitmapInit(&recorder.bitmap, lc.width, lc.height);
    recorder.bitmap.record.bytesPerRow = lc.bytesPerRow;
    recorder.lc = &lc;
    LoadRequest request;
    memset(&request, 0, sizeof request);
    request.fileName = name.c_str();
    request.bitmap = &recorder.bitmap.record;
    request.rowCallback = recordRow;
    request.callbackContext = uintptr_t(&recorder);
    request.userData = USER_DATA;

    kernelReset();
    if (lc.readCap != 0) kernelCapReads(lc.readCap, lc.capFrom);
    armFault(lc.fault);
    int32_t status = fuzzFilter().load(&request);
    checkLoad(lc, in, status, recorder);
    checkKernelClean();
    return 0;
}
