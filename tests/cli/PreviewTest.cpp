// filterhost preview: the area average against a plain count of every pixel,
// and the command end to end (PGM on every build, PNG where it exists).
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <random>

#include "rlimage/raster/AreaAverage.h"
#include "tests/cli/CliTest.h"
#ifdef RLF_NATIVE_EXTRAS
#include "tests/cli/Fixtures.h"
#endif

using namespace rlimage;

namespace {

using Grey = std::vector<uint8_t>;

// Each pixel black with probability density/256.
TestImage noise(int32_t width, int32_t height, int density, uint32_t seed)
{
    TestImage image = makeTestImage(ImageKind::White, width, height);
    // The standard fixes the output of mt19937, so a seed gives the same picture with any library.
    // The raw value modulo 256 keeps that; the standard distributions may differ between
    // libraries.
    std::mt19937 random(seed);
    for (int32_t y = 0; y < height; y++) {
        for (int32_t x = 0; x < width; x++) {
            // The leftmost pixel is the top bit of its byte: x = 10 is byte 1, mask 0x20.
            if (int(random() % 256) < density) image.row(y)[x / 8] |= uint8_t(0x80 >> (x % 8));
        }
    }
    return image;
}

// The preview by the definition, pixel by pixel, the rounding in floating point.
Grey expectedPreview(const TestImage& image, int32_t w, int32_t h)
{
    Grey grey(size_t(w) * size_t(h));
    for (int32_t j = 0; j < h; j++) {
        for (int32_t i = 0; i < w; i++) {
            // Rounding both ends down makes one cell end where the next begins, so no column is
            // skipped or counted twice: 7 columns into 3 split at 0, 2, 4 and 7. A side times an
            // index can pass 32 bits, hence int64_t. w and h must not exceed the image's sides, or
            // a cell would be empty and the share below a division by zero.
            int64_t x0 = int64_t(i) * image.width / w, x1 = int64_t(i + 1) * image.width / w;
            int64_t y0 = int64_t(j) * image.height / h, y1 = int64_t(j + 1) * image.height / h;
            double black = 0;
            for (int64_t y = y0; y < y1; y++) {
                for (int64_t x = x0; x < x1; x++) black += image.pixel(int32_t(x), int32_t(y));
            }
            double covered = double((x1 - x0) * (y1 - y0));
            // Half a level rounds towards black: 1 black pixel of 2 is 127.5, which becomes 128,
            // and the grey is 127.
            grey[size_t(j) * size_t(w) + size_t(i)] = uint8_t(255 - floor(255 * black / covered + 0.5));
        }
    }
    return grey;
}

// Runs AreaAverager one input row at a time and strings its output rows together, in the same
// layout as expectedPreview, so that the two can be compared whole.
Grey averaged(const TestImage& image, int32_t w, int32_t h)
{
    AreaAverager averager(image.width, image.height, w, h);
    // Each row is copied into a buffer with ROW_SLACK bytes past its end, so nothing here relies
    // on what follows a row in the image's own memory.
    std::vector<uint8_t> row(image.stride + ROW_SLACK);
    Grey grey;
    for (int32_t y = 0; y < image.height; y++) {
        memcpy(row.data(), image.row(y), image.stride);
        // A true result means this input row completed an output row, which is copied out before
        // the next row goes in. Too few or too many completed rows change the length of the
        // result, and the comparison fails.
        if (averager.addRow(row.data())) grey.insert(grey.end(), averager.greyRow(), averager.greyRow() + w);
    }
    return grey;
}

// Every width 1..64, every output width (so every scale, odd ones included),
// several heights and densities.
TEST(AreaAverage, MatchesAPlainCountForEveryWidthAndScale)
{
    for (int32_t width = 1; width <= 64; width++) {
        const int32_t height = 5 + width % 11;
        TestImage image = noise(width, height, 16 + 37 * (width % 7), uint32_t(width));
        for (int32_t w = 1; w <= width; w++) {
            // One row over the whole height, about a third, one fewer than the input, where a
            // single cell takes two rows, and no shrinking at all. For height 5 that is 1, 2, 4
            // and 5.
            for (int32_t h : {1, (height + 2) / 3, height - 1, height}) {
                ASSERT_EQ(averaged(image, w, h), expectedPreview(image, w, h))
                    << width << "x" << height << " to " << w << "x" << h;
            }
        }
    }
}

// Rows of several 64-bit words, spans across word boundaries.
TEST(AreaAverage, MatchesAPlainCountAcrossWords)
{
    // 65 is one pixel into a second word and 127 one short of filling it, 128 ends on a boundary,
    // and 200 and 333 leave 8 and 13 pixels in the last word.
    for (int32_t width : {65, 127, 128, 200, 333}) {
        TestImage image = noise(width, 9, 100, uint32_t(width));
        // The fixed output widths stop at 65, the narrowest input, so w never exceeds the width
        // and no cell is empty.
        for (int32_t w : {1, 2, 3, 7, 13, 63, 64, 65, width / 2 + 1, width - 1, width}) {
            ASSERT_EQ(averaged(image, w, 4), expectedPreview(image, w, 4)) << width << " to " << w;
        }
    }
}

TEST(AreaAverage, RoundsTheShareAndKeepsLonePixels)
{
    EXPECT_EQ(greyOf(0, 400), 255);
    EXPECT_EQ(greyOf(400, 400), 0);
    EXPECT_EQ(greyOf(1, 20), 242);   // 255 - round(12.75)
    EXPECT_EQ(greyOf(1, 2), 127);    // 127.5 rounds up to 128 black
    EXPECT_EQ(greyOf(1, 510), 254);  // exactly half a level: still darker than white
    EXPECT_EQ(greyOf(1, 511), 255);  // under half a level is white
    EXPECT_EQ(greyOf(uint64_t(1) << 40, uint64_t(1) << 41), 127);
}

TEST(AreaAverage, FitsTheLongerSide)
{
    // The longer side comes down to the limit and the other is rounded to the nearest: 2000 * 1024
    // / 3000 = 682.7 gives 683, and 102.4 gives 102. A side that would round to 0 becomes 1, as
    // for 100000 x 10. A picture within the limit is not enlarged, and one with an empty side
    // gives 0 x 0.
    const struct {
        int32_t width, height, limit, w, h;
    } rows[] = {
        {3000, 2000, 1024, 1024, 683},
        {2000, 3000, 1024, 683, 1024},
        {100, 50, 1024, 100, 50},
        {1024, 1024, 1024, 1024, 1024},
        {100000, 10, 1024, 1024, 1},
        {10, 100000, 64, 1, 64},
        {100000, 10000, 1024, 1024, 102},
        {7, 3, 2, 2, 1},
        {0, 5, 1024, 0, 0},
        {5, 0, 1024, 0, 0},
    };
    for (const auto& row : rows) {
        // The table never expects -1, so a call that left the outputs alone would fail even in the
        // rows that expect 0.
        int32_t w = -1, h = -1;
        fitWithin(row.width, row.height, row.limit, &w, &h);
        EXPECT_EQ(w, row.w) << row.width << "x" << row.height;
        EXPECT_EQ(h, row.h) << row.width << "x" << row.height;
    }
}

// "P5\n<w> <h>\n255\n" and the pixels; width 0 when it is anything else.
Grey readPgm(const std::string& path, int32_t* width, int32_t* height)
{
    Bytes bytes = readBytes(path);
    std::string text(bytes.begin(), bytes.end());
    int w = 0, h = 0, consumed = 0;
    *width = *height = 0;
    // %n is not counted in the result, so 2 only shows that the sides were read; consumed stays 0
    // unless the 255 after them matched too.
    if (sscanf(text.c_str(), "P5\n%d %d\n255\n%n", &w, &h, &consumed) != 2 || consumed == 0) return Grey();
    if (bytes.size() != size_t(consumed) + size_t(w) * size_t(h)) return Grey();
    *width = w;
    *height = h;
    return Grey(bytes.begin() + consumed, bytes.end());
}

TEST(CliPreview, ThinLinesShowAtAOneInTwentyScale)
{
    Scratch scratch;
    // 2000 x 1000 white with one vertical and one horizontal line, one pixel wide.
    TestImage image = makeTestImage(ImageKind::White, 2000, 1000);
    // Column 1234 is bit 2 of byte 154, mask 0x20, and falls in output column 1234 / 20 = 61; row
    // 567 falls in output row 567 / 20 = 28.
    for (int32_t y = 0; y < 1000; y++) image.row(y)[1234 / 8] |= uint8_t(0x80 >> (1234 % 8));
    memset(image.row(567), 0xFF, image.stride);
    writePbm(scratch.path("lines.pbm"), image);
    RunResult run =
        runCli(scratch, {"preview", "--size", "100", scratch.path("lines.pbm"), scratch.path("p.pgm")});
    ASSERT_EQ(run.status, 0) << run.err;
    int32_t w = 0, h = 0;
    Grey grey = readPgm(scratch.path("p.pgm"), &w, &h);
    ASSERT_EQ(w, 100);
    ASSERT_EQ(h, 50);
    // 20 black of 400 is 12.75 levels, rounded to 13, so 242; 39 of 400 is 24.86, rounded to 25,
    // so 230. The two lines share one pixel, hence 39 and not 40.
    for (int32_t j = 0; j < h; j++) {
        for (int32_t i = 0; i < w; i++) {
            // 20 x 20 input pixels each: 20 black on a line, 39 where they cross.
            int expected = (i == 61 && j == 28) ? 255 - 25 : (i == 61 || j == 28) ? 242 : 255;
            ASSERT_EQ(grey[size_t(j) * size_t(w) + size_t(i)], expected) << i << "," << j;
        }
    }
}

// One picture through every input type this build reads, each giving the same preview.
TEST(CliPreview, EveryInputTypeGivesThePlainCount)
{
    Scratch scratch;
    TestImage image = makeTestImage(ImageKind::Drawing, 997, 611, 3);
    writePbm(scratch.path("in.pbm"), image);
    const Grey expected = expectedPreview(image, 128, 78);
    for (const std::string& type : availableTypes()) {
        SCOPED_TRACE(type);
        const std::string in = scratch.path("in-" + type);
        ASSERT_EQ(runCli(scratch, {"convert", "--to", type, scratch.path("in.pbm"), in}).status, 0);
        RunResult run = runCli(scratch, {"preview", "--size", "128", in, scratch.path("p.pgm")});
        // p.pgm is the same path for each type, so a failed run has to stop here: the preview of
        // the type before could still be there and compare equal.
        ASSERT_EQ(run.status, 0) << run.err;
        int32_t w = 0, h = 0;
        EXPECT_EQ(readPgm(scratch.path("p.pgm"), &w, &h), expected);
    }
}

TEST(CliPreview, SmallImagesKeepTheirSizeAndStandardStreamsWork)
{
    Scratch scratch;
    TestImage image = noise(37, 23, 90, 5);
    RunResult run = runCli(scratch, {"preview", "-", scratch.path("p.pgm")}, pbmBytes(image));
    ASSERT_EQ(run.status, 0) << run.err;
    int32_t w = 0, h = 0;
    EXPECT_EQ(readPgm(scratch.path("p.pgm"), &w, &h), expectedPreview(image, 37, 23));
    EXPECT_EQ(w, 37);
    // 23 * 9 / 37 = 5.6 makes the preview 9 x 6. An output of "-" has no extension to choose a
    // type by, so what is expected depends on the build.
    RunResult piped = runCli(scratch, {"preview", "--size", "9", "-", "-"}, pbmBytes(image));
    ASSERT_EQ(piped.status, 0) << piped.err;
#ifdef RLF_PNG_TIFF
    EXPECT_EQ(std::string(piped.out.begin() + 1, piped.out.begin() + 4), "PNG");
#else
    EXPECT_EQ(std::string(piped.out.begin(), piped.out.begin() + 11), "P5\n9 6\n255\n");
#endif
    EXPECT_TRUE(leftoverTemporaries().empty());
}

// A netpbm file of two pages: the one --page says (without it, the file is
// refused: ForeignPreviewTilesTest.cpp has the pages' cases).
TEST(CliPreview, ShowsTheChosenPage)
{
    Scratch scratch;
    // The two pages have the same size but very different densities, so a preview of the wrong
    // page shows in the pixels.
    TestImage first = noise(60, 40, 30, 1), second = noise(60, 40, 200, 2);
    Bytes both = pbmBytes(first), more = pbmBytes(second);
    both.insert(both.end(), more.begin(), more.end());
    writeBytes(scratch.path("two.pbm"), both);
    const struct {
        std::vector<std::string> page;
        const TestImage* shown;
    } rows[] = {{{"--page", "1"}, &first}, {{"--page", "2"}, &second}};
    for (const auto& row : rows) {
        std::vector<std::string> args = {"preview", "--size", "20"};
        args.insert(args.end(), row.page.begin(), row.page.end());
        args.insert(args.end(), {scratch.path("two.pbm"), scratch.path("p.pgm")});
        RunResult run = runCli(scratch, args);
        ASSERT_EQ(run.status, 0) << run.err;
        int32_t w = 0, h = 0;
        EXPECT_EQ(readPgm(scratch.path("p.pgm"), &w, &h), expectedPreview(*row.shown, 20, 13));
    }
    // The output has a name of its own because p.pgm is already there from the loop.
    RunResult run =
        runCli(scratch, {"preview", "--page", "3", scratch.path("two.pbm"), scratch.path("q.pgm")});
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(fileExists(scratch.path("q.pgm")));
}

TEST(CliPreview, DamagedInputLeavesNoOutput)
{
    Scratch scratch;
    Bytes bytes = pbmBytes(makeTestImage(ImageKind::Drawing, 300, 200));
    bytes.resize(bytes.size() / 2);
    writeBytes(scratch.path("short.pbm"), bytes);
    RunResult run = runCli(scratch, {"preview", scratch.path("short.pbm"), scratch.path("p.pgm")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(
        run.err.compare(0, 12 + scratch.path("short.pbm").size(), "filterhost: " + scratch.path("short.pbm")),
        0)
        << run.err;
    // The whole folder listing is compared, so a temporary file left behind would fail the test as
    // well as an output would.
    EXPECT_EQ(scratch.names(), (std::vector<std::string>{"short.pbm"}));

    writePbm(scratch.path("empty.pbm"), makeTestImage(ImageKind::White, 0, 5));
    run = runCli(scratch, {"preview", scratch.path("empty.pbm"), scratch.path("p.pgm")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("nothing to preview"), std::string::npos) << run.err;
    EXPECT_FALSE(fileExists(scratch.path("p.pgm")));
}

#ifdef RLF_NATIVE_EXTRAS
// --to png, as a thumbnailer calls it: OUT's name (no extension, a %d, a
// longer file there before) changes nothing; a failure keeps a file that was
// there and leaves none that was not.
TEST(CliPreview, ToPngWhateverOutIsCalled)
{
    Scratch scratch;
    TestImage image = noise(90, 61, 70, 9);
    writePbm(scratch.path("in.pbm"), image);
    writeBytes(scratch.path("longer"), Bytes(100000, 'x'));
    for (const char* name : {"thumbnail", "page-%d", "longer", "named.pgm"}) {
        SCOPED_TRACE(name);
        RunResult run = runCli(scratch, {"preview", "--size", "30", "--to", "png", "--verbose", "--",
                                         scratch.path("in.pbm"), scratch.path(name)});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find(": " + scratch.path(name) + ": 30 x 20 from 90 x 61 pixels"),
                  std::string::npos)
            << run.err;
        GreyImage grey = readGreyPng(scratch.path(name));
        ASSERT_EQ(grey.width, 30);
        ASSERT_EQ(grey.height, 20);
        EXPECT_EQ(grey.pixels, expectedPreview(image, 30, 20));
    }
    // The same picture and options were used for both names, so "thumbnail" is the measure for
    // "longer". Comparing pixels would not be enough: a PNG decoder can stop at the end chunk and
    // not notice old bytes behind it.
    const Bytes kept = readBytes(scratch.path("longer"));
    EXPECT_EQ(kept, readBytes(scratch.path("thumbnail")));  // nothing of the longer file left
    Bytes cut = pbmBytes(image);
    // 90 pixels take 12 bytes a row, so 300 bytes stop after about 24 of the 61 rows.
    cut.resize(300);
    writeBytes(scratch.path("short.pbm"), cut);
    for (const char* name : {"longer", "fresh"}) {
        RunResult run =
            runCli(scratch, {"preview", "--to", "png", scratch.path("short.pbm"), scratch.path(name)});
        EXPECT_EQ(run.status, 1) << name;
    }
    EXPECT_EQ(readBytes(scratch.path("longer")), kept);
    EXPECT_FALSE(fileExists(scratch.path("fresh")));
    EXPECT_TRUE(leftoverTemporaries().empty());
}
#endif

TEST(CliPreview, BatchWritesOnePreviewPerFile)
{
    Scratch scratch;
    std::vector<TestImage> images;
    std::vector<std::string> args = {"preview", "--size", "40", "--out-dir", scratch.path("out"), "--quiet"};
    for (int i = 0; i < 3; i++) {
        images.push_back(noise(50 + 31 * i, 45, 60, uint32_t(i)));
        args.push_back(scratch.path("n" + std::to_string(i) + ".pbm"));
        writePbm(args.back(), images.back());
    }
    // One bad input has to fail the command's status without costing the others their previews,
    // and --quiet must not hide its message.
    args.push_back(scratch.path("missing.pbm"));
#ifdef RLF_PNG_TIFF
    const std::string ext = "png";
#else
    const std::string ext = "pgm";
#endif
    RunResult run = runCli(scratch, args);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("missing.pbm: cannot open"), std::string::npos) << run.err;
    EXPECT_EQ(scratch.names("out"), (std::vector<std::string>{"n0." + ext, "n1." + ext, "n2." + ext}));
#ifndef RLF_PNG_TIFF
    for (int i = 0; i < 3; i++) {
        int32_t w = 0, h = 0, fw = 0, fh = 0;
        fitWithin(images[size_t(i)].width, 45, 40, &fw, &fh);
        EXPECT_EQ(readPgm(scratch.path("out/n" + std::to_string(i) + ".pgm"), &w, &h),
                  expectedPreview(images[size_t(i)], fw, fh));
    }
#endif
}

}  // namespace
