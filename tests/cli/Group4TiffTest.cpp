// Group 4 TIFFs read through the project's decoder, against libtiff's own
// decoder as the oracle: pages of one strip or many, both fill orders and
// photometrics, turned pages, and strips damaged in the ways files are
// (cut, garbage, fewer rows than the strip says, junk after the end). And
// the TIFF written from rows, against the file libtiff's encoder makes.
#include <gtest/gtest.h>

#include <stdarg.h>
#include <string.h>

#include <tiffio.h>

#include "tests/cli/Fixtures.h"

namespace {

// What is done to one strip's bytes after libtiff wrote the page.
enum class Damage { None, Cut, Garbage, ShortRows, JunkAfter };

// One page to write, damage and decode. The strip index counts from 0 and is ignored when the
// damage is None. The name also becomes the test's name, so it must stay unique once caseName has
// replaced its punctuation.
struct G4Case {
    const char* name;
    ImageKind kind;
    int32_t width, height;
    uint32_t rowsPerStrip;
    uint16_t fillOrder, photometric, orientation;
    Damage damage;
    uint32_t strip;  // the strip damaged
};

const uint16_t MSB = FILLORDER_MSB2LSB, LSB = FILLORDER_LSB2MSB;
// Named for what a stored 0 means: white under WHITE0, black under BLACK0.
const uint16_t WHITE0 = PHOTOMETRIC_MINISWHITE, BLACK0 = PHOTOMETRIC_MINISBLACK;
// Rows the short strip codes, fewer than it holds.
const int32_t SHORT_ROWS = 10;

// A damaged strip must code to more than 40 bytes, and a ShortRows strip must hold more than
// SHORT_ROWS rows: the last strip of the 100-row page has 100 - 2 * 40 = 20. The damaged cases all
// have orientation 1, so the row numbers in the error message need no turning.
const G4Case CASES[] = {
    {"one strip", ImageKind::Drawing, 517, 300, 300, MSB, WHITE0, 1, Damage::None, 0},
    // Coded to some 200 KiB: the strip is read in several pieces.
    {"one strip of many pieces", ImageKind::Noise, 1100, 700, 700, MSB, WHITE0, 1, Damage::None, 0},
    {"several strips, the last partial", ImageKind::Text, 203, 97, 8, MSB, WHITE0, 1, Damage::None, 0},
    {"large strips", ImageKind::Noise, 1000, 600, 250, MSB, WHITE0, 1, Damage::None, 0},
    {"fill order 2", ImageKind::Drawing, 301, 120, 50, LSB, WHITE0, 1, Damage::None, 0},
    {"min-is-black", ImageKind::Text, 150, 64, 16, MSB, BLACK0, 1, Damage::None, 0},
    {"turned half round, fill order 2, min-is-black", ImageKind::Drawing, 45, 37, 11, LSB, BLACK0, 3,
     Damage::None, 0},
    {"mirrored", ImageKind::Text, 77, 40, 9, MSB, WHITE0, 2, Damage::None, 0},
    {"bottom up", ImageKind::Drawing, 90, 50, 12, MSB, WHITE0, 4, Damage::None, 0},
    {"rows per strip past the height", ImageKind::Drawing, 64, 60, 1000, MSB, WHITE0, 1, Damage::None, 0},
    {"junk after a strip's end", ImageKind::Text, 120, 80, 20, MSB, WHITE0, 1, Damage::JunkAfter, 1},
    {"cut strip", ImageKind::Drawing, 300, 160, 40, MSB, WHITE0, 1, Damage::Cut, 1},
    {"cut strip, fill order 2", ImageKind::Drawing, 300, 160, 40, LSB, WHITE0, 1, Damage::Cut, 2},
    {"cut strip of many pieces", ImageKind::Noise, 1100, 700, 700, MSB, WHITE0, 1, Damage::Cut, 0},
    {"garbage in a strip", ImageKind::Text, 240, 120, 30, MSB, WHITE0, 1, Damage::Garbage, 2},
    {"rows short of the strip's", ImageKind::Drawing, 200, 120, 40, MSB, WHITE0, 1, Damage::ShortRows, 1},
    {"rows short of the last strip's", ImageKind::Drawing, 200, 100, 40, MSB, BLACK0, 1, Damage::ShortRows,
     2},
};

// gtest finds this by argument-dependent lookup and prints the name in failures instead of the
// struct's raw bytes.
void PrintTo(const G4Case& c, std::ostream* os)
{
    *os << c.name;
}

// The returned spec's sample function refers to the picture, so the picture must outlive the spec.
TiffSpec specOf(const G4Case& c, const TestImage& picture)
{
    TiffSpec spec;
    spec.width = picture.width;
    spec.height = picture.height;
    spec.photometric = c.photometric;
    spec.compression = COMPRESSION_CCITTFAX4;
    spec.fillOrder = c.fillOrder;
    spec.rowsPerStrip = c.rowsPerStrip;
    spec.orientation = c.orientation;
    const bool blackIsOne = c.photometric == WHITE0;
    spec.samples = [&picture, blackIsOne](int32_t x, int32_t y) {
        // Black is stored as 1 under WHITE0 and as 0 under BLACK0: a black pixel compares equal to
        // blackIsOne only in the first case, a white one only in the second.
        return std::vector<uint16_t>{uint16_t(picture.pixel(x, y) == blackIsOne)};
    };
    return spec;
}

// The strips as coded in the file, neither decompressed nor bit-reversed, so they can be written
// back unchanged in either fill order. Uses EXPECT because ASSERT cannot return a value; a file
// that won't open gives an empty list, which callers have to check.
std::vector<Bytes> rawStrips(const std::string& path)
{
    std::vector<Bytes> strips;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(tif, nullptr) << path;
    if (!tif) return strips;
    for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); s++) {
        Bytes strip(size_t(TIFFGetStrileByteCount(tif, s)));
        EXPECT_EQ(TIFFReadRawStrip(tif, s, strip.data(), tmsize_t(strip.size())), tmsize_t(strip.size()));
        strips.push_back(strip);
    }
    TIFFClose(tif);
    return strips;
}

// The page's tags as libtiff wrote them, its strips replaced by `strips` as they stand.
void rewriteStrips(const std::string& path, const G4Case& c, const TestImage& picture,
                   const std::vector<Bytes>& strips)
{
    // Opening with "w" empties the file, so the strips must have been read out of it beforehand.
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(picture.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(picture.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, c.photometric);
    TIFFSetField(tif, TIFFTAG_FILLORDER, c.fillOrder);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, c.rowsPerStrip);
    if (c.orientation != 1) TIFFSetField(tif, TIFFTAG_ORIENTATION, c.orientation);
    bool written = true;
    for (size_t s = 0; s < strips.size(); s++) {
        // Copied because TIFFWriteRawStrip takes a non-const buffer. The bytes go in without
        // encoding, and the strip's byte count follows from the size given here, so a cut or
        // lengthened strip is recorded with its new length.
        Bytes strip = strips[s];
        written = written && TIFFWriteRawStrip(tif, uint32_t(s), strip.data(), tmsize_t(strip.size())) ==
                                 tmsize_t(strip.size());
    }
    TIFFClose(tif);
    ASSERT_TRUE(written);
}

// The strip `c.strip` coded with its first SHORT_ROWS rows only, as libtiff codes them.
Bytes shortStrip(const Scratch& scratch, const G4Case& c, const TestImage& picture)
{
    // Cuts the strip's first rows out as a picture of their own: strip 1 at 40 rows per strip
    // starts at row 40, so rows 40 to 49 are kept. Width and stride stay those of the full page.
    TestImage part = picture;
    const size_t first = size_t(c.strip) * c.rowsPerStrip;
    part.height = SHORT_ROWS;
    part.pixels.assign(picture.pixels.begin() + ptrdiff_t(first * picture.stride),
                       picture.pixels.begin() + ptrdiff_t((first + SHORT_ROWS) * picture.stride));
    G4Case one = c;
    // As many rows per strip as the part has rows, so the file holds a single strip, complete with
    // its own end code. The fill order carries over from the case, which lets the bytes stand in
    // the damaged page.
    one.rowsPerStrip = SHORT_ROWS;
    writeTiff(scratch.path("short.tif"), specOf(one, part));
    std::vector<Bytes> strips = rawStrips(scratch.path("short.tif"));
    return strips.empty() ? Bytes() : strips[0];
}

// Reads all strips, alters one through a reference into the list, then writes the whole file
// again. With None the file stays exactly as libtiff wrote it.
void damage(const Scratch& scratch, const G4Case& c, const TestImage& picture, const std::string& path)
{
    if (c.damage == Damage::None) return;
    std::vector<Bytes> strips = rawStrips(path);
    ASSERT_LT(c.strip, strips.size());
    Bytes& strip = strips[c.strip];
    // Room for the garbage, and for a cut that leaves some rows whole.
    ASSERT_GT(strip.size(), 40u);
    if (c.damage == Damage::Cut) strip.resize(strip.size() / 2);
    // Bytes 20 to 35 become 128 zero bits in a row, which no Group 4 code contains, so decoding
    // has to fail there; the 20 bytes before them stay intact.
    if (c.damage == Damage::Garbage) std::fill(strip.begin() + 20, strip.begin() + 36, uint8_t(0));
    // The zeros come after the strip's end code, so a decoder that stops once it has its rows is
    // not disturbed; the test expects this page to decode normally.
    if (c.damage == Damage::JunkAfter) strip.insert(strip.end(), 64, uint8_t(0));
    if (c.damage == Damage::ShortRows) strip = shortStrip(scratch, c, picture);
    rewriteStrips(path, c, picture, strips);
}

// What libtiff's decoder makes of the page: its stored rows, 1 black, and
// whether it said (or failed on) anything while decoding.
struct LibtiffPage {
    TestImage stored;
    bool damaged = false;
};

int noteDamage(TIFF*, void* user, const char*, const char*, va_list)
{
    *static_cast<bool*>(user) = true;
    // A non-zero return tells libtiff the message is dealt with, so its global handler does not
    // print it as well.
    return 1;
}

LibtiffPage libtiffDecode(const std::string& path)
{
    LibtiffPage page;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    // Both handlers write into the local page, which outlives the handle. Warnings count as damage
    // too, since libtiff may patch up a bad row and still report success. The options can be freed
    // right after opening, as the handle keeps its own copy of them.
    TIFFOpenOptionsSetErrorHandlerExtR(options, noteDamage, &page.damaged);
    TIFFOpenOptionsSetWarningHandlerExtR(options, noteDamage, &page.damaged);
    TIFF* tif = TIFFOpenExt(path.c_str(), "r", options);
    TIFFOpenOptionsFree(options);
    EXPECT_NE(tif, nullptr);
    if (!tif) return page;
    uint32_t width = 0, height = 0;
    uint16_t photometric = WHITE0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    // Only the size matters here: each row is then overwritten by a decoded scanline of (width +
    // 7) / 8 bytes.
    page.stored = makeTestImage(ImageKind::White, int32_t(width), int32_t(height));
    for (uint32_t y = 0; y < height; y++) {
        uint8_t* row = page.stored.row(int32_t(y));
        // Not folded into one assignment: the handlers set the flag during the call.
        if (TIFFReadScanline(tif, row, y, 0) < 0) page.damaged = true;
        if (photometric == BLACK0) {
            // Brings min-is-black rows to 1 for black. Whole bytes are inverted, so the padding
            // bits past the width turn to 1 as well.
            for (size_t i = 0; i < page.stored.stride; i++) row[i] = uint8_t(~row[i]);
        }
    }
    TIFFClose(tif);
    return page;
}

// Stored rows turned upright, for orientations 1 to 4.
TestImage upright(const TestImage& stored, uint16_t orientation)
{
    TestImage out = makeTestImage(ImageKind::White, stored.width, stored.height);
    const bool mirror = orientation == 2 || orientation == 3;
    const bool flip = orientation == 3 || orientation == 4;
    for (int32_t y = 0; y < stored.height; y++) {
        for (int32_t x = 0; x < stored.width; x++) {
            // Looks up which stored pixel belongs at each upright place. For orientation 3 on a 45
            // by 37 page, the top left pixel comes from (44, 36). Orientations 1 to 4 never swap
            // the axes, so the size stays the same.
            int32_t sx = mirror ? stored.width - 1 - x : x;
            int32_t sy = flip ? stored.height - 1 - y : y;
            // The page starts white, so only black pixels are set: x = 10 is bit 0x80 >> 2 = 0x20
            // of byte 1.
            if (stored.pixel(sx, sy)) out.row(y)[x / 8] |= uint8_t(0x80 >> (x % 8));
        }
    }
    return out;
}

// The row named in "damaged data in row R of H", or 0.
int32_t failedRow(const std::string& err, int32_t height)
{
    // Rows in the message count from 1, which leaves 0 free to mean no match. A total other than
    // the page's height also gives 0.
    const std::string lead = "damaged data in row ";
    size_t at = err.find(lead);
    if (at == std::string::npos) return 0;
    int32_t row = 0, of = 0;
    if (sscanf(err.c_str() + at + lead.size(), "%d of %d", &row, &of) != 2 || of != height) return 0;
    return row;
}

class Group4Tiff : public testing::TestWithParam<G4Case> {};

// The page is written, then damaged, and only then given to both decoders, so they read the same
// bytes. Undamaged pages must match pixel for pixel; damaged ones must be refused with status 1,
// no output file, and a message naming the right strip and row.
TEST_P(Group4Tiff, GivesWhatLibtiffDecodes)
{
    const G4Case& c = GetParam();
    TestImage picture = makeTestImage(c.kind, c.width, c.height, 7);
    Scratch scratch;
    const std::string input = scratch.path("in.tif");
    writeTiff(input, specOf(c, picture));
    damage(scratch, c, picture, input);
    LibtiffPage oracle = libtiffDecode(input);
    RunResult run = runCli(scratch, {"convert", input, scratch.path("out.pbm")});
    if (c.damage == Damage::None || c.damage == Damage::JunkAfter) {
        ASSERT_FALSE(oracle.damaged);
        ASSERT_EQ(run.status, 0) << run.err;
        // libtiff's scanlines come in stored order whatever the orientation tag says, while the
        // command's output is expected upright, so the oracle's rows are turned before comparing.
        TestImage expected = upright(oracle.stored, c.orientation);
        EXPECT_TRUE(samePixels(readPbm(scratch.path("out.pbm")), expected));
        // The fixture's stored rows are the picture: a decoder that agrees with a faulty oracle still fails.
        EXPECT_TRUE(samePixels(oracle.stored, picture));
        return;
    }
    EXPECT_TRUE(oracle.damaged) << "libtiff's decoder took the damaged strip without a word";
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(fileExists(scratch.path("out.pbm")));
    const int32_t row = failedRow(run.err, c.height);
    // Turned into a row counted from 1: strip 1 of 40 rows starts at row 41. With 10 rows coded,
    // the first one missing is 41 + 10 = 51, which the ShortRows case must name exactly.
    const int32_t first = int32_t(c.strip * c.rowsPerStrip) + 1;
    if (c.damage == Damage::ShortRows) {
        EXPECT_EQ(row, first + SHORT_ROWS) << run.err;
    } else {
        // Where a cut or garbage first shows depends on the coding, so any row inside the strip
        // will do: for strip 2 of 30 rows, 61 to 90.
        EXPECT_GE(row, first) << run.err;
        EXPECT_LT(row, first + int32_t(c.rowsPerStrip)) << run.err;
    }
    EXPECT_NE(run.err.find("strip " + std::to_string(c.strip + 1) + " of "), std::string::npos) << run.err;
}

std::string caseName(const testing::TestParamInfo<G4Case>& info)
{
    // gtest allows only letters, digits and underscores in these names, so "cut strip, fill order
    // 2" becomes "cut_strip__fill_order_2".
    std::string name = info.param.name;
    for (char& ch : name) ch = isalnum((unsigned char)ch) ? ch : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Pages, Group4Tiff, testing::ValuesIn(CASES), caseName);

// The file libtiff's encoder makes of these pages, with the tags filterhost sets.
void writeWithLibtiff(const std::string& path, const std::vector<TestImage>& pages, float dpi)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    bool written = true;
    for (size_t p = 0; p < pages.size() && written; p++) {
        const TestImage& page = pages[p];
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(page.width));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(page.height));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, WHITE0);
        TIFFSetField(tif, TIFFTAG_FILLORDER, MSB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // The whole page goes into one strip. Since the files are compared byte for byte, each tag
        // set here, and each one left out, has to agree with what the command writes.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(page.height));
        if (pages.size() > 1) {
            TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            // Page numbers start at 0 and go with the total; a single page gets neither of these
            // two tags.
            TIFFSetField(tif, TIFFTAG_PAGENUMBER, uint16_t(p), uint16_t(pages.size()));
        }
        if (dpi > 0) {
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, dpi);
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, dpi);
        }
        Bytes row(page.stride);
        for (int32_t y = 0; y < page.height && written; y++) {
            // TIFFWriteScanline wants a non-const buffer, hence the copy. No inversion is needed,
            // as 1 is already black under WHITE0.
            memcpy(row.data(), page.row(y), row.size());
            written = TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) >= 0;
        }
        written = written && (p + 1 == pages.size() || TIFFWriteDirectory(tif));
    }
    TIFFClose(tif);
    ASSERT_TRUE(written);
}

// Rows coded by the project's encoder make the very file libtiff's encoder
// made: one page, pages whose strips span many of the encoder's output
// blocks, and the resolution tags.
TEST(Group4TiffOut, ByteForByteWhatLibtiffWrites)
{
    const struct {
        const char* name;
        std::vector<TestImage> pages;
        float dpi;
    } rows[] = {
        {"one page", {makeTestImage(ImageKind::Text, 203, 31, 2)}, 0},
        {"one page at 300 dpi", {makeTestImage(ImageKind::Drawing, 517, 300, 9)}, 300},
        {"pages, one of many blocks",
         {makeTestImage(ImageKind::Drawing, 517, 300, 9), makeTestImage(ImageKind::Noise, 1100, 700, 3),
          makeTestImage(ImageKind::NearBlank, 2000, 50, 4), makeTestImage(ImageKind::Stripes, 33, 5)},
         200},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Scratch scratch;
        std::vector<std::string> args = {"convert", "--to", "tiff"};
        // The cast to int makes the argument "300" rather than "300.000000". A dpi of 0 leaves the
        // option out, and writeWithLibtiff then leaves out the resolution tags.
        if (row.dpi > 0) args.insert(args.end(), {"--resolution", std::to_string(int(row.dpi))});
        for (size_t p = 0; p < row.pages.size(); p++) {
            std::string name = scratch.path("in" + std::to_string(p) + ".pbm");
            writePbm(name, row.pages[p]);
            args.push_back(name);
        }
        args.push_back(scratch.path("out.tif"));
        RunResult run = runCli(scratch, args);
        ASSERT_EQ(run.status, 0) << run.err;
        writeWithLibtiff(scratch.path("libtiff.tif"), row.pages, row.dpi);
        Bytes ours = readBytes(scratch.path("out.tif"));
        Bytes theirs = readBytes(scratch.path("libtiff.tif"));
        // The sizes are compared separately so that a failure shows both numbers; the contents are
        // compared inside EXPECT_TRUE, which keeps the bytes themselves out of the log.
        EXPECT_EQ(ours.size(), theirs.size());
        EXPECT_TRUE(ours == theirs);
    }
}

}  // namespace
