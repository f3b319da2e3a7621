// Documents with TIFF on either side (native builds): Group 4 TIFF strips
// copied into PDF as they stand (bit-reversed for FillOrder 2), every page of
// a multi-page TIFF into PDF and TIFF, and several inputs into one
// multi-page Group 4 TIFF whose pages copy Group 4 data too.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <string>
#include <vector>

#include "tests/cli/CliTest.h"
#include "tests/cli/Fixtures.h"
#include "tests/cli/PdfParse.h"

namespace {

// A file of the format keeps its data behind a header of this size; skipping it leaves the bytes
// that are compared with a TIFF strip.
const size_t FORMAT_HEADER_BYTES = 1024;

Bytes reversedBits(Bytes bytes)
{
    for (uint8_t& b : bytes) {
        uint8_t r = 0;
        // Bit 0 moves to bit 7, bit 1 to bit 6 and so on: 0xD0 (11010000) becomes 0x0B (00001011).
        // Doing it twice gives the byte back.
        for (int bit = 0; bit < 8; bit++) r |= uint8_t(((b >> bit) & 1) << (7 - bit));
        b = r;
    }
    return bytes;
}

// Holds each page both ways: decoded, to compare pixels, and as stored, to tell whether a strip
// was copied or coded again.
struct TiffPage {
    TestImage image;  // 1 = black, whatever the photometric
    Bytes strip;      // the first strip as stored
    uint16_t photometric = 0, fillOrder = 1, orientation = 1, compression = 0;
    uint32_t strips = 0;
};

std::vector<TiffPage> readTiffPages(const std::string& path)
{
    std::vector<TiffPage> pages;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    // A file libtiff cannot open gives no pages, so the tests check the count before they index.
    if (!tif) return pages;
    do {
        TiffPage page;
        uint32_t width = 0, height = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &page.photometric);
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &page.compression);
        // A file may leave out fill order and orientation; this call then gives the default of the
        // TIFF standard, which is 1 for both.
        TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &page.fillOrder);
        TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &page.orientation);
        page.strips = TIFFNumberOfStrips(tif);
        page.strip.resize(size_t(TIFFGetStrileByteCount(tif, 0)));
        // The raw read neither decodes nor reverses bits, so a strip of FillOrder 2 comes back
        // just as it lies in the file.
        TIFFReadRawStrip(tif, 0, page.strip.data(), tmsize_t(page.strip.size()));
        // The white image only provides rows of the right size, which the scanlines then
        // overwrite. This works for pages of one sample of one bit.
        page.image = makeTestImage(ImageKind::White, int32_t(width), int32_t(height));
        for (uint32_t y = 0; y < height; y++) {
            TIFFReadScanline(tif, page.image.row(int32_t(y)), y, 0);
            // Min-is-black stores black as 0, so the bits are flipped to 1 = black. Pad bits flip
            // too, which samePixels does not look at.
            if (page.photometric == PHOTOMETRIC_MINISBLACK) {
                for (size_t i = 0; i < page.image.stride; i++) page.image.row(int32_t(y))[i] ^= 0xFF;
            }
        }
        pages.push_back(page);
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

// A 1-bit Group 4 page of `image` at 200 dpi; rowsPerStrip 0: one strip.
TiffSpec group4Spec(const TestImage& image, uint16_t fillOrder, uint16_t photometric,
                    uint16_t orientation = 1, uint32_t rowsPerStrip = 0)
{
    TiffSpec spec;
    spec.width = image.width;
    spec.height = image.height;
    spec.compression = COMPRESSION_CCITTFAX4;
    spec.rowsPerStrip = rowsPerStrip ? rowsPerStrip : uint32_t(image.height);
    spec.fillOrder = fillOrder;
    spec.photometric = photometric;
    spec.orientation = orientation;
    spec.dpi = 200;
    bool minIsBlack = photometric == PHOTOMETRIC_MINISBLACK;
    // The picture is captured by value because the function is called later, when the caller's
    // image may be gone.
    spec.samples = [image, minIsBlack](int32_t x, int32_t y) {
        // The comparison works as an exclusive or: a black pixel gives 1 for min-is-white and 0
        // for min-is-black, a white pixel the opposite.
        return std::vector<uint16_t>{uint16_t(image.pixel(x, y) != minIsBlack ? 1 : 0)};
    };
    return spec;
}

// Where the first strip of page `page` (from 0) lies in the file.
void stripOf(const std::string& path, int page, uint64_t* offset, uint64_t* size)
{
    // The results go out through pointers because ASSERT needs a void function; when one fails,
    // both keep the values the caller gave them.
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    ASSERT_TRUE(TIFFSetDirectory(tif, tdir_t(page)));
    *offset = TIFFGetStrileOffset(tif, 0);
    *size = TIFFGetStrileByteCount(tif, 0);
    TIFFClose(tif);
}

class DocumentTiff : public testing::Test {
protected:
    // Writes a one-page file into the scratch folder and returns its full path, ready to be an
    // argument of runCli.
    std::string tiff(const std::string& name, const TestImage& image, uint16_t fillOrder,
                     uint16_t photometric, uint16_t orientation = 1, uint32_t rowsPerStrip = 0)
    {
        writeTiff(scratch_.path(name), group4Spec(image, fillOrder, photometric, orientation, rowsPerStrip));
        return scratch_.path(name);
    }

    // Three pages, one of each kind: a strip of FillOrder 2 (copied, reversed),
    // strips of 8 rows (coded again), a min-is-black strip of orientation 6
    // (copied, turned by whoever shows it).
    std::string threePages(const std::string& name)
    {
        // The 50 rows of the second page make seven strips, six of 8 rows and one of 2, so no
        // single strip holds the whole page.
        writeTiffPages(scratch_.path(name),
                       {group4Spec(pages_[0], FILLORDER_LSB2MSB, PHOTOMETRIC_MINISWHITE),
                        group4Spec(pages_[1], FILLORDER_MSB2LSB, PHOTOMETRIC_MINISWHITE, 1, 8),
                        group4Spec(pages_[2], FILLORDER_MSB2LSB, PHOTOMETRIC_MINISBLACK, 6)});
        return scratch_.path(name);
    }

    Scratch scratch_;
    // Sizes and contents all differ, so pages in the wrong order are noticed. The width 33 leaves
    // 7 pad bits in each row, while 120 and 64 leave none.
    const TestImage pages_[3] = {makeTestImage(ImageKind::Text, 120, 40, 7),
                                 makeTestImage(ImageKind::Drawing, 33, 50, 8),
                                 makeTestImage(ImageKind::Noise, 64, 21, 9)};
};

TEST_F(DocumentTiff, Group4StripsGoIntoPdfAsTheyStand)
{
    TestImage image = makeTestImage(ImageKind::Drawing, 150, 90, 2);
    std::string plain = tiff("plain.tif", image, FILLORDER_MSB2LSB, PHOTOMETRIC_MINISWHITE);
    std::string reversed = tiff("reversed.tif", image, FILLORDER_LSB2MSB, PHOTOMETRIC_MINISWHITE);
    std::string black = tiff("black.tif", image, FILLORDER_MSB2LSB, PHOTOMETRIC_MINISBLACK, 6);
    // 90 rows in strips of 16 make six strips, the last with 10 rows.
    std::string strips = tiff("strips.tif", image, FILLORDER_MSB2LSB, PHOTOMETRIC_MINISWHITE, 1, 16);
    // The last name is the output and each of the four before it becomes a page, in the order
    // given.
    RunResult run = runCli(scratch_, {"convert", plain, reversed, black, strips, scratch_.path("set.pdf")});
    ASSERT_EQ(run.status, 0) << run.err;
    ParsedPdf pdf = parsePdf(readBytes(scratch_.path("set.pdf")));
    EXPECT_EQ(pdf.problems, std::vector<std::string>{});
    ASSERT_EQ(pdf.pages.size(), 4u);

    Bytes plainStrip = readTiffPages(plain)[0].strip;
    EXPECT_EQ(pdf.pages[0].image.stream, plainStrip);
    // PDF has no counterpart to FillOrder and reads the high bit first, so a strip stored low bit
    // first has to be reversed byte by byte, though not decoded.
    EXPECT_EQ(pdf.pages[1].image.stream, reversedBits(readTiffPages(reversed)[0].strip));
    EXPECT_EQ(pdf.pages[2].image.stream, readTiffPages(black)[0].strip);
    // In a min-is-black strip the runs coded as white are the black pixels. BlackIs1 swaps the two
    // values the decoder gives out, so the colours come right with the strip unchanged.
    EXPECT_EQ(pdfValue(pdfValue(pdf.pages[2].image.dictionary, "DecodeParms"), "BlackIs1"), "true");
    // Orientation 6 turns the page: 90 rows at 200 dpi across, 150 columns down.
    EXPECT_EQ(pdfNumbers(pdfValue(pdf.pages[2].page, "MediaBox")), (std::vector<double>{0, 0, 32.4, 54}));
    // Several strips are coded again, as one: the same bytes libtiff writes for one strip.
    EXPECT_EQ(pdf.pages[3].image.stream, plainStrip);
}

TEST_F(DocumentTiff, SeveralInputsMakeOneMultiPageTiff)
{
    // Three sources that reach the TIFF by different ways: Group 4 data in a file of the format,
    // plain PBM rows that have to be coded, and a TIFF strip with its bits reversed.
    TestImage a = makeTestImage(ImageKind::Text, 200, 60, 3);
    TestImage b = makeTestImage(ImageKind::Noise, 9, 7, 4);
    TestImage c = makeTestImage(ImageKind::Drawing, 77, 40, 5);
    writePbm(scratch_.path("a.pbm"), a);
    writePbm(scratch_.path("b.pbm"), b);
    ASSERT_EQ(
        runCli(scratch_, {"convert", "--to", "rl-g4", scratch_.path("a.pbm"), scratch_.path("a.rl")}).status,
        0);
    std::string cTiff = tiff("c.tif", c, FILLORDER_LSB2MSB, PHOTOMETRIC_MINISBLACK);
    const std::string out = scratch_.path("set.tif");
    RunResult run = runCli(scratch_, {"convert", scratch_.path("a.rl"), scratch_.path("b.pbm"), cTiff, out});
    ASSERT_EQ(run.status, 0) << run.err;

    std::vector<TiffPage> pages = readTiffPages(out);
    ASSERT_EQ(pages.size(), 3u);
    const TestImage* expected[] = {&a, &b, &c};
    for (size_t i = 0; i < 3; i++) {
        EXPECT_TRUE(samePixels(pages[i].image, *expected[i])) << "page " << i + 1;
        EXPECT_EQ(pages[i].compression, COMPRESSION_CCITTFAX4);
        // Whatever the source used, the output has the high bit first, the order in which Group 4
        // data also lie in the .rl file.
        EXPECT_EQ(pages[i].fillOrder, FILLORDER_MSB2LSB);
        EXPECT_EQ(pages[i].strips, 1u);
    }
    Bytes rl = readBytes(scratch_.path("a.rl"));
    // Everything behind the header of the .rl file must appear as the strip, byte for byte, which
    // shows that the data were copied.
    EXPECT_EQ(pages[0].strip, Bytes(rl.begin() + FORMAT_HEADER_BYTES, rl.end()));
    EXPECT_EQ(pages[2].strip, reversedBits(readTiffPages(cTiff)[0].strip));
    // The copied strip still has 0 for black, so the page must keep that photometric or it would
    // show inverted.
    EXPECT_EQ(pages[2].photometric, PHOTOMETRIC_MINISBLACK);
}

TEST_F(DocumentTiff, EveryPageOfAMultiPageTiffIntoPdf)
{
    std::string three = threePages("three.tif");
    std::vector<TiffPage> stored = readTiffPages(three);
    // Fatal, because the checks below index all three pages.
    ASSERT_EQ(stored.size(), 3u);
    RunResult run = runCli(scratch_, {"convert", three, scratch_.path("three.pdf")});
    ASSERT_EQ(run.status, 0) << run.err;
    ParsedPdf pdf = parsePdf(readBytes(scratch_.path("three.pdf")));
    EXPECT_EQ(pdf.problems, std::vector<std::string>{});
    ASSERT_EQ(pdf.pages.size(), 3u);
    EXPECT_EQ(pdf.pages[0].image.stream, reversedBits(stored[0].strip));
    // This page came in several strips and is coded again, so there is no stored strip to compare
    // it with; its height shows that all the rows were joined.
    EXPECT_EQ(pdfValue(pdf.pages[1].image.dictionary, "Height"), "50");
    EXPECT_EQ(pdf.pages[2].image.stream, stored[2].strip);
    EXPECT_EQ(pdfValue(pdfValue(pdf.pages[2].image.dictionary, "DecodeParms"), "BlackIs1"), "true");
    // Orientation 6: 21 rows at 200 dpi across, 64 columns down.
    EXPECT_EQ(pdfNumbers(pdfValue(pdf.pages[2].page, "MediaBox")), (std::vector<double>{0, 0, 7.56, 23.04}));

    // --page picks one page (of each input), and pages of several inputs follow each other.
    const std::string one = scratch_.path("one.pdf"), set = scratch_.path("set.pdf");
    // --page counts from 1, so page 3 is stored[2].
    ASSERT_EQ(runCli(scratch_, {"convert", "--page", "3", three, one}).status, 0);
    ParsedPdf picked = parsePdf(readBytes(one));
    ASSERT_EQ(picked.pages.size(), 1u);
    EXPECT_EQ(picked.pages[0].image.stream, stored[2].strip);
    std::string single = tiff("single.tif", pages_[1], FILLORDER_MSB2LSB, PHOTOMETRIC_MINISWHITE);
    // 3 + 1 + 3 = 7 pages: index 3 is the single page and index 6 the last page of the second
    // copy.
    ASSERT_EQ(runCli(scratch_, {"convert", three, single, three, set}).status, 0);
    ParsedPdf joined = parsePdf(readBytes(set));
    ASSERT_EQ(joined.pages.size(), 7u);
    EXPECT_EQ(joined.pages[3].image.stream, readTiffPages(single)[0].strip);
    EXPECT_EQ(joined.pages[6].image.stream, stored[2].strip);
    // The choice applies to each input, so two inputs give two pages. The earlier one.pdf is
    // replaced.
    ASSERT_EQ(runCli(scratch_, {"convert", "--page", "1", three, single, one}).status, 0);
    EXPECT_EQ(parsePdf(readBytes(one)).pages.size(), 2u);
}

TEST_F(DocumentTiff, EveryPageOfAMultiPageTiffIntoTiff)
{
    std::string three = threePages("three.tif");
    std::vector<TiffPage> stored = readTiffPages(three);
    ASSERT_EQ(stored.size(), 3u);
    const std::string out = scratch_.path("out.tif");
    RunResult run = runCli(scratch_, {"convert", three, out});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<TiffPage> pages = readTiffPages(out);
    ASSERT_EQ(pages.size(), 3u);
    for (size_t i = 0; i < 3; i++) {
        // The rows are compared as stored, without turning: page 3 keeps its 64 by 21 pixels and
        // carries its orientation only as a tag.
        EXPECT_TRUE(samePixels(pages[i].image, pages_[i])) << "page " << i + 1;
        EXPECT_EQ(pages[i].strips, 1u);
        EXPECT_EQ(pages[i].fillOrder, FILLORDER_MSB2LSB);
    }
    // The first page is copied with its bits reversed and the third exactly as it is; the second
    // is coded again and checked by its pixels alone.
    EXPECT_EQ(pages[0].strip, reversedBits(stored[0].strip));
    EXPECT_EQ(pages[2].strip, stored[2].strip);
    EXPECT_EQ(pages[2].photometric, PHOTOMETRIC_MINISBLACK);
    EXPECT_EQ(pages[2].orientation, 6);
    EXPECT_EQ(pages[1].orientation, 1);
    // Every page says which of how many it is.
    TIFF* tif = TIFFOpen(out.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    for (uint16_t page = 0; page < 3; page++) {
        // Page numbers start at 0, so neither 99 nor a count of 0 can pass for an answer if the
        // tag's values were not filled in.
        uint16_t number = 99, count = 0;
        ASSERT_TRUE(TIFFSetDirectory(tif, page));
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_PAGENUMBER, &number, &count));
        EXPECT_EQ(number, page);
        EXPECT_EQ(count, 3);
    }
    TIFFClose(tif);
}

TEST_F(DocumentTiff, RefusedAndDamagedInputsLeaveNothing)
{
    TestImage image = makeTestImage(ImageKind::Drawing, 64, 48, 6);
    std::string damaged = tiff("damaged.tif", image, FILLORDER_MSB2LSB, PHOTOMETRIC_MINISWHITE);
    Bytes bytes = readBytes(damaged);
    // The strip follows the 8-byte TIFF header as libtiff writes it: zeros over its middle.
    std::fill(bytes.begin() + 8 + 10, bytes.begin() + 8 + 40, 0);
    writeBytes(damaged, bytes);

    // The same damage in the third page of three, which is copied as it stands.
    std::string three = threePages("three.tif");
    uint64_t offset = 0, size = 0;
    // Pages count from 0 here and from 1 in the program's message, so this is the "page 3"
    // expected below.
    stripOf(three, 2, &offset, &size);
    bytes = readBytes(three);
    // Four bytes stay at either end and the strip keeps its length, so the file still opens and
    // only the decoding can find the fault. No Group 4 code consists of zeros alone.
    std::fill(bytes.begin() + long(offset) + 4, bytes.begin() + long(offset + size) - 4, 0);
    writeBytes(three, bytes);
    const struct {
        std::string in;
        const char* message;
    } rows[] = {
        {damaged, "damaged Group 4 data in row "},
        {three, "page 3: damaged Group 4 data in row "},
    };
    // Both writers are tried with both files. In the three-page file the damage comes only after
    // two good pages, and even then no output may remain.
    for (const auto& row : rows) {
        for (const char* type : {"pdf", "tiff"}) {
            const std::string out = scratch_.path(std::string("out.") + type);
            RunResult run = runCli(scratch_, {"convert", "--to", type, row.in, out});
            EXPECT_EQ(run.status, 1) << row.in;
            EXPECT_NE(run.err.find(row.in + ": " + row.message), std::string::npos) << run.err;
            EXPECT_FALSE(fileExists(out));
        }
    }
    // Only the two inputs are left after all four runs, so there are no partial outputs or
    // temporaries under other names either.
    EXPECT_EQ(scratch_.names(), (std::vector<std::string>{"damaged.tif", "three.tif"}));
}

}  // namespace
