// filterhost tiles (native builds): the pyramid's layout file by file, every
// tile's pixels against the definition, the .dzi, the viewer page, the
// archive's index, and what a failure leaves. And PNG previews.
#include <gtest/gtest.h>

#include <math.h>

#include <fstream>
#include <map>
#include <random>
#include <set>


#include "rlimage/raster/AreaAverage.h"
#include "tests/cli/CliTest.h"
#include "tests/cli/Fixtures.h"

using namespace rlimage;

namespace {

namespace fs = std::filesystem;

std::string readText(const std::string& path)
{
    Bytes bytes = readBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

TestImage noise(int32_t width, int32_t height, uint32_t seed)
{
    TestImage image = makeTestImage(ImageKind::White, width, height);
    std::mt19937 random(seed);
    for (int32_t y = 0; y < height; y++) {
        for (int32_t x = 0; x < width; x++) {
            // About one pixel in five turns black, so a tile shifted by a single pixel would
            // hardly match.
            if (random() % 5 == 0) image.row(y)[x / 8] |= uint8_t(0x80 >> (x % 8));
        }
    }
    return image;
}

size_t filesIn(const std::string& dir)
{
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(fs::u8path(dir)))
        count += entry.is_regular_file() ? 1 : 0;
    return count;
}

// The layout worked out here from the definition: each level halves the
// previous one, sides rounded up, down to 1 x 1.
std::vector<std::pair<int32_t, int32_t>> levelSizes(int32_t width, int32_t height)
{
    // Smaller levels go in front, so index 0 is 1 x 1 and the last is full size, as the folders
    // are numbered. 600 x 509 goes to 300 x 255, 150 x 128, 75 x 64 and on to 1 x 1, 11 levels in
    // all. The loop ends because (n + 1) / 2 is below n for any n above 1 and leaves 1 at 1.
    std::vector<std::pair<int32_t, int32_t>> sizes = {{width, height}};
    while (sizes.front().first > 1 || sizes.front().second > 1) {
        sizes.insert(sizes.begin(), {(sizes.front().first + 1) / 2, (sizes.front().second + 1) / 2});
    }
    return sizes;
}

// Tile `index` along a side: [start, end) with one pixel of overlap where there are neighbours.
std::pair<int32_t, int32_t> span(int32_t index, int32_t side)
{
    // Along a side of 509, tile 0 is [0, 255), tile 1 [253, 509) and tile 2 [507, 509). An inner
    // tile is 256 long, its own 254 and one from each neighbour; the last one here has a single
    // pixel of its own, 508, beside the shared one.
    int32_t start = index == 0 ? 0 : index * 254 - 1;
    int32_t end = std::min(side, index * 254 + 255);
    return {start, end};
}

// Pixel (x, y) of the level shrunk by 2^k, by counting the full-size pixels it stands for.
uint8_t expectedLevelPixel(const TestImage& image, int k, int32_t x, int32_t y)
{
    int64_t side = int64_t(1) << k;
    int64_t black = 0, covered = 0;
    // Blocks at the right and bottom stop at the image's edge, and covered counts real pixels
    // only, so a partial block is not lightened by a border: 5 columns at k = 1 leave column 4
    // alone in the last block. Counting from the full size also keeps the rounding of one level
    // out of the next.
    for (int64_t v = y * side; v < std::min<int64_t>((y + 1) * side, image.height); v++) {
        for (int64_t u = x * side; u < std::min<int64_t>((x + 1) * side, image.width); u++) {
            black += image.pixel(int32_t(u), int32_t(v));
            covered++;
        }
    }
    return uint8_t(255 - floor(255.0 * double(black) / double(covered) + 0.5));
}

// Every tile of every level: the names present, their sizes, and each pixel.
void checkPyramid(const std::string& folder, const TestImage& image)
{
    auto sizes = levelSizes(image.width, image.height);
    std::set<std::string> levelNames;
    for (const auto& entry : fs::directory_iterator(fs::u8path(folder)))
        levelNames.insert(entry.path().filename().u8string());
    // Equal counts here, and each level opened by its number below, together mean that there are
    // no folders but the expected ones. The count of files in a level does the same for its tiles.
    ASSERT_EQ(levelNames.size(), sizes.size());
    for (size_t level = 0; level < sizes.size(); level++) {
        SCOPED_TRACE("level " + std::to_string(level));
        // The last level is the full size, so k, the number of halvings, falls as the level number
        // rises.
        const int k = int(sizes.size() - 1 - level);
        const int32_t w = sizes[level].first, h = sizes[level].second;
        // The side is divided by 254, the tile size without overlap, and rounded up: a side of 254
        // needs one tile and 255 needs two.
        const int32_t cols = (w + 253) / 254, rows = (h + 253) / 254;
        const std::string dir = folder + "/" + std::to_string(level);
        ASSERT_EQ(filesIn(dir), size_t(cols) * size_t(rows));
        for (int32_t c = 0; c < cols; c++) {
            for (int32_t r = 0; r < rows; r++) {
                GreyImage tile =
                    readGreyPng(dir + "/" + std::to_string(c) + "_" + std::to_string(r) + ".png");
                auto xs = span(c, w), ys = span(r, h);
                ASSERT_EQ(tile.width, xs.second - xs.first) << c << "_" << r;
                ASSERT_EQ(tile.height, ys.second - ys.first) << c << "_" << r;
                // The full-size level holds pure black and white in 1 bit a pixel; the shrunk
                // levels have greys and use 8.
                ASSERT_EQ(tile.bitDepth, k == 0 ? 1 : 8);
                for (int32_t y = 0; y < tile.height; y++) {
                    for (int32_t x = 0; x < tile.width; x++) {
                        const int32_t u = xs.first + x, v = ys.first + y;
                        uint8_t expected =
                            k == 0 ? (image.pixel(u, v) ? 0 : 255) : expectedLevelPixel(image, k, u, v);
                        ASSERT_EQ(tile.at(x, y), expected) << c << "_" << r << " at " << x << "," << y;
                    }
                }
            }
        }
    }
}

TEST(CliTiles, LayoutAndEveryTilesPixels)
{
    // Sizes on either side of the tile size and its overlap, odd and even sides.
    const struct {
        int32_t width, height;
    } sizes[] = {{1, 1}, {254, 254}, {255, 1}, {509, 256}, {600, 509}, {1021, 77}};
    // 254 is exactly one tile, 255 starts a second column, 509 a third with one pixel of its own,
    // and 1021 ends in a tile 6 wide, five pixels of its own and the overlap. The 1 x 1 image has
    // a single level, number 0 and full size at once.
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        Scratch scratch;
        TestImage image = noise(size.width, size.height, uint32_t(size.width));
        writePbm(scratch.path("pic.pbm"), image);
        RunResult run = runCli(scratch, {"tiles", scratch.path("pic.pbm"), scratch.path("out")});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(scratch.names("out"),
                  (std::vector<std::string>{"openseadragon", "pic.dzi", "pic.html", "pic_files"}));
        checkPyramid(scratch.path("out/pic_files"), image);
    }
}

TEST(CliTiles, DescriptionAndViewerPage)
{
    Scratch scratch;
    // The space and the ampersand need a different form in each place: unchanged in the file
    // names, escaped as HTML in the page's title and percent-encoded in the URL.
    writePbm(scratch.path("plan b&c.pbm"), makeTestImage(ImageKind::Drawing, 700, 300));
    RunResult run = runCli(scratch, {"tiles", scratch.path("plan b&c.pbm"), scratch.path("out")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string dzi = readText(scratch.path("out/plan b&c.dzi"));
    // The attributes are looked for one by one, so their order and the spacing between them are
    // free.
    for (const char* part : {"xmlns=\"http://schemas.microsoft.com/deepzoom/2008\"", "Format=\"png\"",
                             "Overlap=\"1\"", "TileSize=\"254\"", "Width=\"700\"", "Height=\"300\""}) {
        EXPECT_NE(dzi.find(part), std::string::npos) << part << " in " << dzi;
    }
    const std::string page = readText(scratch.path("out/plan b&c.html"));
    for (const char* part : {"<title>plan b&amp;c</title>", "Url: \"plan%20b%26c_files/\"", "Width: \"700\"",
                             "Height: \"300\"", "drawer: \"canvas\"", "imageSmoothingEnabled: false",
                             "src=\"openseadragon/openseadragon.min.js\""}) {
        EXPECT_NE(page.find(part), std::string::npos) << part;
    }
    EXPECT_TRUE(fileExists(scratch.path("out/openseadragon/openseadragon.min.js")));
    EXPECT_NE(readText(scratch.path("out/openseadragon/LICENSE.txt")).find("Redistribution and use"),
              std::string::npos);
    EXPECT_TRUE(fileExists(scratch.path("out/openseadragon/images/zoomin_rest.png")));
}

TEST(CliTiles, AnArchiveGetsAnIndexOfPreviews)
{
    Scratch scratch;
    std::vector<std::string> args = {"tiles", "--out-dir", scratch.path("out"), "--quiet"};
    // At level 8 these come to 188 x 25, 100 x 200 and 160 x 100. At level 9 each would need two
    // tiles, being 375 wide, 400 high and 320 wide.
    const int32_t widths[] = {3000, 200, 640};
    for (int i = 0; i < 3; i++) {
        args.push_back(scratch.path("d" + std::to_string(i) + ".pbm"));
        writePbm(args.back(), makeTestImage(ImageKind::Drawing, widths[i], 400, uint32_t(i)));
    }
    args.push_back(scratch.path("missing.pbm"));
    RunResult run = runCli(scratch, args);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("missing.pbm: cannot open"), std::string::npos) << run.err;
    const std::string index = readText(scratch.path("out/index.html"));
    // The pictures are the largest levels that are one tile: 3000 x 400 shrinks to 188 x 25 at level 8.
    for (const char* part :
         {"href=\"d0.html\"", "src=\"d0_files/8/0_0.png\"", "d0.pbm<br>3000 x 400", "href=\"d1.html\"",
          "src=\"d1_files/8/0_0.png\"", "src=\"d2_files/8/0_0.png\""}) {
        EXPECT_NE(index.find(part), std::string::npos) << part << " in " << index;
    }
    // The input that failed must not get an entry leading to a page that was not made.
    EXPECT_EQ(index.find("missing"), std::string::npos);
    GreyImage picture = readGreyPng(scratch.path("out/d0_files/8/0_0.png"));
    EXPECT_EQ(picture.width, 188);
    EXPECT_EQ(picture.height, 25);
    for (int i = 0; i < 3; i++) EXPECT_TRUE(fileExists(scratch.path("out/d" + std::to_string(i) + ".html")));

    // Two inputs of one name would share their pyramid: refused before anything is written.
    fs::create_directory(fs::u8path(scratch.path("sub")));
    writePbm(scratch.path("sub/d0.pbm"), makeTestImage(ImageKind::Drawing, 30, 30));
    run = runCli(scratch, {"tiles", "--out-dir", scratch.path("other"), scratch.path("d0.pbm"),
                           scratch.path("sub/d0.pbm")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("would be written to"), std::string::npos) << run.err;
    EXPECT_FALSE(fileExists(scratch.path("other")));
}

TEST(CliTiles, AFailureLeavesTheEarlierPyramid)
{
    Scratch scratch;
    TestImage first = noise(300, 280, 1);
    writePbm(scratch.path("pic.pbm"), first);
    ASSERT_EQ(runCli(scratch, {"tiles", scratch.path("pic.pbm"), scratch.path("out")}).status, 0);
    const std::string page = readText(scratch.path("out/pic.html"));

    Bytes damaged = pbmBytes(noise(900, 700, 2));
    // Two thirds of the file leave the header and over 460 of the 700 rows, so the input ends well
    // after reading has begun.
    damaged.resize(damaged.size() * 2 / 3);
    writeBytes(scratch.path("pic.pbm"), damaged);
    RunResult run = runCli(scratch, {"tiles", scratch.path("pic.pbm"), scratch.path("out")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("pic.pbm: "), std::string::npos) << run.err;
    // This listing would also show a temporary folder left beside the earlier results.
    EXPECT_EQ(scratch.names("out"),
              (std::vector<std::string>{"openseadragon", "pic.dzi", "pic.html", "pic_files"}));
    EXPECT_EQ(readText(scratch.path("out/pic.html")), page);
    checkPyramid(scratch.path("out/pic_files"), first);

    // A smaller image replaces it whole: no level of the old one stays behind.
    TestImage small = noise(40, 30, 3);
    writePbm(scratch.path("pic.pbm"), small);
    ASSERT_EQ(runCli(scratch, {"tiles", scratch.path("pic.pbm"), scratch.path("out")}).status, 0);
    // 300 x 280 has 10 levels and 40 x 30 has 7, so level folders left from the old image would
    // fail the count in checkPyramid.
    checkPyramid(scratch.path("out/pic_files"), small);
    EXPECT_EQ(scratch.names("out").size(), 4u);
}

// Every file under `folder` by its path there, with its bytes.
std::map<std::string, Bytes> filesOf(const std::string& folder)
{
    // The keys are paths relative to the folder, so pyramids written to different places compare
    // equal when their contents do.
    std::map<std::string, Bytes> files;
    const fs::path root = fs::u8path(folder);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), root).u8string()] = readBytes(entry.path().u8string());
    }
    return files;
}

// Tiles are encoded on -j threads (default every core), in batches shared
// among the pyramids made at once: the files are the same however split.
TEST(CliTiles, EveryThreadCountWritesTheSameFiles)
{
    Scratch scratch;
    writePbm(scratch.path("a.pbm"), makeTestImage(ImageKind::Drawing, 1900, 1300, 7));
    writePbm(scratch.path("b.pbm"), noise(700, 900, 8));
    ASSERT_EQ(runCli(scratch, {"tiles", "-j", "1", scratch.path("a.pbm"), scratch.path("one")}).status, 0);
    const std::map<std::string, Bytes> one = filesOf(scratch.path("one"));
    // The 1900 x 1300 image makes 73 tiles, 48 of them at full size; the description, the page and
    // the viewer's files bring the total above 80. Without this check the comparisons below could
    // pass on folders with hardly anything in them.
    EXPECT_GT(one.size(), size_t(80));
    for (std::vector<std::string> threads : {std::vector<std::string>{"-j", "2"}, {"-j", "5"}, {}}) {
        SCOPED_TRACE(threads.empty() ? "default" : threads[1]);
        std::vector<std::string> args = {"tiles", scratch.path("a.pbm"), scratch.path("many")};
        args.insert(args.begin() + 1, threads.begin(), threads.end());
        RunResult run = runCli(scratch, args);
        ASSERT_EQ(run.status, 0) << run.err;
        // The maps are compared inside EXPECT_TRUE, so a failure does not print whole files of
        // bytes.
        EXPECT_TRUE(filesOf(scratch.path("many")) == one);
        // The folder is removed so that each thread count has to write the files itself and cannot
        // pass on those of the run before.
        fs::remove_all(fs::u8path(scratch.path("many")));
    }
    // Two pyramids at once, three threads each, and the same two one at a time on one thread.
    for (const char* threads : {"6", "1"}) {
        RunResult run =
            runCli(scratch, {"tiles", "--quiet", "-j", threads, "--out-dir", scratch.path(threads),
                             scratch.path("a.pbm"), scratch.path("b.pbm")});
        ASSERT_EQ(run.status, 0) << run.err;
    }
    const std::map<std::string, Bytes> batch = filesOf(scratch.path("6"));
    EXPECT_TRUE(batch == filesOf(scratch.path("1")));
    // The batch folder also holds the pyramid of b.pbm, so it is only asked to contain what the
    // run on a.pbm alone wrote, byte for byte.
    for (const auto& file : one)
        EXPECT_TRUE(batch.count(file.first) && batch.at(file.first) == file.second) << file.first;
}

// A page cut short while its tiles are being encoded on several threads:
// the page and row in the message, and no folder left.
TEST(CliTiles, DamageOnALaterPageFailsWithPageAndRow)
{
    Scratch scratch;
    Bytes twoPages = pbmBytes(noise(600, 500, 1));
    const Bytes second = pbmBytes(noise(1200, 1000, 2));
    // 1200 pixels take 150 bytes, and the header uses a few bytes of the half that is kept, so 499
    // rows are whole and row 500, counted from 1, is cut.
    twoPages.insert(twoPages.end(), second.begin(), second.begin() + long(second.size() / 2));
    writeBytes(scratch.path("two.pbm"), twoPages);
    for (const char* dir : {"out", "out-%d"}) {
        for (const char* threads : {"1", "4"}) {
            SCOPED_TRACE(std::string(dir) + ", -j " + threads);
            std::vector<std::string> args = {"tiles", "-j", threads, scratch.path("two.pbm"),
                                             scratch.path(dir)};
            // "out" takes the one page picked by --page, while "out-%d" runs without --page and
            // has the page number in the folder's name. Both ways have to report page 2.
            if (std::string(dir) == "out") args.insert(args.begin() + 1, {"--page", "2"});
            RunResult run = runCli(scratch, args);
            EXPECT_EQ(run.status, 1);
            EXPECT_NE(run.err.find("two.pbm: page 2: the file ends early, in row 500 of 1000"),
                      std::string::npos)
                << run.err;
            EXPECT_FALSE(fileExists(scratch.path("out")));
            // Page 1 is whole, so nothing is asked here of out-1.
            EXPECT_FALSE(fileExists(scratch.path("out-2")));
        }
    }
}

TEST(CliPreview, PngHoldsTheSamePixelsAsPgm)
{
    Scratch scratch;
    writePbm(scratch.path("d.pbm"), makeTestImage(ImageKind::Drawing, 2000, 1500, 9));
    ASSERT_EQ(
        runCli(scratch, {"preview", "--size", "300", scratch.path("d.pbm"), scratch.path("p.png")}).status,
        0);
    ASSERT_EQ(
        runCli(scratch, {"preview", "--size", "300", scratch.path("d.pbm"), scratch.path("p.pgm")}).status,
        0);
    GreyImage png = readGreyPng(scratch.path("p.png"));
    ASSERT_EQ(png.width, 300);
    ASSERT_EQ(png.height, 225);
    EXPECT_EQ(png.bitDepth, 8);
    Bytes pgm = readBytes(scratch.path("p.pgm"));
    const std::string header = "P5\n300 225\n255\n";
    // PGM pixels follow the header at one byte each, top row first, the same order as the decoded
    // PNG. Once the sizes agree, the bytes can be compared directly.
    ASSERT_EQ(pgm.size(), header.size() + png.pixels.size());
    EXPECT_TRUE(std::equal(png.pixels.begin(), png.pixels.end(), pgm.begin() + long(header.size())));
}

}  // namespace
