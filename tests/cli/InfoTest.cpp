// filterhost info: one line per file, or one "key: value" per field.
#include <gtest/gtest.h>

#include "tests/cli/CliTest.h"
#ifdef RLF_NATIVE_EXTRAS
#include "tests/cli/Fixtures.h"
#endif

namespace {

// Drives the info command over small files and compares what it prints with the expected text,
// character for character. makeFile writes a PBM into the scratch folder and has the program
// itself convert it, so a broken convert also fails these tests. runCli then captures exit status,
// standard output and standard error, and text() turns the output bytes into a string that can be
// compared.
std::string text(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// A 40 x 30 picture as `type`, made by filterhost from the test's own PBM.
std::string makeFile(const Scratch& scratch, const std::string& type, const std::string& name)
{
    // The PBM stays in the scratch folder after the conversion; VerboseGivesEveryField relies on
    // that and passes it as its second input.
    writePbm(scratch.path("picture.pbm"), makeTestImage(ImageKind::Drawing, 40, 30, 8));
    RunResult run =
        runCli(scratch, {"convert", "--to", type, scratch.path("picture.pbm"), scratch.path(name)});
    EXPECT_EQ(run.status, 0) << run.err;
    return scratch.path(name);
}

TEST(CliInfo, OneLinePerFile)
{
    const struct {
        const char* type;
        const char* name;
        const char* line;
    } rows[] = {
        {"rl", "a.rl", "rl, 40 x 30, 126 dpi, Run Length"},
        {"rl-g4", "b.rl", "rl-g4, 40 x 30, 126 dpi, CCITT Groub 4"},
        {"pbm", "c.pbm", "pbm, 40 x 30, resolution not given, none"},
        {"png", "d.png", "png, 40 x 30, resolution not given, Deflate"},
        {"tiff", "e.tif", "tiff, 40 x 30, resolution not given, CCITT Group 4"},
    };
    const std::vector<std::string> types = availableTypes();
    for (const auto& row : rows) {
        // A type this build does not offer is passed over, so the table can list png and tiff
        // unconditionally.
        if (std::find(types.begin(), types.end(), row.type) == types.end()) continue;
        Scratch scratch;
        std::string path = makeFile(scratch, row.type, row.name);
        RunResult run = runCli(scratch, {"info", path});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(text(run.out), path + ": " + row.line + "\n");
    }
}

TEST(CliInfo, VerboseGivesEveryField)
{
    Scratch scratch;
    std::string rl = makeFile(scratch, "rl", "a.rl");
    std::string pbm = scratch.path("picture.pbm");
    RunResult run = runCli(scratch, {"info", "--verbose", rl, pbm});
    EXPECT_EQ(run.status, 0) << run.err;
    // The image size of 240 bytes over 30 rows is 8 bytes a row, though 40 one-bit pixels fill
    // only 5. The blank line stands between the two files, not after the last.
    EXPECT_EQ(text(run.out),
              "file: " + rl +
                  "\ntype: rl\npages: 1\nwidth: 40\nheight: 30\npixels: 1-bit\nresolution x: 126 dpi\n"
                  "resolution y: 126 dpi\ncompression: Run Length\nformat id: 122\n"
                  "bits per pixel: 1\nimage size: 240 bytes\n\n"
                  "file: " +
                  pbm +
                  "\ntype: pbm\npages: 1\nwidth: 40\nheight: 30\npixels: 1-bit\nresolution x: not given\n"
                  "resolution y: not given\ncompression: none\n");
}

TEST(CliInfo, GoesOnPastABadFile)
{
    Scratch scratch;
    std::string good = makeFile(scratch, "rl", "a.rl");
    std::string missing = scratch.path("missing.rl");
    // The missing file comes first, so the line for the good one shows that the run went on.
    RunResult run = runCli(scratch, {"info", missing, good});
    EXPECT_EQ(run.status, 1);
    // 12 is the length of "filterhost: " and 2 that of the closing ": ". The reason that follows
    // is left open.
    EXPECT_EQ(run.err.compare(0, 12 + missing.size() + 2, "filterhost: " + missing + ": "), 0) << run.err;
    EXPECT_EQ(text(run.out), good + ": rl, 40 x 30, 126 dpi, Run Length\n");
}

TEST(CliInfo, PlainPbm)
{
    Scratch scratch;
    const std::string plain = "P1\n# a comment\n3 2\n1 0 1\n0 1 0\n";
    writeBytes(scratch.path("p.pbm"), Bytes(plain.begin(), plain.end()));
    RunResult run = runCli(scratch, {"info", scratch.path("p.pbm")});
    EXPECT_EQ(text(run.out),
              scratch.path("p.pbm") + ": pbm, 3 x 2, resolution not given, none (plain text)\n");
}

#ifdef RLF_NATIVE_EXTRAS
// A file that needs --threshold still says what it is.
TEST(CliInfo, ShowsPixelsThatAreNotBilevel)
{
    Scratch scratch;
    PngSpec spec;
    spec.width = 5;
    spec.height = 3;
    spec.depth = 8;
    spec.pixelsPerMetre = 3937;  // 100 dpi
    // Samples run 0, 60, 120, 180, 240 across a row, so the middle ones are neither black nor
    // white.
    spec.samples = [](int32_t x, int32_t) { return std::vector<uint16_t>{uint16_t(x * 60)}; };
    writeBytes(scratch.path("grey.png"), pngBytes(spec));
    RunResult run = runCli(scratch, {"info", scratch.path("grey.png")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(text(run.out), scratch.path("grey.png") + ": png (8-bit grey), 5 x 3, 100 dpi, Deflate\n");
}
#endif

}  // namespace
