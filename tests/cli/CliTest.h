// What filterhost's tests share: the program run in-process on files in a
// scratch folder, and PBM files written and read by the tests' own code (so a
// fault in the program's PBM reader or writer cannot hide itself).
#ifndef RLFILTER_TESTS_CLITEST_H
#define RLFILTER_TESTS_CLITEST_H

#include <stdint.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TestImages.h"

using Bytes = std::vector<uint8_t>;

class Scratch {
public:
    Scratch();
    ~Scratch();
    // A path inside the folder, as a UTF-8 string for the program's arguments.
    std::string path(const std::string& name) const;
    // The names in the folder (or in one of its subfolders), sorted.
    std::vector<std::string> names(const std::string& subfolder = std::string()) const;

private:
    std::filesystem::path dir_;
};

struct RunResult {
    int status = -1;
    Bytes out;        // standard output
    std::string err;  // standard error
};

// Runs filterhost with these arguments; `input` is its standard input.
RunResult runCli(const Scratch& scratch, const std::vector<std::string>& args, const Bytes& input = Bytes());

void writeBytes(const std::string& path, const Bytes& bytes);
Bytes readBytes(const std::string& path);
bool fileExists(const std::string& path);

// P4, rows padded with zero bits.
Bytes pbmBytes(const TestImage& image);
void writePbm(const std::string& path, const TestImage& image);
// Reads a P4 file as filterhost writes it: "P4\n<w> <h>\n" and the rows.
// An empty image (width 0) when it is anything else.
TestImage readPbm(const std::string& path);

// True when both have the same size and the same pixels (pad bits ignored).
bool samePixels(const TestImage& a, const TestImage& b);

// Temporary files this process left in the system's temporary folder.
std::vector<std::string> leftoverTemporaries();

#ifndef _WIN32
// A path as one word for the shell (the tests' own names hold no quote).
std::string shellQuoted(const std::string& path);
// Runs a command of the real tools: its standard output, with the test
// failed when it cannot run or exits non-zero.
std::string runTool(const std::string& command);
#endif

// The types this build converts: all five on native, rl, rl-g4 and pbm elsewhere.
std::vector<std::string> availableTypes();

#endif
