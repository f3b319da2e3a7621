// What the save tests share: packed 1-bit images, a pixel-by-pixel run
// encoder to compare the filter's against, the bytes a saved file must hold,
// and a host whose save callbacks can be told to misbehave and record every
// call they get.
#ifndef RLFILTER_TESTS_SAVEHOST_H
#define RLFILTER_TESTS_SAVEHOST_H

#include <stdint.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/Records.h"
#include "host/Status.h"
#include "refhost/RefBitmap.h"
#include "refhost/kernel/KernelInspect.h"
#include "tests/filter/FilterTest.h"

using Runs = std::vector<uint16_t>;

// Rows of packed pixels, pixel 0 in the most significant bit of byte 0.
struct Image {
    Image(int32_t width, int32_t height);
    // One row from a string of '0' and '1'.
    static Image fromBits(const std::string& bits);

    int pixel(int32_t x, int32_t y) const { return row(y)[x >> 3] >> (7 - (x & 7)) & 1; }
    void set(int32_t x, int32_t y, int value);
    uint8_t* row(int32_t y) { return bits.data() + size_t(y) * rowBytes; }
    const uint8_t* row(int32_t y) const { return bits.data() + size_t(y) * rowBytes; }

    int32_t width, height;
    size_t rowBytes;
    Bytes bits;
};

// Rows of random runs (fixed seed): each row picks a typical run length
// between 1 and longer than 65535, so short runs, word-long runs and runs
// that need splitting all occur.
Image randomImage(int32_t width, int32_t height, uint32_t seed);

// The runs of every row, found pixel by pixel: alternating colours from
// firstColour, each row ending with a run of firstColour, and a run longer
// than 65535 written as pieces of 65535 joined by runs of 0.
Runs naiveRuns(const Image& image, int firstColour);

Bytes runBytes(const Runs& runs);
Runs runsOf(const Bytes& bytes, size_t from);

// A saved file as it must be: the 1024-byte run-length header, then the runs.
Bytes savedFile(int32_t width, int32_t height, const Runs& runs);

// A reference bitmap over the image's pixels, palette {0 white, 1 black}.
RefBitmap refBitmapOver(Image& image);

// The byte counts asked of hostWrite since the last kernelReset, in order.
std::vector<int64_t> writesLogged();
// Index in the kernel log of the n-th entry of `service` (and, for events, of
// that name), or -1.
int32_t logIndexOf(KernelService service, const char* event = nullptr, int32_t n = 0);

struct PrepareCall {
    BitmapRecord* bitmap;
    int32_t bitsPerPixel;
    uint32_t inOutWord;
    int32_t one;
    uint32_t word20, word24;
};

struct GetRowCall {
    BitmapRecord* bitmap;
    BitmapRecord* prepared;
    uint8_t* rowBuffer;
    int32_t rowIndex;
    int32_t one;
    uint32_t inOutWord, word20, word24;
    uint8_t* colourRecord;
};

struct ReleaseCall {
    BitmapRecord* bitmap;
    BitmapRecord* prepared;
    uint32_t inOutWord;
    uint8_t* rowBuffer;
    uint8_t* colourRecord;
};

// The request's bitmap and the callbacks of one save. Unless told otherwise
// the callbacks do what the reference host's do: the prepared bitmap is the
// request's own, the row buffer holds exactly one row, the colour record
// holds colour0 and colour1 at bytes 8 and 12. Every call is also logged as a
// kernel event ("prepare", "getRow" with the row index, "release"), so tests
// see it among the kernel's calls. One host at a time.
class SaveHost {
public:
    explicit SaveHost(Image image);
    ~SaveHost();
    SaveHost(const SaveHost&) = delete;
    SaveHost& operator=(const SaveHost&) = delete;

    SaveRequest request(const std::u16string& fileName, int32_t formatId = FORMAT_ID_RUN_LENGTH);
    // Hand out a bitmap of `other` as the prepared bitmap, and its rows.
    void prepareOther(Image other);

    Image image;
    RefBitmap bitmap;
    Image otherImage{0, 0};
    RefBitmap otherBitmap;

    // What the callbacks do.
    int32_t prepareResult = STATUS_OK;
    bool handOutOther = false;
    bool leavePreparedNull = false, leaveRowBufferNull = false, leaveColoursNull = false;
    HostColour colour0{255, 255, 255, 0}, colour1{0, 0, 0, 0};
    std::optional<uint32_t> prepareStoresWord, releaseStoresWord;
    int32_t failRow = -1;
    int32_t failResult = -2;

    // What they got.
    int32_t prepareCalls = 0, releaseCalls = 0;
    PrepareCall prepareArgs{};
    ReleaseCall releaseArgs{};
    std::vector<GetRowCall> rowCalls;
    BitmapRecord* handedPrepared = nullptr;
    uint8_t* handedRowBuffer = nullptr;
    uint8_t* handedColours = nullptr;

    static int32_t HOSTCALL prepare(BitmapRecord* bitmap, BitmapRecord** prepared, int32_t bitsPerPixel,
                                    uint32_t* inOutWord, uint8_t** rowBuffer, int32_t one, uint32_t word20,
                                    uint32_t word24, uint8_t** colourRecord);
    static int32_t HOSTCALL release(BitmapRecord* bitmap, BitmapRecord** prepared, uint32_t* inOutWord,
                                    uint8_t** rowBuffer, uint8_t** colourRecord);
    static int32_t HOSTCALL getRow(BitmapRecord* bitmap, BitmapRecord* prepared, uint8_t* rowBuffer,
                                   int32_t rowIndex, int32_t one, uint32_t inOutWord, uint32_t word20,
                                   uint32_t word24, uint8_t* colourRecord);

private:
    const Image& preparedImage() const { return handOutOther ? otherImage : image; }

    // Exactly the row's bytes (none for width 0, still a distinct pointer),
    // so the sanitizers see any read past the row.
    std::unique_ptr<uint8_t[]> rowBuffer_;
    std::unique_ptr<uint8_t[]> colours_;
};

#endif
