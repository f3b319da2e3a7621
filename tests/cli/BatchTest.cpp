// filterhost convert --out-dir: each FILE to DIR/<stem>.<ext> on a pool of
// threads, going on past failures, refusing clashing names up front.
#include <gtest/gtest.h>

#include "tests/cli/CliTest.h"

namespace {

// The tests hold their paths as UTF-8 strings. A path built straight from such a string would be
// read in the system's code page on Windows, so it goes through u8path.
std::filesystem::path fsPath(const std::string& path)
{
    return std::filesystem::u8path(path);
}

// `count` PBM pictures in.0.pbm, in.1.pbm, ... of assorted sizes.
std::vector<std::string> makeInputs(const Scratch& scratch, int count, std::vector<TestImage>* pictures)
{
    std::vector<std::string> names;
    for (int i = 0; i < count; i++) {
        // The sizes are 20 by 10, 27 by 11, 34 by 12 and so on. All of them differ, so an output
        // stored under another input's name fails samePixels on size alone, and the widths leave
        // different numbers of pad bits in the last byte.
        pictures->push_back(makeTestImage(ImageKind::Drawing, 20 + 7 * i, 10 + i, uint32_t(i)));
        // The stem has a dot of its own: "in.0.pbm" must become "in.0.rl", with only the last
        // extension replaced.
        names.push_back(scratch.path("in." + std::to_string(i) + ".pbm"));
        writePbm(names.back(), pictures->back());
    }
    return names;
}

// Options go before the files, and no output path is given: with --out-dir every plain argument is
// an input.
RunResult runBatch(const Scratch& scratch, const std::vector<std::string>& options,
                   const std::vector<std::string>& files)
{
    std::vector<std::string> args = {"convert"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), files.begin(), files.end());
    return runCli(scratch, args);
}

// Each output is converted back to PBM and compared with its picture, so the check holds for every
// type without a reader for each one here.
TEST(CliBatch, ConvertsEveryFileIntoTheFolder)
{
    for (const std::string& type : availableTypes()) {
        SCOPED_TRACE(type);
        Scratch scratch;
        std::filesystem::create_directory(fsPath(scratch.path("out")));
        std::vector<TestImage> pictures;
        std::vector<std::string> inputs = makeInputs(scratch, 5, &pictures);
        RunResult run =
            runBatch(scratch, {"--to", type, "--out-dir", scratch.path("out"), "-j", "3"}, inputs);
        ASSERT_EQ(run.status, 0) << run.err;
        // 34 is the length of the text compared. It must open the output, and whatever follows it
        // on the line is left open.
        EXPECT_EQ(run.err.compare(0, 34, "filterhost: converted 5 of 5 files"), 0) << run.err;
        // The extension is not always the type's name: rl-g4 files end in .rl and tiff files in
        // .tif.
        const std::string ext = type == "rl-g4" ? "rl" : type == "tiff" ? "tif" : type;
        for (size_t i = 0; i < inputs.size(); i++) {
            const std::string out = scratch.path("out/in." + std::to_string(i) + "." + ext);
            ASSERT_EQ(runCli(scratch, {"convert", out, scratch.path("back.pbm")}).status, 0) << out;
            EXPECT_TRUE(samePixels(readPbm(scratch.path("back.pbm")), pictures[i])) << out;
        }
        // As many names as inputs, so nothing but the outputs is left in the folder.
        EXPECT_EQ(scratch.names("out").size(), inputs.size());
    }
}

TEST(CliBatch, GoesOnPastAFailure)
{
    Scratch scratch;
    std::filesystem::create_directory(fsPath(scratch.path("out")));
    std::vector<TestImage> pictures;
    std::vector<std::string> inputs = makeInputs(scratch, 4, &pictures);
    // The missing file is third of five, so there are good files on both sides of it and a run
    // that stopped at the failure would show.
    inputs.insert(inputs.begin() + 2, scratch.path("missing.pbm"));
    RunResult run = runBatch(scratch, {"--to", "rl", "--out-dir", scratch.path("out"), "-j", "2"}, inputs);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("filterhost: " + scratch.path("missing.pbm") + ": cannot open"),
              std::string::npos);
    EXPECT_NE(run.err.find("converted 4 of 5 files"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(", 1 failed\n"), std::string::npos) << run.err;
    // names() sorts, so the order in which the threads finish does not matter. All four good
    // inputs must be there, and nothing for the missing one.
    EXPECT_EQ(scratch.names("out"), (std::vector<std::string>{"in.0.rl", "in.1.rl", "in.2.rl", "in.3.rl"}));
}

// Clashing names are found before anything is written.
TEST(CliBatch, RefusesClashingNames)
{
    // In the first two rows both inputs lead to out/x.pbm, and the second input is the one
    // refused. In the third the output folder is the input folder, so a/x.rl would be written over
    // a/x.pbm, itself an input.
    const struct {
        const char* what;
        std::vector<std::string> files;
        const char* outDir;
        const char* said;
    } rows[] = {
        {"one stem in two folders", {"a/x.pbm", "b/x.pbm"}, "out", "b/x.pbm: would be written to"},
        {"one stem, two extensions", {"a/x.pbm", "a/x.rl"}, "out", "a/x.rl: would be written to"},
        {"one of them over the other", {"a/x.pbm", "a/x.rl"}, "a", "a/x.pbm is\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Scratch scratch;
        for (const char* dir : {"a", "b", "out"})
            std::filesystem::create_directory(fsPath(scratch.path(dir)));
        std::vector<std::string> files;
        for (const std::string& name : row.files) {
            files.push_back(scratch.path(name));
            // The content is PBM even under a name ending in .rl; the refusal checked here rests
            // on the names.
            writePbm(files.back(), makeTestImage(ImageKind::Black, 2, 2));
        }
        // Needed because the third row's output folder holds the inputs from the start, so
        // "unchanged" cannot be tested as "empty".
        std::vector<std::string> before = scratch.names(row.outDir);
        RunResult run = runBatch(scratch, {"--to", "pbm", "--out-dir", scratch.path(row.outDir)}, files);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(row.said), std::string::npos) << run.err;
        // The closing count of converted files must be missing too, as the run is refused before
        // any conversion.
        EXPECT_EQ(run.err.find("converted"), std::string::npos) << run.err;
        EXPECT_EQ(scratch.names(row.outDir), before);
    }
}

TEST(CliBatch, ProgressLineAndQuiet)
{
    Scratch scratch;
    std::filesystem::create_directory(fsPath(scratch.path("out")));
    std::vector<TestImage> pictures;
    std::vector<std::string> inputs = makeInputs(scratch, 3, &pictures);
    RunResult shown =
        runBatch(scratch, {"--to", "pbm", "--out-dir", scratch.path("out"), "--progress"}, inputs);
    EXPECT_EQ(shown.status, 0);
    EXPECT_NE(shown.err.find("filterhost: 3/3 files, "), std::string::npos) << shown.err;
    EXPECT_NE(shown.err.find(" left"), std::string::npos) << shown.err;
    // The carriage return takes the cursor back to the start of the line, so the summary is
    // written over the progress line.
    EXPECT_NE(shown.err.find("\rfilterhost: converted 3 of 3 files"), std::string::npos) << shown.err;
    // Standard error here is a file, not a terminal: no progress line unless asked for.
    RunResult plain = runBatch(scratch, {"--to", "pbm", "--out-dir", scratch.path("out")}, inputs);
    // Comparing from position 0 proves that no progress text came before the summary. The outputs
    // of the first run are still in the folder and are simply replaced.
    EXPECT_EQ(plain.err.compare(0, 34, "filterhost: converted 3 of 3 files"), 0) << plain.err;
    RunResult quiet = runBatch(scratch, {"--to", "pbm", "--out-dir", scratch.path("out"), "--quiet"}, inputs);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
}

// A missing output folder is made, one level as mkdir makes it; two are refused.
TEST(CliBatch, MissingFolder)
{
    Scratch scratch;
    std::vector<TestImage> pictures;
    std::vector<std::string> inputs = makeInputs(scratch, 1, &pictures);
    // Unlike in the other tests, the folder is not created first; filterhost has to do it.
    RunResult made = runBatch(scratch, {"--to", "pbm", "--quiet", "--out-dir", scratch.path("new")}, inputs);
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(scratch.names("new"), std::vector<std::string>{"in.0.pbm"});
    EXPECT_TRUE(samePixels(readPbm(scratch.path("new/in.0.pbm")), pictures[0]));

    // Neither "none" nor "deeper" exists, so making the last level fails for want of its parent.
    RunResult deep = runBatch(scratch, {"--to", "pbm", "--out-dir", scratch.path("none/deeper")}, inputs);
    EXPECT_EQ(deep.status, 1);
    EXPECT_NE(deep.err.find(scratch.path("none/deeper") + ": cannot create the folder: "), std::string::npos)
        << deep.err;
    // The refusal must not leave the upper level behind either.
    EXPECT_FALSE(fileExists(scratch.path("none")));
}

// Many small files on more threads than files per thread: every output right.
TEST(CliBatch, ManyFilesManyThreads)
{
    // 40 files on 8 threads make about five for each. The pictures grow from 20 by 10 to 293 by
    // 49, so the conversions take unequal time and finish out of order.
    Scratch scratch;
    std::filesystem::create_directory(fsPath(scratch.path("out")));
    std::vector<TestImage> pictures;
    std::vector<std::string> inputs = makeInputs(scratch, 40, &pictures);
    RunResult run =
        runBatch(scratch, {"--to", "rl", "--out-dir", scratch.path("out"), "-j", "8", "--quiet"}, inputs);
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> rl;
    // The names are built by number rather than taken from names(), whose sorting puts in.10
    // before in.2 and would break the match with pictures[i].
    for (size_t i = 0; i < inputs.size(); i++)
        rl.push_back(scratch.path("out/in." + std::to_string(i) + ".rl"));
    std::filesystem::create_directory(fsPath(scratch.path("back")));
    run = runBatch(scratch, {"--to", "pbm", "--out-dir", scratch.path("back"), "-j", "8", "--quiet"}, rl);
    ASSERT_EQ(run.status, 0) << run.err;
    for (size_t i = 0; i < inputs.size(); i++) {
        EXPECT_TRUE(samePixels(readPbm(scratch.path("back/in." + std::to_string(i) + ".pbm")), pictures[i]))
            << i;
    }
}

}  // namespace
