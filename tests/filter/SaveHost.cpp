/*
 * Plays the host's side of a save: its callbacks serve rows from an image in memory and record
 * what they were called with. A SaveHost registers itself as the one active host, and its request
 * routes the save to prepare, getRow and release, which reach the object through that shared
 * pointer. Prepare allocates the row buffer and colour record, getRow fills the buffer, and
 * release frees both. The free functions build the runs and file bytes expected for an image, and
 * read the kernel's log to show which calls happened and in what order.
 */
#include "tests/filter/SaveHost.h"

#include <gtest/gtest.h>

#include <string.h>

#include <random>

#include "refhost/RefCallbacks.h"

namespace {

// The callbacks are static and get no context argument, so this is how they find their object. The
// constructor sets it and the destructor clears it.
SaveHost* activeHost = nullptr;

SaveHost& host()
{
    EXPECT_NE(activeHost, nullptr) << "a save callback ran with no SaveHost alive";
    return *activeHost;
}

}  // namespace

// One bit per pixel, rows padded to whole bytes: width 10 takes 2 bytes. Zero or negative sizes
// are kept as given but allocate nothing. The size of bits is computed from rowBytes, so rowBytes
// must be declared before it in the class.
Image::Image(int32_t w, int32_t h)
    : width(w),
      height(h),
      rowBytes(w > 0 ? (size_t(w) + 7) / 8 : 0),
      bits(rowBytes * size_t(h > 0 ? h : 0), 0)
{
}

// Makes a one-row image, so "0110" becomes 0x60. Characters other than '1' count as 0.
Image Image::fromBits(const std::string& text)
{
    Image image(int32_t(text.size()), 1);
    for (size_t x = 0; x < text.size(); x++) image.set(int32_t(x), 0, text[x] == '1');
    return image;
}

// Pixel 10 is mask 0x20 in the row's byte 1. There is no range check, so x and y must lie inside
// the image.
void Image::set(int32_t x, int32_t y, int value)
{
    uint8_t mask = uint8_t(0x80 >> (x & 7));
    uint8_t& byte = row(y)[x >> 3];
    byte = value ? uint8_t(byte | mask) : uint8_t(byte & ~mask);
}

// Each row picks a typical run length, then alternates colours in runs of 1 to twice that length,
// so one image mixes busy rows with nearly plain ones. Runs are clipped to the rest of the row;
// the longest exceed 65535 when the width allows.
Image randomImage(int32_t width, int32_t height, uint32_t seed)
{
    static const uint32_t typicalRuns[] = {1, 3, 12, 100, 3000, 100000};
    std::mt19937 rng(seed);
    Image image(width, height);
    for (int32_t y = 0; y < height; y++) {
        uint32_t typical = typicalRuns[rng() % 6];
        int colour = int(rng() & 1);
        for (int32_t x = 0; x < width; colour ^= 1) {
            int32_t end = x + int32_t(std::min<uint32_t>(1 + rng() % (2 * typical), uint32_t(width - x)));
            // This advances the outer loop's x; the outer loop itself only flips the colour.
            for (; x < end; x++) image.set(x, y, colour);
        }
    }
    return image;
}

// Counts pixel by pixel, as a simple reference. Each row starts and ends with a run of
// firstColour, empty if need be: 0110 gives 1, 2, 1 for colour 0 and 0, 1, 2, 1, 0 for colour 1. A
// row of width 0 gives a single 0.
Runs naiveRuns(const Image& image, int firstColour)
{
    Runs runs;
    // A run too long for 16 bits is split by empty runs of the other colour, which keep the
    // alternation: 70000 becomes 65535, 0, 4465.
    auto put = [&runs](uint32_t run) {
        for (; run > 65535; run -= 65535) {
            runs.push_back(65535);
            runs.push_back(0);
        }
        runs.push_back(uint16_t(run));
    };
    for (int32_t y = 0; y < image.height; y++) {
        int colour = firstColour;
        uint32_t run = 0;
        for (int32_t x = 0; x < image.width; x++) {
            if (image.pixel(x, y) != colour) {
                put(run);
                run = 0;
                colour ^= 1;
            }
            run++;
        }
        put(run);
        if (colour != firstColour) put(0);
    }
    return runs;
}

Bytes runBytes(const Runs& runs)
{
    Bytes bytes;
    for (uint16_t run : runs) {
        bytes.push_back(uint8_t(run));
        bytes.push_back(uint8_t(run >> 8));
    }
    return bytes;
}

// Reverses runBytes from byte offset from onwards, low byte first. A single byte left over at the
// end is ignored.
Runs runsOf(const Bytes& bytes, size_t from)
{
    Runs runs;
    for (size_t i = from; i + 1 < bytes.size(); i += 2)
        runs.push_back(uint16_t(bytes[i] | bytes[i + 1] << 8));
    return runs;
}

Bytes savedFile(int32_t width, int32_t height, const Runs& runs)
{
    HeaderFields fields;
    fields.width = uint32_t(width);
    fields.height = uint32_t(height);
    Bytes bytes = headerBytes(fields);
    Bytes data = runBytes(runs);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

// The bitmap points into the image's own bits, so the image must outlive it and its bits must not
// be reallocated.
RefBitmap refBitmapOver(Image& image)
{
    RefBitmap bitmap;
    refBitmapInit(&bitmap, image.width, image.height);
    bitmap.pixels = image.bits.data();
    return bitmap;
}

std::vector<int64_t> writesLogged()
{
    std::vector<int64_t> counts;
    KernelLogEntry entry;
    for (int32_t i = 0; kernelLogEntry(i, &entry); i++) {
        if (entry.service == KERNEL_WRITE) counts.push_back(entry.args[1]);
    }
    return counts;
}

// Finds match number n, counting from 0, or returns -1 when there are too few. A null event
// matches any text. Comparing two indexes shows which call came first.
int32_t logIndexOf(KernelService service, const char* event, int32_t n)
{
    KernelLogEntry entry;
    for (int32_t i = 0; kernelLogEntry(i, &entry); i++) {
        if (entry.service != service || (event && strcmp(entry.text, event) != 0)) continue;
        if (n-- == 0) return i;
    }
    return -1;
}

// The bitmap is built from the member after the move, so it points at the bits this object owns.
SaveHost::SaveHost(Image picture) : image(std::move(picture))
{
    EXPECT_EQ(activeHost, nullptr) << "one SaveHost at a time";
    activeHost = this;
    bitmap = refBitmapOver(image);
    refBitmapInit(&otherBitmap, 0, 0);
}

SaveHost::~SaveHost()
{
    activeHost = nullptr;
}

SaveRequest SaveHost::request(const std::u16string& fileName, int32_t formatId)
{
    SaveRequest request = refSaveRequest(fileName.c_str(), &bitmap, formatId);
    request.prepareCallback = prepare;
    request.releaseCallback = release;
    request.getRowCallback = getRow;
    return request;
}

// The image is stored before the bitmap is made over it, for the same reason as in the
// constructor.
void SaveHost::prepareOther(Image other)
{
    otherImage = std::move(other);
    otherBitmap = refBitmapOver(otherImage);
    handOutOther = true;
}

int32_t HOSTCALL SaveHost::prepare(BitmapRecord* bitmap, BitmapRecord** prepared, int32_t bitsPerPixel,
                                   uint32_t* inOutWord, uint8_t** rowBuffer, int32_t one, uint32_t word20,
                                   uint32_t word24, uint8_t** colourRecord)
{
    SaveHost& h = host();
    kernelLogEvent("prepare", 0, 0);
    h.prepareCalls++;
    // Recorded before inOutWord is overwritten, so tests see the value that came in.
    h.prepareArgs = PrepareCall{bitmap, bitsPerPixel, *inOutWord, one, word20, word24};
    if (h.prepareStoresWord) *inOutWord = *h.prepareStoresWord;
    // A failing prepare allocates nothing and leaves the three output pointers untouched, though
    // it may already have stored the word.
    if (h.prepareResult < 1) return h.prepareResult;

    // Sized from preparedImage(), the image getRow copies from, so a row always fits.
    h.rowBuffer_.reset(new uint8_t[h.preparedImage().rowBytes]());
    h.colours_.reset(new uint8_t[REF_COLOUR_RECORD_BYTES]());
    memcpy(h.colours_.get() + 8, &h.colour0, sizeof h.colour0);
    memcpy(h.colours_.get() + 12, &h.colour1, sizeof h.colour1);
    // Null takes precedence over the other bitmap. The values handed out are kept so that tests
    // can compare them with what later callbacks receive.
    h.handedPrepared = h.leavePreparedNull ? nullptr : h.handOutOther ? &h.otherBitmap.record : bitmap;
    h.handedRowBuffer = h.leaveRowBufferNull ? nullptr : h.rowBuffer_.get();
    h.handedColours = h.leaveColoursNull ? nullptr : h.colours_.get();
    *prepared = h.handedPrepared;
    *rowBuffer = h.handedRowBuffer;
    *colourRecord = h.handedColours;
    return h.prepareResult;
}

int32_t HOSTCALL SaveHost::release(BitmapRecord* bitmap, BitmapRecord** prepared, uint32_t* inOutWord,
                                   uint8_t** rowBuffer, uint8_t** colourRecord)
{
    SaveHost& h = host();
    kernelLogEvent("release", 0, 0);
    h.releaseCalls++;
    // Recorded before the buffers are freed and the pointers cleared; the saved pointers are for
    // comparison only, not for reading.
    h.releaseArgs = ReleaseCall{bitmap, *prepared, *inOutWord, *rowBuffer, *colourRecord};
    if (h.releaseStoresWord) *inOutWord = *h.releaseStoresWord;
    h.rowBuffer_.reset();
    h.colours_.reset();
    *prepared = nullptr;
    *rowBuffer = nullptr;
    *colourRecord = nullptr;
    return STATUS_OK;
}

int32_t HOSTCALL SaveHost::getRow(BitmapRecord* bitmap, BitmapRecord* prepared, uint8_t* rowBuffer,
                                  int32_t rowIndex, int32_t one, uint32_t inOutWord, uint32_t word20,
                                  uint32_t word24, uint8_t* colourRecord)
{
    SaveHost& h = host();
    kernelLogEvent("getRow", rowIndex, 0);
    // Logged before any check, so calls that fail are recorded too.
    h.rowCalls.push_back(
        GetRowCall{bitmap, prepared, rowBuffer, rowIndex, one, inOutWord, word20, word24, colourRecord});
    if (rowIndex == h.failRow) return h.failResult;
    const Image& source = h.preparedImage();
    if (rowIndex < 0 || rowIndex >= source.height) {
        ADD_FAILURE() << "GetRowCallback asked for row " << rowIndex << " of " << source.height;
        return STATUS_BAD_FORMAT;
    }
    // Even a zero-width image gets a non-null buffer from new, so this comparison holds for it as
    // well.
    if (rowBuffer != h.rowBuffer_.get()) {
        ADD_FAILURE() << "GetRowCallback given another buffer than the one handed out";
        return STATUS_BAD_FORMAT;
    }
    // Skipped for empty rows, because an empty vector's data may be null and memcpy must not be
    // given null even for 0 bytes.
    if (source.rowBytes != 0) memcpy(rowBuffer, source.row(rowIndex), source.rowBytes);
    return STATUS_OK;
}
