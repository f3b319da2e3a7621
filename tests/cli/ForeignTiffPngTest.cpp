// TIFF and PNG files other tools make, and what filterhost used to lose with
// them: the pages after a broken link in a TIFF's chain of pages, a
// two-colour palette whose colours fall on one side of the grey split,
// thumbnails and masks counted as pages, resolutions rounded to whole dpi,
// and libtiff's and libspng's words put before our own. Every input is made
// at test time: Ghostscript renders a small document as a fax and as PBM
// (the pixels' oracle), libtiff's tools copy, cut and retag it, netpbm makes
// PNGs; palettes come from the fixtures' own writers. Page counts and sizes
// are pdfinfo's, TIFF and PNG resolutions libtiff's and libspng's.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <array>
#include <functional>

#include <spng.h>
#include <tiffio.h>

#include "tests/cli/CliTest.h"
#include "tests/cli/Fixtures.h"

namespace {

// The images of a P4 file, one after another, comments skipped (Ghostscript writes one).
std::vector<TestImage> readP4Images(const std::string& path)
{
    const Bytes bytes = readBytes(path);
    std::vector<TestImage> images;
    size_t at = 0;
    auto number = [&](int32_t* value) {
        while (at < bytes.size() && (isspace(bytes[at]) || bytes[at] == '#')) {
            if (bytes[at] == '#') {
                while (at < bytes.size() && bytes[at] != '\n') at++;
            } else {
                at++;
            }
        }
        *value = 0;
        size_t digits = 0;
        for (; at < bytes.size() && isdigit(bytes[at]); at++, digits++)
            *value = *value * 10 + (bytes[at] - '0');
        return digits > 0;
    };
    while (at + 2 <= bytes.size() && bytes[at] == 'P' && bytes[at + 1] == '4') {
        at += 2;
        TestImage image;
        if (!number(&image.width) || !number(&image.height)) break;
        at++;  // the one white-space character before the rows
        image.stride = (size_t(image.width) + 7) / 8;
        const size_t size = image.stride * size_t(image.height);
        if (bytes.size() - at < size) break;
        image.pixels.assign(bytes.begin() + long(at), bytes.begin() + long(at + size));
        images.push_back(image);
        at += size;
        while (at < bytes.size() && isspace(bytes[at])) at++;
    }
    return images;
}

// What pdfinfo says of a PDF: its pages and each page's size in points.
struct PdfFacts {
    int pages = -1;
    std::vector<std::pair<double, double>> sizes;
};

PdfFacts pdfFacts(const std::string& path)
{
    PdfFacts facts;
    std::string out = runTool("pdfinfo -f 1 -l 1000 " + shellQuoted(path));
    size_t at = out.find("\nPages:");
    if (at != std::string::npos) facts.pages = atoi(out.c_str() + at + 7);
    for (size_t line = 0; (line = out.find("\nPage ", line)) != std::string::npos; line++) {
        int page = 0;
        double width = 0, height = 0;
        if (sscanf(out.c_str() + line, "\nPage %d size: %lf x %lf", &page, &width, &height) == 3) {
            facts.sizes.emplace_back(width, height);
        }
    }
    return facts;
}

// A PostScript document of `pages` pages of 144 x 108 points, each its
// number in large type and a line, so that no page passes for another.
std::string documentOf(int pages)
{
    return "%!PS\n<< /PageSize [144 108] >> setpagedevice\n/Helvetica findfont 40 scalefont setfont\n"
           "1 1 " +
           std::to_string(pages) +
           " { /n exch def 20 30 moveto n 3 string cvs show\n"
           "    10 10 moveto 130 n 25 mul lineto stroke showpage } for\n";
}

// A document rendered by Ghostscript at `resolution`: as a Group 4 fax
// (all pages in one TIFF, and page k alone in `stem`-k.tif) and as PBM.
struct Render {
    std::string fax;
    std::vector<std::string> single;
    std::vector<TestImage> pages;
};

Render render(const Scratch& s, const std::string& stem, int pages, const std::string& resolution)
{
    const std::string ps = s.path(stem + ".ps");
    const std::string gs = "gs -q -dNOPAUSE -dBATCH -dSAFER -r" + resolution;
    const std::string program = documentOf(pages);
    writeBytes(ps, Bytes(program.begin(), program.end()));
    Render made;
    made.fax = s.path(stem + ".tif");
    runTool(gs + " -sDEVICE=tiffg4 -sOutputFile=" + shellQuoted(made.fax) + " " + shellQuoted(ps));
    runTool(gs + " -sDEVICE=pbmraw -sOutputFile=" + shellQuoted(s.path(stem + ".pbm")) + " " + shellQuoted(ps));
    made.pages = readP4Images(s.path(stem + ".pbm"));
    EXPECT_EQ(made.pages.size(), size_t(pages));
    for (int k = 1; k <= pages; k++) {
        made.single.push_back(s.path(stem + "-" + std::to_string(k) + ".tif"));
        runTool(gs + " -sDEVICE=tiffg4 -dFirstPage=" + std::to_string(k) + " -dLastPage=" + std::to_string(k) +
            " -sOutputFile=" + shellQuoted(made.single.back()) + " " + shellQuoted(ps));
    }
    remove(ps.c_str());
    remove(s.path(stem + ".pbm").c_str());
    return made;
}

// Where directory `directory` of a TIFF starts, and its first strip.
uint64_t directoryOffset(const std::string& path, tdir_t directory, uint64_t* strip = nullptr)
{
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(tif, nullptr) << path;
    if (!tif) return 0;
    EXPECT_EQ(TIFFSetDirectory(tif, directory), 1);
    uint64_t offset = TIFFCurrentDirOffset(tif);
    if (strip) *strip = TIFFGetStrileOffset(tif, 0);
    TIFFClose(tif);
    return offset;
}

// Points the first directory's link to the next at `to` (a little-endian classic TIFF).
void relink(const std::string& path, uint32_t to)
{
    Bytes bytes = readBytes(path);
    ASSERT_EQ(bytes[0], 'I');
    size_t ifd = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | size_t(bytes[7]) << 24;
    size_t link = ifd + 2 + 12 * size_t(bytes[ifd] | bytes[ifd + 1] << 8);
    for (int i = 0; i < 4; i++) bytes[link + size_t(i)] = uint8_t(to >> (8 * i));
    writeBytes(path, bytes);
}

// The output's pages against the oracle's.
void expectPages(const std::vector<TestImage>& got, const std::vector<TestImage>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) EXPECT_TRUE(samePixels(got[i], want[i])) << "page " << i + 1;
}

// The damaged copies: each made from the fax as Ghostscript wrote it and tiffcp's LZW copy.
struct Faxes {
    const Scratch& scratch;
    const Render& render;
    std::string lzw;
};

// A copy of `from` cut before its directory `directory`, by head -c.
std::string cutBefore(const Scratch& s, const std::string& from, tdir_t directory, const std::string& name)
{
    const std::string in = s.path(name);
    runTool("head -c " + std::to_string(directoryOffset(from, directory)) + " " + shellQuoted(from) + " > " +
        shellQuoted(in));
    return in;
}

// A broken chain of pages: info and every conversion fail, naming the
// page that cannot be read, and leave nothing; a chain that ends is read
// whole. The damaged files are a three-page fax (Ghostscript's, and
// tiffcp's LZW copy of it) cut or relinked.
struct ChainCase {
    const char* name;
    std::function<std::string(const Faxes&)> make;
    size_t pages;         // pages read; 0: the file fails
    const char* message;  // after "filterhost: IN: "; "" for none
};

TEST(ForeignTiffChain, ABrokenLinkFailsEveryCommandWithThePageAfterIt)
{
    const std::vector<ChainCase> cases = {
        {"a chain that ends properly", [](const Faxes& f) { return f.lzw; }, 3, ""},
        {"tiffcp's LZW copy cut before its last directory",
         [](const Faxes& f) { return cutBefore(f.scratch, f.lzw, 2, "cut.tif"); }, 0,
         "cannot read page 3 (TIFF: "},
        {"Ghostscript's fax cut before its last directory",
         [](const Faxes& f) { return cutBefore(f.scratch, f.render.fax, 2, "cut-g4.tif"); }, 0,
         "cannot read page 3 (TIFF: "},
        {"the first directory's link pointing into the strip data",
         [](const Faxes& f) {
             const std::string in = f.scratch.path("garbage.tif");
             runTool("cp " + shellQuoted(f.lzw) + " " + shellQuoted(in));
             uint64_t strip = 0;
             directoryOffset(in, 0, &strip);
             relink(in, uint32_t(strip + 3));
             return in;
         },
         0, "cannot read page 2 (TIFF: "},
    };
    Scratch s;
    const Render fax = render(s, "fax", 3, "204x196");
    const Faxes faxes{s, fax, s.path("lzw.tif")};
    runTool("tiffcp -c lzw " + shellQuoted(fax.fax) + " " + shellQuoted(faxes.lzw));
    for (const ChainCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = c.make(faxes);
        const std::string said = c.pages ? "" : "filterhost: " + in + ": " + c.message;
        auto expectSaid = [&](const RunResult& r) {
            EXPECT_EQ(r.status, c.pages ? 0 : 1) << r.err;
            // Nothing said of a good file; the failure's words, once, of a damaged one.
            EXPECT_EQ(r.err.substr(0, said.size()), said) << r.err;
            EXPECT_EQ(r.err.size() == said.size(), c.pages > 0) << r.err;
        };

        RunResult info = runCli(s, {"info", in});
        expectSaid(info);
        EXPECT_EQ(std::string(info.out.begin(), info.out.end()).find(", 3 pages") != std::string::npos,
                  c.pages == 3);

        RunResult pdf = runCli(s, {"convert", in, s.path("out.pdf")});
        expectSaid(pdf);
        if (c.pages) {
            PdfFacts facts = pdfFacts(s.path("out.pdf"));
            EXPECT_EQ(facts.pages, int(c.pages));
            EXPECT_EQ(facts.sizes.size(), c.pages);
            for (const auto& size : facts.sizes) {
                EXPECT_NEAR(size.first, 144, 0.01);
                EXPECT_NEAR(size.second, 108, 0.01);
            }
        }
        RunResult pbm = runCli(s, {"convert", in, s.path("out.pbm")});
        expectSaid(pbm);
        if (c.pages) expectPages(readP4Images(s.path("out.pbm")), fax.pages);
        RunResult one = runCli(s, {"convert", "--page", "1", in, s.path("one.png")});
        expectSaid(one);
        if (c.pages) {
            runTool("pngtopnm -quiet " + shellQuoted(s.path("one.png")) + " > " + shellQuoted(s.path("one.pbm")));
            expectPages(readP4Images(s.path("one.pbm")), {fax.pages[0]});
        }
        // A batch goes on with the next file, and writes nothing of this one.
        RunResult batch = runCli(
            s, {"convert", "--to", "tiff", "--out-dir", s.path("batch"), "--quiet", in, fax.single[1]});
        expectSaid(batch);
        std::vector<std::string> written = {"fax-2.tif"};
        if (c.pages) written.push_back(in.substr(in.rfind('/') + 1));
        std::sort(written.begin(), written.end());
        EXPECT_EQ(s.names("batch"), written);

        for (const char* out : {"out.pdf", "out.pbm", "one.png", "one.pbm"}) {
            EXPECT_EQ(fileExists(s.path(out)), c.pages > 0) << out;
            remove(s.path(out).c_str());
        }
        std::filesystem::remove_all(std::filesystem::u8path(s.path("batch")));
        EXPECT_TRUE(leftoverTemporaries().empty());
    }
}

// Two-colour palettes: the darker entry black and the lighter white,
// whatever the colours; two equally light are refused as grey is; larger
// palettes keep the rule for grey; --threshold still decides when given.
struct PaletteCase {
    const char* name;
    // 'p' PNG (the fixtures' writer), 'i' interlaced PNG (pnmtopng), 't' TIFF, '8' TIFF of an 8-bit map
    char maker;
    std::vector<std::array<uint8_t, 3>> palette;  // entry 0 the paper, 1 the ink, any more unused
    std::vector<std::string> options;
    char expect;          // 'd' the drawing (ink black), 'n' its negative, 'w' all white, 'x' refused
    const char* message;  // what is said: of a refused file, or a warning ("" for none)
};

TEST(ForeignPalette, TwoColoursSplitBetweenTheirEntries)
{
    const std::array<uint8_t, 3> white{255, 255, 255}, lightBlue{0x80, 0x90, 0xFF}, black{0, 0, 0},
        darkGrey{0x40, 0x40, 0x40}, red{255, 0, 0}, redGrey{76, 76, 76};  // red and redGrey: luminance 76
    const char* const refused = "is neither black nor white; give --threshold N";
    const std::vector<PaletteCase> cases = {
        {"PNG: light-blue ink on white", 'p', {white, lightBlue}, {}, 'd', ""},
        {"PNG: black ink on dark grey", 'p', {darkGrey, black}, {}, 'd', ""},
        {"PNG: white ink on light-blue paper", 'p', {lightBlue, white}, {}, 'n', ""},
        {"PNG, interlaced by pnmtopng: light-blue ink on white", 'i', {white, lightBlue}, {}, 'd', ""},
        {"TIFF: light-blue ink on white", 't', {white, lightBlue}, {}, 'd', ""},
        {"TIFF: black ink on dark grey", 't', {darkGrey, black}, {}, 'd', ""},
        {"TIFF of an 8-bit colour map: light-blue ink on white",
         '8',
         {white, lightBlue},
         {},
         'd',
         ": warning: TIFF: "},
        {"PNG: two colours equally light", 'p', {red, redGrey}, {}, 'x', refused},
        {"TIFF: two colours equally light", 't', {red, redGrey}, {}, 'x', refused},
        {"PNG: four colours keep the rule for grey", 'p', {white, lightBlue, black, red}, {}, 'x', refused},
        {"PNG: four colours with a threshold",
         'p',
         {white, lightBlue, black, red},
         {"--threshold", "200"},
         'd',
         ""},
        {"PNG: a threshold still decides two colours",
         'p',
         {white, lightBlue},
         {"--threshold", "100"},
         'w',
         ""},
    };
    Scratch s;
    const TestImage drawing = makeTestImage(ImageKind::Drawing, 61, 23, 5);
    const SampleFunction index = [&drawing](int32_t x, int32_t y) {
        return std::vector<uint16_t>{uint16_t(drawing.pixel(x, y))};
    };
    for (const PaletteCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string in;
        if (c.maker == 't' || c.maker == '8') {
            TiffSpec tiff;
            tiff.width = drawing.width;
            tiff.height = drawing.height;
            tiff.photometric = PHOTOMETRIC_PALETTE;
            // A map of 16-bit values, or one whose values all fit 8 bits, as older writers made them.
            const int scale = c.maker == 't' ? 257 : 1;
            for (size_t channel = 0; channel < 3; channel++) {
                for (const auto& entry : c.palette)
                    tiff.colourMap.push_back(uint16_t(entry[channel] * scale));
            }
            tiff.samples = index;
            in = s.path("in.tif");
            writeTiff(in, tiff);
        } else if (c.maker == 'p') {
            PngSpec png;
            png.width = drawing.width;
            png.height = drawing.height;
            png.depth = c.palette.size() > 2 ? 2 : 1;
            png.colourType = 3;
            png.palette = c.palette;
            png.samples = index;
            in = s.path("in.png");
            writeBytes(in, pngBytes(png));
        } else {
            std::string ppm =
                "P3\n" + std::to_string(drawing.width) + " " + std::to_string(drawing.height) + "\n255\n";
            for (int32_t y = 0; y < drawing.height; y++) {
                for (int32_t x = 0; x < drawing.width; x++) {
                    for (uint8_t v : c.palette[drawing.pixel(x, y)]) ppm += std::to_string(v) + " ";
                }
            }
            writeBytes(s.path("in.ppm"), Bytes(ppm.begin(), ppm.end()));
            in = s.path("in.png");
            runTool("pnmtopng -interlace " + shellQuoted(s.path("in.ppm")) + " > " + shellQuoted(in));
            remove(s.path("in.ppm").c_str());
            // What makes the case: pnmtopng chose a palette of the two colours.
            RunResult info = runCli(s, {"info", in});
            EXPECT_NE(std::string(info.out.begin(), info.out.end()).find("palette of 2 colours, interlaced"),
                      std::string::npos);
        }
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {in, s.path("out.pbm")});
        RunResult r = runCli(s, args);
        EXPECT_EQ(r.status, c.expect == 'x' ? 1 : 0) << r.err;
        if (c.expect == 'x') {
            EXPECT_EQ(r.err.find("filterhost: " + in + ": not a bilevel image ("), 0u) << r.err;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            EXPECT_FALSE(fileExists(s.path("out.pbm")));
        } else {
            EXPECT_EQ(r.err.empty(), !*c.message) << r.err;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            TestImage want =
                c.expect == 'd' ? drawing : makeTestImage(ImageKind::White, drawing.width, drawing.height);
            if (c.expect == 'n') {
                for (int32_t y = 0; y < want.height; y++) {
                    for (int32_t x = 0; x < want.width; x++) {
                        if (!drawing.pixel(x, y)) want.row(y)[x / 8] |= uint8_t(0x80 >> (x % 8));
                    }
                }
            }
            expectPages(readP4Images(s.path("out.pbm")), {want});
        }
        remove(in.c_str());
        remove(s.path("out.pbm").c_str());
        EXPECT_EQ(s.names(), std::vector<std::string>{});
        EXPECT_TRUE(leftoverTemporaries().empty());
    }
}

// Thumbnails (NewSubfileType bit 0) and transparency masks (bit 2) are
// not pages: they are left out of the count and of every conversion. A file
// of nothing but a thumbnail still has it as its page.
struct SubfileCase {
    const char* name;
    std::string parts;   // in order: '1', '2' the fax's pages, 't' a thumbnail, 'm' a mask
    std::string pages;   // what filterhost gives, the same letters
    const char* layout;  // tiffcp's options for the file: byte order, BigTIFF
};

TEST(ForeignSubfile, ThumbnailsAndMasksAreNotPages)
{
    const std::vector<SubfileCase> cases = {
        {"a thumbnail after the first page", "1t2", "12", ""},
        {"a thumbnail before the pages", "t12", "12", ""},
        {"a transparency mask after the first page", "1m2", "12", ""},
        {"a thumbnail in a big-endian file", "1t2", "12", "-B"},
        {"a mask in a big-endian BigTIFF", "1m2", "12", "-B -8"},
        {"nothing but a thumbnail", "t", "t", ""},
    };
    Scratch s;
    const Render fax = render(s, "fax", 2, "204x196");
    const Render small = render(s, "small", 1, "51x49");
    const std::string thumbnail = small.single[0], mask = s.path("mask.tif");
    runTool("tiffset -s 254 1 " + shellQuoted(thumbnail));
    runTool("cp " + shellQuoted(fax.single[1]) + " " + shellQuoted(mask) + " && tiffset -s 254 4 " + shellQuoted(mask));
    auto pieceOf = [&](char part) {
        return part == 't' ? thumbnail : part == 'm' ? mask : fax.single[part - '1'];
    };
    auto pageOf = [&](char part) { return part == 't' ? small.pages[0] : fax.pages[size_t(part - '1')]; };
    auto dpiOf = [](char part) {
        return part == 't' ? std::make_pair(51.0, 49.0) : std::make_pair(204.0, 196.0);
    };
    for (const SubfileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = s.path("in.tif");
        std::string pieces;
        for (char part : c.parts) pieces += shellQuoted(pieceOf(part)) + " ";
        runTool(std::string("tiffcp ") + c.layout + " " + pieces + shellQuoted(in));
        std::vector<TestImage> want;
        for (char page : c.pages) want.push_back(pageOf(page));

        RunResult info = runCli(s, {"info", "--verbose", in});
        EXPECT_EQ(info.status, 0) << info.err;
        const std::string described(info.out.begin(), info.out.end());
        EXPECT_NE(described.find("pages: " + std::to_string(want.size()) +
                                 "\nwidth: " + std::to_string(want[0].width) +
                                 "\nheight: " + std::to_string(want[0].height) + "\n"),
                  std::string::npos)
            << described;

        RunResult pdf = runCli(s, {"convert", in, s.path("out.pdf")});
        EXPECT_EQ(pdf.status, 0) << pdf.err;
        PdfFacts facts = pdfFacts(s.path("out.pdf"));
        EXPECT_EQ(facts.pages, int(want.size()));
        EXPECT_EQ(facts.sizes.size(), want.size());
        for (size_t i = 0; i < std::min(want.size(), facts.sizes.size()); i++) {
            EXPECT_NEAR(facts.sizes[i].first, want[i].width * 72.0 / dpiOf(c.pages[i]).first, 0.01);
            EXPECT_NEAR(facts.sizes[i].second, want[i].height * 72.0 / dpiOf(c.pages[i]).second, 0.01);
        }
        RunResult pbm = runCli(s, {"convert", in, s.path("out.pbm")});
        EXPECT_EQ(pbm.status, 0) << pbm.err;
        expectPages(readP4Images(s.path("out.pbm")), want);
        // The last page by its number, as --page counts.
        const std::string last = std::to_string(want.size());
        RunResult one = runCli(s, {"convert", "--page", last, in, s.path("one.pbm")});
        EXPECT_EQ(one.status, 0) << one.err;
        expectPages(readP4Images(s.path("one.pbm")), {want.back()});
        RunResult past =
            runCli(s, {"convert", "--page", std::to_string(want.size() + 1), in, s.path("past.pbm")});
        EXPECT_EQ(past.status, 1);
        EXPECT_NE(past.err.find("no page " + std::to_string(want.size() + 1)), std::string::npos) << past.err;
        EXPECT_FALSE(fileExists(s.path("past.pbm")));
        for (const char* out : {"in.tif", "out.pdf", "out.pbm", "one.pbm", "past.pbm"})
            remove(s.path(out).c_str());
        EXPECT_TRUE(leftoverTemporaries().empty());
    }
}

// Resolutions as the file gives them: fractions and centimetres kept in
// info, in a PDF's page size, in a TIFF (in the input's unit) and in a PNG
// (to the nearest pixel per metre).
struct ResolutionCase {
    const char* name;
    std::function<std::string(const Scratch&, const std::string& fax)> make;  // from a one-page fax
    std::vector<std::string> options;
    const char* shown;  // info's words for the input's resolution
    double dpiX, dpiY;  // what the outputs hold
    bool centimetres;   // a TIFF output's unit
};

// The fax with its resolution retagged by tiffset: unit (2 inch, 3 cm), x, y.
std::function<std::string(const Scratch&, const std::string&)> retagged(const char* unit, const char* x,
                                                                        const char* y)
{
    return [=](const Scratch& s, const std::string& fax) {
        const std::string in = s.path("in.tif");
        runTool("cp " + shellQuoted(fax) + " " + shellQuoted(in));
        for (auto tag : {std::make_pair("296", unit), std::make_pair("282", x), std::make_pair("283", y)}) {
            runTool(std::string("tiffset -s ") + tag.first + " " + tag.second + " " + shellQuoted(in));
        }
        return in;
    };
}

// The fax as a PNG by netpbm, its pHYs "X Y 1" (pixels per metre).
std::function<std::string(const Scratch&, const std::string&)> pngAt(const char* size)
{
    return [=](const Scratch& s, const std::string& fax) {
        const std::string in = s.path("in.png");
        runTool("tifftopnm -quiet " + shellQuoted(fax) + " | pnmtopng -size '" + size + "' > " + shellQuoted(in));
        return in;
    };
}

TEST(ForeignResolution, FractionsAndCentimetresAreKept)
{
    const double inchesPerMetre = 0.0254;
    const std::vector<ResolutionCase> cases = {
        {"TIFF at 80 x 40 pixels/cm",
         retagged("3", "80", "40"),
         {},
         "203.2 x 101.6 dpi",
         80 * 2.54,
         40 * 2.54,
         true},
        {"TIFF at 203.2 x 101.6 dpi",
         retagged("2", "203.2", "101.6"),
         {},
         "203.2 x 101.6 dpi",
         203.2,
         101.6,
         false},
        {"PNG at 8000 x 4000 pixels/m",
         pngAt("8000 4000 1"),
         {},
         "203.2 x 101.6 dpi",
         8000 * inchesPerMetre,
         4000 * inchesPerMetre,
         false},
        // The nearest whole pixels per metre to 300 dpi (what a writer of 300 dpi stores) reads back as 300.
        {"PNG at 11811 pixels/m",
         pngAt("11811 11811 1"),
         {},
         "300 dpi",
         300,
         300,
         false},
        {"PNG at 11810 pixels/m, no whole dpi",
         pngAt("11810 11810 1"),
         {},
         "299.974 dpi",
         11810 * inchesPerMetre,
         11810 * inchesPerMetre,
         false},
        {"--resolution over a TIFF per centimetre",
         retagged("3", "80", "40"),
         {"--resolution", "300"},
         "203.2 x 101.6 dpi",
         300,
         300,
         false},
    };
    Scratch s;
    const Render fax = render(s, "fax", 1, "204x196");
    const TestImage& page = fax.pages[0];
    for (const ResolutionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = c.make(s, fax.single[0]);
        RunResult info = runCli(s, {"info", in});
        EXPECT_EQ(info.status, 0) << info.err;
        const std::string described(info.out.begin(), info.out.end());
        EXPECT_NE(described.find(", " + std::string(c.shown) + ","), std::string::npos) << described;
        for (const char* out : {"out.pdf", "out.tif", "out.png"}) {
            std::vector<std::string> args = {"convert"};
            args.insert(args.end(), c.options.begin(), c.options.end());
            args.insert(args.end(), {in, s.path(out)});
            RunResult r = runCli(s, args);
            EXPECT_EQ(r.status, 0) << out << ": " << r.err;
            EXPECT_EQ(r.err, "") << out;
        }
        PdfFacts facts = pdfFacts(s.path("out.pdf"));
        EXPECT_EQ(facts.pages, 1);
        ASSERT_EQ(facts.sizes.size(), 1u);
        EXPECT_NEAR(facts.sizes[0].first, page.width * 72 / c.dpiX, 0.001);
        EXPECT_NEAR(facts.sizes[0].second, page.height * 72 / c.dpiY, 0.001);

        TIFF* tif = TIFFOpen(s.path("out.tif").c_str(), "r");
        ASSERT_NE(tif, nullptr);
        uint16_t unit = 0;
        float x = 0, y = 0;
        TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
        TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x);
        TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y);
        TIFFClose(tif);
        const double perUnit = c.centimetres ? 2.54 : 1;
        EXPECT_EQ(unit, c.centimetres ? RESUNIT_CENTIMETER : RESUNIT_INCH);
        EXPECT_NEAR(x, c.dpiX / perUnit, 1e-4);
        EXPECT_NEAR(y, c.dpiY / perUnit, 1e-4);

        FILE* file = fopen(s.path("out.png").c_str(), "rb");
        ASSERT_NE(file, nullptr);
        spng_ctx* ctx = spng_ctx_new(0);
        spng_set_png_file(ctx, file);
        spng_phys phys = {};
        EXPECT_EQ(spng_get_phys(ctx, &phys), 0);
        spng_ctx_free(ctx);
        fclose(file);
        EXPECT_EQ(phys.unit_specifier, 1);
        EXPECT_EQ(phys.ppu_x, uint32_t(lround(c.dpiX / inchesPerMetre)));
        EXPECT_EQ(phys.ppu_y, uint32_t(lround(c.dpiY / inchesPerMetre)));
        // The pixels travel with it, through netpbm's reading of both outputs.
        runTool("tifftopnm -quiet " + shellQuoted(s.path("out.tif")) + " > " + shellQuoted(s.path("tif.pbm")));
        runTool("pngtopnm -quiet " + shellQuoted(s.path("out.png")) + " > " + shellQuoted(s.path("png.pbm")));
        expectPages(readP4Images(s.path("tif.pbm")), {page});
        expectPages(readP4Images(s.path("png.pbm")), {page});
        for (const char* out : {"out.pdf", "out.tif", "out.png", "tif.pbm", "png.pbm"})
            remove(s.path(out).c_str());
        remove(in.c_str());
        EXPECT_TRUE(leftoverTemporaries().empty());
    }
}

// libtiff's and libspng's words come after our own, in parentheses.
struct WordsCase {
    const char* name;
    std::vector<std::string> args;  // "@NAME": that file in the scratch folder
    int status;
    const char* said;  // the start of the message after "filterhost: IN: "
};

TEST(ForeignWords, TheLibrariesWordsFollowOurs)
{
    const std::vector<WordsCase> cases = {
        {"a PNG cut in its header", {"info", "@cut.png"}, 1, "cannot open as PNG (PNG: "},
        {"a PNG cut in its header, converted",
         {"convert", "@cut.png", "@out.pdf"},
         1,
         "cannot open as PNG (PNG: "},
        {"a TIFF cut in its first directory", {"info", "@cut.tif"}, 1, "cannot open as TIFF (TIFF: "},
        {"a TIFF whose second directory lacks its height", {"info", "@short.tif"}, 0, ""},
        {"a TIFF whose second directory lacks its height, converted",
         {"convert", "@short.tif", "@out.pdf"},
         1,
         "page 2: cannot read page 2 (TIFF: "},
    };
    Scratch s;
    const Render fax = render(s, "fax", 2, "204x196");
    runTool("tifftopnm -quiet " + shellQuoted(fax.single[0]) + " | pnmtopng | head -c 20 > " +
        shellQuoted(s.path("cut.png")));
    runTool("head -c " + std::to_string(directoryOffset(fax.fax, 0) + 20) + " " + shellQuoted(fax.fax) + " > " +
        shellQuoted(s.path("cut.tif")));
    runTool("cp " + shellQuoted(fax.fax) + " " + shellQuoted(s.path("short.tif")) + " && tiffset -d 1 -u 257 " +
        shellQuoted(s.path("short.tif")));
    const std::vector<std::string> made = s.names();
    for (const WordsCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args;
        std::string in;
        for (const std::string& arg : c.args) {
            args.push_back(arg[0] == '@' ? s.path(arg.substr(1)) : arg);
            if (arg[0] == '@' && in.empty()) in = args.back();
        }
        RunResult r = runCli(s, args);
        EXPECT_EQ(r.status, c.status) << r.err;
        const std::string said = c.status ? "filterhost: " + in + ": " + c.said : "";
        EXPECT_EQ(r.err.substr(0, said.size()), said) << r.err;
        EXPECT_EQ(r.err.size() == said.size(), c.status == 0) << r.err;
        EXPECT_EQ(s.names(), made);
        EXPECT_TRUE(leftoverTemporaries().empty());
    }
}

}  // namespace
