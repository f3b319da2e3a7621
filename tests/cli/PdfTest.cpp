// The PDF writer on its own (geometry, strings, structure), and filterhost's
// PDF output: Group 4 data passed through byte for byte and checked on the
// way, every image of a multi-image input a page, several inputs into one
// document, the document's metadata. What the pages look like to real
// readers is checked in tests/pdf.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "rlimage/formats/Pdf.h"
#include "refhost/fax/T6Codec.h"
#include "tests/cli/CliTest.h"
#include "tests/cli/PdfParse.h"

using namespace rlimage;

namespace {

// The format's header as filterhost writes it: the Group 4 data follow it.
const size_t FORMAT_HEADER_BYTES = 1024;

// A null value removes the variable. On Windows _putenv_s does that when it is given an empty
// string.
void setEnvironment(const char* name, const char* value)
{
#ifdef _WIN32
    _putenv_s(name, value ? value : "");
#else
    if (value) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
#endif
}

// Sets a variable for the scope of one test and restores it after.
class ScopedEnvironment {
public:
    // Objects for the same variable may be nested: they are destroyed in reverse order, so the
    // inner one puts back the outer one's value before the outer restores the original.
    ScopedEnvironment(const char* name, const char* value) : name_(name)
    {
        const char* old = getenv(name);
        had_ = old != nullptr;
        // Copied before the variable is changed, because the text getenv points to may be
        // overwritten by that change.
        if (had_) old_ = old;
        setEnvironment(name, value);
    }
    ~ScopedEnvironment() { setEnvironment(name_, had_ ? old_.c_str() : nullptr); }

private:
    // Only the pointer is kept, so the name must outlive the object; a string literal does.
    const char* name_;
    // Tells a variable that was unset from one that was set but empty, so that the destructor
    // knows whether to remove it.
    bool had_ = false;
    std::string old_;
};

// Where the centre of stored pixel (x, y) lands on the page, in units.
void landing(const PdfGeometry& g, const PdfPage& page, int32_t x, int32_t y, double* px, double* py)
{
    // A PDF image fills the unit square with its first row at the top, so v runs against y. The
    // half moves to the pixel's centre: pixel (0, 0) of a 30 x 10 image is at u = 0.0167, v =
    // 0.95. The matrix then takes that point to the page.
    double u = (x + 0.5) / page.width, v = 1 - (y + 0.5) / page.height;
    *px = g.matrix[0] * u + g.matrix[2] * v + g.matrix[4];
    *py = g.matrix[1] * u + g.matrix[3] * v + g.matrix[5];
}

// Which corner of the shown image a point is nearest: "TL", "TR", "BL", "BR".
std::string corner(const PdfGeometry& g, double x, double y)
{
    // The image is expected against the top left of the page, so on a page larger than the image
    // its bottom edge lies above 0. The point belongs to whichever edge it is nearer.
    double top = g.pageHeight, bottom = g.pageHeight - g.imageHeight;
    std::string vertical = y - bottom > top - y ? "T" : "B";
    return vertical + (x < g.imageWidth / 2 ? "L" : "R");
}

// Two corners are needed to pin an orientation down. 1 and 5 both show the first pixel at the top
// left, but row 0 then runs to the right in 1 and downwards in 5.
TEST(PdfGeometry, OrientationsShowRowZeroWhereTiffSays)
{
    // Where the first and the last pixel of row 0 are shown, for orientations 1 to 8.
    const char* const first[8] = {"TL", "TR", "BR", "BL", "TL", "TR", "BR", "BL"};
    // From orientation 5 on, row 0 is shown as a column. In 6, for instance, it starts at the top
    // right and runs down the right-hand side.
    const char* const rowEnd[8] = {"TR", "TL", "BL", "BR", "BL", "BR", "TR", "TL"};
    for (int orientation = 1; orientation <= 8; orientation++) {
        PdfPage page;
        page.width = 30;
        page.height = 10;
        // At 72 dpi a pixel is exactly one unit, so the sizes expected below are the pixel counts
        // themselves.
        page.dpiX = page.dpiY = 72;
        page.orientation = orientation;
        PdfGeometry g;
        ASSERT_TRUE(pdfPageGeometry(page, &g));
        // Orientations 5 to 8 swap the axes, so the 30 x 10 picture is shown 10 wide and 30 high.
        bool turned = orientation >= 5;
        EXPECT_DOUBLE_EQ(g.imageWidth, turned ? 10 : 30) << orientation;
        EXPECT_DOUBLE_EQ(g.imageHeight, turned ? 30 : 10) << orientation;
        double x, y;
        landing(g, page, 0, 0, &x, &y);
        EXPECT_EQ(corner(g, x, y), first[orientation - 1]) << "orientation " << orientation;
        landing(g, page, page.width - 1, 0, &x, &y);
        EXPECT_EQ(corner(g, x, y), rowEnd[orientation - 1]) << "orientation " << orientation;
        // The image stays on the page.
        for (int32_t px : {0, page.width - 1}) {
            for (int32_t py : {0, page.height - 1}) {
                landing(g, page, px, py, &x, &y);
                EXPECT_TRUE(x > 0 && x < g.pageWidth && y > 0 && y < g.pageHeight) << orientation;
            }
        }
    }
}

// A side is pixels * 72 / dpi, divided by the user unit. 25201 pixels at 126 dpi make 14400.57,
// just over the largest page, so the unit becomes 2 and the side 7200.2857. Along the other side,
// 10 pixels shrink to 2.857 and the page is held at 3 while the image keeps its size.
TEST(PdfGeometry, SizesUnitsAndSlivers)
{
    // The page and image sizes are listed separately because they differ for slivers. The unit
    // applies to both axes: 100001 pixels at 100 dpi are 72000.72, which a unit of 5 leaves at
    // 14400.14, so it takes 6, and the short side goes from 7.2 to 1.2.
    const struct {
        int32_t width, height;
        uint32_t dpiX, dpiY;
        int orientation;
        uint32_t unit;
        double pageWidth, pageHeight, imageWidth, imageHeight;
    } rows[] = {
        {360, 240, 126, 126, 1, 1, 205.7142857, 137.1428571, 205.7142857, 137.1428571},
        {1728, 1100, 204, 98, 1, 1, 609.8823529, 808.1632653, 609.8823529, 808.1632653},
        {2550, 3300, 300, 300, 1, 1, 612, 792, 612, 792},
        // 200 inches exactly is still a page of unit 1; a pixel more needs 2.
        {10, 25200, 126, 126, 1, 1, 5.7142857, 14400, 5.7142857, 14400},
        {10, 25201, 126, 126, 1, 2, 3, 7200.2857143, 2.8571429, 7200.2857143},
        {25201, 10, 126, 126, 6, 2, 3, 7200.2857143, 2.8571429, 7200.2857143},
        {100000, 10, 100, 100, 1, 5, 14400, 3, 14400, 1.44},
        {100001, 10, 100, 100, 1, 6, 12000.12, 3, 12000.12, 1.2},
        // Slivers: the page is 3 units, the image keeps its size.
        {1, 5, 126, 126, 1, 1, 3, 3, 0.5714286, 2.8571429},
        {1, 1, 126, 126, 1, 1, 3, 3, 0.5714286, 0.5714286},
        {7, 1, 72, 72, 1, 1, 7, 3, 7, 1},
    };
    for (const auto& row : rows) {
        PdfPage page;
        page.width = row.width;
        page.height = row.height;
        page.dpiX = row.dpiX;
        page.dpiY = row.dpiY;
        page.orientation = row.orientation;
        PdfGeometry g;
        ASSERT_TRUE(pdfPageGeometry(page, &g)) << row.width << "x" << row.height;
        SCOPED_TRACE(std::to_string(row.width) + " x " + std::to_string(row.height));
        // The unit is compared exactly, for it is a whole number and the choice being tested; the
        // sizes are quotients rounded to seven places in the table.
        EXPECT_EQ(g.userUnit, row.unit);
        EXPECT_NEAR(g.pageWidth, row.pageWidth, 1e-6);
        EXPECT_NEAR(g.pageHeight, row.pageHeight, 1e-6);
        EXPECT_NEAR(g.imageWidth, row.imageWidth, 1e-6);
        EXPECT_NEAR(g.imageHeight, row.imageHeight, 1e-6);
        EXPECT_LE(g.pageWidth, PDF_PAGE_MAX_UNITS);
        EXPECT_LE(g.pageHeight, PDF_PAGE_MAX_UNITS);
    }
    // A page on which nothing was set has to be refused. It is then given a size and a resolution,
    // which leaves the orientation of 9, outside 1 to 8, as the reason for the second refusal.
    PdfPage none;
    PdfGeometry g;
    EXPECT_FALSE(pdfPageGeometry(none, &g));
    none.width = none.height = 5;
    none.dpiX = none.dpiY = 100;
    none.orientation = 9;
    EXPECT_FALSE(pdfPageGeometry(none, &g));
}

// Numbers are rounded to four places with no trailing zeros, and one that rounds to nothing must
// come out as "0" without a sign. Text is written as hex, which is why parentheses need no escape.
// U+1F600 lies above FFFF and becomes the surrogate pair D83D DE00.
TEST(PdfStrings, NumbersTextAndDates)
{
    EXPECT_EQ(pdfNumber(205.714285714), "205.7143");
    EXPECT_EQ(pdfNumber(3), "3");
    EXPECT_EQ(pdfNumber(-0.00001), "0");
    EXPECT_EQ(pdfNumber(-612.5), "-612.5");
    // Parentheses and backslashes cannot end the string; U+00E9 and an astral character as UTF-16BE.
    EXPECT_EQ(pdfHexText("a()\\\xC3\xA9\xF0\x9F\x98\x80"), "<FEFF006100280029005C00E9D83DDE00>");
    // Malformed UTF-8: a stray continuation byte, a cut sequence, an overlong form, a surrogate.
    EXPECT_EQ(pdfHexText("\x80"
                         "a\xE2\x82"
                         "b\xC0\xAF\xED\xA0\x80"),
              "<FEFFFFFD0061FFFD0062FFFDFFFDFFFD>");
    // Even an empty text carries the byte order mark.
    EXPECT_EQ(pdfHexText(""), "<FEFF>");
    EXPECT_EQ(pdfDate(0), "D:19700101000000Z");
    // The last second of 29 February 2000: a leap day in a century year, which is a leap year
    // because 400 divides it.
    EXPECT_EQ(pdfDate(951782400 + 86399), "D:20000229235959Z");
    EXPECT_EQ(pdfDate(1700000000), "D:20231114221320Z");
    // The last second that still has a year of four digits.
    EXPECT_EQ(pdfDate(253402300799LL), "D:99991231235959Z");
}

// Pages of arbitrary bytes: the structure must hold whatever the data are,
// "endstream" inside them included.
TEST(PdfWriterStructure, TableLengthsAndPagesHold)
{
    Scratch scratch;
    const std::string path = scratch.path("raw.pdf");
    // The second entry imitates the end of a stream and holds a zero byte, so its length of 20 is
    // given explicitly; without it the string would stop at the zero. The third checks that a page
    // without data still makes a valid stream.
    const std::vector<std::string> datas = {"abc", std::string("\nendstream\nendobj\n\0\xFF", 20), ""};
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    PdfWriter writer;
    PdfInfo info;
    info.producer = "test";
    info.title = "Plan (rev. 2)";
    info.creationTime = 86400;
    ASSERT_TRUE(writer.begin(file, info));
    for (size_t i = 0; i < datas.size(); i++) {
        PdfPage page;
        // Widths of 8, 9 and 10 tell the pages apart when they are read back, and at 72 dpi they
        // are also the widths of the MediaBoxes.
        page.width = int32_t(8 + i);
        page.height = 3;
        page.dpiX = page.dpiY = 72;
        // Set on the middle page alone, so a flag that leaked from one page to the next would
        // show.
        page.blackIs1 = i == 1;
        ASSERT_TRUE(writer.beginPage(page));
        // Data in two pieces, as a copy hands them over.
        const std::string& data = datas[i];
        // For "abc" the pieces are 1 and 2 bytes. For the empty entry both calls pass a length of
        // 0, which has to succeed.
        ASSERT_TRUE(writer.writeImageData(reinterpret_cast<const uint8_t*>(data.data()), data.size() / 2));
        ASSERT_TRUE(writer.writeImageData(reinterpret_cast<const uint8_t*>(data.data()) + data.size() / 2,
                                          data.size() - data.size() / 2));
        ASSERT_TRUE(writer.endPage());
    }
    ASSERT_TRUE(writer.finish());
    // The file is closed before it is read back by path, so that buffered bytes are on disk.
    fclose(file);

    ParsedPdf pdf = parsePdf(readBytes(path));
    EXPECT_EQ(pdf.problems, std::vector<std::string>{});
    ASSERT_EQ(pdf.pages.size(), datas.size());
    for (size_t i = 0; i < datas.size(); i++) {
        // The stream is found through the page tree, the page's resources and the length, so the
        // comparison also covers the offsets and references on the way there.
        const PdfObject& image = pdf.pages[i].image;
        EXPECT_EQ(std::string(image.stream.begin(), image.stream.end()), datas[i]) << i;
        EXPECT_EQ(pdfValue(image.dictionary, "Width"), std::to_string(8 + i));
        EXPECT_EQ(pdfValue(pdfValue(image.dictionary, "DecodeParms"), "BlackIs1"), i == 1 ? "true" : "false");
        EXPECT_EQ(pdfNumbers(pdfValue(pdf.pages[i].page, "MediaBox")),
                  (std::vector<double>{0, 0, 8.0 + i, 3}));
    }
    // The trailer holds a reference such as "N 0 R"; atoi stops at the space and leaves the object
    // number.
    std::string infoDictionary =
        pdf.objects[uint32_t(atoi(pdfValue(pdf.trailer, "Info").c_str()))].dictionary;
    EXPECT_EQ(pdfValue(infoDictionary, "Title"), pdfHexText("Plan (rev. 2)"));
    // 86400 seconds are one day after the epoch. The parentheses are part of the value pdfValue
    // returns for a string.
    EXPECT_EQ(pdfValue(infoDictionary, "CreationDate"), "(D:19700102000000Z)");
    EXPECT_EQ(writer.pageCount(), 3);
}

// Calls in the wrong order must be refused, and a refusal must last: the writer does not recover
// for a later call that would be right by itself.
TEST(PdfWriterStructure, MisuseFailsAndSticks)
{
    Scratch scratch;
    FILE* file = fopen(scratch.path("bad.pdf").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    PdfWriter writer;
    ASSERT_TRUE(writer.begin(file, PdfInfo{}));
    const uint8_t byte = 0;
    // No page has been begun, so there is no image these bytes could belong to.
    EXPECT_FALSE(writer.writeImageData(&byte, 1));
    EXPECT_FALSE(writer.error().empty());
    PdfPage page;
    // The page is given a size and a resolution, so that the refusal comes from the earlier
    // failure and not from the page.
    page.width = page.height = 1;
    page.dpiX = page.dpiY = 72;
    EXPECT_FALSE(writer.beginPage(page));  // the first failure sticks
    fclose(file);

    FILE* empty = fopen(scratch.path("empty.pdf").c_str(), "wb");
    ASSERT_NE(empty, nullptr);
    PdfWriter none;
    ASSERT_TRUE(none.begin(empty, PdfInfo{}));
    EXPECT_FALSE(none.finish());  // a document of no pages is no PDF
    fclose(empty);
}

// filterhost's PDFs, on files the tests make.
class PdfConvert : public testing::Test {
protected:
    // Writes a generated picture and keeps it in images_ under the file's name, so that a test can
    // later compare pages with images_[name]. Using a name again replaces both the file and the
    // picture.
    std::string pbm(const std::string& name, ImageKind kind, int32_t width, int32_t height, uint32_t seed = 1)
    {
        images_[name] = makeTestImage(kind, width, height, seed);
        writePbm(scratch_.path(name), images_[name]);
        return scratch_.path(name);
    }

    // Leaves two files in the scratch directory, NAME.pbm and the Group 4 file NAME made from it
    // by the program itself. Both names map to the same picture. Tests that list the directory
    // have to count both.
    std::string group4(const std::string& name, ImageKind kind, int32_t width, int32_t height)
    {
        std::string from = pbm(name + ".pbm", kind, width, height);
        RunResult made = runCli(scratch_, {"convert", "--to", "rl-g4", from, scratch_.path(name)});
        // EXPECT, not ASSERT: the fatal form returns without a value, which a function returning a
        // string cannot do.
        EXPECT_EQ(made.status, 0) << made.err;
        images_[name] = images_[name + ".pbm"];
        return scratch_.path(name);
    }

    // The document `command` makes of `inputs` on one thread, checked to be
    // the same bytes, with the same messages (*err), on two, seven and one
    // thread per core.
    Bytes sameOnAnyNumberOfThreads(const std::vector<std::string>& command,
                                   const std::vector<std::string>& inputs, const std::string& name,
                                   std::string* err)
    {
        const std::string out = scratch_.path(name);
        Bytes first;
        for (const char* threads : {"1", "2", "7", ""}) {
            SCOPED_TRACE(std::string("-j ") + threads);
            std::vector<std::string> args = command;
            if (*threads) args.insert(args.end(), {"-j", threads});
            args.insert(args.end(), inputs.begin(), inputs.end());
            args.push_back(out);
            RunResult run = runCli(scratch_, args);
            EXPECT_EQ(run.status, 0) << run.err;
            if (*threads == '1') {
                first = readBytes(out);
                *err = run.err;
                continue;
            }
            EXPECT_TRUE(readBytes(out) == first);
            EXPECT_EQ(run.err, *err);
        }
        EXPECT_FALSE(first.empty());
        return first;
    }

    // The rows a page's stream decodes to, through the project's decoder.
    static TestImage decoded(const PdfObject& image)
    {
        // The size comes from the image's own dictionary, so wrong /Width or /Height entries show
        // up as a mismatch too. A failed start or row gives back an empty image instead of a
        // partly decoded one.
        TestImage out;
        out.width = atoi(pdfValue(image.dictionary, "Width").c_str());
        out.height = atoi(pdfValue(image.dictionary, "Height").c_str());
        // Rows are padded to whole bytes: 61 pixels take 8.
        out.stride = (size_t(out.width) + 7) / 8;
        out.pixels.assign(out.stride * size_t(out.height), 0);
        std::vector<uint8_t> workspace(size_t(t6DecoderWorkspaceSize(out.width)));
        T6Decoder decoder;
        if (t6DecoderInit(&decoder, out.width, out.height, workspace.data(), workspace.size()) != T6_OK)
            return {};
        const uint8_t* data = image.stream.data();
        size_t left = image.stream.size();
        for (int32_t y = 0; y < out.height; y++) {
            // The decoder reports how many bytes each row consumed, and the next row goes on from
            // there. Any answer but a finished row, running out of data included, ends the
            // decoding.
            size_t used = 0;
            if (t6Decode(&decoder, data, left, &used, out.row(y)) != T6_ROW_READY) return {};
            data += used;
            left -= used;
        }
        return out;
    }

    Scratch scratch_;
    std::map<std::string, TestImage> images_;
};

// Group 4 input must not be coded anew: the stream has to equal the file's bytes after the header.
// Decoding both and comparing pixels would miss a second coding that happens to show the same
// picture.
TEST_F(PdfConvert, Group4DataPassThroughByteForByte)
{
    std::string in = group4("page.rl", ImageKind::Drawing, 333, 77);
    RunResult run = runCli(scratch_, {"convert", in, scratch_.path("page.pdf")});
    ASSERT_EQ(run.status, 0) << run.err;
    ParsedPdf pdf = parsePdf(readBytes(scratch_.path("page.pdf")));
    EXPECT_EQ(pdf.problems, std::vector<std::string>{});
    ASSERT_EQ(pdf.pages.size(), 1u);
    const PdfObject& image = pdf.pages[0].image;
    Bytes file = readBytes(in);
    EXPECT_EQ(image.stream, Bytes(file.begin() + FORMAT_HEADER_BYTES, file.end()));
    // Everything readers otherwise guess at.
    EXPECT_EQ(pdfValue(image.dictionary, "Filter"), "/CCITTFaxDecode");
    EXPECT_EQ(pdfValue(image.dictionary, "ColorSpace"), "/DeviceGray");
    EXPECT_EQ(pdfValue(image.dictionary, "BitsPerComponent"), "1");
    // pdfValue gives "" for a missing key, so this demands that there be no /Decode entry;
    // /DecodeParms does not count as one.
    EXPECT_EQ(pdfValue(image.dictionary, "Decode"), "");
    // The whole dictionary is compared as text, spacing and order included. /K -1 stands for Group
    // 4, and the columns and rows are the picture's 333 x 77.
    EXPECT_EQ(pdfValue(image.dictionary, "DecodeParms"), "<< /K -1 /Columns 333 /Rows 77 /BlackIs1 false >>");
    // 126 dpi, the format's default: 333 pixels are 333 * 72 / 126 units.
    EXPECT_EQ(pdfNumbers(pdfValue(pdf.pages[0].page, "MediaBox")), (std::vector<double>{0, 0, 190.2857, 44}));
}

// A PBM has no Group 4 data to pass on, so here the decoded pixels are compared. The resolution is
// across x down: 61 * 72 / 300 = 14.64 units wide and 23 * 72 / 200 = 8.28 high.
TEST_F(PdfConvert, EveryOtherInputIsCodedOnce)
{
    std::string in = pbm("page.pbm", ImageKind::Noise, 61, 23);
    RunResult run = runCli(scratch_, {"convert", "--resolution", "300x200", in, scratch_.path("page.pdf")});
    ASSERT_EQ(run.status, 0) << run.err;
    ParsedPdf pdf = parsePdf(readBytes(scratch_.path("page.pdf")));
    EXPECT_EQ(pdf.problems, std::vector<std::string>{});
    ASSERT_EQ(pdf.pages.size(), 1u);
    EXPECT_TRUE(samePixels(decoded(pdf.pages[0].image), images_["page.pbm"]));
    EXPECT_EQ(pdfNumbers(pdfValue(pdf.pages[0].page, "MediaBox")), (std::vector<double>{0, 0, 14.64, 8.28}));
}

TEST_F(PdfConvert, SeveralInputsOnePageEachInOrder)
{
    std::string a = group4("a.rl", ImageKind::Text, 200, 50);
    std::string b = pbm("b.pbm", ImageKind::Drawing, 9, 31);
    std::string c = scratch_.path("c.rl");
    // c.rl is made from b.pbm, so pages 2 and 3 must show the same picture although their inputs
    // differ in format.
    ASSERT_EQ(runCli(scratch_, {"convert", "--to", "rl", b, c}).status, 0);
    // The first input is given again as the last one, to see that a repeated file gets a page of
    // its own.
    RunResult run = runCli(scratch_, {"convert", a, b, c, a, scratch_.path("set.pdf")});
    ASSERT_EQ(run.status, 0) << run.err;
    ParsedPdf pdf = parsePdf(readBytes(scratch_.path("set.pdf")));
    EXPECT_EQ(pdf.problems, std::vector<std::string>{});
    ASSERT_EQ(pdf.pages.size(), 4u);
    const TestImage* expected[] = {&images_["a.rl"], &images_["b.pbm"], &images_["b.pbm"], &images_["a.rl"]};
    for (size_t i = 0; i < 4; i++) EXPECT_TRUE(samePixels(decoded(pdf.pages[i].image), *expected[i])) << i;
    // Pages that repeat an input repeat its bytes, not an object.
    EXPECT_EQ(pdf.pages[0].image.stream, pdf.pages[3].image.stream);
    // The resources name the image object, so different text means different objects, even though
    // the streams are equal.
    EXPECT_NE(pdfValue(pdf.pages[0].page, "Resources"), pdfValue(pdf.pages[3].page, "Resources"));
}

TEST_F(PdfConvert, EveryImageOfAMultiImagePbmIsAPage)
{
    // The three differ in size, kind and seed, so pages in the wrong order cannot pass for each
    // other.
    const TestImage images[3] = {makeTestImage(ImageKind::Text, 90, 30, 3),
                                 makeTestImage(ImageKind::Noise, 13, 17, 4),
                                 makeTestImage(ImageKind::Drawing, 40, 64, 5)};
    Bytes three;
    for (const TestImage& image : images) {
        // A PBM of several images is just the files one after another, with nothing between them.
        Bytes one = pbmBytes(image);
        three.insert(three.end(), one.begin(), one.end());
    }
    const std::string in = scratch_.path("three.pbm");
    writeBytes(in, three);
    ASSERT_EQ(runCli(scratch_, {"convert", in, scratch_.path("all.pdf")}).status, 0);
    ParsedPdf all = parsePdf(readBytes(scratch_.path("all.pdf")));
    EXPECT_EQ(all.problems, std::vector<std::string>{});
    ASSERT_EQ(all.pages.size(), 3u);
    for (size_t i = 0; i < 3; i++) EXPECT_TRUE(samePixels(decoded(all.pages[i].image), images[i])) << i;

    // Pages are counted from 1 on the command line and from 0 in the array, so page 2 is
    // images[1].
    ASSERT_EQ(runCli(scratch_, {"convert", "--page", "2", in, scratch_.path("two.pdf")}).status, 0);
    ParsedPdf two = parsePdf(readBytes(scratch_.path("two.pdf")));
    ASSERT_EQ(two.pages.size(), 1u);
    EXPECT_TRUE(samePixels(decoded(two.pages[0].image), images[1]));

    // %d in OUT: a PDF per page, numbered from 1.
    ASSERT_EQ(runCli(scratch_, {"convert", in, scratch_.path("page-%d.pdf")}).status, 0);
    for (size_t i = 0; i < 3; i++) {
        ParsedPdf page = parsePdf(readBytes(scratch_.path("page-" + std::to_string(i + 1) + ".pdf")));
        ASSERT_EQ(page.pages.size(), 1u) << i;
        EXPECT_TRUE(samePixels(decoded(page.pages[0].image), images[i])) << i;
    }
    // One past the end: the message has to state how many pages there are, and no output may
    // appear.
    RunResult missing = runCli(scratch_, {"convert", "--page", "4", in, scratch_.path("four.pdf")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("has 3 pages, no page 4"), std::string::npos) << missing.err;
    EXPECT_FALSE(fileExists(scratch_.path("four.pdf")));
}

// The data are checked while they are copied, so damage can come to light after part of the PDF is
// written. The run must then fail, name the row and leave no trace of the output.
TEST_F(PdfConvert, DamagedOrShortGroup4FailsAndLeavesNothing)
{
    std::string in = group4("page.rl", ImageKind::Drawing, 120, 40);
    Bytes good = readBytes(in);
    struct Case {
        const char* name;
        Bytes bytes;
        const char* message;
    };
    // Keeps the header and half of the data, so the header still promises 40 rows. The row where
    // the data end depends on the coding, which is why the expected message stops before its
    // number.
    Bytes cut(good.begin(), good.begin() + FORMAT_HEADER_BYTES + (good.size() - FORMAT_HEADER_BYTES) / 2);
    Bytes bad = good;
    // Zeros from here on: more zeros in a row than any code has.
    std::fill(bad.begin() + FORMAT_HEADER_BYTES + 20, bad.end(), 0x00);
    // The header alone. Here the row is known, and it shows that messages count rows from 1.
    Bytes noData(good.begin(), good.begin() + FORMAT_HEADER_BYTES);
    const Case cases[] = {
        {"cut", cut, "the Group 4 data end in row "},
        {"damaged", bad, "damaged Group 4 data in row "},
        {"no data", noData, "the Group 4 data end in row 1 of 40"},
    };
    for (const Case& c : cases) {
        // Each case overwrites the same input, so the directory listing below is the same for all
        // of them.
        writeBytes(in, c.bytes);
        const std::string out = scratch_.path("page.pdf");
        RunResult run = runCli(scratch_, {"convert", in, out});
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_NE(run.err.find("filterhost: " + in + ": " + c.message), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(" of 40"), std::string::npos) << run.err;
        EXPECT_FALSE(fileExists(out)) << c.name;
        // Just the input and the PBM it was made from: a temporary file left beside the output
        // would show up here.
        EXPECT_EQ(scratch_.names(), (std::vector<std::string>{"page.rl", "page.rl.pbm"})) << c.name;
    }
}

// Pages checked on other threads ahead of the writer: the document is the
// same bytes on one thread (each page checked as it is copied), two, seven
// and one per core; PDF and TIFF alike, Group 4 pages between coded ones,
// a page used twice, one too large to be held ahead and one whose data run
// on past its last row, which warns once, in its place.
TEST_F(PdfConvert, DocumentsTheSameOnAnyNumberOfThreads)
{
    ScopedEnvironment epoch("SOURCE_DATE_EPOCH", "1700000000");
    const ImageKind kinds[] = {ImageKind::Text, ImageKind::Drawing, ImageKind::Noise, ImageKind::NearBlank};
    std::vector<std::string> inputs;
    for (int n = 0; n < 30; n++) {
        const std::string name = "p" + std::to_string(n);
        inputs.push_back(n % 9 == 4 ? pbm(name + ".pbm", kinds[n % 4], 70 + n, 50, uint32_t(n))
                                    : group4(name + ".rl", kinds[n % 4], 90 + 13 * n, 40 + n));
    }
    inputs.push_back(inputs[0]);
    // Over 2 MB of data, more than a page held ahead: the writer checks it.
    inputs[12] = group4("big.rl", ImageKind::Noise, 3000, 3000);
    Bytes longer = readBytes(inputs[7]);
    longer.insert(longer.end(), {0xFF, 0x00, 0x12});
    writeBytes(inputs[7], longer);
    std::vector<std::string> types = {"pdf"};
    if (availableTypes().size() > 3) types.push_back("tiff");
    for (const std::string& type : types) {
        SCOPED_TRACE(type);
        std::string err;
        const Bytes first = sameOnAnyNumberOfThreads({"convert", "--to", type}, inputs, "all." + type, &err);
        EXPECT_NE(err.find(inputs[7] + ": warning: the Group 4 data continue past row"), std::string::npos)
            << err;
        if (type != "pdf") continue;
        ParsedPdf pdf = parsePdf(first);
        EXPECT_EQ(pdf.problems, std::vector<std::string>{});
        ASSERT_EQ(pdf.pages.size(), inputs.size());
        for (size_t i = 0; i < inputs.size(); i++) {
            const std::string name = inputs[i].substr(inputs[i].find_last_of("/\\") + 1);
            EXPECT_TRUE(samePixels(decoded(pdf.pages[i].image), images_[name])) << name;
        }
    }
}

// JBIG2 pages coded on other threads ahead of the writer: the document and
// its messages are the same on one thread (each page coded as it is
// written), two, seven and one per core, from every kind of page: rows of
// rl and pbm files, rl-g4 data (one running on past its last row, which
// warns in its place), the Group 4 pages of a TIFF, a page used twice, and
// one left in Group 4 as the smaller coding.
TEST_F(PdfConvert, Jbig2DocumentsTheSameOnAnyNumberOfThreads)
{
    ScopedEnvironment epoch("SOURCE_DATE_EPOCH", "1700000000");
    const ImageKind kinds[] = {ImageKind::Text, ImageKind::Drawing, ImageKind::Noise, ImageKind::NearBlank};
    std::vector<std::string> inputs;
    for (int n = 0; n < 15; n++) {
        const std::string name = "p" + std::to_string(n);
        const ImageKind kind = kinds[n % 4];
        const int32_t width = 300 + 13 * n, height = 200 + n;
        if (n % 3 == 0) {
            inputs.push_back(group4(name + ".rl", kind, width, height));
            continue;
        }
        inputs.push_back(pbm(name + ".pbm", kind, width, height, uint32_t(n)));
        if (n % 3 == 1) continue;
        RunResult made =
            runCli(scratch_, {"convert", "--to", "rl", inputs.back(), scratch_.path(name + ".rl")});
        ASSERT_EQ(made.status, 0) << made.err;
        inputs.back() = scratch_.path(name + ".rl");
    }
    size_t pages = inputs.size();
    if (availableTypes().size() > 3) {
        const std::string tiff = scratch_.path("three.tiff");
        RunResult made = runCli(scratch_, {"convert", "--to", "tiff", inputs[1], inputs[3], inputs[4], tiff});
        ASSERT_EQ(made.status, 0) << made.err;
        inputs.insert(inputs.begin() + 6, tiff);
        pages += 3;
    }
    inputs.push_back(pbm("tiny.pbm", ImageKind::NearBlank, 16, 2));
    inputs.push_back(inputs[0]);
    pages += 2;
    Bytes longer = readBytes(inputs[3]);
    longer.insert(longer.end(), {0xFF, 0x00, 0x12});
    writeBytes(inputs[3], longer);
    std::string firstErr;
    const Bytes first = sameOnAnyNumberOfThreads({"convert", "--verbose", "--compress", "jbig2"}, inputs,
                                                 "all.pdf", &firstErr);
    EXPECT_NE(firstErr.find("page " + std::to_string(pages - 1) + ": Group 4, "), std::string::npos)
        << firstErr;
    EXPECT_NE(firstErr.find(inputs[3] + ": warning: the Group 4 data continue past row"), std::string::npos)
        << firstErr;
    ParsedPdf pdf = parsePdf(first);
    EXPECT_EQ(pdf.problems, std::vector<std::string>{});
    ASSERT_EQ(pdf.pages.size(), pages);
    EXPECT_EQ(pdfValue(pdf.pages[0].image.dictionary, "Filter"), "/JBIG2Decode");
    EXPECT_EQ(pdfValue(pdf.pages[pages - 2].image.dictionary, "Filter"), "/CCITTFaxDecode");
    EXPECT_TRUE(samePixels(decoded(pdf.pages[pages - 2].image), images_["tiny.pbm"]));
}

// Damage on the first or on the last page of 1000 fails the whole document
// with that page's file and row, as the check on one thread says it, and
// leaves nothing; the checks (or JBIG2 codings) ahead neither hide it nor
// report another page.
TEST_F(PdfConvert, DamageOnTheFirstOrLastOfAThousandPages)
{
    std::string page = group4("page.rl", ImageKind::Drawing, 64, 40);
    const Bytes good = readBytes(page);
    Bytes bad = good;
    std::fill(bad.begin() + FORMAT_HEADER_BYTES + 20, bad.end(), 0x00);
    std::vector<std::string> inputs, expectedNames = {"page.rl", "page.rl.pbm"};
    for (int n = 0; n < 1000; n++) {
        char name[16];
        snprintf(name, sizeof name, "p%04d.rl", n);
        inputs.push_back(scratch_.path(name));
        expectedNames.push_back(name);
        writeBytes(inputs.back(), good);
    }
    std::sort(expectedNames.begin(), expectedNames.end());
    for (size_t damaged : {size_t(0), size_t(999)}) {
        writeBytes(inputs[damaged], bad);
        std::string serialErr;
        // JBIG2 pages are coded ahead, not checked: the same message.
        const char* const runs[][2] = {{"group4", "1"}, {"group4", "3"}, {"group4", ""},
                                       {"jbig2", "1"},  {"jbig2", "3"},  {"jbig2", ""}};
        for (const auto& r : runs) {
            const char *compress = r[0], *threads = r[1];
            SCOPED_TRACE("page " + std::to_string(damaged + 1) + ", -j " + threads + ", " + compress);
            std::vector<std::string> args = {"convert", "--compress", compress};
            if (*threads) args.insert(args.end(), {"-j", threads});
            args.insert(args.end(), inputs.begin(), inputs.end());
            args.push_back(scratch_.path("all.pdf"));
            RunResult run = runCli(scratch_, args);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err.find("filterhost: " + inputs[damaged] + ": damaged Group 4 data in row "), 0u)
                << run.err;
            EXPECT_NE(run.err.find(" of 40 ("), std::string::npos) << run.err;
            if (serialErr.empty()) serialErr = run.err;
            EXPECT_EQ(run.err, serialErr);
            EXPECT_EQ(scratch_.names(), expectedNames);
        }
        writeBytes(inputs[damaged], good);
    }
}

TEST_F(PdfConvert, MetadataTitleAndReproducibleDate)
{
    std::string in = pbm("plan.pbm", ImageKind::Drawing, 40, 30);
    {
        // SOURCE_DATE_EPOCH replaces the clock as the creation date. Without it, two runs in
        // different seconds could give different bytes.
        ScopedEnvironment epoch("SOURCE_DATE_EPOCH", "1700000000");
        ASSERT_EQ(runCli(scratch_, {"convert", in, scratch_.path("one.pdf")}).status, 0);
        ASSERT_EQ(runCli(scratch_, {"convert", in, scratch_.path("two.pdf")}).status, 0);
        ASSERT_EQ(
            runCli(scratch_, {"convert", "--title", "Été (draft)", in, scratch_.path("titled.pdf")}).status,
            0);
        // Hides the valid value until the end of the block. A value that is no number must stop
        // the run, with a message naming the variable, and not fall back to the current time.
        ScopedEnvironment bad("SOURCE_DATE_EPOCH", "soon");
        RunResult refused = runCli(scratch_, {"convert", in, scratch_.path("bad.pdf")});
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find("SOURCE_DATE_EPOCH"), std::string::npos) << refused.err;
        EXPECT_FALSE(fileExists(scratch_.path("bad.pdf")));
    }
    EXPECT_EQ(readBytes(scratch_.path("one.pdf")), readBytes(scratch_.path("two.pdf")));
    // Returns the dictionary by value, a copy that outlives the parsed document local to the
    // lambda.
    auto info = [&](const std::string& name) {
        ParsedPdf pdf = parsePdf(readBytes(scratch_.path(name)));
        return pdf.objects[uint32_t(atoi(pdfValue(pdf.trailer, "Info").c_str()))].dictionary;
    };
    EXPECT_EQ(pdfValue(info("one.pdf"), "CreationDate"), "(D:20231114221320Z)");
    // Without --title the title is the input's file name, without its directory.
    EXPECT_EQ(pdfValue(info("one.pdf"), "Title"), pdfHexText("plan.pbm"));
    EXPECT_EQ(pdfValue(info("titled.pdf"), "Title"), pdfHexText("Été (draft)"));
    // Only the form is checked, a hex string that opens with the byte order mark; the producer's
    // wording is left free.
    EXPECT_EQ(pdfValue(info("one.pdf"), "Producer").substr(0, 5), "<FEFF");
}

TEST_F(PdfConvert, BatchMakesOnePdfPerInput)
{
    std::string a = group4("a.rl", ImageKind::Text, 64, 20);
    std::string b = pbm("b.pbm", ImageKind::Drawing, 17, 5);
    // A file of two images is one PDF of two pages, not a PDF per page.
    const std::string c = scratch_.path("c.pbm");
    // The picture of b comes first and that of a second, so page 2 of c.pdf is compared with a's
    // picture below.
    Bytes both = pbmBytes(images_["b.pbm"]), second = pbmBytes(images_["a.rl"]);
    both.insert(both.end(), second.begin(), second.end());
    writeBytes(c, both);
    std::filesystem::create_directory(std::filesystem::u8path(scratch_.path("out")));
    RunResult run =
        runCli(scratch_, {"convert", "--to", "pdf", "--quiet", "--out-dir", scratch_.path("out"), a, b, c});
    ASSERT_EQ(run.status, 0) << run.err;
    // Exactly three names: the two-image input must not be split into numbered files, and each
    // extension is replaced, not added to.
    EXPECT_EQ(scratch_.names("out"), (std::vector<std::string>{"a.pdf", "b.pdf", "c.pdf"}));
    ParsedPdf pdf = parsePdf(readBytes(scratch_.path("out/b.pdf")));
    ASSERT_EQ(pdf.pages.size(), 1u);
    EXPECT_TRUE(samePixels(decoded(pdf.pages[0].image), images_["b.pbm"]));
    ParsedPdf two = parsePdf(readBytes(scratch_.path("out/c.pdf")));
    ASSERT_EQ(two.pages.size(), 2u);
    EXPECT_TRUE(samePixels(decoded(two.pages[1].image), images_["a.rl"]));
}

TEST_F(PdfConvert, ToStandardOutput)
{
    std::string in = pbm("p.pbm", ImageKind::Stripes, 8, 8);
    // With "-" there is no file extension to tell the format, so --to names it.
    RunResult run = runCli(scratch_, {"convert", "--to", "pdf", in, "-"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Standard output must hold the PDF and nothing else. parsePdf wants "%PDF-" at byte 0 and
    // counts offsets from there, so a line of text printed ahead of it would be reported.
    ParsedPdf pdf = parsePdf(run.out);
    EXPECT_EQ(pdf.problems, std::vector<std::string>{});
    ASSERT_EQ(pdf.pages.size(), 1u);
    EXPECT_TRUE(samePixels(decoded(pdf.pages[0].image), images_["p.pbm"]));
}

}  // namespace
