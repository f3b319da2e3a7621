// What a newcomer reads against what the program does: several inputs into
// one file per page, what the batch summary counts, where a pixel is said
// to be, and the environment the manual describes.
#include <gtest/gtest.h>
#include <rlimage.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/cli/CliTest.h"
#include "tests/cli/Fixtures.h"
#include "tests/cli/PdfParse.h"

namespace {

// Page i of the tests' documents: each a size of its own, so that one page
// cannot pass for another.
TestImage page(int i)
{
    return makeTestImage(ImageKind::Drawing, 20 + 3 * i, 12 + 2 * i, uint32_t(i + 1));
}

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// An input of the pages `pages` (indexes for page()): a TIFF of 1-bit
// min-is-white pages or a netpbm file of P4 images, by its name; `grey`
// instead makes P5 images of mid grey, which no page without --threshold
// takes. No pages: no file.
struct Input {
    std::string name;
    std::vector<int> pages;
    bool grey = false;
};

void writeInput(const Scratch& scratch, const Input& input)
{
    if (input.pages.empty()) return;
    if (endsWith(input.name, ".tif")) {
        std::vector<TiffSpec> specs;
        for (int i : input.pages) {
            TestImage image = page(i);
            TiffSpec spec;
            spec.width = image.width;
            spec.height = image.height;
            spec.samples = [image](int32_t x, int32_t y) {
                return std::vector<uint16_t>{uint16_t(image.pixel(x, y) ? 1 : 0)};
            };
            specs.push_back(spec);
        }
        writeTiffPages(scratch.path(input.name), specs);
        return;
    }
    Bytes bytes;
    for (int i : input.pages) {
        TestImage image = page(i);
        Bytes one = pbmBytes(image);
        if (input.grey) {
            std::string header =
                "P5\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
            one.assign(header.begin(), header.end());
            one.resize(one.size() + size_t(image.width) * size_t(image.height), 128);
        }
        bytes.insert(bytes.end(), one.begin(), one.end());
    }
    writeBytes(scratch.path(input.name), bytes);
}

// An output read back as one P4 image: empty when it is not exactly one
// page (readPbm takes a single image only) or cannot be read.
TestImage readBack(const Scratch& scratch, const std::string& name)
{
    const std::string back = scratch.path(".back.pbm");
    RunResult run = runCli(scratch, {"convert", scratch.path(name), back});
    TestImage image = run.status == 0 ? readPbm(back) : TestImage{};
    remove(back.c_str());
    return image;
}

// The folder holds the inputs and `outputs`, each the page it should be, and
// nothing else; no temporary file is left in the temporary folder.
void expectOutputs(const Scratch& scratch, const std::vector<Input>& inputs,
                   const std::vector<std::pair<std::string, int>>& outputs, const std::string& subfolder = "")
{
    std::vector<std::string> expected;
    for (const auto& output : outputs) {
        expected.push_back(output.first);
        const std::string name = subfolder.empty() ? output.first : subfolder + "/" + output.first;
        EXPECT_TRUE(samePixels(readBack(scratch, name), page(output.second))) << name;
    }
    if (subfolder.empty()) {
        for (const Input& input : inputs) {
            if (!input.pages.empty()) expected.push_back(input.name);
        }
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(scratch.names(subfolder), expected);
    EXPECT_EQ(leftoverTemporaries(), std::vector<std::string>());
}

// Several inputs with a page number in OUT: one file per page of any type,
// numbered through the document they make together.
TEST(CliForeignMessages, SeveralInputsOneFilePerPage)
{
    const struct {
        const char* what;
        std::vector<Input> inputs;
        std::vector<std::string> options;
        const char* out;
        int status;
        const char* said;  // all of standard error, or (status 1) a part of it
        std::vector<std::pair<std::string, int>> outputs;
    } rows[] = {
        {"two TIFFs of two pages into PNG",
         {{"a.tif", {0, 1}}, {"b.tif", {2, 3}}},
         {},
         "all-%d.png",
         0,
         "",
         {{"all-1.png", 0}, {"all-2.png", 1}, {"all-3.png", 2}, {"all-4.png", 3}}},
        {"netpbm of two images and of one into rl-g4, a width given",
         {{"a.pbm", {0, 1}}, {"b.pbm", {2}}},
         {"--to", "rl-g4"},
         "p-%03d.rl",
         0,
         "",
         {{"p-001.rl", 0}, {"p-002.rl", 1}, {"p-003.rl", 2}}},
        {"one page of each, numbered through those chosen",
         {{"a.tif", {0, 1}}, {"b.pbm", {2, 3}}},
         {"--page", "2"},
         "second-%d.png",
         0,
         "",
         {{"second-1.png", 1}, {"second-2.png", 3}}},
        {"no page number: still refused, with the ways out",
         {{"a.pbm", {0}}, {"b.pbm", {1}}},
         {},
         "both.png",
         2,
         "filterhost: several inputs go only into a type that holds several pages (pdf, tiff, pbm), not png; "
         "or "
         "give %d in OUT (one file per page) or --out-dir DIR\nTry 'filterhost --help'.\n",
         {}},
        {"a missing second input: nothing written",
         {{"a.pbm", {0, 1}}, {"b.pbm", {}}},
         {},
         "all-%d.png",
         1,
         "b.pbm: cannot open",
         {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Scratch scratch;
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        for (const Input& input : row.inputs) {
            writeInput(scratch, input);
            args.push_back(scratch.path(input.name));
        }
        args.push_back(scratch.path(row.out));
        RunResult run = runCli(scratch, args);
        EXPECT_EQ(run.status, row.status) << run.err;
        if (row.status == 1) {
            EXPECT_NE(run.err.find(row.said), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.err, row.said);
        }
        expectOutputs(scratch, row.inputs, row.outputs);
    }
}

// The library itself, asked for several pages in one file of a type that
// holds one image, says which of the two reasons it is.
TEST(CliForeignMessages, LibraryNamesWhySeveralPagesAreRefused)
{
    const struct {
        const char* what;
        std::vector<Input> inputs;
        const char* about;  // the file the failure names
        const char* said;
    } rows[] = {
        {"two inputs of one page",
         {{"a.pbm", {0}}, {"b.pbm", {1}}},
         "out.png",
         "several inputs go into one file only of a type that holds several pages (pdf, tiff, pbm), not png; "
         "write one file per page with %d in OUT"},
        {"one input of two pages",
         {{"a.pbm", {0, 1}}},
         "a.pbm",
         "has 2 pages: choose one with --page N, or write one file per page with %d in OUT"},
    };
    rlimage_context* context = nullptr;
    ASSERT_EQ(rlimage_context_new(nullptr, &context, nullptr, 0), RLIMAGE_OK);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Scratch scratch;
        std::vector<std::string> names;
        for (const Input& input : row.inputs) {
            writeInput(scratch, input);
            names.push_back(scratch.path(input.name));
        }
        std::vector<const char*> inputs;
        for (const std::string& name : names) inputs.push_back(name.c_str());
        struct Said {
            int failures = 0;
            std::string file, message;
        } said;
        rlimage_reporter reporter{&said, nullptr, [](void* user, const char* file, const char* message) {
                                      Said* s = static_cast<Said*>(user);
                                      s->failures++;
                                      s->file = file;
                                      s->message = message;
                                  }};
        const std::string out = scratch.path("out.png");
        rlimage_convert_options options;
        rlimage_convert_options_init(&options);
        EXPECT_EQ(rlimage_convert(context, inputs.data(), inputs.size(), out.c_str(), &options, &reporter),
                  RLIMAGE_BAD_REQUEST);
        EXPECT_EQ(said.failures, 1);
        EXPECT_EQ(said.file, scratch.path(row.about));
        EXPECT_EQ(said.message, row.said);
        expectOutputs(scratch, row.inputs, {});
    }
    rlimage_context_free(context);
}

// The batch summary counts outputs, says how many files they came from when
// an input made several, and gives no rate when nothing was converted.
TEST(CliForeignMessages, BatchSummaryCountsOutputs)
{
    const std::string seconds = R"(in [0-9]+\.[0-9]{2} s)";
    const struct {
        const char* what;
        std::vector<Input> inputs;
        int status;
        std::string summary;   // a pattern of the whole last line
        const char* progress;  // a part of the progress line (--progress)
        const char* said;      // a failure's message in standard error, or ""
        std::vector<std::pair<std::string, int>> outputs;
    } rows[] = {
        {"two inputs of two pages",
         {{"a.pbm", {0, 1}}, {"b.pbm", {2, 3}}},
         0,
         R"(converted 4 of 4 outputs \(from 2 files\) )" + seconds + R"( \([0-9]+\.[0-9] outputs/s\))",
         "filterhost: 4/4 outputs, ",
         "",
         {{"a-1.png", 0}, {"a-2.png", 1}, {"b-1.png", 2}, {"b-2.png", 3}}},
        {"the same, every page grey: nothing converted, no rate",
         {{"a.pgm", {0, 1}, true}, {"b.pgm", {2, 3}, true}},
         1,
         R"(converted 0 of 4 outputs \(from 2 files\) )" + seconds + ", 4 failed",
         "filterhost: 4/4 outputs, ",
         "b.pgm: page 2: not a bilevel image",
         {}},
        {"one output a file, every one failing",
         {{"a.pgm", {0}, true}, {"b.pgm", {1}, true}},
         1,
         "converted 0 of 2 files " + seconds + ", 2 failed",
         "filterhost: 2/2 files, ",
         "a.pgm: not a bilevel image",
         {}},
        {"a page of one input converted, the other input failing",
         {{"a.pbm", {0, 1}}, {"b.pgm", {2}, true}},
         1,
         R"(converted 2 of 3 outputs \(from 2 files\) )" + seconds +
             R"( \([0-9]+\.[0-9] outputs/s\), 1 failed)",
         "filterhost: 3/3 outputs, ",
         "b.pgm: not a bilevel image",
         {{"a-1.png", 0}, {"a-2.png", 1}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Scratch scratch;
        std::vector<std::string> args = {"convert",           "--to",      "png", "--out-dir",
                                         scratch.path("out"), "--progress"};
        for (const Input& input : row.inputs) {
            writeInput(scratch, input);
            args.push_back(scratch.path(input.name));
        }
        RunResult run = runCli(scratch, args);
        EXPECT_EQ(run.status, row.status) << run.err;
        EXPECT_TRUE(std::regex_search(run.err, std::regex("\rfilterhost: " + row.summary + "\n$")))
            << run.err;
        EXPECT_NE(run.err.find(row.progress), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(row.said), std::string::npos) << run.err;
        expectOutputs(scratch, row.inputs, row.outputs, "out");
    }
}

// A pixel that is neither black nor white is named by column and row, both
// from 1, in every reader, the last column and row included.
TEST(CliForeignMessages, PixelPositionsCountFromOne)
{
    const int32_t width = 7, height = 5;
    const struct {
        const char* what;
        const char* name;
        int32_t x, y;  // the grey pixel, from 0
        const char* said;
    } rows[] = {
        {"PGM, the last pixel", "g.pgm", 6, 4, "(8-bit grey): the pixel in column 7 of 7, row 5 of 5, is"},
        {"PNG grey, the first column", "g.png", 0, 2,
         "(8-bit grey): the pixel in column 1 of 7, row 3 of 5, is"},
        {"TIFF RGB", "c.tif", 3, 1, "(3 samples of 8-bit): the pixel in column 4 of 7, row 2 of 5, is"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Scratch scratch;
        const std::string in = scratch.path(row.name);
        auto grey = [&row](int32_t x, int32_t y) { return uint16_t(x == row.x && y == row.y ? 128 : 255); };
        if (endsWith(in, ".pgm")) {
            std::string text = "P5\n7 5\n255\n";
            Bytes bytes(text.begin(), text.end());
            for (int32_t y = 0; y < height; y++) {
                for (int32_t x = 0; x < width; x++) bytes.push_back(uint8_t(grey(x, y)));
            }
            writeBytes(in, bytes);
        } else if (endsWith(in, ".png")) {
            PngSpec spec;
            spec.width = width;
            spec.height = height;
            spec.depth = 8;
            spec.samples = [grey](int32_t x, int32_t y) { return std::vector<uint16_t>{grey(x, y)}; };
            writeBytes(in, pngBytes(spec));
        } else {
            TiffSpec spec;
            spec.width = width;
            spec.height = height;
            spec.bits = 8;
            spec.samplesPerPixel = 3;
            spec.photometric = 2;  // RGB
            spec.samples = [grey](int32_t x, int32_t y) {
                return std::vector<uint16_t>{grey(x, y), grey(x, y), grey(x, y)};
            };
            writeTiff(in, spec);
        }
        RunResult run = runCli(scratch, {"convert", in, scratch.path("out.pbm")});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.compare(0, 12 + in.size() + 22, "filterhost: " + in + ": not a bilevel image "), 0)
            << run.err;
        EXPECT_NE(run.err.find(row.said), std::string::npos) << run.err;
        EXPECT_EQ(scratch.names(), std::vector<std::string>{row.name});
        EXPECT_EQ(leftoverTemporaries(), std::vector<std::string>());
    }
}

// SOURCE_DATE_EPOCH set for the scope, as a build or a packager sets it.
class ScopedEpoch {
public:
    explicit ScopedEpoch(const char* value)
    {
        const char* old = getenv("SOURCE_DATE_EPOCH");
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv("SOURCE_DATE_EPOCH", value, 1);
    }
    ~ScopedEpoch()
    {
        if (had_) {
            setenv("SOURCE_DATE_EPOCH", old_.c_str(), 1);
        } else {
            unsetenv("SOURCE_DATE_EPOCH");
        }
    }

private:
    bool had_ = false;
    std::string old_;
};

// A PDF date "(D:YYYYMMDDHHMMSSZ)" as seconds; -1 when it is not one.
long long pdfDateSeconds(const std::string& date)
{
    struct tm parts = {};
    char zone = 0;
    if (sscanf(date.c_str(), "(D:%4d%2d%2d%2d%2d%2d%c)", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
               &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &zone) != 7 ||
        zone != 'Z') {
        return -1;
    }
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    return (long long)timegm(&parts);
}

// SOURCE_DATE_EPOCH as the manual has it: a number of seconds is the PDF's
// date; set but empty is as unset (the time of writing); anything else fails.
TEST(CliForeignMessages, SourceDateEpochEmptyIsUnset)
{
    const struct {
        const char* value;
        int status;
        long long date;  // -1: the time the file is written
        const char* said;
    } rows[] = {
        {"", 0, -1, ""},
        {"0", 0, 0, ""},
        {" ", 1, 0, "SOURCE_DATE_EPOCH is not a number of seconds from 0 to "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string("'") + row.value + "'");
        Scratch scratch;
        const std::string in = scratch.path("in.pbm"), out = scratch.path("out.pdf");
        writePbm(in, page(0));
        const long long before = (long long)time(nullptr);
        RunResult run;
        {
            ScopedEpoch epoch(row.value);
            run = runCli(scratch, {"convert", in, out});
        }
        const long long after = (long long)time(nullptr);
        EXPECT_EQ(run.status, row.status) << run.err;
        EXPECT_NE(run.err.find(row.said), std::string::npos) << run.err;
        EXPECT_EQ(leftoverTemporaries(), std::vector<std::string>());
        if (row.status != 0) {
            EXPECT_EQ(scratch.names(), std::vector<std::string>{"in.pbm"});
            continue;
        }
        ParsedPdf pdf = parsePdf(readBytes(out));
        EXPECT_EQ(pdf.problems, std::vector<std::string>());
        EXPECT_EQ(pdf.pages.size(), 1u);
        const std::string info =
            pdf.objects[uint32_t(atoi(pdfValue(pdf.trailer, "Info").c_str()))].dictionary;
        const long long date = pdfDateSeconds(pdfValue(info, "CreationDate"));
        if (row.date >= 0) {
            EXPECT_EQ(date, row.date) << info;
        } else {
            EXPECT_GE(date, before) << info;
            EXPECT_LE(date, after) << info;
        }
    }
}

}  // namespace
