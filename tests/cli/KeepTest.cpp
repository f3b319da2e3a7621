// What filterhost must not lose: every page, the resolution, the TIFF
// orientation, damage (a failure naming the row), transparency, and the
// inputs it takes. One table: each case makes a small input, runs one
// command, and says what must come out (pixels and resolution of every page
// of every output, read back by the test's own code or by libtiff and
// libspng), the exit status, the message, and what is left in the folder.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <functional>

#include "tests/cli/CliTest.h"
#ifdef RLF_NATIVE_EXTRAS
#include <spng.h>
#include <tiffio.h>

#include "tests/cli/Fixtures.h"
#endif

namespace {

// The seed tells the two drawings apart, and every expected output is compared with a picture made
// here, so the size and seed of a page must not change between building an input and checking its
// output.
TestImage picture(int32_t width, int32_t height, uint32_t seed)
{
    return makeTestImage(ImageKind::Drawing, width, height, seed);
}

// Two pages of different sizes, so a page cannot pass for another.
const TestImage& pageA()
{
    // The static is built on the first call and lives to the end of the program. That matters for
    // bits(), which keeps a reference to the picture inside a sample function. A call is also
    // usable at any point of start-up, which a global object in another file might not be.
    static const TestImage image = picture(37, 21, 1);
    return image;
}

// 19 columns need 3 bytes a row where the 37 of the first page need 5, so a row length carried
// over from one page to the next shows up as wrong pixels.
const TestImage& pageB()
{
    static const TestImage image = picture(19, 30, 2);
    return image;
}

#ifdef RLF_NATIVE_EXTRAS  // the TIFF orientation cases
// One page as `kind` mirrors it: 'h' left to right, 'v' top to bottom, 'r' both.
TestImage turned(const TestImage& image, char kind)
{
    // The copy supplies width, height and row length; the pixels are then cleared to white because
    // the loop below only ever sets black bits.
    TestImage out = image;
    std::fill(out.pixels.begin(), out.pixels.end(), 0);
    for (int32_t y = 0; y < image.height; y++) {
        for (int32_t x = 0; x < image.width; x++) {
            // Each output pixel asks where it came from. With 37 columns and kind 'h', column 0
            // takes column 36 and column 18 stays where it is. Kind 'r' changes both coordinates,
            // which is a half turn.
            int32_t fromX = kind == 'h' || kind == 'r' ? image.width - 1 - x : x;
            int32_t fromY = kind == 'v' || kind == 'r' ? image.height - 1 - y : y;
            // The leftmost pixel is the highest bit of its byte: x = 10 lands in byte 1 with mask
            // 0x20. A set bit is black, as in P4.
            if (image.pixel(fromX, fromY)) out.row(y)[x / 8] |= uint8_t(0x80 >> (x % 8));
        }
    }
    return out;
}
#endif

// Writes the characters as they are, without adding a line end, and hands the path back.
std::string text(const std::string& path, const std::string& content)
{
    writeBytes(path, Bytes(content.begin(), content.end()));
    return path;
}

// Works on a copy, so neither argument changes. A netpbm file may hold several images one after
// the other, which is why plain joining is enough to make a two-page input.
Bytes concat(const Bytes& a, const Bytes& b)
{
    Bytes all = a;
    all.insert(all.end(), b.begin(), b.end());
    return all;
}

// A netpbm image of `depth` samples (maxval 255) from a function of the pixel.
Bytes netpbm(const std::string& header, const TestImage& p, int samples,
             const std::function<std::vector<uint8_t>(bool black, int32_t x, int32_t y)>& pixel)
{
    // The header must already end with the single white space that netpbm wants before the raster;
    // nothing is put between it and the first sample.
    Bytes bytes(header.begin(), header.end());
    for (int32_t y = 0; y < p.height; y++) {
        for (int32_t x = 0; x < p.width; x++) {
            std::vector<uint8_t> v = pixel(p.pixel(x, y), x, y);
            // The function must return at least `samples` values, since the range copied is begin
            // to begin + samples whatever the length of the vector. The coordinates are passed
            // along so that a case can spoil a single pixel or treat some rows differently.
            bytes.insert(bytes.end(), v.begin(), v.begin() + samples);
        }
    }
    return bytes;
}

// Width, a space, height: the form P5 and P6 headers share. PAM spells its sizes out by keyword
// and so does not use it.
std::string size(const TestImage& p)
{
    return std::to_string(p.width) + " " + std::to_string(p.height);
}

// The two grey levels decide what a case tests: 0 and 255 are pure and need no threshold, while
// 100 and 150 lie on either side of 128 and come out as the drawing only if the threshold is
// applied.
Bytes pgm(const TestImage& p, uint8_t dark, uint8_t light)
{
    return netpbm("P5\n" + size(p) + "\n255\n", p, 1,
                  [=](bool black, int32_t, int32_t) { return std::vector<uint8_t>{black ? dark : light}; });
}

// The test's own reader of every P4 image in a file, one after the other.
std::vector<TestImage> readPbmPages(const std::string& path)
{
    Bytes bytes = readBytes(path);
    std::vector<TestImage> pages;
    // Position of the next unread byte. For pages of 37 x 21 and 19 x 30 with nine-byte headers it
    // goes 0, 9, 114, 123, 213: rasters of 5 x 21 = 105 and 3 x 30 = 90 bytes.
    size_t at = 0;
    while (at < bytes.size()) {
        int width = 0, height = 0, used = 0;
        // sscanf needs a terminated string and the file's bytes have no terminator, so the start
        // of the image is copied out. The copy stops at the end of the file when fewer than 40
        // bytes remain.
        std::string head(bytes.begin() + long(at), bytes.begin() + long(std::min(bytes.size(), at + 40)));
        // %n stores how many characters were taken but is not counted in the result, so a good
        // header returns 2, not 3.
        if (sscanf(head.c_str(), "P4\n%d %d\n%n", &width, &height, &used) != 2 || used == 0) break;
        TestImage image;
        image.width = width;
        image.height = height;
        image.stride = (size_t(width) + 7) / 8;
        at += size_t(used);
        // Written as a subtraction because `at` cannot pass the end here: the characters taken
        // come from a piece cut from the file itself. A raster larger than what remains ends the
        // loop before anything is copied.
        if (bytes.size() - at < image.stride * size_t(height)) break;
        image.pixels.assign(bytes.begin() + long(at),
                            bytes.begin() + long(at + image.stride * size_t(height)));
        at += image.stride * size_t(height);
        pages.push_back(image);
    }
    // Dropping the pages already read turns trailing bytes into a wrong page count, which the Keep
    // test reports, instead of letting a file with extra data pass on its good images.
    if (at != bytes.size()) pages.clear();  // anything else: not as written
    return pages;
}

// What an output holds, read back by code other than the program's readers
// where there is any: every page, and the resolution (0: none given).
struct Read {
    std::vector<TestImage> pages;
    uint32_t dpiX = 0, dpiY = 0;
    uint32_t pixelsPerMetre = 0;  // PNG only
};

// The format: pixels through filterhost, the resolution from the header's
// own field (0 there is the format's default, reported as 0 here).
Read readFormat(const Scratch& scratch, const std::string& path)
{
    Read read;
    Bytes bytes = readBytes(path);
    // The field read next occupies bytes 192 and 193, so a file needs at least 194 bytes for the
    // access to be within bounds.
    if (bytes.size() < 194) return read;
    // Low byte first, then read as signed. 300 dpi is stored as -300: bytes D4 FE make 0xFED4,
    // which is -300 as int16_t, and the sign is turned round below. The largest, 32767, is stored
    // as 0x8001.
    int16_t field = int16_t(uint16_t(bytes[192] | bytes[193] << 8));
    read.dpiX = read.dpiY = field < 0 ? uint32_t(-int32_t(field)) : 0;
    // The pixels take the way back through the program, so they agree only if its writer and its
    // reader agree. The leading dot in the name keeps this helper file out of the folder list the
    // Keep test compares.
    RunResult back = runCli(scratch, {"convert", "--to", "pbm", path, scratch.path(".back.pbm")});
    EXPECT_EQ(back.status, 0) << back.err;
    read.pages = readPbmPages(scratch.path(".back.pbm"));
    remove(scratch.path(".back.pbm").c_str());
    return read;
}

#ifdef RLF_NATIVE_EXTRAS
// Uses libtiff directly and brings each page to the P4 sense, black as 1, so the pages can be
// compared with the drawings.
Read readTiff(const std::string& path)
{
    Read read;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return read;
    // TIFFOpen has already read the first directory, so the body runs once before
    // TIFFReadDirectory is asked for the next; a plain while loop on that call would skip page 1.
    do {
        uint32_t width = 0, height = 0;
        uint16_t photometric = 0;
        float x = 0, y = 0;
        // TIFFGetField is variadic and writes through the pointer it gets, so the variables need
        // exactly the types libtiff uses for these tags: 32 bits for the sizes, 16 for the
        // photometric, float for the resolutions.
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        // One pair serves the whole file: a later page that has both tags overwrites it, and one
        // without them leaves the earlier values. The multi-page TIFF case therefore gives both
        // its pages 300.
        if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y)) {
            // Resolutions are fractions in the file and floats here; adding a half before the cut
            // makes 299.99 come out as 300.
            read.dpiX = uint32_t(x + 0.5f);
            read.dpiY = uint32_t(y + 0.5f);
        }
        TestImage image;
        image.width = int32_t(width);
        image.height = int32_t(height);
        // The row length of one bit per pixel, rounded up to whole bytes: 37 columns give 5.
        // TIFFReadScanline writes a full row into this space, so the reader is for 1-bit outputs
        // only.
        image.stride = (size_t(width) + 7) / 8;
        image.pixels.resize(image.stride * height);
        for (uint32_t r = 0; r < height; r++) {
            EXPECT_GE(TIFFReadScanline(tif, image.row(int32_t(r)), r, 0), 0);
            // In a min-is-black file a 1 is white. Turning all bits over gives both photometrics
            // the same meaning, so a case need not care which one the program writes.
            if (photometric == PHOTOMETRIC_MINISBLACK) {
                for (size_t i = 0; i < image.stride; i++) image.row(int32_t(r))[i] ^= 0xFF;
            }
        }
        read.pages.push_back(image);
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return read;
}

Read readPng(const std::string& path)
{
    Read read;
    Bytes bytes = readBytes(path);
    spng_ctx* ctx = spng_ctx_new(0);
    // libspng reads from this memory and makes no copy of it, so `bytes` has to stay alive and
    // unchanged until the context is freed.
    spng_set_png_buffer(ctx, bytes.data(), bytes.size());
    spng_ihdr ihdr = {};
    size_t length = 0;
    // Asking for 8-bit grey gives one byte per pixel whatever the bit depth of the grey file, so
    // the index y * width + x below holds without row padding.
    if (spng_get_ihdr(ctx, &ihdr) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_G8, &length) == 0) {
        Bytes grey(length);
        if (spng_decode_image(ctx, grey.data(), grey.size(), SPNG_FMT_G8, 0) == 0) {
            TestImage image;
            image.width = int32_t(ihdr.width);
            image.height = int32_t(ihdr.height);
            image.stride = (size_t(ihdr.width) + 7) / 8;
            image.pixels.assign(image.stride * ihdr.height, 0);
            for (int32_t y = 0; y < image.height; y++) {
                for (int32_t x = 0; x < image.width; x++) {
                    // Grey runs the other way from P4: 0 is black. Bytes below 128 set the bit,
                    // the others leave the white that the assign put there.
                    if (grey[size_t(y) * ihdr.width + size_t(x)] < 128)
                        image.row(y)[x / 8] |= uint8_t(0x80 >> (x % 8));
                }
            }
            read.pages.push_back(image);
        }
    }
    spng_phys phys = {};
    // Unit 1 is the metre; with unit 0 the chunk gives only the shape of a pixel, so no resolution
    // is reported then.
    if (spng_get_phys(ctx, &phys) == 0 && phys.unit_specifier == 1) {
        read.pixelsPerMetre = phys.ppu_x;
        EXPECT_EQ(phys.ppu_x, phys.ppu_y);
        // A metre is 1 / 0.0254 inches, so 11811 per metre gives 299.9994, which rounds to 300.
        // The raw number is kept as well, because this rounding would hide small errors in it.
        read.dpiX = read.dpiY = uint32_t(phys.ppu_x * 0.0254 + 0.5);
    }
    spng_ctx_free(ctx);
    return read;
}

// A netpbm or libtiff tool; the tests need them (./dev installs both), so a
// missing one fails the case.
void tool(const std::string& command)
{
    // ASSERT_EQ leaves only this function. The lambda that called it goes on, and it is the
    // HasFatalFailure check in the Keep test that ends the case.
    int status = system(command.c_str());
    ASSERT_EQ(status, 0) << command;
}

std::string quoted(const std::string& path)
{
    // Single quotes keep the shell from splitting the path at spaces or expanding $ in it. The
    // path itself must not contain a single quote.
    return "'" + path + "'";
}

// Gives 1 for black, which suits min-is-white TIFF and also the palette case, where entry 1 is
// black. The picture is captured by reference and must outlive the returned function; pageA() and
// pageB() do, a temporary would not.
SampleFunction bits(const TestImage& p)
{
    return [&p](int32_t x, int32_t y) { return std::vector<uint16_t>{uint16_t(p.pixel(x, y))}; };
}

// 1-bit min-is-white TIFF of the picture.
TiffSpec tiffOf(const TestImage& p, uint16_t compression, float dpi)
{
    // Covers only what the cases have in common. Those that need an orientation, tiles, a palette
    // or a single strip change the returned spec before writing it.
    TiffSpec spec;
    spec.width = p.width;
    spec.height = p.height;
    spec.compression = compression;
    spec.dpi = dpi;
    spec.samples = bits(p);
    return spec;
}

// The second field of an entry in the first directory, found by its tag,
// given another tag number (a tag libtiff does not know).
void retagTiff(const std::string& path, uint16_t from, uint16_t to)
{
    Bytes bytes = readBytes(path);
    // The offsets below are put together low byte first, which is right only for a file marked as
    // little-endian.
    ASSERT_EQ(bytes[0], 'I');
    // Bytes 4 to 7 of a TIFF hold the position of the first directory. The last byte is widened
    // before the shift, as shifting it by 24 in an int could reach the sign bit.
    size_t ifd = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | size_t(bytes[7]) << 24;
    size_t count = bytes[ifd] | bytes[ifd + 1] << 8;
    for (size_t i = 0; i < count; i++) {
        // A directory is a two-byte count followed by entries of 12 bytes, each starting with its
        // tag. With the directory at 8, entry 3 begins at 8 + 2 + 36 = 46. Only the tag is
        // replaced; type, count and value stay.
        size_t entry = ifd + 2 + 12 * i;
        if ((bytes[entry] | bytes[entry + 1] << 8) == from) {
            bytes[entry] = uint8_t(to);
            bytes[entry + 1] = uint8_t(to >> 8);
        }
    }
    writeBytes(path, bytes);
}

// Points the first directory's link to the next at the end of the file and beyond.
void breakNextDirectoryLink(const std::string& path)
{
    Bytes bytes = readBytes(path);
    size_t ifd = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | size_t(bytes[7]) << 24;
    // The link is the four bytes right after the last entry: a directory at 8 with 10 entries has
    // it at 8 + 2 + 120 = 130. The same little-endian layout as in retagTiff is assumed.
    size_t link = ifd + 2 + 12 * size_t(bytes[ifd] | bytes[ifd + 1] << 8);
    // A link of 0 would mean that there is no next page. Anything else promises one, and a
    // position beyond the file makes that promise impossible to keep.
    uint32_t past = uint32_t(bytes.size() + 1000);
    for (int i = 0; i < 4; i++) bytes[link + size_t(i)] = uint8_t(past >> (8 * i));
    writeBytes(path, bytes);
}
#endif

Read readOutput(const Scratch& scratch, const std::string& name)
{
    const std::string path = scratch.path(name);
    // Taken from the last dot, so "out/two-1.rl" gives "rl" and "100%.pbm" gives "pbm". An
    // extension not tested for below is read as PBM.
    std::string extension = name.substr(name.rfind('.') + 1);
#ifdef RLF_NATIVE_EXTRAS
    if (extension == "tif") return readTiff(path);
    if (extension == "png") return readPng(path);
#endif
    if (extension == "rl") return readFormat(scratch, path);
    Read read;
    read.pages = readPbmPages(path);
    return read;
}

// Pages are compared in order and their number must match. A row that leaves the resolution out
// gets 0, and that is checked too: the interlaced PNG written to TIFF must come out without one.
struct Output {
    std::string name;
    std::vector<TestImage> pages;
    uint32_t dpiX = 0, dpiY = 0;  // 0: none (the format's: its default, field 0)
};

struct KeepCase {
    const char* name;
    std::function<void(const Scratch&)> make;  // the inputs, in the scratch folder
    // The folder is created afresh when the case runs, so its path cannot be in the table; the
    // Keep test puts it in place of the "@".
    std::vector<std::string> args;             // "@name" is a file in the scratch folder
    // In this table 2 goes with a command line that is itself wrong, such as two page numbers in
    // OUT or 32768 dpi, and 1 with a request that fails on the inputs given.
    int status;
    std::string message;  // part of standard error; "" when nothing may be said
    std::vector<Output> outputs;
    // Compared as a whole and in order, so a leftover file fails the case just as a missing one
    // does. Names starting with a dot are left out, and a directory appears under its own name
    // only.
    std::vector<std::string> folder;  // every name in the folder afterwards
};

// GoogleTest finds this by the type of its argument and uses it when it prints a parameter;
// without it a failure would show the bytes of the struct.
void PrintTo(const KeepCase& row, std::ostream* os)
{
    *os << row.name;
}

void writeTwoPages(const Scratch& s)
{
    // The order matters: the cases count on page 1 being 37 x 21 and page 2 being 19 x 30.
    writeBytes(s.path("two.pbm"), concat(pbmBytes(pageA()), pbmBytes(pageB())));
}

// Shared by the cases that send two pages to a single rl or png file, so both must be refused in
// the same words.
const std::string SEVERAL =
    "has 2 pages: choose one with --page N, or write one file per page with %d in OUT";

std::vector<KeepCase> keepCases()
{
    // The expected pages are copied from these into the table. The lambdas capture nothing and
    // call pageA() and pageB() themselves, since they run long after this function has returned.
    const TestImage& a = pageA();
    const TestImage& b = pageB();
    std::vector<KeepCase> cases = {
        // Pages.
        {"two-image PBM into pbm keeps both",
         writeTwoPages,
         {"convert", "@two.pbm", "@out.pbm"},
         0,
         "",
         {{"out.pbm", {a, b}}},
         {"out.pbm", "two.pbm"}},
        {"two-image PBM into rl is refused",
         writeTwoPages,
         {"convert", "@two.pbm", "@out.rl"},
         1,
         SEVERAL,
         {},
         {"two.pbm"}},
        {"--page 2 into rl",
         writeTwoPages,
         {"convert", "--page", "2", "@two.pbm", "@out.rl"},
         0,
         "",
         {{"out.rl", {b}}},
         {"out.rl", "two.pbm"}},
        {"--page past the last",
         writeTwoPages,
         {"convert", "--page", "3", "@two.pbm", "@out.rl"},
         1,
         "has 2 pages, no page 3",
         {},
         {"two.pbm"}},
        {"%03d writes a file per page",
         writeTwoPages,
         {"convert", "--to", "rl-g4", "@two.pbm", "@p%03d.rl"},
         0,
         "",
         {{"p001.rl", {a}}, {"p002.rl", {b}}},
         {"p001.rl", "p002.rl", "two.pbm"}},
        {"%% and %d",
         writeTwoPages,
         {"convert", "@two.pbm", "@p%%-%d.pbm"},
         0,
         "",
         {{"p%-1.pbm", {a}}, {"p%-2.pbm", {b}}},
         {"p%-1.pbm", "p%-2.pbm", "two.pbm"}},
        {"a per cent sign alone is a name",
         [](const Scratch& s) { writePbm(s.path("a.pbm"), pageA()); },
         {"convert", "@a.pbm", "@100%.pbm"},
         0,
         "",
         {{"100%.pbm", {a}}},
         {"100%.pbm", "a.pbm"}},
        {"two page numbers in OUT",
         writeTwoPages,
         {"convert", "@two.pbm", "@%d-%d.pbm"},
         2,
         "%d",
         {},
         {"two.pbm"}},
        {"batch names the pages of a multi-page input",
         [](const Scratch& s) {
             writeTwoPages(s);
             // A single page next to the two-page file: it must become one.rl, without the -1 that
             // the pages of two.pbm get.
             writePbm(s.path("one.pbm"), pageB());
             std::filesystem::create_directory(std::filesystem::u8path(s.path("out")));
         },
         {"convert", "--to", "rl", "--quiet", "--out-dir", "@out", "@two.pbm", "@one.pbm"},
         0,
         "",
         {{"out/two-1.rl", {a}}, {"out/two-2.rl", {b}}, {"out/one.rl", {b}}},
         {"one.pbm", "out", "two.pbm"}},
        {"batch sees a page's name taken before writing anything",
         [](const Scratch& s) {
             writeTwoPages(s);
             // Page 1 of two.pbm and the only page of this file would both become out/two-1.rl.
             // The clash comes from the page number, so comparing the names of the inputs would
             // not find it.
             writePbm(s.path("two-1.pbm"), pageB());
             std::filesystem::create_directory(std::filesystem::u8path(s.path("out")));
         },
         {"convert", "--to", "rl", "--quiet", "--out-dir", "@out", "@two.pbm", "@two-1.pbm"},
         1,
         "would be written to",
         {},
         {"out", "two-1.pbm", "two.pbm"}},
        // Resolution into the format: exactly what fltInfo reads back, 1 to 32767.
        {"--resolution 300 into rl",
         writeTwoPages,
         {"convert", "--resolution", "300", "--page", "1", "@two.pbm", "@out.rl"},
         0,
         "",
         {{"out.rl", {a}, 300, 300}},
         {"out.rl", "two.pbm"}},
        {"--resolution 1",
         writeTwoPages,
         {"convert", "--resolution", "1", "--page", "1", "@two.pbm", "@out.rl"},
         0,
         "",
         {{"out.rl", {a}, 1, 1}},
         {"out.rl", "two.pbm"}},
        {"--resolution 32767",
         writeTwoPages,
         {"convert", "--to", "rl-g4", "--resolution", "32767", "--page", "1", "@two.pbm", "@out.rl"},
         0,
         "",
         {{"out.rl", {a}, 32767, 32767}},
         {"out.rl", "two.pbm"}},
        {"--resolution 32768 is refused",
         writeTwoPages,
         {"convert", "--resolution", "32768", "@two.pbm", "@out.rl"},
         2,
         "from 1 to 32767",
         {},
         {"two.pbm"}},
        {"two axes into the format: a warning, the horizontal kept",
         writeTwoPages,
         {"convert", "--resolution", "204x98", "--page", "2", "@two.pbm", "@out.rl"},
         0,
         "the format holds one resolution; 204 x 98 dpi is written as 204 dpi",
         {{"out.rl", {b}, 204, 204}},
         {"out.rl", "two.pbm"}},
        {"the format's resolution travels from rl to rl",
         [](const Scratch& s) {
             writePbm(s.path("a.pbm"), pageA());
             // The input is made by the program itself, and its result is not looked at here; if
             // this step fails, the conversion under test has no a.rl to read and the case fails
             // there.
             runCli(s, {"convert", "--resolution", "600", s.path("a.pbm"), s.path("a.rl")});
         },
         {"convert", "--to", "rl-g4", "@a.rl", "@out.rl"},
         0,
         "",
         {{"out.rl", {a}, 600, 600}},
         {"a.pbm", "a.rl", "out.rl"}},
        {"no resolution gives the format's default",
         writeTwoPages,
         {"convert", "--page", "1", "@two.pbm", "@out.rl"},
         0,
         "",
         {{"out.rl", {a}, 0, 0}},
         {"out.rl", "two.pbm"}},
        // Netpbm's grey and colour kinds.
        {"PGM with --threshold",
         [](const Scratch& s) { writeBytes(s.path("g.pgm"), pgm(pageA(), 100, 150)); },
         {"convert", "--threshold", "128", "@g.pgm", "@out.pbm"},
         0,
         "",
         {{"out.pbm", {a}}},
         {"g.pgm", "out.pbm"}},
        {"PGM of pure black and white needs no threshold",
         [](const Scratch& s) { writeBytes(s.path("g.pgm"), pgm(pageA(), 0, 255)); },
         {"convert", "@g.pgm", "@out.pbm"},
         0,
         "",
         {{"out.pbm", {a}}},
         {"g.pgm", "out.pbm"}},
        {"PPM with one grey pixel fails at it",
         [](const Scratch& s) {
             writeBytes(s.path("c.ppm"), netpbm("P6\n" + size(pageA()) + "\n255\n", pageA(), 3,
                                                [](bool black, int32_t x, int32_t y) {
                                                    uint8_t v = black ? 0 : 255;
                                                    // Coordinates count from 0 here and from 1 in the
                                                    // message, so x = 5, y = 7 is reported as column 6,
                                                    // row 8. Only the green sample is off, so a check of
                                                    // the red one alone would miss it.
                                                    return x == 5 && y == 7 ? std::vector<uint8_t>{v, 128, v}
                                                                            : std::vector<uint8_t>{v, v, v};
                                                }));
         },
         {"convert", "@c.ppm", "@out.pbm"},
         1,
         "not a bilevel image (8-bit RGB): the pixel in column 6 of 37, row 8 of 21, is neither black nor "
         "white",
         {},
         {"c.ppm"}},
        {"plain PGM, 16-bit",
         [](const Scratch& s) {
             // With 65535 as white, the first row is black, white, black: bits 101, or 0xA0. The
             // second is white, white, black: bits 001, or 0x20. These are the two bytes the case
             // expects.
             std::string body = "P2\n# grey\n3 2\n65535\n0 65535 0\n65535 65535 0\n";
             text(s.path("g.pgm"), body);
         },
         {"convert", "@g.pgm", "@out.pbm"},
         0,
         "",
         {{"out.pbm", {TestImage{3, 2, 1, {0xA0, 0x20}}}}},
         {"g.pgm", "out.pbm"}},
        {"PAM: transparent black is white paper",
         [](const Scratch& s) {
             std::string header = "P7\nWIDTH " + std::to_string(pageA().width) + "\nHEIGHT " +
                                  std::to_string(pageA().height) +
                                  "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
             writeBytes(s.path("t.pam"), netpbm(header, pageA(), 4, [](bool black, int32_t, int32_t y) {
                            // Upper half: black and opaque; lower half: black but fully transparent.
                            uint8_t alpha = y < 10 ? 255 : 0;
                            // All four samples of a transparent pixel are 0, so a reader that
                            // ignored the alpha would see black there.
                            return black ? std::vector<uint8_t>{0, 0, 0, alpha}
                                         : std::vector<uint8_t>{255, 255, 255, 255};
                        }));
         },
         {"convert", "@t.pam", "@out.pbm"},
         0,
         "",
         {{"out.pbm", {[] {
               TestImage top = pageA();
               // Starts at the row where the input turns transparent, so this 10 and the one in
               // the alpha test above have to change together.
               for (int32_t y = 10; y < top.height; y++) memset(top.row(y), 0, top.stride);
               return top;
           }()}}},
         {"out.pbm", "t.pam"}},
        // Damage of the format: not a file of it, apart from a row that does not decode.
        {"a file that is not of the format",
         [](const Scratch& s) { text(s.path("x.rl"), std::string(700, 'x')); },
         {"convert", "@x.rl", "@out.pbm"},
         1,
         "x.rl: not a file of the format, nor PBM, PNG or TIFF",
         {},
         {"x.rl"}},
        {"damaged data of the format names the row",
         [](const Scratch& s) {
             writePbm(s.path("a.pbm"), pageA());
             runCli(s, {"convert", s.path("a.pbm"), s.path("a.rl")});
             Bytes rl = readBytes(s.path("a.rl"));
             // Cutting the end leaves the header whole, so the file is still recognised and the
             // failure comes from a row. The expected message stops before the number, and the
             // folder list shows that no out.pbm may be left.
             rl.resize(rl.size() - 20);
             writeBytes(s.path("a.rl"), rl);
         },
         {"convert", "@a.rl", "@out.pbm"},
         1,
         "a.rl: damaged data in row ",
         {},
         {"a.pbm", "a.rl"}},
    };
#ifdef RLF_NATIVE_EXTRAS
    // These rows need libtiff, libspng or the command-line tools, so they form a table of their
    // own that is left out when RLF_NATIVE_EXTRAS is not defined.
    std::vector<KeepCase> native = {
        // Multi-page TIFF: made from two single pages by tiffcp.
        {"multi-page TIFF into tiff keeps every page and resolution",
         [](const Scratch& s) {
             writeTiff(s.path("a.tif"), tiffOf(pageA(), COMPRESSION_CCITTFAX4, 300));
             writeTiff(s.path("b.tif"), tiffOf(pageB(), COMPRESSION_LZW, 300));
             tool("tiffcp " + quoted(s.path("a.tif")) + " " + quoted(s.path("b.tif")) + " " +
                  quoted(s.path("ab.tif")));
             // The single pages were only material for tiffcp. They have to go, because the case
             // lists everything the folder may hold at the end.
             remove(s.path("a.tif").c_str());
             remove(s.path("b.tif").c_str());
         },
         {"convert", "@ab.tif", "@out.tif"},
         0,
         "",
         {{"out.tif", {a, b}, 300, 300}},
         {"ab.tif", "out.tif"}},
        {"multi-page TIFF into png is refused",
         [](const Scratch& s) {
             writeTiff(s.path("a.tif"), tiffOf(pageA(), COMPRESSION_NONE, 0));
             // The same file named twice gives two pages; their content does not matter, as the
             // case is about the refusal.
             tool("tiffcp " + quoted(s.path("a.tif")) + " " + quoted(s.path("a.tif")) + " " +
                  quoted(s.path("aa.tif")));
             remove(s.path("a.tif").c_str());
         },
         {"convert", "@aa.tif", "@out.png"},
         1,
         SEVERAL,
         {},
         {"aa.tif"}},
        {"multi-page TIFF page 2 into png, pHYs rounded",
         [](const Scratch& s) {
             // Page 1 has 200 dpi and page 2 has 300, so an output with page 2's pixels and page
             // 1's resolution would be caught.
             writeTiff(s.path("a.tif"), tiffOf(pageA(), COMPRESSION_NONE, 200));
             writeTiff(s.path("b.tif"), tiffOf(pageB(), COMPRESSION_PACKBITS, 300));
             tool("tiffcp " + quoted(s.path("a.tif")) + " " + quoted(s.path("b.tif")) + " " +
                  quoted(s.path("ab.tif")));
             remove(s.path("a.tif").c_str());
             remove(s.path("b.tif").c_str());
         },
         {"convert", "--page", "2", "@ab.tif", "@out.png"},
         0,
         "",
         {{"out.png", {b}, 300, 300}},
         {"ab.tif", "out.png"}},
        {"multi-page TIFF into pbm, one image each",
         [](const Scratch& s) {
             writeTiff(s.path("a.tif"), tiffOf(pageA(), COMPRESSION_NONE, 0));
             writeTiff(s.path("b.tif"), tiffOf(pageB(), COMPRESSION_NONE, 0));
             tool("tiffcp " + quoted(s.path("a.tif")) + " " + quoted(s.path("b.tif")) + " " +
                  quoted(s.path("ab.tif")));
             remove(s.path("a.tif").c_str());
             remove(s.path("b.tif").c_str());
         },
         {"convert", "@ab.tif", "@out.pbm"},
         0,
         "",
         {{"out.pbm", {a, b}}},
         {"ab.tif", "out.pbm"}},
        {"fax resolution into rl: a warning, the horizontal kept",
         [](const Scratch& s) {
             writeTiff(s.path("f.tif"), tiffOf(pageA(), COMPRESSION_CCITTFAX3, 204));
             // Tag 283 is the vertical resolution. The file was written with 204 both ways, and
             // this makes it 204 x 98, the uneven resolution of a standard fax page.
             tool("tiffset -s 283 98 " + quoted(s.path("f.tif")));
         },
         {"convert", "@f.tif", "@out.rl"},
         0,
         "204 x 98 dpi is written as 204 dpi",
         {{"out.rl", {a}, 204, 204}},
         {"f.tif", "out.rl"}},
        {"--resolution into png: 300 dpi is 11811 per metre",
         [](const Scratch& s) { writePbm(s.path("a.pbm"), pageA()); },
         {"convert", "--resolution", "300", "@a.pbm", "@out.png"},
         0,
         "",
         {{"out.png", {a}, 300, 300}},
         {"a.pbm", "out.png"}},
        // Orientation: mirrored in the rows; bottom-up through a temporary file.
        {"orientation 2, striped 1-bit",
         [](const Scratch& s) {
             TiffSpec spec = tiffOf(pageA(), COMPRESSION_CCITTFAX4, 0);
             // The rows are stored as pageA() has them; the tag says that the first column is the
             // right-hand one. The right output is therefore the mirrored picture, not the stored
             // one.
             spec.orientation = 2;
             writeTiff(s.path("o.tif"), spec);
         },
         {"convert", "@o.tif", "@out.pbm"},
         0,
         "",
         {{"out.pbm", {turned(a, 'h')}}},
         {"o.tif", "out.pbm"}},
        {"orientation 3, one strip of Group 4",
         [](const Scratch& s) {
             TiffSpec spec = tiffOf(pageA(), COMPRESSION_CCITTFAX4, 0);
             spec.orientation = 3;
             // Group 4 codes each row by its difference from the row above, so in a single strip
             // the bottom row can be reached only by decoding all the others, though orientation 3
             // wants it first.
             spec.rowsPerStrip = uint32_t(pageA().height);
             writeTiff(s.path("o.tif"), spec);
         },
         {"convert", "@o.tif", "@out.pbm"},
         0,
         "",
         {{"out.pbm", {turned(a, 'r')}}},
         {"o.tif", "out.pbm"}},
        {"orientation 4 set by tiffset, grey tiles with --threshold",
         [](const Scratch& s) {
             TiffSpec spec = tiffOf(pageA(), COMPRESSION_NONE, 0);
             spec.bits = 8;
             spec.photometric = PHOTOMETRIC_MINISBLACK;
             // 37 x 21 pixels take three tiles across and two down. The right and bottom ones
             // reach past the picture, so their filling must not end up in the output when rows
             // are turned over.
             spec.tileSize = 16;
             spec.samples = [](int32_t x, int32_t y) {
                 // 90 and 160 lie on either side of the threshold 128, and min-is-black makes the
                 // smaller one the dark one.
                 return std::vector<uint16_t>{uint16_t(pageA().pixel(x, y) ? 90 : 160)};
             };
             writeTiff(s.path("o.tif"), spec);
             // Tag 274 is the orientation, and 4 puts the first row at the bottom, hence the
             // expected picture turned top to bottom.
             tool("tiffset -s 274 4 " + quoted(s.path("o.tif")));
         },
         {"convert", "--threshold", "128", "@o.tif", "@out.pbm"},
         0,
         "",
         {{"out.pbm", {turned(a, 'v')}}},
         {"o.tif", "out.pbm"}},
        {"orientation 6 is refused",
         [](const Scratch& s) {
             TiffSpec spec = tiffOf(pageA(), COMPRESSION_NONE, 0);
             spec.orientation = 6;
             writeTiff(s.path("o.tif"), spec);
         },
         {"convert", "@o.tif", "@out.pbm"},
         1,
         "TIFF orientation 6 (rows and columns swapped) is not supported",
         {},
         {"o.tif"}},
        // Damage: a decoder's warning fails the row; a tag's is only said.
        {"a cut Group 4 strip fails with its row",
         [](const Scratch& s) {
             TiffSpec spec = tiffOf(pageA(), COMPRESSION_CCITTFAX4, 0);
             // With the whole picture in one strip, offsets[0] and counts[0] describe all of its
             // data.
             spec.rowsPerStrip = uint32_t(pageA().height);
             writeTiff(s.path("d.tif"), spec);
             // Zeros in the middle of the strip are not a Group 4 code.
             TIFF* tif = TIFFOpen(s.path("d.tif").c_str(), "r");
             ASSERT_NE(tif, nullptr);
             uint64_t* offsets = nullptr;
             uint64_t* counts = nullptr;
             TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets);
             TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts);
             // Worked out before TIFFClose, because both arrays belong to libtiff and are gone
             // after it. A strip of 90 bytes would be zeroed from its byte 30 up to, but not
             // including, byte 45, leaving good data at the start.
             size_t from = size_t(offsets[0] + counts[0] / 3), to = size_t(offsets[0] + counts[0] / 2);
             TIFFClose(tif);
             Bytes bytes = readBytes(s.path("d.tif"));
             for (size_t i = from; i < to; i++) bytes[i] = 0;
             writeBytes(s.path("d.tif"), bytes);
         },
         {"convert", "@d.tif", "@out.pbm"},
         1,
         "d.tif: damaged data in row ",
         {},
         {"d.tif"}},
        {"an unknown tag is a warning only",
         [](const Scratch& s) {
             writeTiff(s.path("w.tif"), tiffOf(pageA(), COMPRESSION_CCITTFAX4, 0));
             // Planar configuration has a default, and with one sample per pixel it changes
             // nothing, so the picture must still come out whole while the unknown number is
             // reported.
             retagTiff(s.path("w.tif"), TIFFTAG_PLANARCONFIG, 65000);
         },
         {"convert", "@w.tif", "@out.pbm"},
         0,
         "w.tif: warning: TIFF: TIFFReadDirectory",
         {{"out.pbm", {a}}},
         {"out.pbm", "w.tif"}},
        {"a broken link to a next page fails the file, naming the page",
         [](const Scratch& s) {
             writeTiff(s.path("l.tif"), tiffOf(pageA(), COMPRESSION_CCITTFAX4, 0));
             // Page 1 can still be read, yet the case expects failure and no out.rl: a page that
             // may be lost is not passed over in silence.
             breakNextDirectoryLink(s.path("l.tif"));
         },
         {"convert", "--to", "rl", "@l.tif", "@out.rl"},
         1,
         "l.tif: cannot read page 2 (TIFF: ",
         {},
         {"l.tif"}},
        // Palettes, grey and colour.
        {"a two-colour palette TIFF",
         [](const Scratch& s) {
             TiffSpec spec = tiffOf(pageA(), COMPRESSION_NONE, 0);
             spec.photometric = PHOTOMETRIC_PALETTE;
             // A TIFF colour map lists all reds, then all greens, then all blues, so two entries
             // take six numbers: entry 0 is the first of each pair and entry 1 the second.
             spec.colourMap = {65535, 0, 65535, 0, 65535, 0};  // 0 white, 1 black
             writeTiff(s.path("p.tif"), spec);
         },
         {"convert", "@p.tif", "@out.pbm"},
         0,
         "",
         {{"out.pbm", {a}}},
         {"out.pbm", "p.tif"}},
        {"RGB PNG of pure black and white needs no threshold",
         [](const Scratch& s) {
             PngSpec spec;
             spec.width = pageA().width;
             spec.height = pageA().height;
             spec.depth = 8;
             // Colour type 2 is RGB without alpha, so the function must return three samples per
             // pixel.
             spec.colourType = 2;
             spec.samples = [](int32_t x, int32_t y) {
                 uint16_t v = pageA().pixel(x, y) ? 0 : 255;
                 return std::vector<uint16_t>{v, v, v};
             };
             writeBytes(s.path("c.png"), pngBytes(spec));
         },
         {"convert", "@c.png", "@out.pbm"},
         0,
         "",
         {{"out.pbm", {a}}},
         {"c.png", "out.pbm"}},
        {"16-bit grey PNG: nearly white is not white",
         [](const Scratch& s) {
             PngSpec spec;
             spec.width = 4;
             spec.height = 2;
             spec.depth = 16;
             spec.samples = [](int32_t x, int32_t y) {
                 // 65534 is 0xFFFE, and its high byte alone is 0xFF. A reader that cut samples to
                 // 8 bits would take it for white and the case would not fail as it must. The
                 // pixel at x = 2, y = 1 is named as column 3, row 2.
                 return std::vector<uint16_t>{uint16_t(x == 2 && y == 1 ? 65534 : 65535)};
             };
             writeBytes(s.path("g.png"), pngBytes(spec));
         },
         {"convert", "@g.png", "@out.pbm"},
         1,
         "the pixel in column 3 of 4, row 2 of 2, is neither black nor white",
         {},
         {"g.png"}},
        {"grey with tRNS: transparent black is white paper",
         [](const Scratch& s) {
             PngSpec spec;
             spec.width = pageA().width;
             spec.height = pageA().height;
             spec.depth = 1;
             // PNG gives the transparent grey as a two-byte number even at depth 1, hence two
             // zeros. Every black pixel becomes paper, so the expected picture is all white.
             spec.transparency = {0, 0};  // grey 0 (black) is transparent
             spec.samples = [](int32_t x, int32_t y) {
                 // The reverse of bits(): in PNG grey a 0 is black and a 1 is white.
                 return std::vector<uint16_t>{uint16_t(pageA().pixel(x, y) ? 0 : 1)};
             };
             writeBytes(s.path("t.png"), pngBytes(spec));
         },
         {"convert", "@t.png", "@out.pbm"},
         0,
         "",
         {{"out.pbm", {makeTestImage(ImageKind::White, 37, 21)}}},
         {"out.pbm", "t.png"}},
        {"grey with alpha: transparent black is white paper",
         [](const Scratch& s) {
             PngSpec spec;
             spec.width = pageA().width;
             spec.height = pageA().height;
             spec.depth = 8;
             spec.colourType = 4;
             spec.samples = [](int32_t x, int32_t y) {
                 // Two samples per pixel, grey then alpha. Black ones have alpha 0 and white ones
                 // 255, so again nothing but white may remain.
                 return pageA().pixel(x, y) ? std::vector<uint16_t>{0, 0} : std::vector<uint16_t>{255, 255};
             };
             writeBytes(s.path("t.png"), pngBytes(spec));
         },
         {"convert", "@t.png", "@out.pbm"},
         0,
         "",
         {{"out.pbm", {makeTestImage(ImageKind::White, 37, 21)}}},
         {"out.pbm", "t.png"}},
        {"interlaced PNG, made by pnmtopng",
         [](const Scratch& s) {
             writePbm(s.path("a.pbm"), pageA());
             // Interlaced PNG spreads each row over several passes, so no row is complete until
             // the last ones are read. The tool writes to standard output, which the shell sends
             // into the file.
             tool("pnmtopng -interlace " + quoted(s.path("a.pbm")) + " > " + quoted(s.path("i.png")));
             remove(s.path("a.pbm").c_str());
         },
         {"convert", "@i.png", "@out.tif"},
         0,
         "",
         {{"out.tif", {a}}},
         {"i.png", "out.tif"}},
        {"interlaced grey PNG with --threshold",
         [](const Scratch& s) {
             writeBytes(s.path("g.pgm"), pgm(pageB(), 60, 200));
             tool("pnmtopng -interlace " + quoted(s.path("g.pgm")) + " > " + quoted(s.path("i.png")));
             remove(s.path("g.pgm").c_str());
         },
         {"convert", "--threshold", "128", "@i.png", "@out.pbm"},
         0,
         "",
         {{"out.pbm", {b}}},
         {"i.png", "out.pbm"}},
    };
    cases.insert(cases.end(), native.begin(), native.end());
#endif
    return cases;
}

class Keep : public testing::TestWithParam<KeepCase> {};

// Runs one row of the table in a folder of its own, so rows do not depend on each other or on
// their order. Outputs are read before the folder is listed.
TEST_P(Keep, Case)
{
    const KeepCase& c = GetParam();
    Scratch scratch;
    c.make(scratch);
    // A fatal assertion in `make` returns only from the function it stands in, so the test has to
    // look for it here; otherwise the command would run on inputs that are not there.
    if (testing::Test::HasFatalFailure()) return;
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(arg[0] == '@' ? scratch.path(arg.substr(1)) : arg);
    RunResult run = runCli(scratch, args);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.message.empty()) {
        // Success without a warning must be silent, so even a harmless extra line on standard
        // error fails the case.
        EXPECT_EQ(run.err, "");
    } else {
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    for (const Output& want : c.outputs) {
        SCOPED_TRACE(want.name);
        Read got = readOutput(scratch, want.name);
        // Has to be fatal: the loop below indexes got.pages by the number of wanted pages and
        // would read past the end of a shorter list.
        ASSERT_EQ(got.pages.size(), want.pages.size());
        for (size_t i = 0; i < want.pages.size(); i++) {
            EXPECT_TRUE(samePixels(got.pages[i], want.pages[i])) << "page " << i + 1;
        }
        EXPECT_EQ(got.dpiX, want.dpiX);
        EXPECT_EQ(got.dpiY, want.dpiY);
        if (want.name.size() > 4 && want.name.compare(want.name.size() - 4, 4, ".png") == 0 && want.dpiX) {
            // Checks the stored number itself, 300 / 0.0254 = 11811.02, so 11811. The dpi
            // comparison above is coarser: anything from 11792 to 11830 per metre rounds to 300.
            EXPECT_EQ(got.pixelsPerMetre, uint32_t(want.dpiX / 0.0254 + 0.5));
        }
    }
    std::vector<std::string> left;
    for (const std::string& name : scratch.names()) {
        if (name[0] != '.') left.push_back(name);
    }
    EXPECT_EQ(left, c.folder);
}

std::string caseName(const testing::TestParamInfo<KeepCase>& info)
{
    // GoogleTest accepts only letters, digits and underscores in a test name, so "%% and %d"
    // becomes "___and__d". Names that differ in punctuation alone would turn out equal, which is
    // not allowed. The cast keeps a negative char from reaching isalnum.
    std::string name;
    for (const char* p = info.param.name; *p; p++) name += isalnum(uint8_t(*p)) ? *p : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, Keep, testing::ValuesIn(keepCases()), caseName);

// info says how many pages a file has.
TEST(KeepInfo, PageCount)
{
    Scratch scratch;
    writeTwoPages(scratch);
    RunResult run = runCli(scratch, {"info", scratch.path("two.pbm")});
    EXPECT_EQ(run.status, 0) << run.err;
    // Compares the whole output, so any change of wording in this line shows here. The size is
    // that of the first page, while the count covers both.
    EXPECT_EQ(
        std::string(run.out.begin(), run.out.end()),
        scratch.path("two.pbm") + ": pbm, 37 x 21, resolution not given, none, 2 pages (the first shown)\n");
}

// Every resolution the format holds comes back exactly through fltInfo.
TEST(KeepResolution, FormatRoundTripAtTheEdges)
{
    Scratch scratch;
    writePbm(scratch.path("a.pbm"), pageB());
    // Both ends of the range and their neighbours are included. Each round writes over the a.rl of
    // the one before, so the conversion must also accept an output that already exists.
    for (const char* dpi : {"1", "2", "125", "126", "127", "300", "16383", "32766", "32767"}) {
        SCOPED_TRACE(dpi);
        // Fatal, because after a failed conversion a.rl could still be the file of the previous
        // round and info would describe that one.
        ASSERT_EQ(
            runCli(scratch, {"convert", "--resolution", dpi, scratch.path("a.pbm"), scratch.path("a.rl")})
                .status,
            0);
        RunResult info = runCli(scratch, {"info", "--verbose", scratch.path("a.rl")});
        std::string out(info.out.begin(), info.out.end());
        // The label before the number and the unit after it keep a short value from matching
        // inside a longer one: "1 dpi" alone would not do, but "resolution x: 1 dpi" cannot be
        // found in a line for 125.
        EXPECT_NE(out.find(std::string("resolution x: ") + dpi + " dpi\n"), std::string::npos) << out;
    }
}

}  // namespace
