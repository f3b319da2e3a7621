// Every pair of types, both ways: a picture written as PBM by the test goes
// through type A and type B and back to PBM with its pixels unchanged.
#include <gtest/gtest.h>

#include <tuple>

#include "tests/cli/CliTest.h"

namespace {

// Runs filterhost through runCli and checks that pictures survive conversion between the types
// availableTypes() reports. The parameterized test writes a generated picture as PBM, converts it
// to the first type, from there to the second, then back to PBM, and compares the result with the
// picture still held in memory. The other tests cover the type taken from an output name, a file
// converted onto itself, and '-' for the standard streams. Files live in a Scratch, whose path()
// turns a short name into the path handed to the program.
struct Picture {
    ImageKind kind;
    int32_t width;
    int32_t height;
};

// Odd widths, a single pixel, whole bytes, and a width past one 64-bit word.
const Picture PICTURES[] = {
    {ImageKind::Black, 1, 1},      {ImageKind::Noise, 13, 7},  {ImageKind::Stripes, 64, 3},
    {ImageKind::Drawing, 333, 41}, {ImageKind::Text, 1001, 9}, {ImageKind::White, 9, 2},
};

// Type rl-g4 shares the extension rl with type rl, so a name built here does not settle the type;
// convert therefore always passes --to as well.
std::string extensionOf(const std::string& type)
{
    if (type == "rl-g4") return "rl";
    return type == "tiff" ? "tif" : type;
}

// Converts and checks the exit status; returns the standard error for messages.
void convert(const Scratch& scratch, const std::string& type, const std::string& in, const std::string& out)
{
    RunResult run = runCli(scratch, {"convert", "--to", type, scratch.path(in), scratch.path(out)});
    // ASSERT_ macros only return from the function they stand in, which must be void. The caller
    // stops too because it wraps the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(run.status, 0) << in << " -> " << out << ": " << run.err;
    ASSERT_TRUE(run.err.empty()) << run.err;
}

// Takes the text between the first ": " and the first comma of info's output, so "x.rl: rl, ..."
// gives "rl". Nothing printed ahead of the type may contain either mark. On a failed run or a
// missing comma it returns standard error, which then shows up in the caller's failed comparison.
std::string typeShownByInfo(const Scratch& scratch, const std::string& name)
{
    RunResult run = runCli(scratch, {"info", scratch.path(name)});
    std::string line(run.out.begin(), run.out.end());
    size_t start = line.find(": ") + 2, end = line.find(',');
    return run.status == 0 && end != std::string::npos ? line.substr(start, end - start) : run.err;
}

class RoundTrip : public testing::TestWithParam<std::tuple<std::string, std::string>> {};

TEST_P(RoundTrip, KeepsEveryPixel)
{
    const std::string from = std::get<0>(GetParam()), to = std::get<1>(GetParam());
    // The prefixes keep the two files apart when the extensions agree: rl to rl-g4 uses a.rl and
    // b.rl.
    const std::string a = "a." + extensionOf(from), b = "b." + extensionOf(to);
    for (const Picture& picture : PICTURES) {
        SCOPED_TRACE(std::string(imageKindName(picture.kind)) + " " + std::to_string(picture.width) + " x " +
                     std::to_string(picture.height));
        Scratch scratch;
        TestImage original = makeTestImage(picture.kind, picture.width, picture.height, 7);
        writePbm(scratch.path("original.pbm"), original);
        ASSERT_NO_FATAL_FAILURE(convert(scratch, from, "original.pbm", a));
        ASSERT_NO_FATAL_FAILURE(convert(scratch, to, a, b));
        // Equal pixels alone would not reveal a file written in the wrong type, least of all
        // between rl and rl-g4 with their common extension.
        EXPECT_EQ(typeShownByInfo(scratch, b), to);
        ASSERT_NO_FATAL_FAILURE(convert(scratch, "pbm", b, "final.pbm"));
        EXPECT_TRUE(samePixels(readPbm(scratch.path("final.pbm")), original));
    }
}

// GoogleTest does not accept '-' in a parameter name, so rl-g4 with pbm becomes "rl_g4_to_pbm".
std::string pairName(const testing::TestParamInfo<RoundTrip::ParamType>& info)
{
    std::string name = std::get<0>(info.param) + "_to_" + std::get<1>(info.param);
    for (char& c : name) c = c == '-' ? '_' : c;
    return name;
}

// Combine yields the full product, each type paired with itself included: three types would give
// nine tests.
INSTANTIATE_TEST_SUITE_P(AllPairs, RoundTrip,
                         testing::Combine(testing::ValuesIn(availableTypes()),
                                          testing::ValuesIn(availableTypes())),
                         pairName);

// The output type from OUT's extension when --to is not given.
TEST(ConvertNames, OutputTypeFromExtension)
{
    const struct {
        const char* name;
        const char* type;
    } rows[] = {{"x.rl", "rl"}, {"x.PBM", "pbm"}, {"x.png", "png"}, {"x.tif", "tiff"}, {"x.TIFF", "tiff"}};
    Scratch scratch;
    writePbm(scratch.path("in.pbm"), makeTestImage(ImageKind::Drawing, 40, 30, 3));
    for (const auto& row : rows) {
        // These two types depend on the build; a row whose type is not available is skipped, while
        // the rl and pbm rows run in every build.
        if (std::string(row.type) == "png" || std::string(row.type) == "tiff") {
            const std::vector<std::string> types = availableTypes();
            if (std::find(types.begin(), types.end(), row.type) == types.end()) continue;
        }
        RunResult run = runCli(scratch, {"convert", scratch.path("in.pbm"), scratch.path(row.name)});
        EXPECT_EQ(run.status, 0) << row.name << ": " << run.err;
        EXPECT_EQ(typeShownByInfo(scratch, row.name), row.type) << row.name;
    }
}

// Converting a file onto itself is safe: the output replaces it only when complete.
TEST(ConvertNames, InPlace)
{
    Scratch scratch;
    TestImage original = makeTestImage(ImageKind::Drawing, 77, 20, 4);
    writePbm(scratch.path("x.pbm"), original);
    RunResult run = runCli(scratch, {"convert", scratch.path("x.pbm"), scratch.path("x.pbm")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(samePixels(readPbm(scratch.path("x.pbm")), original));
    // The exact list also catches a temporary file left beside the output.
    EXPECT_EQ(scratch.names(), std::vector<std::string>{"x.pbm"});
}

// '-' reads standard input and writes standard output, for every type.
TEST(StandardStreams, InAndOut)
{
    TestImage original = makeTestImage(ImageKind::Drawing, 123, 45, 5);
    for (const std::string& type : availableTypes()) {
        SCOPED_TRACE(type);
        Scratch scratch;
        RunResult toType = runCli(scratch, {"convert", "--to", type, "-", "-"}, pbmBytes(original));
        ASSERT_EQ(toType.status, 0) << toType.err;
        // Nothing in these arguments names the input's type, so it has to be recognized from the
        // bytes.
        RunResult back = runCli(scratch, {"convert", "--to", "pbm", "-", "-"}, toType.out);
        ASSERT_EQ(back.status, 0) << back.err;
        writeBytes(scratch.path("back.pbm"), back.out);
        EXPECT_TRUE(samePixels(readPbm(scratch.path("back.pbm")), original));
        RunResult info = runCli(scratch, {"info", "-"}, toType.out);
        // The length covers "-: ", the type and its comma, six characters for rl. Including the
        // comma keeps rl-g4 from passing as rl.
        EXPECT_EQ(std::string(info.out.begin(), info.out.end()).substr(0, 3 + type.size() + 1),
                  "-: " + type + ",");
        EXPECT_EQ(leftoverTemporaries(), std::vector<std::string>{});
    }
}

}  // namespace
