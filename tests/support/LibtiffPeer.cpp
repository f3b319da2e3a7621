/*
 * Runs libtiff's Group 4 coder on one-strip TIFFs kept in memory. Two functions do a whole job in
 * one call, building a temporary file and closing it again. The others split the job around a
 * LibtiffG4File: open for one direction, run the matching strip function, then close. Both ways
 * share the file callbacks and the field setup, and both take the strip size from the width
 * rounded up to whole bytes times the height.
 */
#include "tests/support/LibtiffPeer.h"

#include <string.h>
#include <tiffio.h>

#include <algorithm>

namespace {

// A growable in-memory file for TIFFClientOpen.
struct MemoryFile {
    std::vector<uint8_t> bytes;
    toff_t position = 0;
};

// Gives what is left when less than size remains, and 0 at or past the end; the early return also
// keeps the subtraction from wrapping.
tmsize_t memRead(thandle_t h, void* buffer, tmsize_t size)
{
    MemoryFile* f = static_cast<MemoryFile*>(h);
    if (f->position >= f->bytes.size()) return 0;
    tmsize_t n = std::min<tmsize_t>(size, tmsize_t(f->bytes.size() - f->position));
    memcpy(buffer, f->bytes.data() + f->position, size_t(n));
    f->position += toff_t(n);
    return n;
}

// Overwrites in place where bytes exist and grows the file only for the part beyond the end.
tmsize_t memWrite(thandle_t h, void* buffer, tmsize_t size)
{
    MemoryFile* f = static_cast<MemoryFile*>(h);
    if (f->position + size_t(size) > f->bytes.size()) f->bytes.resize(f->position + size_t(size));
    memcpy(f->bytes.data() + f->position, buffer, size_t(size));
    f->position += toff_t(size);
    return size;
}

// A negative offset arrives as a large unsigned value, and the addition wraps to the right
// position.
toff_t memSeek(thandle_t h, toff_t offset, int whence)
{
    MemoryFile* f = static_cast<MemoryFile*>(h);
    toff_t base = whence == SEEK_CUR ? f->position : whence == SEEK_END ? f->bytes.size() : 0;
    f->position = base + offset;
    return f->position;
}

// The MemoryFile belongs to the caller, which still reads it after TIFFClose.
int memClose(thandle_t)
{
    return 0;
}
toff_t memSize(thandle_t h)
{
    return static_cast<MemoryFile*>(h)->bytes.size();
}
// 0 means no mapping, so libtiff reads through memRead.
int memMap(thandle_t, void**, toff_t*)
{
    return 0;
}
void memUnmap(thandle_t, void*, toff_t) {}

// The whole file as a mapping: libtiff then reads strips in place.
int memMapWhole(thandle_t h, void** base, toff_t* size)
{
    MemoryFile* f = static_cast<MemoryFile*>(h);
    *base = f->bytes.data();
    *size = f->bytes.size();
    return 1;
}

// Does not rewind: a caller that reopens a written file must set position to 0 first, since
// libtiff reads the header from the current position.
TIFF* openMemory(MemoryFile* file, const char* mode)
{
    return TIFFClientOpen("memory", mode, file, memRead, memWrite, memSeek, memClose, memSize, memMap,
                          memUnmap);
}

// Needed before strip data is written, as the coder takes its row width and strip height from
// these fields.
void setG4Fields(TIFF* tif, int32_t width, int32_t height)
{
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(height));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
}

}  // namespace

std::vector<uint8_t> libtiffEncodeG4(const uint8_t* pixels, int32_t width, int32_t height, size_t stride)
{
    MemoryFile file;
    TIFF* tif = openMemory(&file, "w");
    if (!tif) return {};
    setG4Fields(tif, width, height);
    // A 30-pixel row takes (30 + 7) / 8 = 4 bytes.
    size_t rowBytes = (size_t(width) + 7) / 8;
    std::vector<uint8_t> packed;
    const uint8_t* strip = pixels;
    // libtiff wants the strip's rows back to back. With a stride of 8 and 4-byte rows, the 4
    // padding bytes of each row are dropped by copying; when the two are equal the caller's pixels
    // are used directly.
    if (stride != rowBytes) {
        packed.resize(rowBytes * size_t(height));
        for (int32_t y = 0; y < height; y++)
            memcpy(&packed[rowBytes * size_t(y)], pixels + stride * size_t(y), rowBytes);
        strip = packed.data();
    }
    std::vector<uint8_t> out;
    // A negative return is an error and leaves the result empty. The cast is there because
    // libtiff's write functions take a non-const pointer.
    if (TIFFWriteEncodedStrip(tif, 0, const_cast<uint8_t*>(strip), tmsize_t(rowBytes * size_t(height))) >=
        0) {
        // The strip's place is known once it is written, before the directory is.
        uint64_t* offsets = nullptr;
        uint64_t* counts = nullptr;
        if (TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) &&
            TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts)) {
            // Copied out before TIFFClose, which frees the offset and count arrays. An offset of 8
            // and a count of 100 select bytes 8 to 107.
            out.assign(file.bytes.begin() + long(offsets[0]),
                       file.bytes.begin() + long(offsets[0] + counts[0]));
        }
    }
    TIFFClose(tif);
    return out;
}

bool libtiffDecodeG4(const std::vector<uint8_t>& strip, int32_t width, int32_t height, uint8_t* pixels)
{
    // A TIFF around the strip: fields, then the raw data as strip 0.
    MemoryFile file;
    TIFF* tif = openMemory(&file, "w");
    if (!tif) return false;
    setG4Fields(tif, width, height);
    TIFFWriteRawStrip(tif, 0, const_cast<uint8_t*>(strip.data()), tmsize_t(strip.size()));
    TIFFWriteDirectory(tif);
    TIFFClose(tif);
    // Back to the start, where the TIFF header is, before reading what was just written.
    file.position = 0;
    tif = openMemory(&file, "r");
    if (!tif) return false;
    tmsize_t want = tmsize_t((size_t(width) + 7) / 8 * size_t(height));
    // Only a full strip counts: an error gives -1, a short one fewer bytes than wanted.
    bool ok = TIFFReadEncodedStrip(tif, 0, pixels, want) == want;
    TIFFClose(tif);
    return ok;
}

// libtiff keeps the address of file as its client handle, so the object lives on the heap and must
// not be copied or moved while tif is open. The size is kept for working out the strip length
// later.
struct LibtiffG4File {
    MemoryFile file;
    TIFF* tif = nullptr;
    int32_t width = 0, height = 0;
};

// Builds the TIFF around the strip, closes it and reopens it for reading. A failure of either open
// leaves f->tif null and ends in the one cleanup below. The caller owns the result and frees it
// with libtiffClose.
LibtiffG4File* libtiffOpenForDecode(const std::vector<uint8_t>& strip, int32_t width, int32_t height)
{
    LibtiffG4File* f = new LibtiffG4File;
    f->width = width;
    f->height = height;
    TIFF* tif = openMemory(&f->file, "w");
    if (tif) {
        setG4Fields(tif, width, height);
        TIFFWriteRawStrip(tif, 0, const_cast<uint8_t*>(strip.data()), tmsize_t(strip.size()));
        TIFFWriteDirectory(tif);
        TIFFClose(tif);
        f->file.position = 0;
        f->tif = TIFFClientOpen("memory", "rm", &f->file, memRead, memWrite, memSeek, memClose, memSize,
                                memMapWhole, memUnmap);
    }
    if (!f->tif) {
        delete f;
        return nullptr;
    }
    return f;
}

LibtiffG4File* libtiffOpenForEncode(int32_t width, int32_t height, size_t capacity)
{
    LibtiffG4File* f = new LibtiffG4File;
    f->width = width;
    f->height = height;
    // Reserving up front keeps memWrite from reallocating during the coding, as long as the file
    // stays within capacity.
    f->file.bytes.reserve(capacity);
    f->tif = openMemory(&f->file, "w");
    if (!f->tif) {
        delete f;
        return nullptr;
    }
    setG4Fields(f->tif, width, height);
    return f;
}

// pixels must have room for the full strip, height rows of (width + 7) / 8 bytes.
bool libtiffDecodeStrip(LibtiffG4File* f, uint8_t* pixels)
{
    tmsize_t want = tmsize_t((size_t(f->width) + 7) / 8 * size_t(f->height));
    return TIFFReadEncodedStrip(f->tif, 0, pixels, want) == want;
}

// Takes no stride: the rows must already be packed back to back.
bool libtiffEncodeStrip(LibtiffG4File* f, const uint8_t* pixels)
{
    tmsize_t size = tmsize_t((size_t(f->width) + 7) / 8 * size_t(f->height));
    return TIFFWriteEncodedStrip(f->tif, 0, const_cast<uint8_t*>(pixels), size) == size;
}

void libtiffClose(LibtiffG4File* f)
{
    if (f) {
        // Must come before the delete, because TIFFClose still calls back into f->file, and for an
        // encoding handle writes the directory there.
        TIFFClose(f->tif);
        delete f;
    }
}
