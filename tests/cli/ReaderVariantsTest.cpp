// PNG and TIFF inputs in the layouts and polarities the readers take, made
// by the tests, each converted to PBM and compared with the picture drawn.
// And what the writers put out, looked at through libspng and libtiff.
#include <gtest/gtest.h>

#include <spng.h>
#include <tiffio.h>

#include "tests/cli/Fixtures.h"

namespace {

// Grey levels either side of the default cut at 128.
const uint16_t DARK = 100, LIGHT = 150;

// One row of the table: make writes the input file into the scratch directory, args are added to
// the convert command, and expected says what the PBM must show.
struct Variant {
    // Also turned into the test's name by variantName, so two names must differ in more than
    // punctuation.
    const char* name;
    std::function<std::string(const Scratch&, const TestImage&)> make;  // returns the input's name
    std::vector<std::string> args;
    ImageKind expected;  // ImageKind::Noise: the picture itself
};

// Gives sample 1 to black pixels when blackIsOne is set and to white pixels otherwise. The picture
// is held by reference, so it must outlive the returned function and any spec that stores it.
SampleFunction oneBit(const TestImage& picture, bool blackIsOne)
{
    return [&picture, blackIsOne](int32_t x, int32_t y) {
        return std::vector<uint16_t>{uint16_t(picture.pixel(x, y) == blackIsOne)};
    };
}

// The picture is held by reference here too, while the two levels are copied. They are raw sample
// values: under min-is-white the caller has to pass them inverted.
SampleFunction grey(const TestImage& picture, uint16_t dark, uint16_t light)
{
    return [&picture, dark, light](int32_t x, int32_t y) {
        return std::vector<uint16_t>{picture.pixel(x, y) ? dark : light};
    };
}

// The name is fixed, so a second call with the same scratch directory replaces the first file. The
// bare name is returned and the caller adds the directory.
std::string png(const Scratch& scratch, const PngSpec& spec)
{
    writeBytes(scratch.path("in.png"), pngBytes(spec));
    return "in.png";
}

std::string tiff(const Scratch& scratch, const TiffSpec& spec)
{
    writeTiff(scratch.path("in.tif"), spec);
    return "in.tif";
}

// Sets the fields that the TIFF variants have in common. Bits, samples per pixel, tile size, fill
// order, colour map and resolution keep the defaults of TiffSpec until the caller changes them,
// and they must agree with what the sample function returns.
TiffSpec tiffOf(const TestImage& p, uint16_t photometric, uint16_t compression, SampleFunction samples)
{
    TiffSpec spec;
    spec.width = p.width;
    spec.height = p.height;
    spec.photometric = photometric;
    spec.compression = compression;
    spec.samples = samples;
    return spec;
}

// The colour type is PNG's own number: 0 is grey, 3 palette and 6 RGBA. Palette variants have to
// fill in the palette afterwards.
PngSpec pngOf(const TestImage& p, uint8_t depth, uint8_t colourType, SampleFunction samples)
{
    PngSpec spec;
    spec.width = p.width;
    spec.height = p.height;
    spec.depth = depth;
    spec.colourType = colourType;
    spec.samples = samples;
    return spec;
}

// Noise serves as a marker and is never drawn here, so a variant can't ask for a noise picture as
// its result.
const ImageKind SAME = ImageKind::Noise;

// The rows without arguments hold two colours and must convert without a threshold; the others
// pass one. Polarity and samples are chosen as a pair, so a reader that ignores the polarity gives
// the negative of the picture.
const Variant VARIANTS[] = {
    {"tiff g4 min-is-white",
     [](const Scratch& s, const TestImage& p) {
         // Under min-is-white 0 is white, so black pixels are written as 1; the next row reverses
         // both.
         return tiff(s, tiffOf(p, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, oneBit(p, true)));
     },
     {},
     SAME},
    {"tiff raw min-is-black",
     [](const Scratch& s, const TestImage& p) {
         return tiff(s, tiffOf(p, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, oneBit(p, false)));
     },
     {},
     SAME},
    {"tiff lzw fill order 2",
     [](const Scratch& s, const TestImage& p) {
         TiffSpec spec = tiffOf(p, PHOTOMETRIC_MINISWHITE, COMPRESSION_LZW, oneBit(p, true));
         // Each byte holds its leftmost pixel in the lowest bit, the reverse of the picture's own
         // rows.
         spec.fillOrder = FILLORDER_LSB2MSB;
         return tiff(s, spec);
     },
     {},
     SAME},
    {"tiff packbits tiles min-is-black",
     [](const Scratch& s, const TestImage& p) {
         TiffSpec spec = tiffOf(p, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS, oneBit(p, false));
         // A 45 x 37 picture takes 3 x 3 tiles of 16; the last column uses 13 pixels of its tiles
         // and the last row uses 5.
         spec.tileSize = 16;
         return tiff(s, spec);
     },
     {},
     SAME},
    {"tiff g3 tiles min-is-white",
     [](const Scratch& s, const TestImage& p) {
         TiffSpec spec = tiffOf(p, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX3, oneBit(p, true));
         // Two by two tiles here, again with 13 columns and 5 rows used at the edges.
         spec.tileSize = 32;
         return tiff(s, spec);
     },
     {},
     SAME},
    {"tiff 1-bit palette black first",
     [](const Scratch& s, const TestImage& p) {
         TiffSpec spec = tiffOf(p, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, oneBit(p, false));
         // Two entries each for red, green and blue: index 0 is black and index 1 white, so black
         // pixels are written as 0.
         spec.colourMap = {0, 65535, 0, 65535, 0, 65535};
         return tiff(s, spec);
     },
     {},
     SAME},
    {"tiff 8-bit grey, threshold",
     [](const Scratch& s, const TestImage& p) {
         // Levels below the threshold turn black: 100 is under 128 and 150 is not.
         TiffSpec spec = tiffOf(p, PHOTOMETRIC_MINISBLACK, COMPRESSION_DEFLATE, grey(p, DARK, LIGHT));
         spec.bits = 8;
         return tiff(s, spec);
     },
     {"--threshold", "128"},
     SAME},
    {"tiff 8-bit grey tiles, threshold above both",
     [](const Scratch& s, const TestImage& p) {
         // 150 is still below 151, so both levels turn black and the drawing disappears.
         TiffSpec spec = tiffOf(p, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, grey(p, DARK, LIGHT));
         spec.bits = 8;
         spec.tileSize = 16;
         return tiff(s, spec);
     },
     {"--threshold", "151"},
     ImageKind::Black},
    {"tiff 8-bit min-is-white, threshold below both",
     [](const Scratch& s, const TestImage& p) {
         // Inverted samples: 155 and 105 stand for levels 100 and 150. The darker level equals the
         // threshold of 100 and must come out white, which pins the comparison as strictly below.
         TiffSpec spec =
             tiffOf(p, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE, grey(p, 255 - DARK, 255 - LIGHT));
         spec.bits = 8;
         return tiff(s, spec);
     },
     {"--threshold", "100"},
     ImageKind::White},
    {"tiff rgb, threshold",
     [](const Scratch& s, const TestImage& p) {
         // Dark red for black and yellow for white. At 128 the red channel alone would make both
         // white and the blue alone both black, so a reader that takes only one of those fails.
         TiffSpec spec = tiffOf(p, PHOTOMETRIC_RGB, COMPRESSION_LZW, [&p](int32_t x, int32_t y) {
             return p.pixel(x, y) ? std::vector<uint16_t>{200, 0, 0} : std::vector<uint16_t>{255, 255, 0};
         });
         spec.bits = 8;
         spec.samplesPerPixel = 3;
         return tiff(s, spec);
     },
     {"--threshold", "128"},
     SAME},
    {"png 1-bit grey",
     [](const Scratch& s, const TestImage& p) { return png(s, pngOf(p, 1, 0, oneBit(p, false))); },
     {},
     SAME},
    {"png 1-bit palette white first",
     [](const Scratch& s, const TestImage& p) {
         // Index 1 is the black entry, so black pixels are written as 1; the next variant swaps
         // both the palette and the samples.
         PngSpec spec = pngOf(p, 1, 3, oneBit(p, true));
         spec.palette = {{255, 255, 255}, {0, 0, 0}};
         return png(s, spec);
     },
     {},
     SAME},
    {"png 1-bit palette black first",
     [](const Scratch& s, const TestImage& p) {
         PngSpec spec = pngOf(p, 1, 3, oneBit(p, false));
         spec.palette = {{0, 0, 0}, {255, 255, 255}};
         return png(s, spec);
     },
     {},
     SAME},
    {"png 4-bit palette of two colours",
     [](const Scratch& s, const TestImage& p) {
         // The indexes have four bits but only two entries exist. Neither colour is pure black or
         // white, and the darker must still become black without a threshold.
         PngSpec spec = pngOf(p, 4, 3, oneBit(p, true));
         spec.palette = {{255, 255, 200}, {0, 0, 128}};
         return png(s, spec);
     },
     {},
     SAME},
    {"png 8-bit grey, threshold",
     [](const Scratch& s, const TestImage& p) { return png(s, pngOf(p, 8, 0, grey(p, DARK, LIGHT))); },
     {"--threshold", "128"},
     SAME},
    {"png 16-bit grey, threshold",
     [](const Scratch& s, const TestImage& p) {
         // 257 stretches 8 bits to 16, as 255 * 257 = 65535. The levels become 25700 and 38550,
         // while the threshold stays on the 8-bit scale.
         return png(s, pngOf(p, 16, 0, grey(p, DARK * 257, LIGHT * 257)));
     },
     {"--threshold", "128"},
     SAME},
    {"png rgba, transparent is white",
     [](const Scratch& s, const TestImage& p) {
         // Both kinds of pixel are black and differ only in alpha, so a reader that drops alpha
         // gives an all-black page.
         return png(s, pngOf(p, 8, 6, [&p](int32_t x, int32_t y) {
                        return p.pixel(x, y) ? std::vector<uint16_t>{0, 0, 0, 255}
                                             : std::vector<uint16_t>{0, 0, 0, 0};
                    }));
     },
     {"--threshold", "128"},
     SAME},
    {"png palette of four colours, threshold",
     [](const Scratch& s, const TestImage& p) {
         // Black pixels alternate between indexes 0 and 1 and white ones between 2 and 3, in a
         // checkerboard, so all four entries are used.
         PngSpec spec = pngOf(p, 2, 3, [&p](int32_t x, int32_t y) {
             return std::vector<uint16_t>{uint16_t(p.pixel(x, y) ? (x + y) % 2 : 2 + (x + y) % 2)};
         });
         // 90 falls below the threshold of 128 and 200 above it, so the grey of the entry decides
         // and not its index.
         spec.palette = {{0, 0, 0}, {90, 90, 90}, {200, 200, 200}, {255, 255, 255}};
         return png(s, spec);
     },
     {"--threshold", "128"},
     SAME},
};

// Names in failure messages instead of the bytes of the record.
void PrintTo(const Variant& row, std::ostream* os)
{
    *os << row.name;
}

class ReaderVariants : public testing::TestWithParam<Variant> {};

// Draws one picture, lets the variant store it in its own layout, converts that to PBM and
// compares pixels. The picture lives to the end of the test, which the sample functions need.
TEST_P(ReaderVariants, GiveThePictureDrawn)
{
    const Variant& variant = GetParam();
    // 37 and 45: odd widths across several tiles and strips, the last ones partial.
    TestImage picture = makeTestImage(ImageKind::Drawing, 45, 37, 11);
    Scratch scratch;
    std::string input = variant.make(scratch, picture);
    std::vector<std::string> args = {"convert", scratch.path(input), scratch.path("out.pbm")};
    args.insert(args.end(), variant.args.begin(), variant.args.end());
    RunResult run = runCli(scratch, args);
    ASSERT_EQ(run.status, 0) << run.err;
    TestImage expected = variant.expected == SAME ? picture : makeTestImage(variant.expected, 45, 37);
    EXPECT_TRUE(samePixels(readPbm(scratch.path("out.pbm")), expected));
}

// Test names may hold only letters, digits and underscores, so "tiff g4 min-is-white" becomes
// tiff_g4_min_is_white.
std::string variantName(const testing::TestParamInfo<Variant>& info)
{
    std::string name = info.param.name;
    // The cast matters where char is signed: isalnum is undefined for negative values other than
    // EOF.
    for (char& c : name) c = isalnum((unsigned char)c) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Layouts, ReaderVariants, testing::ValuesIn(VARIANTS), variantName);

// The PNG written is 1-bit grey with 0 black, as every PNG viewer reads it.
TEST(CliWriters, PngIsOneBitGreyZeroBlack)
{
    Scratch scratch;
    TestImage picture = makeTestImage(ImageKind::Drawing, 29, 17, 2);
    writePbm(scratch.path("in.pbm"), picture);
    ASSERT_EQ(runCli(scratch, {"convert", scratch.path("in.pbm"), scratch.path("out.png")}).status, 0);
    Bytes png = readBytes(scratch.path("out.png"));
    spng_ctx* ctx = spng_ctx_new(0);
    // The decoder reads from this buffer without copying it, so png must stay unchanged until the
    // context is freed.
    spng_set_png_buffer(ctx, png.data(), png.size());
    spng_ihdr ihdr = {};
    ASSERT_EQ(spng_get_ihdr(ctx, &ihdr), 0);
    EXPECT_EQ(ihdr.bit_depth, 1);
    EXPECT_EQ(ihdr.color_type, SPNG_COLOR_TYPE_GRAYSCALE);
    Bytes grey(size_t(picture.width) * size_t(picture.height));
    // The 1-bit samples are expanded to one byte per pixel, 0 or 255, with no padding between
    // rows.
    ASSERT_EQ(spng_decode_image(ctx, grey.data(), grey.size(), SPNG_FMT_G8, 0), 0);
    spng_ctx_free(ctx);
    int wrong = 0;
    for (int32_t y = 0; y < picture.height; y++) {
        for (int32_t x = 0; x < picture.width; x++) {
            wrong += grey[size_t(y) * size_t(picture.width) + size_t(x)] != (picture.pixel(x, y) ? 0 : 255);
        }
    }
    EXPECT_EQ(wrong, 0);
}

// The TIFF written is Group 4 in one strip, FillOrder 1, min-is-white: 1 is black.
TEST(CliWriters, TiffIsGroup4OneStripMinIsWhite)
{
    Scratch scratch;
    TestImage picture = makeTestImage(ImageKind::Text, 203, 31, 2);
    writePbm(scratch.path("in.pbm"), picture);
    ASSERT_EQ(runCli(scratch, {"convert", scratch.path("in.pbm"), scratch.path("out.tif")}).status, 0);
    TIFF* tif = TIFFOpen(scratch.path("out.tif").c_str(), "r");
    ASSERT_NE(tif, nullptr);
    // The starting values are none of the expected ones. Photometric starts at 9 because
    // min-is-white is itself 0, and a missing tag would otherwise pass.
    uint16_t compression = 0, photometric = 9, fillOrder = 0;
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    // A file may leave FillOrder out; the defaulted call then supplies the standard value, where
    // the plain one would leave the 0.
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
    EXPECT_EQ(compression, COMPRESSION_CCITTFAX4);
    EXPECT_EQ(photometric, PHOTOMETRIC_MINISWHITE);
    EXPECT_EQ(fillOrder, FILLORDER_MSB2LSB);
    EXPECT_EQ(TIFFNumberOfStrips(tif), 1u);
    int wrongRows = 0;
    Bytes row(size_t(TIFFScanlineSize(tif)));
    for (int32_t y = 0; y < picture.height; y++) {
        // Rows are read in order because Group 4 codes each row against the one above.
        TIFFReadScanline(tif, row.data(), uint32_t(y), 0);
        // Clears the padding after the last pixel, which is not part of the picture. Width 203
        // leaves 3 bits, so the mask is 0xE0; a width of whole bytes would give 0xFF.
        row.back() &= uint8_t(0xFF00 >> (picture.width % 8 ? picture.width % 8 : 8));
        // With 1 as black the decoded row has the same bits as the picture's, so the bytes can be
        // compared directly.
        wrongRows += memcmp(row.data(), picture.row(y), picture.stride) != 0;
    }
    TIFFClose(tif);
    EXPECT_EQ(wrongRows, 0);
}

// What a Group 4 file of the format holds after its 1024-byte header is,
// byte for byte, the strip libtiff writes for the same picture.
TEST(CliWriters, Group4DataMatchTheTiffStrip)
{
    Scratch scratch;
    TestImage picture = makeTestImage(ImageKind::Drawing, 517, 300, 9);
    writePbm(scratch.path("in.pbm"), picture);
    ASSERT_EQ(runCli(scratch, {"convert", scratch.path("in.pbm"), scratch.path("out.tif")}).status, 0);
    RunResult g4 =
        runCli(scratch, {"convert", "--to", "rl-g4", scratch.path("in.pbm"), scratch.path("out.rl")});
    ASSERT_EQ(g4.status, 0) << g4.err;
    TIFF* tif = TIFFOpen(scratch.path("out.tif").c_str(), "r");
    ASSERT_NE(tif, nullptr);
    Bytes strip(size_t(TIFFRawStripSize(tif, 0)));
    // The raw call returns the compressed bytes as stored, without decoding them.
    tmsize_t got = TIFFReadRawStrip(tif, 0, strip.data(), tmsize_t(strip.size()));
    TIFFClose(tif);
    ASSERT_EQ(got, tmsize_t(strip.size()));
    Bytes file = readBytes(scratch.path("out.rl"));
    ASSERT_GE(file.size(), 1024u);
    // Comparing to the end of the file also rules out anything after the coded data.
    EXPECT_EQ(Bytes(file.begin() + 1024, file.end()), strip);
}

// Resolution travels: the format's 126 dpi into PNG and TIFF, and a PNG's or
// TIFF's own resolution into the other.
TEST(CliResolution, TravelsIntoPngAndTiff)
{
    const struct {
        const char* in;
        const char* out;
        const char* shown;
    } rows[] = {{"in.rl", "out.png", "126 dpi"},
                {"in.rl", "out.tif", "126 dpi"},
                {"in.png", "out.tif", "300 dpi"},
                {"in.tif", "out.png", "200 dpi"},
                {"in.pbm", "out.png", "resolution not given"}};
    Scratch scratch;
    TestImage picture = makeTestImage(ImageKind::Drawing, 40, 30, 1);
    writePbm(scratch.path("in.pbm"), picture);
    // PBM carries no resolution, so the 126 dpi expected from in.rl comes from the format and not
    // from the picture.
    ASSERT_EQ(runCli(scratch, {"convert", scratch.path("in.pbm"), scratch.path("in.rl")}).status, 0);
    PngSpec png = pngOf(picture, 1, 0, oneBit(picture, false));
    // PNG stores whole pixels per metre: 11811 * 0.0254 = 299.9994, so info has to round to show
    // 300.
    png.pixelsPerMetre = 11811;  // 300 dpi
    writeBytes(scratch.path("in.png"), pngBytes(png));
    TiffSpec tif = tiffOf(picture, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE, oneBit(picture, true));
    // Into PNG this becomes 7874 pixels per metre, which is 199.9996 dpi and must still show as
    // 200.
    tif.dpi = 200;
    writeTiff(scratch.path("in.tif"), tif);
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.in) + " -> " + row.out);
        ASSERT_EQ(runCli(scratch, {"convert", scratch.path(row.in), scratch.path(row.out)}).status, 0);
        // The resolution is read back by the info command from the converted file, so this checks
        // the writer and the reader of each type together.
        RunResult info = runCli(scratch, {"info", scratch.path(row.out)});
        EXPECT_NE(std::string(info.out.begin(), info.out.end()).find(row.shown), std::string::npos);
    }
}

}  // namespace
