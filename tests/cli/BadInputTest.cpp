// Inputs that cannot be converted and outputs that cannot be written: a
// one-line message naming the file, exit status 1, nothing left behind in
// the output folder, and an existing target untouched.
#include <gtest/gtest.h>

#include <functional>

#include "tests/cli/CliTest.h"
#ifdef RLF_NATIVE_EXTRAS
#include "tests/cli/Fixtures.h"
#endif

namespace {

// What the system says of a path through a file.
#ifdef _WIN32
const char* const FOLDER_IS_A_FILE = "cannot create a file in";
#else
// The text the C library gives for ENOTDIR, which a POSIX system returns when a path goes on
// through something that is not a folder.
const char* const FOLDER_IS_A_FILE = "Not a directory";
#endif

// At 301 pixels a row fills 37 bytes and 5 bits of a 38th, so the width is not a whole number of
// bytes. The height of 97 turns up again in the "of 97" expected by LoadFailsMidway.
const TestImage& picture()
{
    // Made on the first call and shared from then on, since cutFile asks for it each time it runs.
    static const TestImage image = makeTestImage(ImageKind::Drawing, 301, 97, 5);
    return image;
}

// A file of `type` made from the picture by filterhost itself, cut to `keep` bytes
// (a negative `keep` cuts that many from the end).
std::string cutFile(const Scratch& scratch, const std::string& type, const std::string& name, long keep)
{
    // The uncut picture goes through this scratch file, which is removed at the end, so `name`
    // must not be whole.pbm itself.
    writePbm(scratch.path("whole.pbm"), picture());
    RunResult run = runCli(scratch, {"convert", "--to", type, scratch.path("whole.pbm"), scratch.path(name)});
    // EXPECT and not ASSERT, because GoogleTest's fatal assertions can only be used in functions
    // that return void.
    EXPECT_EQ(run.status, 0) << run.err;
    Bytes bytes = readBytes(scratch.path(name));
    // The file has to be longer than a negative `keep` asks to cut. Otherwise the unsigned
    // subtraction wraps round to a huge size and the line below leaves the file whole.
    size_t size = keep >= 0 ? size_t(keep) : bytes.size() - size_t(-keep);
    // The smaller of the two sizes, so resize never pads the file with zero bytes. A `keep` beyond
    // the end simply keeps everything.
    bytes.resize(std::min(bytes.size(), size));
    writeBytes(scratch.path(name), bytes);
    remove(scratch.path("whole.pbm").c_str());
    return name;
}

// Passed as `keep` when the input itself must be fine: larger than the files made here, so nothing
// is cut. Bit 30 still fits where long has 32 bits, as on Windows.
const long WHOLE = 1L << 30;

// Returns the bare name and not the full path, as BadCase::make must; the test puts the scratch
// folder in front of it.
std::string textFile(const Scratch& scratch, const std::string& name, const std::string& text)
{
    writeBytes(scratch.path(name), Bytes(text.begin(), text.end()));
    return name;
}

// One row of the table. Rows are filled in by position, so the order of the fields matters, and a
// new field belongs at the end with a default, or the shorter rows stop matching.
struct BadCase {
    const char* name;
    // A function and not a finished file, because the rows exist before any scratch folder does,
    // and the test calls it again for each new folder.
    std::function<std::string(const Scratch&)> make;  // the input's name in the scratch folder
    const char* message;                              // part of what is said
    bool namesOutput = false;                         // the message names the output, not the input
    std::string output = "out/target.pbm";
    std::vector<std::string> extraArgs = {};
};

// Called while GoogleTest registers the tests, before any of them runs, so building a row must not
// touch the disk; only its `make` may.
std::vector<BadCase> badCases()
{
    // The expected positions follow from the data. In the PGM the first byte, 'a', is 97 of 255,
    // so column 1 of row 1 is already grey. The cut P1 declares 4 x 2 = 8 pixels and holds 6.
    std::vector<BadCase> cases = {
        {"missing file", [](const Scratch&) { return std::string("nothing.pbm"); }, "cannot open"},
        {"empty file", [](const Scratch& s) { return textFile(s, "empty.rl", ""); }, "empty file"},
        {"a folder",
         [](const Scratch& s) {
             std::filesystem::create_directory(std::filesystem::u8path(s.path("folder.pbm")));
             return std::string("folder.pbm");
         },
         "cannot"},
        {"text file",
         [](const Scratch& s) { return textFile(s, "notes.txt", "just some words\nand more\n"); },
         "not a file of the format, nor PBM, PNG or TIFF"},
        {"text file named like the format",
         [](const Scratch& s) { return textFile(s, "notes.rl", std::string(2000, 'x')); },
         "not a file of the format"},
        {"PGM of grey without threshold",
         [](const Scratch& s) { return textFile(s, "grey.pgm", "P5\n2 2\n255\nabcd"); },
         "not a bilevel image (8-bit grey): the pixel in column 1 of 2, row 1 of 2, is neither black nor "
         "white"},
        {"truncated P4 rows", [](const Scratch& s) { return cutFile(s, "pbm", "cut.pbm", -100); },
         "ends early"},
        {"truncated P4 header", [](const Scratch& s) { return cutFile(s, "pbm", "cut.pbm", 5); },
         "not a PBM, PGM, PPM or PAM header"},
        {"truncated P1", [](const Scratch& s) { return textFile(s, "cut.pbm", "P1\n4 2\n0 1 1 0\n1 1"); },
         "ends early"},
        {"P1 with other digits", [](const Scratch& s) { return textFile(s, "bad.pbm", "P1\n2 1\n0 2\n"); },
         "other than 0 or 1"},
        {"truncated rl header", [](const Scratch& s) { return cutFile(s, "rl", "cut.rl", 300); },
         "not a file of the format, nor PBM, PNG or TIFF (shorter than the format's header)"},
        {"truncated rl data", [](const Scratch& s) { return cutFile(s, "rl", "cut.rl", -41); },
         "damaged data in row "},
        {"truncated rl-g4 data", [](const Scratch& s) { return cutFile(s, "rl-g4", "cut.rl", -41); },
         "damaged data in row "},
        {"output folder missing", [](const Scratch& s) { return cutFile(s, "pbm", "fine.pbm", WHOLE); },
         "cannot create a file in", true, "absent/target.pbm"},
        {"output folder is a file",
         [](const Scratch& s) {
             // An ordinary file where the output path needs a folder. The input is left whole, so
             // the output is the only thing that can fail.
             textFile(s, "plain", "x");
             return cutFile(s, "pbm", "fine.pbm", WHOLE);
         },
         FOLDER_IS_A_FILE, true, "plain/target.pbm"},
    };
#ifdef RLF_NATIVE_EXTRAS
    std::vector<BadCase> native = {
        {"truncated png", [](const Scratch& s) { return cutFile(s, "png", "cut.png", -30); }, "PNG"},
        {"truncated png header", [](const Scratch& s) { return cutFile(s, "png", "cut.png", 20); }, "PNG"},
        {"truncated tiff", [](const Scratch& s) { return cutFile(s, "tiff", "cut.tif", 100); }, "TIFF"},
        {"truncated tiff header", [](const Scratch& s) { return cutFile(s, "tiff", "cut.tif", 6); }, "TIFF"},
        {"grey png without threshold",
         [](const Scratch& s) {
             PngSpec spec;
             spec.width = 5;
             spec.height = 3;
             spec.depth = 8;
             // Row 1 holds 0, 50, 100, 150 and 200. Column 1 is black and passes, so column 2 is
             // the first pixel to be refused.
             spec.samples = [](int32_t x, int32_t) { return std::vector<uint16_t>{uint16_t(x * 50)}; };
             writeBytes(s.path("grey.png"), pngBytes(spec));
             return std::string("grey.png");
         },
         "not a bilevel image (8-bit grey): the pixel in column 2 of 5, row 1 of 3, is neither black nor "
         "white; "
         "give --threshold"},
        {"rgb tiff without threshold",
         [](const Scratch& s) {
             TiffSpec spec;
             spec.width = 5;
             spec.height = 3;
             spec.bits = 8;
             spec.samplesPerPixel = 3;
             spec.photometric = 2;
             // Only red varies: column 1 is (0, 0, 0), black, and column 2 is (50, 0, 0), the
             // first pixel that is neither black nor white.
             spec.samples = [](int32_t x, int32_t) { return std::vector<uint16_t>{uint16_t(x * 50), 0, 0}; };
             writeTiff(s.path("colour.tif"), spec);
             return std::string("colour.tif");
         },
         "not a bilevel image (3 samples of 8-bit): the pixel in column 2 of 5, row 1 of 3,"},
    };
    cases.insert(cases.end(), native.begin(), native.end());
#endif
    return cases;
}

// Names in failure messages instead of the bytes of the record.
void PrintTo(const BadCase& row, std::ostream* os)
{
    *os << row.name;
}

class BadInput : public testing::TestWithParam<BadCase> {};

// Each row runs up to twice, without and then with a file at the target, since a failure must
// neither create a target nor change one.
TEST_P(BadInput, OneLineExitOneNothingLeft)
{
    const BadCase& bad = GetParam();
    const Bytes precious = {'k', 'e', 'e', 'p'};
    for (bool targetExists : {false, true}) {
        SCOPED_TRACE(targetExists ? "over an existing target" : "no target yet");
        // A new folder for each round, so that nothing from the first can pass for a leftover of
        // the second.
        Scratch scratch;
        std::filesystem::create_directory(std::filesystem::u8path(scratch.path("out")));
        const std::string input = scratch.path(bad.make(scratch));
        const std::string output = scratch.path(bad.output);
        // Only "out" is created above. For "absent/target.pbm" and "plain/target.pbm" no target
        // can exist beforehand, so the second round is skipped and there is no folder to list.
        const bool targetPossible = bad.output.compare(0, 4, "out/") == 0;
        if (targetExists && !targetPossible) continue;
        if (targetExists) writeBytes(output, precious);

        std::vector<std::string> args = {"convert", input, output};
        args.insert(args.end(), bad.extraArgs.begin(), bad.extraArgs.end());
        RunResult run = runCli(scratch, args);

        EXPECT_EQ(run.status, 1);
        const std::string named = "filterhost: " + (bad.namesOutput ? output : input) + ": ";
        // Compared from offset 0, so the message must begin with the program's name and the path.
        // Finding the path somewhere later is not enough.
        EXPECT_EQ(run.err.compare(0, named.size(), named), 0) << run.err;
        EXPECT_NE(run.err.find(bad.message), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        if (targetPossible) {
            // The whole folder is listed, not just the target looked up, so a partial file under
            // another name fails the test too.
            std::vector<std::string> left = scratch.names("out");
            EXPECT_EQ(left,
                      targetExists ? std::vector<std::string>{"target.pbm"} : std::vector<std::string>{});
        }
        if (targetExists) {
            EXPECT_EQ(readBytes(output), precious);
        }
        EXPECT_EQ(leftoverTemporaries(), std::vector<std::string>{});
    }
}

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique:
// "truncated P4 rows" becomes truncated_P4_rows. Two rows differing only in punctuation would
// clash.
std::string caseName(const testing::TestParamInfo<BadCase>& info)
{
    std::string name = info.param.name;
    // The cast matters because isalnum is undefined for negative values, which a plain char can
    // hold.
    for (char& c : name) c = isalnum((unsigned char)c) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, BadInput, testing::ValuesIn(badCases()), caseName);

// Every output type: a failure while reading leaves no partial output behind,
// with the filter's threads stopped cleanly (the program returns).
TEST(BadInputEveryWriter, ReaderFailsMidway)
{
    for (const std::string& type : availableTypes()) {
        SCOPED_TRACE(type);
        Scratch scratch;
        std::filesystem::create_directory(std::filesystem::u8path(scratch.path("out")));
        // A packed row takes 38 bytes, so cutting 500 removes 13 rows and part of a 14th. The
        // first 83 of 97 rows are still there to be read before the failure.
        const std::string input = scratch.path(cutFile(scratch, "pbm", "cut.pbm", -500));
        // "out/x" has no extension, so --to alone names the type.
        RunResult run = runCli(scratch, {"convert", "--to", type, input, scratch.path("out/x")});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("ends early"), std::string::npos) << run.err;
        EXPECT_EQ(scratch.names("out"), std::vector<std::string>{});
    }
}

// Every output type: a file of the format whose data end early stops the
// filter's load midway; the message names the input.
TEST(BadInputEveryWriter, LoadFailsMidway)
{
    for (const std::string& type : availableTypes()) {
        SCOPED_TRACE(type);
        Scratch scratch;
        std::filesystem::create_directory(std::filesystem::u8path(scratch.path("out")));
        const std::string input = scratch.path(cutFile(scratch, "rl", "cut.rl", -41));
        RunResult run = runCli(scratch, {"convert", "--to", type, input, scratch.path("out/x")});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("filterhost: " + input + ": damaged data in row "), std::string::npos)
            << run.err;
        // Just the row count is fixed here; the row where the damage is noticed is left open.
        EXPECT_NE(run.err.find(" of 97"), std::string::npos) << run.err;
        EXPECT_EQ(scratch.names("out"), std::vector<std::string>{});
    }
}

}  // namespace

namespace {

// A file of every type cut at every length: a one-line message naming it and
// no output, or (where the cut took only what follows the last row, like a
// PNG's end chunk) every pixel right.
class CutFile : public testing::TestWithParam<std::string> {};

TEST_P(CutFile, AtEveryLength)
{
    // Kept tiny because the program is run once for nearly every byte of the file.
    const TestImage small = makeTestImage(ImageKind::Drawing, 29, 9, 3);
    Scratch scratch;
    writePbm(scratch.path("whole.pbm"), small);
    RunResult made =
        runCli(scratch, {"convert", "--to", GetParam(), scratch.path("whole.pbm"), scratch.path("whole")});
    // Fatal, since without the whole file there is nothing to cut.
    ASSERT_EQ(made.status, 0) << made.err;
    const Bytes whole = readBytes(scratch.path("whole"));
    // Inside the format's 1024-byte header every 8th length is enough here (the
    // filter's own tests take its header apart); everywhere else, every length.
    const size_t headerEnd = GetParam() == "rl" || GetParam() == "rl-g4" ? 1024 : 0;
    int wrong = 0;
    // For the two rl types the lengths go 0, 8, 16 up to 1024, then 1025, 1026 and so on. The full
    // length is left out, as that would be no cut.
    for (size_t length = 0; length < whole.size(); length += length < headerEnd ? 8 : 1) {
        writeBytes(scratch.path("cut"), Bytes(whole.begin(), whole.begin() + long(length)));
        RunResult run = runCli(scratch, {"convert", scratch.path("cut"), scratch.path("out.pbm")});
        bool clean = run.status == 1 && std::count(run.err.begin(), run.err.end(), '\n') == 1 &&
                     run.err.find(scratch.path("cut") + ": ") != std::string::npos &&
                     !fileExists(scratch.path("out.pbm"));
        // The output is read only after exit status 0; on a failure there should be none to read.
        bool complete = run.status == 0 && samePixels(readPbm(scratch.path("out.pbm")), small);
        // The counter goes up only for a length that is neither clean nor complete. The first five
        // are reported in full, the rest only counted for the check after the loop.
        if (!clean && !complete && wrong++ < 5) ADD_FAILURE() << "cut at " << length << ": " << run.err;
        // Without this, an output from one length would still be there at the next and make a
        // proper failure look as if it had left a file.
        remove(scratch.path("out.pbm").c_str());
    }
    EXPECT_EQ(wrong, 0);
}

// The hyphen in "rl-g4" is not allowed in a test name. Other types pass through unchanged, so a
// new one with such a character needs its own case here.
std::string typeCaseName(const testing::TestParamInfo<std::string>& info)
{
    return info.param == "rl-g4" ? "rl_g4" : info.param;
}

INSTANTIATE_TEST_SUITE_P(EveryType, CutFile, testing::ValuesIn(availableTypes()), typeCaseName);

}  // namespace
