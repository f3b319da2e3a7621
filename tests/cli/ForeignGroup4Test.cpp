// Group 4 data and headers as other people's files have them (native builds):
// a page cut short by its header's height, whose rows past it must not
// travel into a PDF or TIFF copy; images of no columns in the format's Group 4
// kind; header sizes past what a signed 32-bit number holds; and an empty
// SOURCE_DATE_EPOCH. Inputs are made by filterhost and the real tools
// (tiffcp, tiffset), outputs read back by poppler, netpbm and libtiff.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <tiffio.h>

#include <string>
#include <vector>

#include "refhost/kernel/KernelInspect.h"
#include "rlimage/include/rlimage.h"
#include "tests/cli/CliTest.h"
#include "tests/cli/PdfParse.h"

namespace {

// The format's header as filterhost writes it: 1024 bytes, the width and
// height as unsigned 32-bit little-endian fields at 184 and 188.
const size_t HEADER_BYTES = 1024;
const size_t WIDTH_AT = 184, HEIGHT_AT = 188;

// The value of pdfinfo's "Key:" line.
std::string pdfinfoValue(const std::string& pdf, const std::string& key)
{
    std::string text = runTool("pdfinfo " + shellQuoted(pdf));
    size_t at = text.find("\n" + key + ":");
    if (at == std::string::npos) return std::string();
    at = text.find_first_not_of(' ', at + key.size() + 2);
    return text.substr(at, text.find('\n', at) - at);
}

// The reference kernel's books across a test: every block and handle the
// filter and the fax codec took given back, and no guard byte damaged.
class KernelBooks {
public:
    KernelBooks()
        : blocks_(kernelLiveBlockCount()), handles_(kernelOpenHandleCount()), faults_(kernelContractFaults())
    {
    }
    void expectSettled() const
    {
        EXPECT_EQ(kernelLiveBlockCount(), blocks_);
        EXPECT_EQ(kernelOpenHandleCount(), handles_);
        EXPECT_EQ(kernelContractFaults(), faults_);
    }

private:
    int32_t blocks_, handles_, faults_;
};

void putU32(Bytes* bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; i++) (*bytes)[at + i] = uint8_t(value >> (8 * i));
}

Bytes groupFourDataOf(const Bytes& file)
{
    return file.size() > HEADER_BYTES ? Bytes(file.begin() + HEADER_BYTES, file.end()) : Bytes();
}

TestImage topRows(const TestImage& image, int32_t rows)
{
    TestImage top = image;
    top.height = rows;
    top.pixels.resize(size_t(rows) * image.stride);
    return top;
}

// ---- Group 4 data past the page's last row

enum class Source { RlG4, Tiff };

struct CutCase {
    const char* name;
    Source source;     // RlG4: made by filterhost; Tiff: that, through tiffcp -f lsb2msb
    int32_t declared;  // the height the header is given (the data hold 240 rows)
    size_t zeros;      // zero bytes appended to the data
    const char* to;    // pdf or tiff
    const char* warning;
};

const int32_t MADE_ROWS = 240;
const char* const PAST_101 =
    "warning: the Group 4 data continue past row 101, the page's last: only its 101 rows are copied";

const CutCase CUT_CASES[] = {
    {"rl-g4 cut to 101 rows, into PDF", Source::RlG4, 101, 0, "pdf", PAST_101},
    {"rl-g4 cut to 101 rows, into TIFF", Source::RlG4, 101, 0, "tiff", PAST_101},
    {"rl-g4 cut to 1 row, into TIFF", Source::RlG4, 1, 0, "tiff",
     "warning: the Group 4 data continue past row 1, the page's last: only its 1 row is copied"},
    {"TIFF of fill order 2, cut to 101 rows by tiffset, into PDF", Source::Tiff, 101, 0, "pdf", PAST_101},
    {"rl-g4 of its own height, into PDF", Source::RlG4, MADE_ROWS, 0, "pdf", nullptr},
    {"rl-g4 of its own height, zero bytes after its data, into TIFF", Source::RlG4, MADE_ROWS, 40, "tiff",
     nullptr},
};

void PrintTo(const CutCase& c, std::ostream* os)
{
    *os << c.name;
}

class CutGroup4 : public testing::TestWithParam<CutCase> {};

// What the copy reads as, to the tools: the coded bytes and the pixels.
struct CopyView {
    Bytes coded;
    TestImage pixels;
    std::string pages;
};

CopyView viewPdf(const Scratch& s, const std::string& pdf)
{
    CopyView view;
    runTool("pdfimages -ccitt " + shellQuoted(pdf) + " " + shellQuoted(s.path("coded")));
    runTool("pdfimages " + shellQuoted(pdf) + " " + shellQuoted(s.path("shown")));
    view.coded = readBytes(s.path("coded-000.ccitt"));
    view.pixels = readPbm(s.path("shown-000.pbm"));
    view.pages = pdfinfoValue(pdf, "Pages");
    return view;
}

CopyView viewTiff(const Scratch& s, const std::string& tiff)
{
    CopyView view;
    TIFF* tif = TIFFOpen(tiff.c_str(), "r");
    EXPECT_NE(tif, nullptr);
    if (!tif) return view;
    view.coded.resize(size_t(TIFFGetStrileByteCount(tif, 0)));
    TIFFReadRawStrip(tif, 0, view.coded.data(), tmsize_t(view.coded.size()));
    view.pages = std::to_string(TIFFNumberOfDirectories(tif));
    TIFFClose(tif);
    runTool("tifftopnm " + shellQuoted(tiff) + " > " + shellQuoted(s.path("shown.pbm")) + " 2>/dev/null");
    view.pixels = readPbm(s.path("shown.pbm"));
    return view;
}

TEST_P(CutGroup4, CopiesThroughTheLastDeclaredRowAndEndsTheBlock)
{
    const CutCase& c = GetParam();
    Scratch s;
    KernelBooks books;
    const TestImage picture = makeTestImage(ImageKind::Drawing, 360, MADE_ROWS, 5);
    const TestImage page = topRows(picture, c.declared);
    writePbm(s.path("picture.pbm"), picture);
    writePbm(s.path("page.pbm"), page);
    // The page coded on its own: what an honest file of the declared height holds.
    ASSERT_EQ(runCli(s, {"convert", "--to", "rl-g4", s.path("page.pbm"), s.path("page.rl")}).status, 0);
    const Bytes honest = groupFourDataOf(readBytes(s.path("page.rl")));
    ASSERT_EQ(runCli(s, {"convert", "--to", "rl-g4", s.path("picture.pbm"), s.path("made.rl")}).status, 0);

    std::string in;
    if (c.source == Source::RlG4) {
        Bytes file = readBytes(s.path("made.rl"));
        putU32(&file, HEIGHT_AT, uint32_t(c.declared));
        file.insert(file.end(), c.zeros, 0);
        in = s.path("in.rl");
        writeBytes(in, file);
    } else {
        ASSERT_EQ(runCli(s, {"convert", s.path("made.rl"), s.path("made.tif")}).status, 0);
        in = s.path("in.tif");
        runTool("tiffcp -f lsb2msb " + shellQuoted(s.path("made.tif")) + " " + shellQuoted(in));
        runTool("tiffset -s 257 " + std::to_string(c.declared) + " " + shellQuoted(in));
    }
    if (c.declared < MADE_ROWS) {
        // The page's last row ends inside a byte, so the copy must cut one.
        ASSERT_FALSE(honest.size() >= 3 &&
                     Bytes(honest.end() - 3, honest.end()) == Bytes({0x00, 0x10, 0x01}));
    }

    const std::string out = s.path(std::string("out.") + (std::string(c.to) == "pdf" ? "pdf" : "tif"));
    RunResult run = runCli(s, {"convert", in, out});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, c.warning ? "filterhost: " + in + ": " + c.warning + "\n" : std::string());
    CopyView view = std::string(c.to) == "pdf" ? viewPdf(s, out) : viewTiff(s, out);
    // Byte for byte the page coded alone: nothing past its last row is left to recover.
    EXPECT_EQ(view.coded, honest);
    EXPECT_TRUE(samePixels(view.pixels, page)) << view.pixels.width << " x " << view.pixels.height;
    EXPECT_EQ(view.pages, "1");
    if (std::string(c.to) == "pdf") {
        // 360 x declared pixels at the format's 126 dpi.
        char size[64];
        snprintf(size, sizeof size, "%g x %g pts", 360 * 72 / 126.0, c.declared * 72 / 126.0);
        EXPECT_EQ(pdfinfoValue(out, "Page size"), size);
    }
    EXPECT_EQ(leftoverTemporaries(), std::vector<std::string>{});
    books.expectSettled();
}

INSTANTIATE_TEST_SUITE_P(Pages, CutGroup4, testing::ValuesIn(CUT_CASES));

// ---- images of no columns

struct EmptyRowsCase {
    const char* name;
    int32_t height;
};

const EmptyRowsCase EMPTY_ROWS_CASES[] = {{"0 x 0", 0}, {"0 x 5", 5}, {"0 x 300", 300}};

void PrintTo(const EmptyRowsCase& c, std::ostream* os)
{
    *os << c.name;
}

class NoColumns : public testing::TestWithParam<EmptyRowsCase> {};

// Every row of the image through the library, as a program reads it back.
void expectRowsOfNothing(const std::string& path, int32_t height, rlimage_type type)
{
    rlimage_context* context = nullptr;
    ASSERT_EQ(rlimage_context_new(nullptr, &context, nullptr, 0), RLIMAGE_OK);
    rlimage_image* image = nullptr;
    char why[512] = "";
    ASSERT_EQ(rlimage_open_path(context, path.c_str(), nullptr, &image, why, sizeof why), RLIMAGE_OK) << why;
    rlimage_info info;
    ASSERT_EQ(rlimage_describe(image, &info), RLIMAGE_OK);
    EXPECT_EQ(info.type, type);
    EXPECT_EQ(info.width, 0);
    EXPECT_EQ(info.height, height);
    EXPECT_EQ(info.pages, 1);
    uint8_t row[1] = {0xA5};
    for (int32_t y = 0; y < height; y++) {
        ASSERT_EQ(rlimage_read_packed(image, row, sizeof row), RLIMAGE_OK)
            << "row " << y + 1 << ": " << rlimage_image_message(image);
    }
    // The rows hold no bytes: none is written.
    EXPECT_EQ(row[0], 0xA5);
    EXPECT_EQ(rlimage_read_packed(image, row, sizeof row), RLIMAGE_BAD_REQUEST);
    rlimage_image_free(image);
    rlimage_context_free(context);
}

TEST_P(NoColumns, RlG4HoldsThemAsRlDoes)
{
    const EmptyRowsCase& c = GetParam();
    Scratch s;
    KernelBooks books;
    const std::string header = "P4\n0 " + std::to_string(c.height) + "\n";
    writeBytes(s.path("empty.pbm"), Bytes(header.begin(), header.end()));
    for (const char* type : {"rl", "rl-g4"}) {
        const std::string out = s.path(std::string(type) + ".rl");
        RunResult run = runCli(s, {"convert", "--to", type, s.path("empty.pbm"), out});
        EXPECT_EQ(run.status, 0) << type << ": " << run.err;
        EXPECT_EQ(run.err, "") << type;
        run = runCli(s, {"info", out});
        EXPECT_EQ(std::string(run.out.begin(), run.out.end()),
                  out + ": " + type + ", 0 x " + std::to_string(c.height) + ", 126 dpi, " +
                      (std::string(type) == "rl" ? "Run Length" : "CCITT Groub 4") + "\n");
        expectRowsOfNothing(out, c.height, std::string(type) == "rl" ? RLIMAGE_TYPE_RL : RLIMAGE_TYPE_RL_G4);
    }
    // And from one kind into the other, through the filter's reader.
    RunResult run = runCli(s, {"convert", "--to", "rl", s.path("rl-g4.rl"), s.path("again.rl")});
    EXPECT_EQ(run.status, 0) << run.err;
    expectRowsOfNothing(s.path("again.rl"), c.height, RLIMAGE_TYPE_RL);
    EXPECT_EQ(s.names(), (std::vector<std::string>{"again.rl", "empty.pbm", "rl-g4.rl", "rl.rl"}));
    EXPECT_EQ(leftoverTemporaries(), std::vector<std::string>{});
    books.expectSettled();
}

INSTANTIATE_TEST_SUITE_P(Heights, NoColumns, testing::ValuesIn(EMPTY_ROWS_CASES));

// ---- header sizes past a signed 32-bit number

struct HugeCase {
    const char* name;
    const char* type;
    uint32_t width, height;
    bool described;  // info shows the size (it fits the C API's int32)
    const char* message;
};

const char* const WIDE_MESSAGE_3G = "rows of 3000000000 pixels are wider than filterhost takes (16777216)";

const HugeCase HUGE_CASES[] = {
    {"a width of 2^31 - 1: described, not converted", "rl-g4", 2147483647u, 240, true,
     "rows of 2147483647 pixels are wider than filterhost takes (16777216)"},
    {"a width of 2^31", "rl-g4", 2147483648u, 240, false,
     "rows of 2147483648 pixels are wider than filterhost takes (16777216)"},
    {"a width of 3000000000", "rl-g4", 3000000000u, 240, false, WIDE_MESSAGE_3G},
    {"a width of 3000000000, run lengths", "rl", 3000000000u, 240, false, WIDE_MESSAGE_3G},
    {"a width of 2^32 - 1", "rl-g4", 4294967295u, 1, false,
     "rows of 4294967295 pixels are wider than filterhost takes (16777216)"},
    {"a height of 3000000000", "rl-g4", 360, 3000000000u, false,
     "3000000000 rows are more than filterhost takes (2147483647)"},
};

void PrintTo(const HugeCase& c, std::ostream* os)
{
    *os << c.name;
}

class HugeHeader : public testing::TestWithParam<HugeCase> {};

TEST_P(HugeHeader, SaysTheHeadersNumberAndTheLimit)
{
    const HugeCase& c = GetParam();
    Scratch s;
    writePbm(s.path("small.pbm"), makeTestImage(ImageKind::Text, 360, 240, 2));
    ASSERT_EQ(runCli(s, {"convert", "--to", c.type, s.path("small.pbm"), s.path("made.rl")}).status, 0);
    Bytes file = readBytes(s.path("made.rl"));
    putU32(&file, WIDTH_AT, c.width);
    putU32(&file, HEIGHT_AT, c.height);
    const std::string in = s.path("huge.rl");
    writeBytes(in, file);
    const std::string failed = "filterhost: " + in + ": " + c.message + "\n";

    for (bool verbose : {false, true}) {
        std::vector<std::string> args = {"info", in};
        if (verbose) args.insert(args.begin() + 1, "--verbose");
        RunResult run = runCli(s, args);
        std::string out(run.out.begin(), run.out.end());
        EXPECT_EQ(run.status, c.described ? 0 : 1) << verbose;
        EXPECT_EQ(run.err, c.described ? std::string() : failed) << verbose;
        std::string size = verbose
                               ? "width: " + std::to_string(c.width) + "\nheight: " + std::to_string(c.height)
                               : std::to_string(c.width) + " x " + std::to_string(c.height);
        EXPECT_EQ(out.find(size) != std::string::npos, c.described) << out;
        for (const char* negative : {"-1 x", "x -1", ": -1\n"})
            EXPECT_EQ(out.find(negative), std::string::npos) << out;
    }
    for (const char* to : {"out.pbm", "out.pdf", "out.tif"}) {
        RunResult run = runCli(s, {"convert", in, s.path(to)});
        EXPECT_EQ(run.status, 1) << to;
        EXPECT_EQ(run.err, failed) << to;
    }
    EXPECT_EQ(s.names(), (std::vector<std::string>{"huge.rl", "made.rl", "small.pbm"}));
    EXPECT_EQ(leftoverTemporaries(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Sizes, HugeHeader, testing::ValuesIn(HUGE_CASES));

// ---- SOURCE_DATE_EPOCH

struct EpochCase {
    const char* name;
    const char* value;  // nullptr: unset
    const char* date;   // the /CreationDate; nullptr: the time of the run; "": no PDF
};

const EpochCase EPOCH_CASES[] = {
    {"unset", nullptr, nullptr},                    // now
    {"set but empty", "", nullptr},                 // now, as unset
    {"0", "0", "D:19700101000000Z"},                // the earliest
    {"a date", "1700000000", "D:20231114221320Z"},  // that moment
    {"not a number", "soon", ""},                   // refused, as it always was
};

void PrintTo(const EpochCase& c, std::ostream* os)
{
    *os << c.name;
}

// The variable as the case has it, and as it was afterwards.
class EpochVariable {
public:
    explicit EpochVariable(const char* value)
    {
        const char* old = getenv(NAME);
        had_ = old != nullptr;
        if (had_) old_ = old;
        value ? setenv(NAME, value, 1) : unsetenv(NAME);
    }
    ~EpochVariable() { had_ ? setenv(NAME, old_.c_str(), 1) : unsetenv(NAME); }

private:
    static constexpr const char* NAME = "SOURCE_DATE_EPOCH";
    bool had_ = false;
    std::string old_;
};

std::string pdfDateOf(time_t when)
{
    char text[32];
    struct tm parts;
    gmtime_r(&when, &parts);
    strftime(text, sizeof text, "D:%Y%m%d%H%M%SZ", &parts);
    return text;
}

class SourceDateEpoch : public testing::TestWithParam<EpochCase> {};

TEST_P(SourceDateEpoch, EmptyIsUnset)
{
    const EpochCase& c = GetParam();
    Scratch s;
    writePbm(s.path("page.pbm"), makeTestImage(ImageKind::Text, 120, 60, 3));
    const std::string out = s.path("page.pdf");
    std::string before, after;
    RunResult run;
    {
        EpochVariable variable(c.value);
        before = pdfDateOf(time(nullptr));
        run = runCli(s, {"convert", s.path("page.pbm"), out});
        after = pdfDateOf(time(nullptr));
    }
    const bool made = !c.date || *c.date != 0;
    EXPECT_EQ(run.status, made ? 0 : 1);
    EXPECT_EQ(run.err, made ? std::string()
                            : "filterhost: " + out +
                                  ": SOURCE_DATE_EPOCH is not a number of seconds from 0 to 253402300799\n");
    EXPECT_EQ(fileExists(out), made);
    if (made) {
        ParsedPdf pdf = parsePdf(readBytes(out));
        EXPECT_EQ(pdf.problems, std::vector<std::string>{});
        std::string info = pdfValue(pdf.trailer, "Info");
        std::string date = pdfValue(pdf.objects[uint32_t(atoi(info.c_str()))].dictionary, "CreationDate");
        ASSERT_GE(date.size(), 2u);
        date = date.substr(1, date.size() - 2);
        if (c.date) {
            EXPECT_EQ(date, c.date);
        } else {
            EXPECT_GE(date, before);
            EXPECT_LE(date, after);
        }
        EXPECT_EQ(pdfinfoValue(out, "Pages"), "1");
    }
    EXPECT_EQ(leftoverTemporaries(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Values, SourceDateEpoch, testing::ValuesIn(EPOCH_CASES));

}  // namespace
