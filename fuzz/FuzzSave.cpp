// fltSave of arbitrary small bitmaps, loaded back.
//
// The last SAVE_CONTROLS bytes choose the size (widths past 65535 too, so
// runs split), the format identifier, the bitmap's orientation and stride,
// bits per pixel, the colour of pixel value 0, a GetRowCallback answer and
// one kernel fault; the bytes in front, repeated, are the pixels. A save
// must end with the status its case calls for, PrepareCallback and
// ReleaseCallback paired and the kernel clean; a saved file must describe
// itself through fltInfo and load back to the same pixels (in run lengths
// value 0 stands for the first run's colour, so a dark pixel 0 comes back
// as 1; see RoundTrip.h).
#include <string.h>

#include <algorithm>

#include "fuzz/FaultPlan.h"
#include "fuzz/FuzzControls.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/RoundTrip.h"
#include "host/Services.h"
#include "host/Status.h"
#include "refhost/RefBitmap.h"
#include "refhost/RefCallbacks.h"
#include "refhost/kernel/KernelInspect.h"

namespace {

// Fewer than the decoding targets: each input is saved and loaded back.
enum { MAX_PIXELS = 1 << 14 };

const int32_t ROW_ANSWERS[4] = {0, -3, 2, INT32_MIN};

struct SaveCase {
    int32_t width, height, bytesPerRow;
    int32_t formatId, bitsPerPixel;
    bool bottomUp;
    HostColour colour0;
    RowAnswer answer;
    FaultPlan fault;
};

SaveCase saveCaseOf(const SplitInput& in)
{
    const std::vector<uint8_t>& c = in.controls;
    uint8_t options = c[SC_OPTIONS];
    SaveCase sc;
    sc.width = int32_t(controlU16(in, SC_WIDTH)) + ((options & SAVE_WIDE) ? 65536 : 0);
    sc.height = boundedHeight(c[SC_HEIGHT], sc.width, MAX_PIXELS);
    sc.bytesPerRow = (sc.width + 7) / 8 + c[SC_STRIDE] % 8;
    sc.formatId = !(options & SAVE_GROUP4)    ? FORMAT_ID_RUN_LENGTH
                  : (options & SAVE_OTHER_ID) ? 7
                                              : FORMAT_ID_GROUP4;
    sc.bitsPerPixel = (options & SAVE_TWO_BITS) ? 2 : (options & SAVE_ZERO_BITS) ? 0 : 1;
    sc.bottomUp = options & SAVE_BOTTOM_UP;
    sc.colour0 = HostColour{c[SC_COLOUR0], c[SC_COLOUR0 + 1], c[SC_COLOUR0 + 2], 0};
    sc.answer = rowAnswerOf(c[SC_ANSWER_ROW], c[SC_ANSWER_KIND], ROW_ANSWERS);
    sc.fault = faultPlanOf(c[SC_FAULT]);
    return sc;
}

// The host's bitmap, with what its callbacks saw.
struct SaveBitmap {
    RefBitmap ref;  // first: the filter hands back &ref.record
    const SaveCase* sc;
    Bytes pixels;
    int32_t prepares = 0, releases = 0;
};

SaveBitmap* saveBitmapOf(BitmapRecord* record)
{
    return reinterpret_cast<SaveBitmap*>(refBitmapOf(record));
}

int32_t HOSTCALL countedPrepare(BitmapRecord* bitmap, BitmapRecord** prepared, int32_t bitsPerPixel,
                                uint32_t* inOutWord, uint8_t** rowBuffer, int32_t one, uint32_t word20,
                                uint32_t word24, uint8_t** colourRecord)
{
    saveBitmapOf(bitmap)->prepares++;
    return refPrepare(bitmap, prepared, bitsPerPixel, inOutWord, rowBuffer, one, word20, word24,
                      colourRecord);
}

int32_t HOSTCALL countedRelease(BitmapRecord* bitmap, BitmapRecord** prepared, uint32_t* inOutWord,
                                uint8_t** rowBuffer, uint8_t** colourRecord)
{
    saveBitmapOf(bitmap)->releases++;
    return refRelease(bitmap, prepared, inOutWord, rowBuffer, colourRecord);
}

int32_t HOSTCALL answeringGetRow(BitmapRecord* bitmap, BitmapRecord* prepared, uint8_t* rowBuffer,
                                 int32_t rowIndex, int32_t one, uint32_t inOutWord, uint32_t word20,
                                 uint32_t word24, uint8_t* colourRecord)
{
    int32_t answer = answerAt(saveBitmapOf(bitmap)->sc->answer, rowIndex);
    if (answer < 1) return answer;
    return refGetRow(bitmap, prepared, rowBuffer, rowIndex, one, inOutWord, word20, word24, colourRecord);
}

void fillPixels(SaveBitmap* b, const SplitInput& in)
{
    const SaveCase& sc = *b->sc;
    // One byte at least: empty storage is still storage, not a null pointer.
    b->pixels.assign(std::max<size_t>(1, size_t(sc.bytesPerRow) * size_t(sc.height)), 0);
    for (size_t i = 0; in.dataSize > 0 && i < b->pixels.size(); i++) b->pixels[i] = in.data[i % in.dataSize];
    refBitmapInit(&b->ref, sc.width, sc.height);
    b->ref.record.bytesPerRow = sc.bytesPerRow;
    b->ref.record.orientation = sc.bottomUp ? 4 : 1;
    b->ref.palette[0] = sc.colour0;
    b->ref.palette[1] =
        HostColour{uint8_t(~sc.colour0.red), uint8_t(~sc.colour0.green), uint8_t(~sc.colour0.blue), 0};
    b->ref.pixels = b->pixels.data();
}

// The status the case calls for: the first failure on the way ends the save.
int32_t expectedStatus(const SaveCase& sc)
{
    if (sc.bitsPerPixel > 1) return STATUS_BAD_BITS_PER_PIXEL;
    if (faultFired(sc.fault)) return saveFaultStatus(sc.fault);
    // The fax codec gets the rows from the bitmap itself, not through
    // GetRowCallback (rows of no pixels too: one vertical code each).
    if (sc.formatId != FORMAT_ID_RUN_LENGTH) return STATUS_OK;
    if (sc.answer.row < sc.height && sc.answer.value < 1) return sc.answer.value;
    return STATUS_OK;
}

void checkInfo(const std::u16string& name, const SaveCase& sc)
{
    FileInfoRecord info;
    memset(&info, 0, sizeof info);
    FilterInfoRequest request =
        refInfoRequest(hostOpen(name.c_str(), HOST_OPEN_READ, HOST_PERMIT_READ), &info);
    int32_t status = fuzzFilter().info(&request);
    hostClose(request.fileHandle);
    fuzzCheck(status == STATUS_OK, "fltInfo refuses a saved file");
    int32_t wantId = sc.formatId == FORMAT_ID_RUN_LENGTH ? FORMAT_ID_RUN_LENGTH : FORMAT_ID_GROUP4;
    fuzzCheck(info.formatId == wantId, "fltInfo reports another format");
    fuzzCheck(info.width == uint32_t(sc.width) && info.height == uint32_t(sc.height),
              "fltInfo reports another size");
}

void checkLoadsBack(const std::u16string& name, const SaveCase& sc, const Bytes& expected)
{
    RefBitmap loaded;
    refBitmapInit(&loaded, sc.width, sc.height);
    Bytes pixels(refRowBytes(sc.width) * size_t(sc.height), 0xA5);
    loaded.pixels = pixels.data();
    LoadRequest request = refLoadRequest(name.c_str(), &loaded);
    fuzzCheck(fuzzFilter().load(&request) == STATUS_OK, "a saved file does not load");
    fuzzCheck(pixels == expected, "a saved file loads back to other pixels");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SplitInput in = splitControls(data, size, SAVE_CONTROLS);
    SaveCase sc = saveCaseOf(in);
    SaveBitmap bitmap;
    bitmap.sc = &sc;
    fillPixels(&bitmap, in);
    // Before the save, which has the host turn bottom-up rows over in place.
    Bytes expected = pixelsAsLoaded(
        SavedImage{sc.width, sc.height, sc.bytesPerRow, sc.bottomUp, sc.colour0, bitmap.pixels.data()});
    static const std::u16string name = scratchFile("save.rl");

    SaveRequest request = refSaveRequest(name.c_str(), &bitmap.ref, sc.formatId);
    request.bitsPerPixel = sc.bitsPerPixel;
    request.prepareCallback = countedPrepare;
    request.releaseCallback = countedRelease;
    request.getRowCallback = answeringGetRow;
    kernelReset();
    armFault(sc.fault);
    int32_t status = fuzzFilter().save(&request);
    fuzzCheckStatus(status, expectedStatus(sc), "the save's status is not the one its case calls for");
    fuzzCheck(bitmap.prepares == bitmap.releases, "PrepareCallback and ReleaseCallback not paired");
    checkKernelClean();
    if (status != STATUS_OK) return 0;

    kernelReset();
    checkInfo(name, sc);
    checkLoadsBack(name, sc, expected);
    checkKernelClean();
    return 0;
}
