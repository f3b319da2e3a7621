// The Windows builds' own TIFF container (TiffLayout.h) held against libtiff
// here, where the sanitizers run: pages written with the project's Group 4
// data read back by libtiff to the same rows and tags; the directories of
// files libtiff writes (classic and BigTIFF, both byte orders) read as
// libtiff reads them; and files cut at every length, or with any byte
// changed, read without a fault.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <tiffio.h>

#include "rlimage/formats/TiffLayout.h"
#include "rlimage/raster/Group4.h"
#include "tests/cli/Fixtures.h"

using rlimage::TiffContainerWriter;
using rlimage::TiffDirectory;
using rlimage::TiffPage;

namespace {

// Carries the encoder's output to the container: context is the writer given to coder.begin, and 1
// or 0 tells the encoder whether the bytes were taken. The writer must therefore outlive the
// encoding of its page.
int32_t toContainer(void* context, const uint8_t* data, size_t size)
{
    return static_cast<TiffContainerWriter*>(context)->append(data, size) ? 1 : 0;
}

// Each image a page, its rows coded by the project's encoder.
void writePages(const std::string& path, const std::vector<TestImage>& images, const std::vector<TiffPage>& pages)
{
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    TiffContainerWriter writer;
    ASSERT_TRUE(writer.begin(file));
    for (size_t i = 0; i < images.size(); i++) {
        ASSERT_TRUE(writer.startPage(pages[i]));
        // Each page needs a new encoder, because Group 4 codes a row by its differences from the
        // row above, and the first row from an imaginary white one.
        rlimage::Group4Encoder coder;
        ASSERT_EQ(coder.begin(images[i].width, toContainer, &writer), T6_OK);
        for (int32_t y = 0; y < images[i].height; y++) ASSERT_EQ(coder.row(images[i].row(y)), T6_OK);
        // end() has to come before endPage(): the closing bits go through the same callback and
        // belong to this page's data.
        ASSERT_EQ(coder.end(), T6_OK);
        ASSERT_TRUE(writer.endPage()) << writer.error();
    }
    // The result of fclose is checked because a write still held in the buffer may fail only here.
    ASSERT_EQ(fclose(file), 0);
}

// What libtiff reads of the current directory, with TIFF's defaults.
struct Tags {
    uint32_t width = 0, height = 0, subfile = 0;
    // photometric starts at 9 because 0 is itself a value, min-is-white, and a missing tag would
    // otherwise pass for it.
    uint16_t bits = 0, compression = 0, photometric = 9, fill = 0, orientation = 0, unit = 0;
    float x = 0, y = 0;
    bool resolution = false;
};

Tags tagsOf(TIFF* tif)
{
    Tags t;
    // TIFFGetField takes its outputs as variable arguments, so the compiler converts nothing: the
    // sides and the subfile type must be 32 bits, the short tags 16 and the resolutions float, as
    // declared in Tags.
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &t.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &t.height);
    // The Defaulted form fills in what TIFF prescribes for an absent tag, such as orientation 1,
    // so a file may write the tag or leave it out.
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &t.bits);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &t.compression);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &t.photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &t.fill);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &t.orientation);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SUBFILETYPE, &t.subfile);
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &t.unit);
    t.resolution = TIFFGetField(tif, TIFFTAG_XRESOLUTION, &t.x) == 1;
    TIFFGetField(tif, TIFFTAG_YRESOLUTION, &t.y);
    return t;
}

TEST(TiffLayout, PagesWrittenReadBackByLibtiff)
{
    Scratch scratch;
    // Widths 45 and 100 leave part of the last byte unused, 8 fills it exactly, and the third page
    // is a single row.
    const std::vector<TestImage> images = {makeTestImage(ImageKind::Drawing, 45, 37, 3),
                                           makeTestImage(ImageKind::Text, 100, 9, 4),
                                           makeTestImage(ImageKind::Noise, 8, 1, 5)};
    std::vector<TiffPage> pages(3);
    for (size_t i = 0; i < pages.size(); i++) {
        pages[i].width = uint32_t(images[i].width);
        pages[i].height = uint32_t(images[i].height);
        pages[i].page = int32_t(i);
        pages[i].pages = 3;
    }
    // With unequal resolutions, swapped axes would show.
    pages[0].dpiX = 300, pages[0].dpiY = 200;
    // 203.2 dots per inch divided by 2.54 is 80, the number the tag has to hold when its unit is
    // the centimetre.
    pages[1].dpiX = pages[1].dpiY = 203.2, pages[1].perCentimetre = true, pages[1].minIsBlack = true;
    pages[2].orientation = 3;
    const std::string path = scratch.path("out.tif");
    writePages(path, images, pages);

    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    for (size_t i = 0; i < images.size(); i++) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        // TIFFOpen has already read the first directory, so only the later pages need a step
        // forward.
        if (i > 0) {
            ASSERT_EQ(TIFFReadDirectory(tif), 1);
        }
        const Tags t = tagsOf(tif);
        uint16_t page = 0, of = 0;
        TIFFGetField(tif, TIFFTAG_PAGENUMBER, &page, &of);
        EXPECT_EQ(t.width, pages[i].width);
        EXPECT_EQ(t.height, pages[i].height);
        EXPECT_EQ(t.bits, 1);
        EXPECT_EQ(t.compression, COMPRESSION_CCITTFAX4);
        EXPECT_EQ(t.photometric, pages[i].minIsBlack ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE);
        EXPECT_EQ(t.fill, FILLORDER_MSB2LSB);
        EXPECT_EQ(t.orientation, pages[i].orientation);
        EXPECT_EQ(t.subfile, uint32_t(FILETYPE_PAGE));
        EXPECT_EQ(page, i);
        EXPECT_EQ(of, 3);
        EXPECT_EQ(TIFFNumberOfStrips(tif), 1u);
        // A page given no resolution must have no resolution tag, rather than one that says 0.
        EXPECT_EQ(t.resolution, pages[i].dpiX > 0);
        if (t.resolution) {
            const double inUnit = pages[i].perCentimetre ? 2.54 : 1;
            EXPECT_EQ(t.unit, pages[i].perCentimetre ? RESUNIT_CENTIMETER : RESUNIT_INCH);
            EXPECT_FLOAT_EQ(t.x, float(pages[i].dpiX / inUnit));
            EXPECT_FLOAT_EQ(t.y, float(pages[i].dpiY / inUnit));
        }
        std::vector<uint8_t> row(images[i].stride);
        for (int32_t r = 0; r < images[i].height; r++) {
            ASSERT_EQ(TIFFReadScanline(tif, row.data(), uint32_t(r), 0), 1);
            // The bytes are compared as they are on the min-is-black page too: that flag changes
            // the tag, while writePages codes the rows the same way.
            ASSERT_EQ(memcmp(row.data(), images[i].row(r), row.size()), 0) << "row " << r;
        }
    }
    EXPECT_EQ(TIFFReadDirectory(tif), 0);  // the chain ends
    TIFFClose(tif);
}

// A file libtiff writes: three pages of 8-bit grey, LZW, in strips of
// 3 rows; the second a thumbnail, the third tiled, with tags a reader
// takes from the directory.
void writeWithLibtiff(const std::string& path, const char* mode)
{
    TIFF* tif = TIFFOpen(path.c_str(), mode);
    ASSERT_NE(tif, nullptr);
    std::vector<uint8_t> row(20, 77);
    for (int page = 0; page < 3; page++) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 20);
        // Heights are 7, 8 and 9. In strips of 3 rows the first two pages end in a short strip, of
        // 1 and 2 rows.
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 7 + page);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_FILLORDER, page == 1 ? FILLORDER_LSB2MSB : FILLORDER_MSB2LSB);
        // Orientation is 1, 2 and 3 in turn, so a directory given another page's tags would show.
        TIFFSetField(tif, TIFFTAG_ORIENTATION, uint16_t(page + 1));
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 80.0f + page);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 40.5f);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, page == 0 ? RESUNIT_CENTIMETER : RESUNIT_INCH);
        if (page == 1) TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
        if (page == 2) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
            std::vector<uint8_t> tile(256, 9);
            // The 20 x 9 page needs two 16 x 16 tiles side by side, each of 256 one-byte pixels.
            for (uint32_t t = 0; t < TIFFNumberOfTiles(tif); t++) TIFFWriteEncodedTile(tif, t, tile.data(), 256);
        } else {
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 3);
            for (int y = 0; y < 7 + page; y++) TIFFWriteScanline(tif, row.data(), uint32_t(y), 0);
        }
        // This ends the page and starts an empty directory, which is why the loop sets the tags
        // again for each page.
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
}

TEST(TiffLayout, DirectoriesReadAsLibtiffReadsThem)
{
    Scratch scratch;
    // The letters l and b choose the byte order, and 8 asks for BigTIFF with its 64-bit offsets.
    for (const char* mode : {"wl", "wb", "w8l", "w8b"}) {
        SCOPED_TRACE(mode);
        const std::string path = scratch.path("in.tif");
        writeWithLibtiff(path, mode);
        FILE* file = fopen(path.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        std::vector<TiffDirectory> got;
        size_t broken = 0;
        std::string error;
        ASSERT_TRUE(rlimage::readTiffDirectories(file, &got, &broken, &error)) << error;
        fclose(file);
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        ASSERT_EQ(got.size(), size_t(TIFFNumberOfDirectories(tif)));
        for (size_t d = 0; d < got.size(); d++) {
            SCOPED_TRACE("directory " + std::to_string(d));
            ASSERT_EQ(TIFFSetDirectory(tif, tdir_t(d)), 1);
            const Tags t = tagsOf(tif);
            const TiffDirectory& g = got[d];
            EXPECT_EQ(g.width, t.width);
            EXPECT_EQ(g.height, t.height);
            EXPECT_EQ(g.bits, t.bits);
            EXPECT_EQ(g.compression, t.compression);
            EXPECT_EQ(g.photometric, t.photometric);
            EXPECT_EQ(g.fillOrder, t.fill);
            EXPECT_EQ(g.orientation, t.orientation);
            EXPECT_EQ(g.subfileType, t.subfile);
            EXPECT_EQ(g.resolutionUnit, t.unit);
            // libtiff hands out the resolution as a float here, so the value read by the project
            // is narrowed to one before comparing.
            EXPECT_FLOAT_EQ(float(g.resolutionX), t.x);
            EXPECT_FLOAT_EQ(float(g.resolutionY), t.y);
            EXPECT_EQ(g.tiled, TIFFIsTiled(tif) != 0);
            // Strips only: a tiled page has tile offsets, no strips to copy.
            EXPECT_EQ(g.strips, g.tiled ? 0 : uint64_t(TIFFNumberOfStrips(tif)));
            if (!g.tiled) {
                EXPECT_EQ(g.stripOffset, TIFFGetStrileOffset(tif, 0));
                EXPECT_EQ(g.stripBytes, TIFFGetStrileByteCount(tif, 0));
            }
        }
        TIFFClose(tif);
    }
}

// Every prefix of the file, and the file with each byte set to 0x00 and to
// 0xFF: the reader returns (ASan and UBSan watch), with a broken chain
// named at a directory it has not given, or no more directories than there are.
TEST(TiffLayout, CutOrChangedFilesAreReadWithoutAFault)
{
    Scratch scratch;
    // Two files instead of four still cover both containers and both byte orders. Each costs one
    // read for every length and two for every byte.
    for (const char* mode : {"wl", "w8b"}) {
        SCOPED_TRACE(mode);
        const std::string path = scratch.path("in.tif"), damaged = scratch.path("damaged.tif");
        writeWithLibtiff(path, mode);
        const Bytes whole = readBytes(path);
        auto read = [&](const Bytes& bytes, const std::string& what) {
            writeBytes(damaged, bytes);
            FILE* file = fopen(damaged.c_str(), "rb");
            // A failed ASSERT returns from the lambda only, so the variants after this one are
            // still tried.
            ASSERT_NE(file, nullptr);
            std::vector<TiffDirectory> got;
            size_t broken = 0;
            std::string error;
            const bool done = rlimage::readTiffDirectories(file, &got, &broken, &error);
            fclose(file);
            // Success must mean at least one directory and no message. A failure must carry a
            // message and, unless broken is SIZE_MAX, name the directory after those given: with 0
            // and 1 read and the next one bad, broken is 2.
            if (done) {
                EXPECT_TRUE(!got.empty() && error.empty()) << what;
            } else {
                EXPECT_FALSE(error.empty()) << what;
                EXPECT_TRUE(broken == SIZE_MAX || broken == got.size()) << what;
            }
        };
        // The first variant is an empty file and the last is one byte short of the whole.
        for (size_t length = 0; length < whole.size(); length++) {
            read(Bytes(whole.begin(), whole.begin() + long(length)), "cut at " + std::to_string(length));
        }
        for (size_t at = 0; at < whole.size(); at++) {
            // Where a byte already has the value, the file is unchanged and is simply read whole
            // once more.
            for (uint8_t value : {uint8_t(0), uint8_t(0xFF)}) {
                Bytes changed = whole;
                changed[at] = value;
                read(changed, "byte " + std::to_string(at) + " set to " + std::to_string(value));
            }
        }
    }
}

}  // namespace
