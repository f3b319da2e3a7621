/*
 * Writes and reads single-strip Group 4 TIFFs through libtiff without touching the disk. The
 * callbacks below serve libtiff from a MemoryTiff passed as the client handle. Writing codes an
 * image or stores a ready stream as strip 0, and the finished bytes stay in the MemoryTiff, which
 * can then be reopened for decoding or for taking out the raw strip. Each public function silences
 * libtiff's handlers while it runs.
 */
#include "LibtiffG4.h"

#include <string.h>

#include <tiffio.h>

namespace {

// Returns fewer bytes than asked near the end, and 0 at or past it: with 100 bytes and position
// 90, a request for 20 gives 10.
tsize_t memoryRead(thandle_t handle, tdata_t data, tsize_t size)
{
    MemoryTiff* file = static_cast<MemoryTiff*>(handle);
    uint64_t available = file->position < file->bytes.size() ? file->bytes.size() - file->position : 0;
    uint64_t n = uint64_t(size) < available ? uint64_t(size) : available;
    memcpy(data, file->bytes.data() + file->position, size_t(n));
    file->position += n;
    return tsize_t(n);
}

// Grows the file only when the write ends past it. After a seek beyond the end, resize fills the
// gap with zeros.
tsize_t memoryWrite(thandle_t handle, tdata_t data, tsize_t size)
{
    MemoryTiff* file = static_cast<MemoryTiff*>(handle);
    uint64_t end = file->position + uint64_t(size);
    if (end > file->bytes.size()) {
        file->bytes.resize(size_t(end));
    }
    memcpy(file->bytes.data() + file->position, data, size_t(size));
    file->position = end;
    return size;
}

// toff_t is unsigned, so a backward offset arrives wrapped and the addition wraps it back. Seeking
// past the end does not change the size until something is written.
toff_t memorySeek(thandle_t handle, toff_t offset, int whence)
{
    MemoryTiff* file = static_cast<MemoryTiff*>(handle);
    uint64_t base = whence == SEEK_CUR ? file->position : whence == SEEK_END ? file->bytes.size() : 0;
    file->position = base + offset;
    return file->position;
}

// Nothing to release: the caller owns the MemoryTiff, and its bytes must outlive TIFFClose.
int memoryClose(thandle_t) { return 0; }

toff_t memorySize(thandle_t handle) { return static_cast<MemoryTiff*>(handle)->bytes.size(); }

// Returning 0 tells libtiff there is no mapping, so it goes through memoryRead.
int noMap(thandle_t, tdata_t*, toff_t*) { return 0; }

void noUnmap(thandle_t, tdata_t, toff_t) {}

// Rewinds first, because a file just written has its position wherever the last write or seek left
// it.
TIFF* openMemory(MemoryTiff* file, const char* mode)
{
    file->position = 0;
    return TIFFClientOpen("memory", mode, file, memoryRead, memoryWrite, memorySeek, memoryClose,
                          memorySize, noMap, noUnmap);
}

// Rows per strip equals the height, which makes the whole image one strip. The tags must be set
// before any strip data is written.
void setG4Tags(TIFF* tif, int32_t width, int32_t height)
{
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(height));
}

// libtiff's own messages would only clutter test output; failures show in results.
struct QuietLibtiff {
    // libtiff's handlers are global to the process. The initialisers install null and keep the
    // previous ones, which the destructor puts back on every return path.
    TIFFErrorHandler error = TIFFSetErrorHandler(nullptr);
    TIFFErrorHandler warning = TIFFSetWarningHandler(nullptr);
    ~QuietLibtiff()
    {
        TIFFSetErrorHandler(error);
        TIFFSetWarningHandler(warning);
    }
};

}  // namespace

bool libtiffWriteG4(const TestImage& image, MemoryTiff* file)
{
    QuietLibtiff quiet;
    *file = MemoryTiff{};
    TIFF* tif = openMemory(file, "w");
    if (tif == nullptr) {
        return false;
    }
    setG4Tags(tif, image.width, image.height);
    std::vector<uint8_t> pixels = image.pixels;  // libtiff codes in place
    tsize_t written = TIFFWriteEncodedStrip(tif, 0, pixels.data(), tsize_t(pixels.size()));
    // TIFFClose writes the directory, so the bytes form a readable TIFF only from here on.
    TIFFClose(tif);
    return written == tsize_t(pixels.size());
}

std::vector<uint8_t> libtiffEncodeG4(const TestImage& image)
{
    MemoryTiff file;
    if (!libtiffWriteG4(image, &file)) {
        return {};
    }
    QuietLibtiff quiet;
    TIFF* tif = openMemory(&file, "r");
    if (tif == nullptr) {
        return {};
    }
    // The array belongs to libtiff and is valid only while tif is open, so the strip is read
    // before TIFFClose.
    uint64_t* counts = nullptr;
    std::vector<uint8_t> strip;
    if (TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) == 1) {
        strip.resize(size_t(counts[0]));
        if (TIFFReadRawStrip(tif, 0, strip.data(), tsize_t(strip.size())) != tsize_t(strip.size())) {
            strip.clear();
        }
    }
    TIFFClose(tif);
    return strip;
}

bool libtiffWrapG4(const std::vector<uint8_t>& stream, int32_t width, int32_t height, MemoryTiff* file)
{
    QuietLibtiff quiet;
    *file = MemoryTiff{};
    TIFF* tif = openMemory(file, "w");
    if (tif == nullptr) {
        return false;
    }
    setG4Tags(tif, width, height);
    std::vector<uint8_t> data = stream;
    // Raw writing stores the stream as it is, without coding or checking it; a bad stream shows up
    // only when it is decoded.
    tsize_t written = TIFFWriteRawStrip(tif, 0, data.data(), tsize_t(data.size()));
    TIFFClose(tif);
    return written == tsize_t(data.size());
}

bool libtiffDecodeG4(MemoryTiff* file, std::vector<uint8_t>* pixels)
{
    QuietLibtiff quiet;
    TIFF* tif = openMemory(file, "r");
    if (tif == nullptr) {
        return false;
    }
    uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    // Rows are padded to whole bytes: 30 x 4 pixels need (30 + 7) / 8 = 4 bytes a row, 16 in all.
    // The 64-bit sum keeps a large width from overflowing.
    pixels->assign(size_t((uint64_t(width) + 7) / 8 * height), 0);
    tsize_t got = TIFFReadEncodedStrip(tif, 0, pixels->data(), tsize_t(pixels->size()));
    TIFFClose(tif);
    // An error returns -1 and a short strip returns fewer bytes; both count as failure.
    return got == tsize_t(pixels->size());
}
