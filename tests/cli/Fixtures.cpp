/*
 * Makes PNG and TIFF files from a function that gives each pixel's samples, and reads grey PNGs
 * back. packRow turns those samples into packed rows for both formats. pngBytes then compresses
 * the rows and frames them with appendChunk in memory, while writeTiffPages passes them to libtiff
 * as strips or tiles, one directory a page. readGreyPng goes the other way through libspng, and
 * reports failure by a width of 0 instead of failing the test.
 */
#include "tests/cli/Fixtures.h"

#include <gtest/gtest.h>

#include <string.h>

#include <spng.h>
#include <tiffio.h>
#include <zlib.h>

namespace {

// A packed row of `width` pixels of `count` samples of `bits` each, most significant first.
Bytes packRow(const SampleFunction& samples, int32_t width, int32_t y, int bits, int count)
{
    // Rounded up to whole bytes: 5 pixels of 3 samples of 4 bits are 60 bits, so 8 bytes. The
    // zeros matter, because samples below 16 bits are ORed in and the pad bits are left as they
    // are.
    Bytes row((size_t(width) * size_t(count) * size_t(bits) + 7) / 8, 0);
    size_t bit = 0;
    for (int32_t x = 0; x < width; x++) {
        // The function must return at least `count` values; the loop below indexes them without a
        // check.
        std::vector<uint16_t> values = samples(x, y);
        for (int s = 0; s < count; s++, bit += size_t(bits)) {
            uint32_t v = values[size_t(s)];
            if (bits == 16) {
                row[bit / 8] = uint8_t(v >> 8);
                row[bit / 8 + 1] = uint8_t(v);
            } else {
                // Depths 1, 2, 4 and 8 divide a byte, so no sample straddles two. With 2 bits at
                // bit 2 the shift is 8 - 2 - 2 = 4, and the value 3 becomes 0x30. A value too
                // large for its depth would spill into the samples before it.
                row[bit / 8] |= uint8_t(v << (8 - bits - int(bit % 8)));
            }
        }
    }
    return row;
}

int pngSampleCount(uint8_t colourType)
{
    switch (colourType) {
        case 2:
            return 3;
        case 4:
            return 2;
        case 6:
            return 4;
    }
    // Grey and palette images both store one sample a pixel, a level or an index.
    return 1;
}

void putU32BigEndian(Bytes& bytes, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(uint8_t(value >> shift));
}

void appendChunk(Bytes& png, const char* type, const Bytes& data)
{
    // The length counts the data alone, but the checksum covers the type as well, which is why
    // both are joined in `typed`. An empty chunk such as IEND thus has length 0 and a checksum
    // over its four type letters.
    putU32BigEndian(png, uint32_t(data.size()));
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    png.insert(png.end(), typed.begin(), typed.end());
    putU32BigEndian(png, uint32_t(crc32(0, typed.data(), uInt(typed.size()))));
}

}  // namespace

Bytes pngBytes(const PngSpec& spec)
{
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes ihdr;
    putU32BigEndian(ihdr, uint32_t(spec.width));
    putU32BigEndian(ihdr, uint32_t(spec.height));
    ihdr.insert(ihdr.end(), {spec.depth, spec.colourType, 0, 0, spec.interlace});
    appendChunk(png, "IHDR", ihdr);
    // PNG wants the palette before tRNS, and both before the image data, so the order of these
    // steps is fixed.
    if (!spec.palette.empty()) {
        Bytes plte;
        for (const auto& entry : spec.palette) plte.insert(plte.end(), entry.begin(), entry.end());
        appendChunk(png, "PLTE", plte);
    }
    if (!spec.transparency.empty()) appendChunk(png, "tRNS", spec.transparency);
    if (spec.pixelsPerMetre) {
        Bytes phys;
        putU32BigEndian(phys, spec.pixelsPerMetre);
        putU32BigEndian(phys, spec.pixelsPerMetre);
        // Unit 1 means the metre; 126 dpi would be given as 4961 pixels per metre.
        phys.push_back(1);
        appendChunk(png, "pHYs", phys);
    }
    // Filter type 0 before every row; an interlaced image only needs a header to be refused.
    Bytes raw;
    for (int32_t y = 0; y < spec.height; y++) {
        raw.push_back(0);
        Bytes row = packRow(spec.samples, spec.width, y, spec.depth, pngSampleCount(spec.colourType));
        raw.insert(raw.end(), row.begin(), row.end());
    }
    // compressBound is the worst case for this input. compress2 takes it as the room available and
    // replaces it with the length used, to which the buffer is then cut.
    uLongf packedSize = compressBound(uLong(raw.size()));
    Bytes packed(packedSize);
    compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), 6);
    packed.resize(packedSize);
    appendChunk(png, "IDAT", packed);
    appendChunk(png, "IEND", Bytes());
    return png;
}

namespace {

// One page's directory and pixels; false when libtiff refused a row or tile.
bool writeTiffPage(TIFF* tif, const TiffSpec& spec)
{
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(spec.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(spec.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, spec.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spec.samplesPerPixel);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, spec.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, spec.compression);
    TIFFSetField(tif, TIFFTAG_FILLORDER, spec.fillOrder);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (spec.samplesPerPixel == 4) {
        uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (!spec.colourMap.empty()) {
        // libtiff reads 2^bits entries from each of the three pointers, so the map must hold three
        // times that many: 48 for 4 bits, with green starting at 16 and blue at 32. BITSPERSAMPLE
        // has to be set before this.
        size_t n = spec.colourMap.size() / 3;
        TIFFSetField(tif, TIFFTAG_COLORMAP, &spec.colourMap[0], &spec.colourMap[n], &spec.colourMap[2 * n]);
    }
    if (spec.orientation != 1) TIFFSetField(tif, TIFFTAG_ORIENTATION, spec.orientation);
    if (spec.dpi > 0) {
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, spec.dpi);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, spec.dpiY > 0 ? spec.dpiY : spec.dpi);
    }
    // All rows are packed up front because a tile takes pieces of many rows at once.
    std::vector<Bytes> rows;
    for (int32_t y = 0; y < spec.height; y++) {
        rows.push_back(packRow(spec.samples, spec.width, y, spec.bits, spec.samplesPerPixel));
    }
    bool written = true;
    if (spec.tileSize == 0) {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, spec.rowsPerStrip);
        for (int32_t y = 0; y < spec.height; y++)
            written = written && TIFFWriteScanline(tif, rows[size_t(y)].data(), uint32_t(y), 0) >= 0;
    } else {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, spec.tileSize);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, spec.tileSize);
        size_t tileRowBytes = size_t(spec.tileSize) * spec.bits * spec.samplesPerPixel / 8;
        Bytes tile(tileRowBytes * spec.tileSize);
        for (uint32_t ty = 0; ty < uint32_t(spec.height); ty += spec.tileSize) {
            for (uint32_t tx = 0; tx < uint32_t(spec.width); tx += spec.tileSize) {
                // Tiles on the right and bottom edges are filled only in part; without this they
                // would carry pixels of the previous tile.
                std::fill(tile.begin(), tile.end(), 0);
                size_t offset = size_t(tx) * spec.bits * spec.samplesPerPixel / 8;
                for (uint32_t r = 0; r < spec.tileSize && ty + r < uint32_t(spec.height); r++) {
                    const Bytes& row = rows[ty + r];
                    // The last column may have less than a tile's width left. A 1-bit row 40
                    // pixels wide has 5 bytes, so with 32-pixel tiles the second tile copies
                    // min(4, 5 - 4) = 1 byte a row.
                    size_t n = std::min(tileRowBytes, row.size() - offset);
                    memcpy(&tile[r * tileRowBytes], &row[offset], n);
                }
                written = written && TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0) >= 0;
            }
        }
    }
    return written;
}

}  // namespace

void writeTiffPages(const std::string& path, const std::vector<TiffSpec>& pages)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    bool written = true;
    for (size_t i = 0; i < pages.size() && written; i++) {
        // TIFFWriteDirectory ends a page and starts the next, so it runs only between pages;
        // TIFFClose writes the last one's directory.
        written = writeTiffPage(tif, pages[i]) && (i + 1 == pages.size() || TIFFWriteDirectory(tif));
    }
    // Closed before the assertion, which returns from the function on failure and would leave the
    // handle open.
    TIFFClose(tif);
    ASSERT_TRUE(written) << path;
}

void writeTiff(const std::string& path, const TiffSpec& spec)
{
    writeTiffPages(path, {spec});
}

GreyImage readGreyPng(const std::string& path)
{
    GreyImage image;
    Bytes bytes = readBytes(path);
    spng_ctx* ctx = spng_ctx_new(0);
    spng_ihdr ihdr = {};
    size_t size = 0;
    // The buffer has to be set before the header can be read, and `bytes` must outlive the
    // context, which reads from it without a copy.
    if (spng_set_png_buffer(ctx, bytes.data(), bytes.size()) == 0 && spng_get_ihdr(ctx, &ihdr) == 0 &&
        ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE &&
        spng_decoded_image_size(ctx, SPNG_FMT_G8, &size) == 0) {
        image.pixels.resize(size);
        if (spng_decode_image(ctx, image.pixels.data(), size, SPNG_FMT_G8, 0) == 0) {
            // The size is set only after a full decode. Callers should judge by width, since
            // pixels may already be resized when decoding fails.
            image.width = int32_t(ihdr.width);
            image.height = int32_t(ihdr.height);
            image.bitDepth = ihdr.bit_depth;
        }
    }
    spng_ctx_free(ctx);
    return image;
}
