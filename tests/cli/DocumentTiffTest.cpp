// Documents with TIFF on either side (native builds): Group 4 TIFF strips
// copied into PDF as they stand (bit-reversed for FillOrder 2), and several
// inputs into one multi-page Group 4 TIFF whose pages copy Group 4 data too.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <string>
#include <vector>

#include "tests/cli/CliTest.h"
#include "tests/cli/Fixtures.h"
#include "tests/cli/PdfParse.h"

namespace {

const size_t FORMAT_HEADER_BYTES = 1024;

Bytes reversedBits(Bytes bytes)
{
    for (uint8_t& b : bytes) {
        uint8_t r = 0;
        for (int bit = 0; bit < 8; bit++) r |= uint8_t(((b >> bit) & 1) << (7 - bit));
        b = r;
    }
    return bytes;
}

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
    if (!tif) return pages;
    do {
        TiffPage page;
        uint32_t width = 0, height = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &page.photometric);
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &page.compression);
        TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &page.fillOrder);
        TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &page.orientation);
        page.strips = TIFFNumberOfStrips(tif);
        page.strip.resize(size_t(TIFFGetStrileByteCount(tif, 0)));
        TIFFReadRawStrip(tif, 0, page.strip.data(), tmsize_t(page.strip.size()));
        page.image = makeTestImage(ImageKind::White, int32_t(width), int32_t(height));
        for (uint32_t y = 0; y < height; y++) {
            TIFFReadScanline(tif, page.image.row(int32_t(y)), y, 0);
            if (page.photometric == PHOTOMETRIC_MINISBLACK) {
                for (size_t i = 0; i < page.image.stride; i++) page.image.row(int32_t(y))[i] ^= 0xFF;
            }
        }
        pages.push_back(page);
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

class DocumentTiff : public testing::Test {
protected:
    std::string tiff(const std::string& name, const TestImage& image, uint16_t fillOrder,
                     uint16_t photometric, uint16_t orientation = 1, uint32_t rowsPerStrip = 0)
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
        spec.samples = [image, minIsBlack](int32_t x, int32_t y) {
            return std::vector<uint16_t>{uint16_t(image.pixel(x, y) != minIsBlack ? 1 : 0)};
        };
        writeTiff(scratch_.path(name), spec);
        return scratch_.path(name);
    }

    Scratch scratch_;
};

TEST_F(DocumentTiff, Group4StripsGoIntoPdfAsTheyStand)
{
    TestImage image = makeTestImage(ImageKind::Drawing, 150, 90, 2);
    std::string plain = tiff("plain.tif", image, FILLORDER_MSB2LSB, PHOTOMETRIC_MINISWHITE);
    std::string reversed = tiff("reversed.tif", image, FILLORDER_LSB2MSB, PHOTOMETRIC_MINISWHITE);
    std::string black = tiff("black.tif", image, FILLORDER_MSB2LSB, PHOTOMETRIC_MINISBLACK, 6);
    std::string strips = tiff("strips.tif", image, FILLORDER_MSB2LSB, PHOTOMETRIC_MINISWHITE, 1, 16);
    RunResult run = runCli(scratch_, {"convert", plain, reversed, black, strips, scratch_.path("set.pdf")});
    ASSERT_EQ(run.status, 0) << run.err;
    ParsedPdf pdf = parsePdf(readBytes(scratch_.path("set.pdf")));
    EXPECT_EQ(pdf.problems, std::vector<std::string>{});
    ASSERT_EQ(pdf.pages.size(), 4u);

    Bytes plainStrip = readTiffPages(plain)[0].strip;
    EXPECT_EQ(pdf.pages[0].image.stream, plainStrip);
    EXPECT_EQ(pdf.pages[1].image.stream, reversedBits(readTiffPages(reversed)[0].strip));
    EXPECT_EQ(pdf.pages[2].image.stream, readTiffPages(black)[0].strip);
    EXPECT_EQ(pdfValue(pdfValue(pdf.pages[2].image.dictionary, "DecodeParms"), "BlackIs1"), "true");
    // Orientation 6 turns the page: 90 rows at 200 dpi across, 150 columns down.
    EXPECT_EQ(pdfNumbers(pdfValue(pdf.pages[2].page, "MediaBox")), (std::vector<double>{0, 0, 32.4, 54}));
    // Several strips are coded again, as one: the same bytes libtiff writes for one strip.
    EXPECT_EQ(pdf.pages[3].image.stream, plainStrip);
}

TEST_F(DocumentTiff, SeveralInputsMakeOneMultiPageTiff)
{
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
        EXPECT_EQ(pages[i].fillOrder, FILLORDER_MSB2LSB);
        EXPECT_EQ(pages[i].strips, 1u);
    }
    Bytes rl = readBytes(scratch_.path("a.rl"));
    EXPECT_EQ(pages[0].strip, Bytes(rl.begin() + FORMAT_HEADER_BYTES, rl.end()));
    EXPECT_EQ(pages[2].strip, reversedBits(readTiffPages(cTiff)[0].strip));
    EXPECT_EQ(pages[2].photometric, PHOTOMETRIC_MINISBLACK);
}

TEST_F(DocumentTiff, RefusedAndDamagedInputsLeaveNothing)
{
    TestImage image = makeTestImage(ImageKind::Drawing, 64, 48, 6);
    std::string damaged = tiff("damaged.tif", image, FILLORDER_MSB2LSB, PHOTOMETRIC_MINISWHITE);
    Bytes bytes = readBytes(damaged);
    // The strip follows the 8-byte TIFF header as libtiff writes it: zeros over its middle.
    std::fill(bytes.begin() + 8 + 10, bytes.begin() + 8 + 40, 0);
    writeBytes(damaged, bytes);

    const struct {
        std::string in;
        const char* message;
    } rows[] = {
        {damaged, "damaged Group 4 data in row "},
    };
    for (const auto& row : rows) {
        for (const char* type : {"pdf", "tiff"}) {
            const std::string out = scratch_.path(std::string("out.") + type);
            RunResult run = runCli(scratch_, {"convert", "--to", type, row.in, out});
            EXPECT_EQ(run.status, 1) << row.in;
            EXPECT_NE(run.err.find(row.in + ": " + row.message), std::string::npos) << run.err;
            EXPECT_FALSE(fileExists(out));
        }
    }
    EXPECT_EQ(scratch_.names(), (std::vector<std::string>{"damaged.tif"}));
}

}  // namespace
