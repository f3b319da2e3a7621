// fltLoad of arbitrary data behind a valid header.
//
// The last LOAD_CONTROLS bytes of the input choose the image size, the
// row-header flag, the data type, the header size, the bitmap's row stride,
// a RowCallback answer, a cap on read sizes and one kernel fault; the bytes
// in front of them follow the header as the file's data. Run-length data
// without a fault that fired must give exactly the status and rows of the
// plain reading in RunOracle; a fired fault must give its status; every run
// must deliver rows in order with the right flags and leave the kernel clean.
#include <string.h>

#include "fuzz/FaultPlan.h"
#include "fuzz/FuzzControls.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/RunOracle.h"
#include "host/Status.h"
#include "refhost/RefBitmap.h"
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
    lc.width = int32_t(controlU16(in, LC_WIDTH) & 0xFFF);
    lc.height = c[LC_HEIGHT];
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
    fuzzCheck(bitmap == &r->bitmap.record && userData == USER_DATA, "RowCallback got another bitmap or user data");
    fuzzCheck(rowCount == 1, "RowCallback got a row count other than 1");
    fuzzCheck(rowIndex == int32_t(r->rows.size()) && rowIndex < lc.height, "rows out of order or too many");
    uint32_t want = ROW_FLAGS_ALWAYS | (rowIndex == 0 ? ROW_FLAG_FIRST : 0) |
                    (rowIndex == lc.height - 1 ? ROW_FLAG_LAST : 0);
    fuzzCheck(flags == want, "wrong row flags");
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

// What a load of run-length data must give when no fault fired.
OracleResult expectedLoad(const LoadCase& lc, const SplitInput& in)
{
    OracleResult expected;
    size_t fileSize = 4 + 2 * size_t(lc.wordsToFollow) + in.dataSize;
    bool headerCapped = lc.readCap != 0 && lc.capFrom == 1 && lc.readCap < 536;
    if (fileSize < 536 || headerCapped) {
        expected.status = STATUS_READ_FAILED;
    } else if (lc.bytesPerRow < (lc.width + 7) / 8 || (lc.width > 0 && lc.bytesPerRow <= 0)) {
        expected.status = STATUS_BAD_FORMAT;  // rows that do not fit the bitmap
    } else {
        expected = oracleDecode(in.data, in.dataSize, lc.width, lc.height, lc.bytesPerRow, lc.rowHeaders,
                                lc.answer);
        if (expected.end == ORACLE_OUT_OF_DATA) expected.status = STATUS_BAD_FORMAT;
    }
    return expected;
}

void checkLoad(const LoadCase& lc, const SplitInput& in, int32_t status, const Recorder& r)
{
    fuzzCheck(status <= 1, "a load status above 1");
    if (faultFired(lc.fault)) {
        // A forced read inside the fax codec may be a count it asked for.
        bool codecRead = lc.group4 && lc.fault.kind == FAULT_FORCED_READ && lc.fault.nth > 1;
        if (!codecRead) fuzzCheckEqual(status, loadFaultStatus(lc.fault), "a fired fault gave another status");
        return;
    }
    // Group 4 data go to the fax codec: its rows are checked by the T.6 targets.
    if (lc.group4) return;
    OracleResult expected = expectedLoad(lc, in);
    fuzzCheckEqual(status, expected.status, "status differs from the plain reading");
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
