// The command line: what parses to what, what is a usage error (exit 2), and
// the words for the filter's status codes.
#include <gtest/gtest.h>

#include "filterhost/Args.h"
#include "filterhost/Messages.h"
#include "refhost/StatusText.h"
#include "host/Status.h"
#include "tests/cli/CliTest.h"

namespace {

// Tests the command line at two levels. The form checks call parseArgs in process and read the
// Options it fills, while the error table, the help and version checks and the filter-loading
// check run a whole command through runCli with a Scratch folder and look at its exit status,
// standard output and standard error. Together they fix the exit codes: 0 for help and version, 2
// for arguments that cannot be accepted, 1 for a well-formed command that fails while running. The
// last test calls statusText directly.
TEST(CliArgs, ParsesEachForm)
{
    // One Options serves all the calls below and is not reset between them. The exact comparisons
    // of files therefore also require parseArgs to replace the list of an earlier call rather than
    // add to it.
    Options o;
    std::string error;
    ASSERT_TRUE(parseArgs({"info", "--verbose", "a.rl", "b.pbm"}, &o, &error)) << error;
    EXPECT_EQ(o.command, Command::Info);
    EXPECT_TRUE(o.verbose);
    EXPECT_EQ(o.files, (std::vector<std::string>{"a.rl", "b.pbm"}));

    // No --to here, so the output type has to come from the ending of out.rl. The threshold is
    // given in the joined --name=value form; the next call gives its values as separate arguments.
    ASSERT_TRUE(parseArgs({"convert", "--threshold=90", "in.png", "out.rl"}, &o, &error)) << error;
    EXPECT_EQ(o.to, RLIMAGE_TYPE_RL);
    EXPECT_EQ(o.threshold, 90);
    EXPECT_TRUE(o.outDir.empty());

    // An option may stand before the command. A lone "-" counts as a file name, not an option, and
    // since it has no ending to tell a type from, --to is needed with it.
    ASSERT_TRUE(parseArgs({"--filter", "f.so", "convert", "--to", "rl-g4", "-", "-"}, &o, &error)) << error;
    EXPECT_EQ(o.to, RLIMAGE_TYPE_RL_G4);
    EXPECT_EQ(o.filterPath, "f.so");
    EXPECT_EQ(o.files, (std::vector<std::string>{"-", "-"}));

    // The "--" ends the options, so "-y.rl" after it is kept as a file name although it starts
    // with a dash. -j takes its number without a space.
    ASSERT_TRUE(parseArgs(
        {"convert", "--to", "pbm", "--out-dir", "d", "-j3", "--quiet", "x.rl", "--", "-y.rl"}, &o, &error))
        << error;
    EXPECT_EQ(o.outDir, "d");
    EXPECT_EQ(o.jobs, 3);
    EXPECT_EQ(o.progress, Progress::Never);
    EXPECT_EQ(o.files, (std::vector<std::string>{"x.rl", "-y.rl"}));

    // Help wins over the command already read: convert without files would otherwise be a usage
    // error, yet this parse succeeds.
    ASSERT_TRUE(parseArgs({"convert", "--help"}, &o, &error));
    EXPECT_EQ(o.command, Command::Help);
    ASSERT_TRUE(parseArgs({"--version"}, &o, &error));
    EXPECT_EQ(o.command, Command::Version);
}

TEST(CliArgs, UsageErrorsExitTwo)
{
    // Each message is the full text expected after the program name. Numeric limits are tried just
    // outside the range, such as 0 and 32768 for 1 to 32767. Rows above the #ifdef must hold in
    // both builds, so convert --to png with three files has to be refused for its file count
    // before a build without PNG says it cannot write png.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } rows[] = {
        {{}, "no command given"},
        {{"show", "a.rl"}, "unknown command 'show' (info, convert, preview, tiles)"},
        {{"info"}, "no files given to info"},
        {{"info", "--to", "rl", "a.rl"}, "--to is not an option of info"},
        {{"info", "--bogus", "a.rl"}, "unknown option '--bogus'"},
        {{"info", "--verbose=yes", "a.rl"}, "unknown option '--verbose=yes'"},
        {{"convert", "a.pbm"}, "convert takes IN and OUT (or --out-dir DIR for several files)"},
        {{"convert", "a.pbm", "b.rl", "c.rl"},
         "several inputs go only into a type that holds several pages (pdf, tiff, pbm), not rl; or give "
         "%d in OUT (one file per page) or --out-dir DIR"},
        {{"convert", "--to", "png", "a.pbm", "b.rl", "c.pdf"},
         "several inputs go only into a type that holds several pages (pdf, tiff, pbm), not png; or give "
         "%d in OUT (one file per page) or --out-dir DIR"},
        {{"convert", "--title", "T", "a.pbm", "b.rl"}, "--title is for PDF output"},
        {{"convert", "--resolution", "0", "a.pbm", "b.pdf"},
         "--resolution takes DPI or XxY, each from 1 to 32767"},
        {{"convert", "--resolution", "300x", "a.pbm", "b.pdf"},
         "--resolution takes DPI or XxY, each from 1 to 32767"},
        {{"convert", "--resolution", "32768", "a.pbm", "b.pdf"},
         "--resolution takes DPI or XxY, each from 1 to 32767"},
        {{"convert", "a.pbm", "b.gif"}, "cannot tell the output type from 'b.gif'; give --to TYPE"},
        {{"convert", "a.pbm", "-"}, "cannot tell the output type from '-'; give --to TYPE"},
        {{"convert", "--to"}, "--to needs a value"},
        {{"convert", "--to", "gif", "a", "b"}, "unknown type 'gif' (rl, rl-g4, pbm, png, tiff, pdf, jbig2)"},
        {{"convert", "--threshold", "256", "a.png", "b.rl"}, "--threshold takes a number from 0 to 255"},
        {{"convert", "--threshold", "-1", "a.png", "b.rl"}, "--threshold takes a number from 0 to 255"},
        {{"convert", "--threshold", "12x", "a.png", "b.rl"}, "--threshold takes a number from 0 to 255"},
        {{"convert", "-j", "0", "a.pbm", "b.pdf"}, "-j takes a number from 1 to 1024"},
        {{"convert", "--progress", "a.pbm", "b.rl"}, "--progress needs --out-dir"},
        {{"convert", "--out-dir", "d", "a.pbm"}, "--out-dir needs --to TYPE"},
        {{"convert", "--to", "rl", "--out-dir", "d", "-j", "0", "a.pbm"}, "-j takes a number from 1 to 1024"},
        {{"convert", "--to", "rl", "--out-dir", "d", "--progress", "--quiet", "a.pbm"},
         "--progress and --quiet exclude each other"},
        {{"convert", "--to", "rl", "--out-dir", "d", "-"},
         "standard input ('-') cannot be used with --out-dir"},
        {{"convert", "--to", "rl", "--out-dir", "d"}, "no files given to convert"},
        {{"preview", "a.pbm"}, "preview takes IN and OUT (or --out-dir DIR for several files)"},
        {{"preview", "--size", "0", "a.pbm", "b.pgm"}, "--size takes a number from 1 to 16384"},
        {{"preview", "--size", "16385", "a.pbm", "b.pgm"}, "--size takes a number from 1 to 16384"},
        {{"preview", "-j", "2", "a.pbm", "b.pgm"}, "-j needs --out-dir"},
        {{"preview", "--to", "rl", "a.pbm", "b.pgm"}, "preview --to takes png (a PGM preview is named .pgm)"},
        {{"preview", "--to", "png", "--out-dir", "d", "a.pbm"}, "--to is not an option of preview"},
        {{"preview", "--out-dir", "d", "-"}, "standard input ('-') cannot be used with --out-dir"},
        {{"info", "--size", "9", "a.rl"}, "--size is not an option of info"},
#ifdef RLF_PNG_TIFF
        {{"preview", "a.pbm", "b.jpg"}, "cannot tell the preview's type from 'b.jpg'; name it .png or .pgm"},
        {{"tiles", "a.pbm"}, "tiles takes IN and DIR (or --out-dir DIR for several files)"},
        {{"tiles", "--size", "9", "a.pbm", "d"}, "--size is not an option of tiles"},
        {{"tiles", "--quiet", "a.pbm", "d"}, "--quiet needs --out-dir"},
        {{"tiles", "-", "d"}, "tiles needs its input as a file, not standard input"},
        {{"tiles", "--out-dir", "d"}, "no files given to tiles"},
#else
        {{"convert", "a.pbm", "b.png"}, "this build of filterhost cannot write png"},
        {{"preview", "--to", "png", "a.pbm", "b"}, "this build of filterhost cannot write png"},
        {{"preview", "a.pbm", "b.png"},
         "cannot tell the preview's type from 'b.png'; name it .pgm (this build has no PNG)"},
        {{"tiles", "a.pbm", "d"}, "this build of filterhost has no PNG, which tiles are made of"},
#endif
    };
    // The test creates none of the files the rows name, so every complaint must come from the
    // arguments alone, before an input is opened.
    Scratch scratch;
    for (const auto& row : rows) {
        RunResult run = runCli(scratch, row.args);
        EXPECT_EQ(run.status, 2) << row.message;
        // Compared whole, so a second complaint or a missing hint line fails the row.
        EXPECT_EQ(run.err, "filterhost: " + std::string(row.message) + "\nTry 'filterhost --help'.\n")
            << run.err;
        // A usage error leaves standard output empty, because a caller may be piping it into a
        // file.
        EXPECT_TRUE(run.out.empty());
    }
}

TEST(CliArgs, HelpAndVersionGoToStandardOutput)
{
    Scratch scratch;
    RunResult help = runCli(scratch, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(std::string(help.out.begin(), help.out.end()), USAGE_TEXT);
    RunResult version = runCli(scratch, {"--version"});
    EXPECT_EQ(version.status, 0);
    // Only the 11 characters of "filterhost " are compared, so a new version number does not break
    // the test.
    EXPECT_EQ(std::string(version.out.begin(), version.out.end()).compare(0, 11, "filterhost "), 0);
    EXPECT_TRUE(help.err.empty() && version.err.empty());
}

TEST(CliArgs, FilterThatDoesNotLoadIsAFailure)
{
    Scratch scratch;
    // The input is a real 3 x 3 image, which leaves the filter as the one thing that can fail.
    writePbm(scratch.path("a.pbm"), makeTestImage(ImageKind::Black, 3, 3));
    const std::string missing = scratch.path("no-filter.so");
    RunResult run = runCli(scratch, {"info", "--filter", missing, scratch.path("a.pbm")});
    EXPECT_EQ(run.status, 1);
    // The length is 12 for "filterhost: ", then the path, then 2 for the ": " after it. The
    // message must name the path that was tried.
    EXPECT_EQ(run.err.compare(0, 12 + missing.size() + 2, "filterhost: " + missing + ": "), 0) << run.err;
    EXPECT_NE(run.err.find("cannot load the filter"), std::string::npos);
}

// One function puts every code of host/Status.h into its own words, and any
// other code into a number.
TEST(CliStatusText, EveryCodeItsOwnWords)
{
    // This list is kept by hand: a code added to host/Status.h is checked only once it is added
    // here too.
    const int32_t codes[] = {STATUS_OK,          STATUS_NO_MEMORY,     STATUS_WRITE_FAILED,
                             STATUS_READ_FAILED, STATUS_NO_FILE_NAME,  STATUS_BAD_FORMAT,
                             STATUS_OPEN_FAILED, STATUS_CREATE_FAILED, STATUS_BAD_BITS_PER_PIXEL};
    std::vector<std::string> seen;
    for (int32_t code : codes) {
        std::string text = statusText(code);
        // The fallback wording contains the number, so finding the code's digits in the text means
        // it has no words of its own.
        EXPECT_EQ(text.find(std::to_string(code)), std::string::npos) << text;
        // Looks through the texts of the earlier codes; two codes sharing one wording fail here.
        EXPECT_EQ(std::find(seen.begin(), seen.end(), text), seen.end()) << text;
        seen.push_back(text);
    }
    EXPECT_EQ(statusText(STATUS_BAD_FORMAT), "not a valid file of the format, or damaged data");
    // Just the first 11 characters, "read failed", are fixed; the rest of the wording may change.
    EXPECT_EQ(statusText(-7).compare(0, 11, "read failed"), 0);
    // Codes without words, negative or positive, fall back to the plain number with its sign kept.
    EXPECT_EQ(statusText(-3), "failed with status -3");
    EXPECT_EQ(statusText(105), "failed with status 105");
}

}  // namespace
