// filterhost's PDFs read by four independent readers, at each image's own
// resolution so that one pixel is one pixel: Ghostscript and MuPDF render the
// pages (the image as shown: orientation applied, a sliver's page padded
// white), poppler's pdfimages and pdf.js decode each page's image with their
// own CCITT and JBIG2 decoders (the image as stored), and jbig2dec -e each JBIG2
// stream; each PDF as Group 4 and with --compress jbig2. Every pixel must be the input's,
// and qpdf --check must find nothing wrong. A reader that is missing fails
// the test: ./dev installs them all.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <functional>
#include <tuple>
#include <string>
#include <vector>

#include "tests/cli/CliTest.h"
#include "tests/cli/Fixtures.h"

namespace {

// The decoders' output is compared with stored itself and the renders with shown(stored,
// orientation), so one entry serves both kinds of reader. Entries stand in page order over all the
// inputs of a case.
struct ExpectedPage {
    TestImage stored;  // 1 = black
    // TIFF's values 1 to 8. A case whose pixels reach the PDF already upright gives the turned
    // image and leaves this at 1.
    int orientation = 1;
};

// make is kept as a function because the cases are built while gtest registers the tests, before a
// test has a Scratch folder to write into. dpiX and dpiY must agree with the resolution the inputs
// carry, or a rendered pixel no longer matches an input pixel.
struct ReaderCase {
    const char* name;
    uint32_t dpiX, dpiY;  // every page's resolution: the renders are made at it
    // Makes the inputs in the folder; returns their paths and fills the pages they give.
    std::function<std::vector<std::string>(Scratch&, std::vector<ExpectedPage>*)> make;
};

// Runs a shell command; its exit status, or -1 when it could not run.
int run(const std::string& command, std::string* output)
{
    // stderr goes into the same pipe, so a reader's complaints reach the failure message and, for
    // qpdf, the text that is searched for warnings.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, got);
    // The output has been read to its end by now, so the child can't be left blocked on a full
    // pipe while pclose waits for it. A child ended by a signal has no exit status and also gives
    // -1.
    int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// 127 is the shell's status for a command it can't find; it is tested first so that a missing tool
// gets its own message. A failed ASSERT leaves only this function, and the calling test carries
// on.
void expectRuns(const std::string& command)
{
    std::string output;
    int status = run(command, &output);
    ASSERT_NE(status, 127) << command << ": not installed (./dev installs the PDF readers)\n" << output;
    ASSERT_EQ(status, 0) << command << "\n" << output;
}

// A PBM (P4) or PGM (P5, below 128 is black) file, comments allowed.
TestImage readNetpbm(const std::string& path)
{
    // A wrong magic number, a maximum grey other than 255 or too few pixel bytes gives a default
    // TestImage and no failure here; the callers' size checks come after.
    Bytes bytes = readBytes(path);
    // Starts behind the two magic bytes. number() moves this same position forward, so the header
    // fields must be asked for in file order: width, height and, for P5, the maximum grey.
    size_t at = 2;
    auto number = [&]() {
        long value = 0;
        // Skips white space and comments before a number. The '#' branch stops at the newline,
        // which the next turn skips as white space, so "# note\n13" gives 13. With no digit to
        // follow, the result is 0.
        while (at < bytes.size() && (isspace(bytes[at]) || bytes[at] == '#')) {
            if (bytes[at] == '#') {
                while (at < bytes.size() && bytes[at] != '\n') at++;
            } else {
                at++;
            }
        }
        while (at < bytes.size() && isdigit(bytes[at])) value = value * 10 + (bytes[at++] - '0');
        return value;
    };
    TestImage image;
    if (bytes.size() < 3 || bytes[0] != 'P' || (bytes[1] != '4' && bytes[1] != '5')) return image;
    bool grey = bytes[1] == '5';
    image.width = int32_t(number());
    image.height = int32_t(number());
    // The order of the && matters: P4 has no maximum grey, and asking for one there would eat into
    // the pixel bytes.
    if (grey && number() != 255) return TestImage{};
    at++;  // the one white-space byte before the pixels
    // P4 pads each row to whole bytes, so this stride fits the file's rows as well as the image's:
    // width 9 takes 2 bytes a row.
    image.stride = (size_t(image.width) + 7) / 8;
    image.pixels.assign(image.stride * size_t(image.height), 0);
    // P5 has one byte per pixel without row padding, P4 the packed rows. For 9 by 13 pixels that
    // is 117 bytes against 26.
    size_t need = grey ? size_t(image.width) * size_t(image.height) : image.pixels.size();
    if (bytes.size() < at + need) return TestImage{};
    for (int32_t y = 0; y < image.height; y++) {
        for (int32_t x = 0; x < image.width; x++) {
            // Both formats end up as 1 = black. P4 already stores black as 1 with the leftmost
            // pixel in the top bit; grey values are cut at 128.
            bool black = grey ? bytes[at + size_t(y) * size_t(image.width) + size_t(x)] < 128
                              : (bytes[at + size_t(y) * image.stride + size_t(x / 8)] >> (7 - x % 8)) & 1;
            if (black) image.row(y)[x / 8] |= uint8_t(0x80 >> (x % 8));
        }
    }
    return image;
}

// Only turns a pixel black, never back to white, so results are built up from a blank image. For x
// = 10 it sets bit 0x20 of byte 1.
void setPixel(TestImage* image, int32_t x, int32_t y)
{
    image->row(y)[x / 8] |= uint8_t(0x80 >> (x % 8));
}

// All bits 0 is an all-white image, as 1 means black. Rows are rounded up to whole bytes.
TestImage blank(int32_t width, int32_t height)
{
    TestImage image;
    image.width = width;
    image.height = height;
    image.stride = (size_t(width) + 7) / 8;
    image.pixels.assign(image.stride * size_t(height), 0);
    return image;
}

// The stored image as TIFF's orientation shows it.
TestImage shown(const TestImage& stored, int orientation)
{
    int32_t w = stored.width, h = stored.height;
    // Orientations 5 to 8 swap rows and columns, so a stored image of 53 by 29 is shown as 29 by
    // 53. Only black pixels are moved below, since out starts white.
    bool turned = orientation >= 5;
    TestImage out = blank(turned ? h : w, turned ? w : h);
    for (int32_t y = 0; y < h; y++) {
        for (int32_t x = 0; x < w; x++) {
            if (!stored.pixel(x, y)) continue;
            switch (orientation) {
                case 1:
                    setPixel(&out, x, y);
                    break;
                case 2:
                    setPixel(&out, w - 1 - x, y);
                    break;
                case 3:
                    setPixel(&out, w - 1 - x, h - 1 - y);
                    break;
                case 4:
                    setPixel(&out, x, h - 1 - y);
                    break;
                case 5:
                    // Mirrored about the diagonal through the first pixel: stored (0, 0) stays
                    // where it is and rows become columns.
                    setPixel(&out, y, x);
                    break;
                case 6:
                    // A quarter turn clockwise: with h = 29 the stored pixel (0, 0) lands at (28,
                    // 0), the top right corner.
                    setPixel(&out, h - 1 - y, x);
                    break;
                case 7:
                    // Mirrored about the other diagonal: for 53 by 29 the stored pixel (0, 0)
                    // lands at (28, 52), the bottom right corner.
                    setPixel(&out, h - 1 - y, w - 1 - x);
                    break;
                case 8:
                    // A quarter turn anticlockwise: with w = 53 the stored pixel (0, 0) lands at
                    // (0, 52), the bottom left corner.
                    setPixel(&out, y, w - 1 - x);
                    break;
            }
        }
    }
    return out;
}

// A render of a page holds the image at its top left corner; the page is
// the image (a pixel of rounding either way) or, for a sliver, at least the
// smallest page, 3 units; the rest is white.
void expectRender(const TestImage& render, const TestImage& image, double pagePixelsX, double pagePixelsY,
                  const std::string& what)
{
    // At 126 dpi the smallest page is 3 * 126 / 72 = 5.25 pixels. An image 1 pixel wide therefore
    // needs a render 5 or 6 wide, while one 7 wide needs 7 or 8: rounding may add a pixel but must
    // not cut the image.
    double wantX = std::max(double(image.width), pagePixelsX),
           wantY = std::max(double(image.height), pagePixelsY);
    ASSERT_TRUE(render.width >= image.width && fabs(render.width - wantX) <= 1)
        << what << ": " << render.width;
    ASSERT_TRUE(render.height >= image.height && fabs(render.height - wantY) <= 1)
        << what << ": " << render.height;
    // Differences are counted so that a bad page gives one message instead of one per pixel.
    size_t wrong = 0;
    for (int32_t y = 0; y < render.height; y++) {
        for (int32_t x = 0; x < render.width; x++) {
            // Outside the image the wanted value is white, so padding and rounding pixels are
            // checked too. The bounds come first in the && to keep image.pixel within its rows.
            bool want = x < image.width && y < image.height && image.pixel(x, y);
            wrong += render.pixel(x, y) != want ? 1 : 0;
        }
    }
    EXPECT_EQ(wrong, 0u) << what << ": pixels that differ from the input";
}

// Decoders return the image itself and not a page, so the size must match exactly, with no
// allowance for rounding or padding.
void expectSame(const TestImage& got, const TestImage& want, const std::string& what)
{
    ASSERT_EQ(got.width, want.width) << what;
    ASSERT_EQ(got.height, want.height) << what;
    EXPECT_TRUE(samePixels(got, want)) << what << ": pixels differ from the input";
}

// For the tools whose output counts pages from 1; pdfimages numbers differently and gets its name
// in the test.
std::string pageFile(const std::string& prefix, size_t page, const char* extension)
{
    return prefix + "-" + std::to_string(page) + extension;
}

// --- The inputs ------------------------------------------------------------

const int32_t WIDTHS[] = {1, 7, 8, 9, 2550};

// 13 rows don't divide evenly into strips: 8 rows per strip leaves a last one of 5, and 5 per
// strip leaves one of 3. At width 2550, 60 rows in strips of 8 end with one of 4.
int32_t heightFor(int32_t width)
{
    return width > 100 ? 60 : 13;
}

std::string pbmInput(Scratch& s, const std::string& name, const TestImage& image)
{
    writePbm(s.path(name), image);
    return s.path(name);
}

// The image through filterhost into another type (rl, rl-g4, png).
std::string converted(Scratch& s, const std::string& name, const std::string& type, const TestImage& image)
{
    std::string from = pbmInput(s, name + ".pbm", image);
    RunResult made = runCli(s, {"convert", "--to", type, from, s.path(name)});
    // EXPECT and not ASSERT, because ASSERT can't be used in a function that returns a value. The
    // path is returned even when the conversion failed.
    EXPECT_EQ(made.status, 0) << made.err;
    return s.path(name);
}

// The defaults describe an upright Group 4 page in one strip. The 126 dpi equals the resolution
// most cases render at; a case with another resolution must set it both here and in its
// ReaderCase.
struct TiffPageLayout {
    uint16_t compression = 4;   // COMPRESSION_CCITTFAX4
    uint32_t rowsPerStrip = 0;  // 0: one strip
    uint16_t fillOrder = 1;
    uint16_t photometric = 0;  // min-is-white
    uint16_t orientation = 1;
    float dpiX = 126, dpiY = 126;
};

TiffSpec tiffSpec(const TestImage& image, const TiffPageLayout& layout)
{
    TiffSpec spec;
    spec.width = image.width;
    spec.height = image.height;
    spec.compression = layout.compression;
    // A rowsPerStrip of 0 becomes the full height, which makes one strip.
    spec.rowsPerStrip = layout.rowsPerStrip ? layout.rowsPerStrip : uint32_t(image.height);
    spec.fillOrder = layout.fillOrder;
    spec.photometric = layout.photometric;
    spec.orientation = layout.orientation;
    spec.dpi = layout.dpiX;
    spec.dpiY = layout.dpiY;
    bool minIsBlack = layout.photometric == 1;
    // The image is captured by value, so the spec stays usable after the caller's image is gone.
    spec.samples = [image, minIsBlack](int32_t x, int32_t y) {
        // Turns 1 = black into the file's sense. A black pixel gives sample 1 under min-is-white
        // and 0 under min-is-black, so both files show the same picture.
        return std::vector<uint16_t>{uint16_t(image.pixel(x, y) != minIsBlack ? 1 : 0)};
    };
    return spec;
}

std::string tiffInput(Scratch& s, const std::string& name, const TestImage& image,
                      const TiffPageLayout& layout)
{
    writeTiff(s.path(name), tiffSpec(image, layout));
    return s.path(name);
}

// One input per width, made by `make`, each page an image of `kind`.
ReaderCase widths(const char* name, uint32_t dpi,
                  std::function<std::string(Scratch&, const std::string&, const TestImage&)> make)
{
    // make is captured by value because this lambda runs inside the test, long after widths has
    // returned. Each of the five widths adds one input and one expected page, in the same order,
    // and all five go into a single PDF.
    return ReaderCase{name, dpi, dpi, [make](Scratch& s, std::vector<ExpectedPage>* pages) {
                          std::vector<std::string> inputs;
                          for (int32_t width : WIDTHS) {
                              TestImage image =
                                  makeTestImage(ImageKind::Drawing, width, heightFor(width), width);
                              // Drawings of one pixel across are blank; noise makes every row count.
                              if (width < 10) image = makeTestImage(ImageKind::Noise, width, 13, width);
                              inputs.push_back(make(s, "w" + std::to_string(width), image));
                              pages->push_back(ExpectedPage{image, 1});
                          }
                          return inputs;
                      }};
}

// The type serves both as the --to argument and as the file's extension, so width 9 with "rl-g4"
// writes w9.rl-g4.
std::function<std::string(Scratch&, const std::string&, const TestImage&)> viaType(const std::string& type)
{
    return [type](Scratch& s, const std::string& name, const TestImage& image) {
        return converted(s, name + "." + type, type, image);
    };
}

std::function<std::string(Scratch&, const std::string&, const TestImage&)> viaTiff(TiffPageLayout layout)
{
    return [layout](Scratch& s, const std::string& name, const TestImage& image) {
        return tiffInput(s, name + ".tif", image, layout);
    };
}

// Orientation and resolution keep their defaults. For instance (1, 5, 1, 1) is uncompressed, 5
// rows to a strip, normal bit order, min-is-black.
TiffPageLayout tiffLayout(uint16_t compression, uint32_t rowsPerStrip, uint16_t fillOrder,
                          uint16_t photometric)
{
    TiffPageLayout layout;
    layout.compression = compression;
    layout.rowsPerStrip = rowsPerStrip;
    layout.fillOrder = fillOrder;
    layout.photometric = photometric;
    return layout;
}

// Nothing is written to disk here: each case only holds the function that will make its inputs.
std::vector<ReaderCase> readerCases()
{
    std::vector<ReaderCase> cases = {
        widths("rl_g4", 126, viaType("rl-g4")),
        widths("rl", 126, viaType("rl")),
        widths("pbm", 126,
               [](Scratch& s, const std::string& name, const TestImage& image) {
                   // Goes straight to the PDF conversion, without the extra filterhost run that
                   // the converted types need.
                   return pbmInput(s, name + ".pbm", image);
               }),
        widths("png", 126, viaType("png")),
        widths("tiff_g4_one_strip", 126, viaTiff(tiffLayout(4, 0, 1, 0))),
        widths("tiff_g4_strips_of_8_rows", 126, viaTiff(tiffLayout(4, 8, 1, 0))),
        widths("tiff_g4_fill_order_2", 126, viaTiff(tiffLayout(4, 0, 2, 0))),
        widths("tiff_g4_min_is_black", 126, viaTiff(tiffLayout(4, 0, 1, 1))),
        widths("tiff_lzw", 126, viaTiff(tiffLayout(5, 0, 1, 0))),
        widths("tiff_uncompressed_min_is_black", 126, viaTiff(tiffLayout(1, 5, 1, 1))),
    };
    // 25400 / 126 * 72 is about 14514 units, past the 14400 that a PDF page side can have without
    // /UserUnit.
    cases.push_back({"page_over_200_inches", 126, 126, [](Scratch& s, std::vector<ExpectedPage>* pages) {
                         // 25400 rows at 126 dpi: 201.6 inches, a page of /UserUnit 2.
                         TestImage image = makeTestImage(ImageKind::Drawing, 40, 25400, 3);
                         pages->push_back(ExpectedPage{image, 1});
                         return std::vector<std::string>{converted(s, "tall.rl", "rl-g4", image)};
                     }});
    // Unequal resolutions: 408 by 150 pixels make a page of 2 by about 1.53 inches. This is the
    // case that sends MuPDF down the branch with a size in pixels.
    cases.push_back({"fax_204_by_98", 204, 98, [](Scratch& s, std::vector<ExpectedPage>* pages) {
                         TestImage image = makeTestImage(ImageKind::Text, 408, 150, 4);
                         TiffPageLayout layout;
                         layout.dpiX = 204;
                         layout.dpiY = 98;
                         pages->push_back(ExpectedPage{image, 1});
                         return std::vector<std::string>{tiffInput(s, "fax.tif", image, layout)};
                     }});
    cases.push_back({"tiff_g4_orientations", 126, 126, [](Scratch& s, std::vector<ExpectedPage>* pages) {
                         std::vector<std::string> inputs;
                         // 53 and 29 differ, so a missed swap of rows and columns already shows in
                         // the size, and neither is a multiple of 8, so mirrored rows don't start
                         // on a byte edge.
                         TestImage image = makeTestImage(ImageKind::Drawing, 53, 29, 5);
                         // A mark at the first pixel, so every turn and mirror is told apart.
                         for (int32_t y = 0; y < 4; y++) setPixel(&image, 0, y), setPixel(&image, y, 0);
                         for (uint16_t orientation = 1; orientation <= 8; orientation++) {
                             TiffPageLayout layout;
                             layout.orientation = orientation;
                             std::string name = "o" + std::to_string(orientation) + ".tif";
                             inputs.push_back(tiffInput(s, name, image, layout));
                             // The page expects the unturned pixels with the orientation beside
                             // them: the decoders must return the image as the TIFF stores it, and
                             // only the renders show it turned.
                             pages->push_back(ExpectedPage{image, orientation});
                         }
                         return inputs;
                     }});
    cases.push_back({"tiff_strips_orientation_3", 126, 126, [](Scratch& s, std::vector<ExpectedPage>* pages) {
                         // Several strips are coded again, from rows that come upright.
                         TestImage image = makeTestImage(ImageKind::Drawing, 53, 29, 12);
                         for (int32_t y = 0; y < 4; y++) setPixel(&image, 0, y), setPixel(&image, y, 0);
                         // 29 rows at 8 per strip make four strips, the last of 5 rows.
                         TiffPageLayout layout = tiffLayout(4, 8, 1, 0);
                         layout.orientation = 3;
                         // The decoders find upright pixels in this PDF, so the expected image is
                         // turned beforehand and its orientation is 1. The TIFF below is still
                         // written from the unturned image.
                         pages->push_back(ExpectedPage{shown(image, 3), 1});
                         return std::vector<std::string>{tiffInput(s, "o3.tif", image, layout)};
                     }});
    cases.push_back({"tiff_three_pages", 126, 126, [](Scratch& s, std::vector<ExpectedPage>* pages) {
                         // A strip of FillOrder 2 and a min-is-black strip of orientation 8 are
                         // copied; the LZW page between them is coded again.
                         TestImage a = makeTestImage(ImageKind::Text, 250, 45, 9);
                         TestImage b = makeTestImage(ImageKind::Drawing, 70, 90, 10);
                         TestImage c = makeTestImage(ImageKind::Drawing, 41, 23, 11);
                         for (int32_t y = 0; y < 4; y++) setPixel(&c, 0, y), setPixel(&c, y, 0);
                         // Min-is-black and orientation 8 together, so the page fails if either
                         // the colour sense or the turn is lost on the way.
                         TiffPageLayout last = tiffLayout(4, 0, 1, 1);
                         last.orientation = 8;
                         writeTiffPages(s.path("three.tif"),
                                        {tiffSpec(a, tiffLayout(4, 0, 2, 0)),
                                         tiffSpec(b, tiffLayout(5, 0, 1, 0)), tiffSpec(c, last)});
                         *pages = {{a, 1}, {b, 1}, {c, 8}};
                         return std::vector<std::string>{s.path("three.tif")};
                     }});
    cases.push_back({"mixed_set", 126, 126, [](Scratch& s, std::vector<ExpectedPage>* pages) {
                         TestImage a = makeTestImage(ImageKind::Text, 300, 40, 6);
                         TestImage b = makeTestImage(ImageKind::Drawing, 90, 70, 7);
                         TestImage c = makeTestImage(ImageKind::NearBlank, 64, 64, 8);
                         *pages = {{a, 1}, {b, 1}, {c, 1}, {a, 1}};
                         // Kept in a variable because the same file is given twice, as the first
                         // and the last input: three files make four pages, and the expected pages
                         // repeat a to match.
                         std::string first = converted(s, "a.rl", "rl-g4", a);
                         return std::vector<std::string>{first, tiffInput(s, "b.tif", b, TiffPageLayout{}),
                                                         converted(s, "c.rl", "rl", c), first};
                     }});
    return cases;
}

// Each case as Group 4 (the default) and with --compress jbig2.
class PdfReaders : public testing::TestWithParam<std::tuple<ReaderCase, const char*>> {};

// Every JBIG2 stream of the PDF (pdfimages -all writes them as .jb2e) through
// jbig2dec -e, an independent decoder of the embedded organisation: the
// stored pixels. Returns how many pages were JBIG2.
size_t expectJbig2decReadsEachStream(Scratch& s, const std::string& pdf, const std::vector<ExpectedPage>& pages)
{
    const std::string raw = s.path("raw");
    expectRuns("pdfimages -all " + pdf + " " + raw);
    size_t streams = 0;
    for (size_t i = 0; i < pages.size(); i++) {
        char name[32];
        snprintf(name, sizeof name, "-%03zu", i);
        std::string stream = raw + name + ".jb2e";
        if (FILE* f = fopen(stream.c_str(), "rb")) {
            fclose(f);
        } else {
            continue;
        }
        streams++;
        std::string decoded = raw + name + "-jbig2dec.pbm";
        expectRuns("jbig2dec -q -e -o " + decoded + " " + stream);
        expectSame(readNetpbm(decoded), pages[i].stored, "jbig2dec -e, page " + std::to_string(i + 1));
    }
    return streams;
}

TEST_P(PdfReaders, EveryReaderSeesTheInputsPixels)
{
    const ReaderCase& c = std::get<0>(GetParam());
    const std::string compress = std::get<1>(GetParam());
    Scratch s;
    std::vector<ExpectedPage> pages;
    std::vector<std::string> args = {"convert", "--to", "pdf", "--compress", compress};
    for (const std::string& input : c.make(s, &pages)) args.push_back(input);
    const std::string pdf = s.path("out.pdf");
    args.push_back(pdf);
    // Every page JBIG2, the small ones too, where Group 4 would be chosen.
    if (compress == "jbig2") setenv("FILTERHOST_JBIG2_ALWAYS", "1", 1);
    RunResult made = runCli(s, args);
    unsetenv("FILTERHOST_JBIG2_ALWAYS");
    ASSERT_EQ(made.status, 0) << made.err;

    std::string checked;
    ASSERT_EQ(run("qpdf --check " + pdf, &checked), 0) << checked;
    EXPECT_NE(checked.find("No syntax or stream encoding errors"), std::string::npos) << checked;
    EXPECT_EQ(checked.find("WARNING"), std::string::npos) << checked;

    std::string dpi = std::to_string(c.dpiX) + "x" + std::to_string(c.dpiY);
    const std::string gs = s.path("gs"), mu = s.path("mu"), poppler = s.path("poppler"), js = s.path("js");
    expectRuns("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pbmraw -r" + dpi + " -sOutputFile=" + gs +
               "-%d.pbm " + pdf);
    expectRuns("pdfimages " + pdf + " " + poppler);
    expectRuns(std::string("node ") + RLF_PDF_TEST_DIR + "/pdfjs-images.mjs " + pdf + " " + js);
    for (size_t i = 0; i < pages.size(); i++) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        TestImage image = shown(pages[i].stored, pages[i].orientation);
        // The smallest page, 3 units, in pixels at the render's resolution.
        double smallestX = 3.0 * c.dpiX / 72, smallestY = 3.0 * c.dpiY / 72;
        expectRender(readNetpbm(pageFile(gs, i + 1, ".pbm")), image, smallestX, smallestY, "Ghostscript");
        // MuPDF takes one resolution; an unequal pair is given as the page's size in pixels.
        std::string size = c.dpiX == c.dpiY ? "-r " + std::to_string(c.dpiX)
                                            : "-w " + std::to_string(image.width) + " -h " +
                                                  std::to_string(image.height) + " -f";
        std::string muPage = pageFile(mu, i + 1, ".pgm");
        expectRuns("mutool draw -q -A 0 -c gray " + size + " -o " + muPage + " " + pdf + " " +
                   std::to_string(i + 1));
        expectRender(readNetpbm(muPage), image, smallestX, smallestY, "MuPDF");
        char popplerName[32];
        snprintf(popplerName, sizeof popplerName, "-%03zu.pbm", i);
        expectSame(readNetpbm(poppler + popplerName), pages[i].stored, "pdfimages");
        expectSame(readNetpbm(pageFile(js, i + 1, ".pbm")), pages[i].stored, "pdf.js");
    }
    size_t jbig2Pages = expectJbig2decReadsEachStream(s, pdf, pages);
    EXPECT_EQ(jbig2Pages, compress == "jbig2" ? pages.size() : 0u);
}

// gtest finds this by argument-dependent lookup and prints the case's name; otherwise it would
// dump the struct's bytes.
void PrintTo(const ReaderCase& c, std::ostream* out)
{
    *out << c.name;
}

INSTANTIATE_TEST_SUITE_P(Inputs, PdfReaders,
                         testing::Combine(testing::ValuesIn(readerCases()), testing::Values("group4", "jbig2")),
                         [](const testing::TestParamInfo<std::tuple<ReaderCase, const char*>>& param) {
                             return std::string(std::get<0>(param.param).name) + "_" + std::get<1>(param.param);
                         });

}  // namespace
