// Previews and pyramids of what other tools make, and what they used to get
// wrong: faxes of 204 x 98 dpi (Ghostscript's, as a fax machine sends them)
// shown squashed because their pixels are not square, the pages after the
// first dropped silently, and a failure or a full disk leaving the viewer's
// files (or half of them) in DIR. Inputs are made at test time: Ghostscript
// renders a portrait page, libtiff reads its pixels back as the oracle, and
// the fixtures' TIFF writer makes files of several pages. Every expected
// size and pixel is worked out here from the definitions. (Signals that end
// a pyramid half-built: OutputTest.cpp, which runs the program itself.)
#include <gtest/gtest.h>

#include <errno.h>
#include <math.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

#include <tiffio.h>

#include "tests/cli/CliTest.h"
#include "tests/cli/Fixtures.h"

namespace {

namespace fs = std::filesystem;

using Grey = std::vector<uint8_t>;  // one byte a pixel, 0 black

std::string quoted(const std::string& path)
{
    return "'" + path + "'";
}

// A portrait page of 2 x 3 inches: a frame, a diagonal, a disc and a line of
// text, so that a picture squashed or cut shows as different pixels.
const char* const PAGE_PS =
    "%!PS\n<< /PageSize [144 216] >> setpagedevice\n"
    "4 setlinewidth 12 12 120 192 rectstroke\n"
    "1 setlinewidth 12 12 moveto 132 204 lineto stroke\n"
    "100 60 18 0 360 arc fill\n"
    "/Helvetica findfont 20 scalefont setfont 24 160 moveto (Fax) show showpage\n";

// The page rendered by Ghostscript as a Group 4 fax at dpiX x dpiY.
std::string renderFax(const Scratch& s, const std::string& name, int dpiX, int dpiY)
{
    const std::string ps = s.path(name + ".ps"), tif = s.path(name);
    writeBytes(ps, Bytes(PAGE_PS, PAGE_PS + strlen(PAGE_PS)));
    const std::string command = "gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=tiffg4 -r" + std::to_string(dpiX) +
                                "x" + std::to_string(dpiY) + " -sOutputFile=" + quoted(tif) + " " +
                                quoted(ps);
    EXPECT_EQ(system(command.c_str()), 0) << command;
    remove(ps.c_str());
    return tif;
}

// A TIFF page's pixels as libtiff reads them (1 black).
TestImage readTiffPage(const std::string& path)
{
    TestImage image;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return image;
    uint32_t width = 0, height = 0;
    uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    image = makeTestImage(ImageKind::White, int32_t(width), int32_t(height));
    for (uint32_t y = 0; y < height; y++) {
        if (TIFFReadScanline(tif, image.row(int32_t(y)), y, 0) < 0) image = TestImage();
        if (image.width == 0) break;
        if (photometric == PHOTOMETRIC_MINISBLACK) {
            for (size_t i = 0; i < image.stride; i++) image.row(int32_t(y))[i] ^= 0xFF;
        }
    }
    TIFFClose(tif);
    return image;
}

uint8_t shareOfBlack(int64_t black, int64_t covered)
{
    return uint8_t(255 - floor(255.0 * double(black) / double(covered) + 0.5));
}

// The page with square pixels: the side of the lower resolution stretched
// to the higher one's, each pixel repeated over the area it covers.
TestImage madeSquare(const TestImage& page, double dpiX, double dpiY)
{
    const double dpi = std::max(dpiX, dpiY);
    const int32_t width = int32_t(floor(page.width * dpi / dpiX + 0.5));
    const int32_t height = int32_t(floor(page.height * dpi / dpiY + 0.5));
    TestImage square = makeTestImage(ImageKind::White, width, height);
    for (int32_t v = 0; v < height; v++) {
        for (int32_t u = 0; u < width; u++) {
            if (page.pixel(int32_t(int64_t(u) * page.width / width),
                           int32_t(int64_t(v) * page.height / height)))
                square.row(v)[u / 8] |= uint8_t(0x80 >> (u % 8));
        }
    }
    return square;
}

// The longer side `limit`, the other in proportion; the size itself when it fits.
std::pair<int32_t, int32_t> fitted(int32_t width, int32_t height, int32_t limit)
{
    if (width <= limit && height <= limit) return {width, height};
    const double scale = double(limit) / std::max(width, height);
    const int32_t w = std::max(1, int32_t(floor(width * scale + 0.5)));
    const int32_t h = std::max(1, int32_t(floor(height * scale + 0.5)));
    return width >= height ? std::make_pair(limit, h) : std::make_pair(w, limit);
}

// The preview of `page` at w x h by the definition: output pixel (i, j) is
// the share of black among input columns floor(i*W/w) up to floor((i+1)*W/w)
// (at least the first) and rows likewise.
Grey expectedPreview(const TestImage& page, int32_t w, int32_t h)
{
    const auto span = [](int64_t i, int64_t side, int64_t out) {
        const int64_t from = i * side / out, to = (i + 1) * side / out;
        return std::make_pair(from, std::max(to, from + 1));
    };
    Grey grey(size_t(w) * size_t(h));
    for (int32_t j = 0; j < h; j++) {
        const auto rows = span(j, page.height, h);
        for (int32_t i = 0; i < w; i++) {
            const auto columns = span(i, page.width, w);
            int64_t black = 0;
            for (int64_t y = rows.first; y < rows.second; y++) {
                for (int64_t x = columns.first; x < columns.second; x++)
                    black += page.pixel(int32_t(x), int32_t(y));
            }
            grey[size_t(j) * size_t(w) + size_t(i)] =
                shareOfBlack(black, (rows.second - rows.first) * (columns.second - columns.first));
        }
    }
    return grey;
}

// Every tile of every level of DIR/<name>_files against `full`, the
// pyramid's full size: that level's pixels as they are, each smaller one
// (shrunk by 2^k) the share of black in the 2^k x 2^k full-size pixels of
// each of its own. Tile (c, r) covers [c*254 - 1, (c+1)*254 + 1) where
// there are neighbours, cropped at the edges.
void checkPyramid(const std::string& folder, const TestImage& full)
{
    std::vector<std::pair<int32_t, int32_t>> sizes = {{full.width, full.height}};
    while (sizes.front().first > 1 || sizes.front().second > 1)
        sizes.insert(sizes.begin(), {(sizes.front().first + 1) / 2, (sizes.front().second + 1) / 2});
    size_t levels = 0;
    for (const auto& entry : fs::directory_iterator(fs::u8path(folder)))
        levels += entry.is_directory() ? 1 : 0;
    ASSERT_EQ(levels, sizes.size()) << folder;
    for (size_t level = 0; level < sizes.size(); level++) {
        const int k = int(sizes.size() - 1 - level);
        const int32_t w = sizes[level].first, h = sizes[level].second;
        Grey expected(size_t(w) * size_t(h));
        for (int32_t y = 0; y < h; y++) {
            for (int32_t x = 0; x < w; x++) {
                int64_t black = 0, covered = 0;
                for (int64_t v = int64_t(y) << k; v < std::min<int64_t>(int64_t(y + 1) << k, full.height);
                     v++) {
                    for (int64_t u = int64_t(x) << k; u < std::min<int64_t>(int64_t(x + 1) << k, full.width);
                         u++) {
                        black += full.pixel(int32_t(u), int32_t(v));
                        covered++;
                    }
                }
                expected[size_t(y) * size_t(w) + size_t(x)] = shareOfBlack(black, covered);
            }
        }
        const auto span = [](int32_t index, int32_t side) {
            return std::make_pair(index == 0 ? 0 : index * 254 - 1, std::min(side, index * 254 + 255));
        };
        for (int32_t c = 0; c * 254 < w; c++) {
            for (int32_t r = 0; r * 254 < h; r++) {
                const std::string tile = folder + "/" + std::to_string(level) + "/" + std::to_string(c) +
                                         "_" + std::to_string(r) + ".png";
                const GreyImage png = readGreyPng(tile);
                const int32_t tw = png.width, th = png.height;
                const Grey& pixels = png.pixels;
                const auto xs = span(c, w), ys = span(r, h);
                ASSERT_EQ(tw, xs.second - xs.first) << tile;
                ASSERT_EQ(th, ys.second - ys.first) << tile;
                for (int32_t y = 0; y < th; y++) {
                    for (int32_t x = 0; x < tw; x++) {
                        ASSERT_EQ(pixels[size_t(y) * size_t(tw) + size_t(x)],
                                  expected[size_t(ys.first + y) * size_t(w) + size_t(xs.first + x)])
                            << tile << " at " << x << "," << y;
                    }
                }
            }
        }
    }
}

std::string textOf(const std::string& path)
{
    const Bytes bytes = readBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// DIR/<name>.dzi says the pyramid's size, its page and viewer are there, and its tiles are `full`.
void checkTiles(const std::string& dir, const std::string& name, const TestImage& full)
{
    const std::string size =
        "<Size Width=\"" + std::to_string(full.width) + "\" Height=\"" + std::to_string(full.height) + "\"/>";
    EXPECT_NE(textOf(dir + "/" + name + ".dzi").find(size), std::string::npos) << dir << "/" << name;
    EXPECT_NE(textOf(dir + "/" + name + ".html").find("Width: \"" + std::to_string(full.width) + "\""),
              std::string::npos);
    EXPECT_TRUE(fileExists(dir + "/openseadragon/openseadragon.min.js"));
    checkPyramid(dir + "/" + name + "_files", full);
}

// Every path under `root`, relative to it, but not inside pyramids and viewers (checked on their own).
std::set<std::string> treeOf(const std::string& root)
{
    std::set<std::string> names;
    std::error_code code;
    for (auto it = fs::recursive_directory_iterator(fs::u8path(root), code); !code && it != fs::end(it);
         it.increment(code)) {
        const std::string name = it->path().filename().u8string();
        names.insert(fs::relative(it->path(), fs::u8path(root)).u8string());
        if (name == "openseadragon" || (name.size() > 6 && name.compare(name.size() - 6, 6, "_files") == 0))
            it.disable_recursion_pending();
    }
    return names;
}

// Every file under `root` and its bytes: what "as it was" means.
std::map<std::string, Bytes> snapshot(const std::string& root)
{
    std::map<std::string, Bytes> files;
    std::error_code code;
    for (auto it = fs::recursive_directory_iterator(fs::u8path(root), code); !code && it != fs::end(it);
         it.increment(code)) {
        const std::string name = fs::relative(it->path(), fs::u8path(root)).u8string();
        files[name] = it->is_symlink()        ? Bytes{'@'}
                      : it->is_regular_file() ? readBytes(it->path().u8string())
                                              : Bytes();
    }
    return files;
}

// A case's words as its name in the test's output.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& param)
{
    std::string name = param.param.what;
    for (char& c : name) c = isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// ---------------------------------------------------------------------------
// Pixels that are not square: the picture takes the page's shape at the
// larger resolution, each pixel still the exact share of black it covers,
// and --verbose says so.

struct SquareCase {
    const char* what;
    friend void PrintTo(const SquareCase& c, std::ostream* os) { *os << c.what; }
    int dpiX, dpiY;
    bool tiles;
    int32_t size;  // preview
};

class SquarePixels : public ::testing::TestWithParam<SquareCase> {};

TEST_P(SquarePixels, PictureHasThePagesShape)
{
    const SquareCase& t = GetParam();
    Scratch s;
    const std::string fax = renderFax(s, "fax.tif", t.dpiX, t.dpiY);
    const TestImage page = readTiffPage(fax);
    ASSERT_EQ(page.width, 2 * t.dpiX);
    ASSERT_EQ(page.height, 3 * t.dpiY);
    // A page of 2 x 3 inches, made square at the larger resolution.
    const TestImage square = madeSquare(page, t.dpiX, t.dpiY);
    const int dpi = std::max(t.dpiX, t.dpiY);
    ASSERT_EQ(square.width, 2 * dpi);
    ASSERT_EQ(square.height, 3 * dpi);
    const std::string out = s.path(t.tiles ? "out/fax.html" : "fax.png");
    RunResult run = t.tiles ? runCli(s, {"tiles", "--verbose", fax, s.path("out")})
                            : runCli(s, {"preview", "--verbose", "--size", std::to_string(t.size), fax, out});
    ASSERT_EQ(run.status, 0) << run.err;

    std::pair<int32_t, int32_t> made = {square.width, square.height};
    if (t.tiles) {
        checkTiles(s.path("out"), "fax", square);
        EXPECT_EQ(treeOf(s.path("out")),
                  (std::set<std::string>{"fax.dzi", "fax.html", "fax_files", "openseadragon"}));
    } else {
        made = fitted(square.width, square.height, t.size);
        const GreyImage png = readGreyPng(out);
        const int32_t w = png.width, h = png.height;
        const Grey& grey = png.pixels;
        ASSERT_EQ(std::make_pair(w, h), made);
        EXPECT_EQ(grey, expectedPreview(page, w, h));
    }
    EXPECT_GT(made.second, made.first) << "a portrait page";
    std::string said = "filterhost: " + fax + ": " + out + ": " + std::to_string(made.first) + " x " +
                       std::to_string(made.second) + " from " + std::to_string(page.width) + " x " +
                       std::to_string(page.height) + " pixels";
    if (t.dpiX != t.dpiY) {
        said += "; pixels of " + std::to_string(t.dpiX) + " x " + std::to_string(t.dpiY) +
                " dpi made square at " + std::to_string(dpi) + " dpi";
    }
    EXPECT_EQ(run.err, said + "\n");
    EXPECT_EQ(s.names().size(), 2u);  // the input and the output
    EXPECT_TRUE(leftoverTemporaries().empty());

    // Without --verbose nothing is said.
    run = t.tiles ? runCli(s, {"tiles", fax, s.path("out")}) : runCli(s, {"preview", fax, out});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Faxes, SquarePixels,
    ::testing::Values(SquareCase{"preview of a 204 x 98 fax", 204, 98, false, 100},
                      SquareCase{"preview of a 98 x 204 page, columns stretched", 98, 204, false, 100},
                      SquareCase{"preview of a 204 x 98 fax at full size, rows repeated", 204, 98, false,
                                 1024},
                      SquareCase{"preview of square pixels, as before", 200, 200, false, 100},
                      SquareCase{"pyramid of a 204 x 98 fax", 204, 98, true, 0},
                      SquareCase{"pyramid of a 98 x 204 page", 98, 204, true, 0},
                      SquareCase{"pyramid of square pixels", 200, 200, true, 0}),
    caseName<SquareCase>);

// ---------------------------------------------------------------------------
// Pages: a file of several into one picture takes --page N or %d in the
// name, as convert has it; batch mode makes one per page, <stem>-<page>, and
// the index shows each.

struct Output {
    std::string path;  // a picture, or a pyramid as DIR/<name>
    int page;          // 0, 1: two.tif's pages; -1: one.pbm
};

struct PageCase {
    const char* what;
    friend void PrintTo(const PageCase& c, std::ostream* os) { *os << c.what; }
    std::vector<std::string> args;  // before the files; "@" stands for the scratch folder
    std::vector<std::string> files;
    int status;
    std::string message;  // after "filterhost: <two.tif>: "; empty: nothing said
    std::vector<Output> outputs;
};

class Pages : public ::testing::TestWithParam<PageCase> {};

std::string inScratch(const Scratch& s, const std::string& arg)
{
    return arg.compare(0, 2, "@/") == 0 ? s.path(arg.substr(2)) : arg;
}

TEST_P(Pages, OneOutputPerPageOrARefusal)
{
    const PageCase& t = GetParam();
    Scratch s;
    // Two pages of different sizes and pixels, so that neither passes for the other.
    const std::vector<TestImage> two = {makeTestImage(ImageKind::Drawing, 300, 260, 4),
                                        makeTestImage(ImageKind::Text, 180, 310, 5)};
    const TestImage one = makeTestImage(ImageKind::Noise, 70, 50, 6);
    std::vector<TiffSpec> layouts;
    for (const TestImage& image : two) {
        TiffSpec layout;
        layout.width = image.width;
        layout.height = image.height;
        layout.samples = [&image](int32_t x, int32_t y) {
            return std::vector<uint16_t>{uint16_t(image.pixel(x, y))};
        };
        layouts.push_back(layout);
    }
    writeTiffPages(s.path("two.tif"), layouts);
    writePbm(s.path("one.pbm"), one);
    std::vector<std::string> args;
    for (const std::string& arg : t.args) args.push_back(inScratch(s, arg));
    for (const std::string& file : t.files) args.push_back(inScratch(s, file));
    RunResult run = runCli(s, args);
    EXPECT_EQ(run.status, t.status) << run.err;
    EXPECT_EQ(run.err, t.message.empty() ? "" : "filterhost: " + s.path("two.tif") + ": " + t.message + "\n");

    std::set<std::string> expected = {"two.tif", "one.pbm"};
    const bool tiles = t.args[0] == "tiles";
    for (const Output& output : t.outputs) {
        SCOPED_TRACE(output.path);
        const TestImage& page = output.page < 0 ? one : two[size_t(output.page)];
        const std::string path = inScratch(s, output.path);
        if (tiles) {
            const std::string dir = fs::u8path(path).parent_path().u8string();
            const std::string name = fs::u8path(path).filename().u8string();
            checkTiles(dir, name, page);
            const std::string relative = fs::relative(fs::u8path(dir), fs::u8path(s.path(""))).u8string();
            for (const char* part : {".dzi", ".html", "_files"})
                expected.insert(relative + "/" + name + part);
            expected.insert(relative);
            expected.insert(relative + "/openseadragon");
        } else {
            const GreyImage png = readGreyPng(path);
            const int32_t w = png.width, h = png.height;
            const Grey& grey = png.pixels;
            const auto size = fitted(page.width, page.height, 64);
            ASSERT_EQ(std::make_pair(w, h), size);
            EXPECT_EQ(grey, expectedPreview(page, w, h));
            expected.insert(fs::relative(fs::u8path(path), fs::u8path(s.path(""))).u8string());
            if (path.find("/out/") != std::string::npos) expected.insert("out");
        }
    }
    if (tiles && std::find(t.args.begin(), t.args.end(), "--out-dir") != t.args.end()) {
        // The index: each pyramid, pages named.
        expected.insert("out/index.html");
        const std::string index = textOf(s.path("out/index.html"));
        for (const char* part :
             {"href=\"two-1.html\"", "two.tif, page 1 of 2<br>300 x 260", "href=\"two-2.html\"",
              "two.tif, page 2 of 2<br>180 x 310", "href=\"one.html\"", "one.pbm<br>70 x 50"}) {
            EXPECT_NE(index.find(part), std::string::npos) << part << " in " << index;
        }
    }
    EXPECT_EQ(treeOf(s.path("")), expected);
    EXPECT_TRUE(leftoverTemporaries().empty());
}

INSTANTIATE_TEST_SUITE_P(
    TwoPages, Pages,
    ::testing::Values(
        PageCase{"preview refused",
                 {"preview", "--size", "64"},
                 {"@/two.tif", "@/p.png"},
                 1,
                 "has 2 pages: choose one with --page N, or write one file per page with %d in OUT",
                 {}},
        PageCase{"preview of page 2",
                 {"preview", "--size", "64", "--page", "2"},
                 {"@/two.tif", "@/p.png"},
                 0,
                 "",
                 {{"@/p.png", 1}}},
        PageCase{"preview of each page",
                 {"preview", "--size", "64"},
                 {"@/two.tif", "@/p-%d.png"},
                 0,
                 "",
                 {{"@/p-1.png", 0}, {"@/p-2.png", 1}}},
        PageCase{"previews in batch",
                 {"preview", "--size", "64", "--quiet", "--out-dir", "@/out"},
                 {"@/two.tif", "@/one.pbm"},
                 0,
                 "",
                 {{"@/out/two-1.png", 0}, {"@/out/two-2.png", 1}, {"@/out/one.png", -1}}},
        PageCase{"pyramid refused",
                 {"tiles"},
                 {"@/two.tif", "@/out"},
                 1,
                 "has 2 pages: choose one with --page N, or make one pyramid per page with %d in DIR",
                 {}},
        PageCase{
            "pyramid of page 2", {"tiles", "--page", "2"}, {"@/two.tif", "@/out"}, 0, "", {{"@/out/two", 1}}},
        PageCase{"pyramid of each page",
                 {"tiles"},
                 {"@/two.tif", "@/out-%d"},
                 0,
                 "",
                 {{"@/out-1/two", 0}, {"@/out-2/two", 1}}},
        PageCase{"pyramids in batch",
                 {"tiles", "--quiet", "--out-dir", "@/out"},
                 {"@/two.tif", "@/one.pbm"},
                 0,
                 "",
                 {{"@/out/two-1", 0}, {"@/out/two-2", 1}, {"@/out/one", -1}}}),
    caseName<PageCase>);

// ---------------------------------------------------------------------------
// A failing pyramid leaves DIR as it was: missing stays missing, and one
// holding an earlier pyramid (and a viewer) keeps every byte; nothing is
// written into it before the input has been read.

struct FailCase {
    const char* what;
    friend void PrintTo(const FailCase& c, std::ostream* os) { *os << c.what; }
    std::function<void(const std::string& in)> make;  // writes the input; nothing: it is missing
    std::string message;                              // what the message holds
};

class Failures : public ::testing::TestWithParam<FailCase> {};

TEST_P(Failures, LeaveTheFolderAsItWas)
{
    const FailCase& t = GetParam();
    for (bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "a folder holding an earlier pyramid" : "no folder");
        Scratch s;
        const std::string in = s.path("pic.pbm"), dir = s.path("out");
        if (earlier) {
            writePbm(in, makeTestImage(ImageKind::Drawing, 300, 200, 8));
            ASSERT_EQ(runCli(s, {"tiles", in, dir}).status, 0);
            remove(in.c_str());
        }
        if (t.make) t.make(in);
        const std::map<std::string, Bytes> before = snapshot(dir);
        RunResult run = runCli(s, {"tiles", in, dir});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.compare(0, 12 + in.size() + 2, "filterhost: " + in + ": "), 0) << run.err;
        EXPECT_NE(run.err.find(t.message), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(fileExists(dir), earlier);
        EXPECT_TRUE(snapshot(dir) == before) << "the folder changed";
        EXPECT_TRUE(leftoverTemporaries().empty());
    }
}

Bytes pbmOf(const TestImage& image)
{
    return pbmBytes(image);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, Failures,
    ::testing::Values(
        FailCase{"missing", nullptr, "cannot open"},
        FailCase{"not an image", [](const std::string& in) { writeBytes(in, Bytes(200, 'x')); },
                 "not a file of the format, nor PBM, PNG or TIFF"},
        FailCase{"cut in its rows",
                 [](const std::string& in) {
                     Bytes bytes = pbmOf(makeTestImage(ImageKind::Drawing, 900, 700, 2));
                     bytes.resize(bytes.size() / 2);
                     writeBytes(in, bytes);
                 },
                 "row"},
        FailCase{"empty", [](const std::string& in) { writePbm(in, makeTestImage(ImageKind::White, 0, 5)); },
                 "the image is empty: nothing to tile"},
        FailCase{"of two pages, none chosen",
                 [](const std::string& in) {
                     Bytes both = pbmOf(makeTestImage(ImageKind::Drawing, 90, 60, 1));
                     const Bytes more = pbmOf(makeTestImage(ImageKind::Drawing, 90, 60, 2));
                     both.insert(both.end(), more.begin(), more.end());
                     writeBytes(in, both);
                 },
                 "has 2 pages: choose one with --page N"}),
    caseName<FailCase>);

// ---------------------------------------------------------------------------
// A full disk: the system's own words, and DIR as it was. The description
// through a link to /dev/full (written in place, as devices are); the tiles
// and the viewer's files on a small tmpfs, mounted in a mount namespace of
// a child's own (skipped where that is not permitted).

struct FullCase {
    const char* what;
    friend void PrintTo(const FullCase& c, std::ostream* os) { *os << c.what; }
    int tmpfsKilobytes;  // 0: DIR/pic.dzi a link to /dev/full
    int32_t width, height;
    std::string message;  // after "filterhost: "
};

class FullDisk : public ::testing::TestWithParam<FullCase> {};

// Runs the job with DIR (scratch/disk/out) on a tmpfs of `kilobytes`, in a
// child with a mount namespace of its own, so the mount goes with it; the
// child writes its exit status, its words and what the tmpfs holds
// afterwards into `report`. False when mounting is not permitted.
bool runOnTmpfs(const Scratch& s, const std::vector<std::string>& args, int kilobytes, RunResult* run,
                std::string* left)
{
    const std::string disk = s.path("disk"), report = s.path("report");
    fs::create_directory(fs::u8path(disk));
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        const std::string options = "size=" + std::to_string(kilobytes) + "k";
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", disk.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            _exit(77);
        }
        RunResult result = runCli(s, args);
        std::string text = std::to_string(result.status) + "\n" + result.err + "--\n";
        for (const auto& entry : fs::recursive_directory_iterator(fs::u8path(disk)))
            text += entry.path().filename().u8string() + "\n";
        writeBytes(report, Bytes(text.begin(), text.end()));
        _exit(0);
    }
    int raw = 0;
    while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {}
    if (WIFEXITED(raw) && WEXITSTATUS(raw) == 77) return false;
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
    const std::string text = textOf(report);
    const size_t line = text.find('\n'), end = text.rfind("--\n");
    EXPECT_NE(end, std::string::npos) << text;
    if (end == std::string::npos) return true;
    run->status = atoi(text.c_str());
    run->err = text.substr(line + 1, end - line - 1);
    *left = text.substr(end + 3);
    return true;
}

TEST_P(FullDisk, SaysSoAndLeavesNothing)
{
    const FullCase& t = GetParam();
    Scratch s;
    const std::string in = s.path("pic.pbm");
    writePbm(in, makeTestImage(ImageKind::Noise, t.width, t.height, 3));
    RunResult run;
    if (t.tmpfsKilobytes == 0) {
        const std::string dir = s.path("out");
        fs::create_directory(fs::u8path(dir));
        fs::create_symlink("/dev/full", fs::u8path(dir + "/pic.dzi"));
        run = runCli(s, {"tiles", in, dir});
        EXPECT_EQ(run.err, "filterhost: " + dir + "/" + t.message + "\n");
        EXPECT_EQ(s.names("out"), std::vector<std::string>{"pic.dzi"});
    } else {
        std::string left;
        const std::string dir = s.path("disk/out");
        if (!runOnTmpfs(s, {"tiles", in, dir}, t.tmpfsKilobytes, &run, &left))
            GTEST_SKIP() << "mounting a tmpfs is not permitted here";
        EXPECT_EQ(run.err.compare(0, 12 + dir.size() + 2, "filterhost: " + dir + ": "), 0) << run.err;
        EXPECT_NE(run.err.find(t.message), std::string::npos) << run.err;
        EXPECT_EQ(left, "") << "left on the disk";
    }
    EXPECT_EQ(run.status, 1);
    const std::string full = "No space left on device\n";
    EXPECT_EQ(run.err.size() > full.size() ? run.err.substr(run.err.size() - full.size()) : run.err, full);
    EXPECT_TRUE(leftoverTemporaries().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Writes, FullDisk,
    ::testing::Values(FullCase{"the description", 0, 40, 30,
                               "pic.dzi: write failed: No space left on device"},
                      FullCase{"the tiles", 16, 600, 509, "write failed: No space left on device"},
                      FullCase{"the viewer", 300, 40, 30, "cannot copy the viewer's files: openseadragon/"}),
    caseName<FullCase>);

// A viewer cut short by an earlier full disk is replaced whole by the next pyramid.
TEST(ViewerFiles, ADamagedCopyIsReplacedWhole)
{
    Scratch s;
    const TestImage image = makeTestImage(ImageKind::Drawing, 120, 90, 3);
    writePbm(s.path("pic.pbm"), image);
    ASSERT_EQ(runCli(s, {"tiles", s.path("pic.pbm"), s.path("out")}).status, 0);
    const Bytes script = readBytes(s.path("out/openseadragon/openseadragon.min.js"));
    ASSERT_GT(script.size(), 1000u);
    writeBytes(s.path("out/openseadragon/openseadragon.min.js"),
               Bytes(script.begin(), script.begin() + 1000));
    fs::remove(fs::u8path(s.path("out/openseadragon/images/home_rest.png")));
    RunResult run = runCli(s, {"tiles", s.path("pic.pbm"), s.path("out")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(readBytes(s.path("out/openseadragon/openseadragon.min.js")), script);
    EXPECT_TRUE(fileExists(s.path("out/openseadragon/images/home_rest.png")));
    checkTiles(s.path("out"), "pic", image);
    EXPECT_EQ(treeOf(s.path("out")),
              (std::set<std::string>{"pic.dzi", "pic.html", "pic_files", "openseadragon"}));
}

}  // namespace
