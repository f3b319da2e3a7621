/*
 * Runs filterhost inside the test process and moves bytes between the tests and files. runCli puts
 * the input into a file of the Scratch folder, hands three stdio streams to a Console and reads
 * back what the run wrote. The PBM functions build on writeBytes and readBytes, so a picture can
 * be written, converted by a run and compared with samePixels. leftoverTemporaries and runTool
 * look outside the folder, at the system's temporary files and at other programs.
 */
#include "tests/cli/CliTest.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <fstream>
#include <random>

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

#include "filterhost/Filterhost.h"
#include "filterhost/Messages.h"

Scratch::Scratch()
{
    std::random_device seed;
    dir_ = std::filesystem::temp_directory_path() /
           ("filterhost-test-" + std::to_string(seed()) + "-" + std::to_string(seed()));
    std::filesystem::create_directories(dir_);
}

Scratch::~Scratch()
{
    std::error_code ignored;
    // The error_code overload reports a failure instead of throwing, since an exception leaving a
    // destructor would end the whole test process.
    std::filesystem::remove_all(dir_, ignored);
}

std::string Scratch::path(const std::string& name) const
{
    return (dir_ / name).u8string();
}

std::vector<std::string> Scratch::names(const std::string& subfolder) const
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / subfolder)) {
        found.push_back(entry.path().filename().u8string());
    }
    // Directory iteration has no set order, so tests can compare the list with a literal only once
    // it is sorted.
    std::sort(found.begin(), found.end());
    return found;
}

RunResult runCli(const Scratch& scratch, const std::vector<std::string>& args, const Bytes& input)
{
    const std::string inName = scratch.path(".stdin"), outName = scratch.path(".stdout"),
                      errName = scratch.path(".stderr");
    writeBytes(inName, input);
    FILE* in = fopen(inName.c_str(), "rb");
    FILE* out = fopen(outName.c_str(), "wb");
    FILE* err = fopen(errName.c_str(), "wb");
    RunResult result;
    // When a stream cannot be opened nothing is run, and status keeps its initial -1.
    if (in && out && err) {
        Console console(in, out, err);
        result.status = runFilterhost(args, console);
    }
    // Closing flushes what stdio still buffers; reading the files before this could miss the end
    // of the output.
    for (FILE* f : {in, out, err}) {
        if (f) fclose(f);
    }
    result.out = readBytes(outName);
    Bytes errBytes = readBytes(errName);
    result.err.assign(errBytes.begin(), errBytes.end());
    // Tests compare names() with exact lists, so the three stream files must be gone before the
    // result is returned.
    for (const std::string& name : {inName, outName, errName}) remove(name.c_str());
    return result;
}

void writeBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

Bytes readBytes(const std::string& path)
{
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    // A file that cannot be opened gives empty Bytes, just as an empty file does; fileExists tells
    // the two apart.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool fileExists(const std::string& path)
{
    std::error_code error;
    return std::filesystem::exists(std::filesystem::u8path(path), error);
}

Bytes pbmBytes(const TestImage& image)
{
    std::string header = "P4\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n";
    Bytes bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), image.pixels.begin(), image.pixels.end());
    return bytes;
}

void writePbm(const std::string& path, const TestImage& image)
{
    writeBytes(path, pbmBytes(image));
}

TestImage readPbm(const std::string& path)
{
    Bytes bytes = readBytes(path);
    TestImage image;
    int width = 0, height = 0, used = 0;
    std::string text(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 40));
    // %n is not counted in sscanf's result, so a full match still returns 2, and used then holds
    // the offset of the first row.
    if (sscanf(text.c_str(), "P4\n%d %d\n%n", &width, &height, &used) != 2 || used == 0) return image;
    size_t stride = (size_t(width) + 7) / 8;
    // The size must match exactly, so missing and surplus bytes both give the empty image. For 360
    // x 101 the stride is 45, and 4545 bytes must follow the 11-byte header.
    if (bytes.size() != size_t(used) + stride * size_t(height)) return image;
    image.width = width;
    image.height = height;
    image.stride = stride;
    image.pixels.assign(bytes.begin() + used, bytes.end());
    return image;
}

bool samePixels(const TestImage& a, const TestImage& b)
{
    // Checked first so that the loops stay inside both images.
    if (a.width != b.width || a.height != b.height) return false;
    for (int32_t y = 0; y < a.height; y++) {
        for (int32_t x = 0; x < a.width; x++) {
            if (a.pixel(x, y) != b.pixel(x, y)) return false;
        }
    }
    return true;
}

std::vector<std::string> availableTypes()
{
#ifdef RLF_PNG_TIFF
    return {"rl", "rl-g4", "pbm", "png", "tiff"};
#else
    return {"rl", "rl-g4", "pbm"};
#endif
}

std::vector<std::string> leftoverTemporaries()
{
    // The names of the fallback (FILTERHOST_NO_TMPFILE=1); unnamed files leave none to find.
    const std::string prefix = ".filterhost." + std::to_string(int(getpid())) + ".";
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
        std::string name = entry.path().filename().u8string();
        // The dot ending the prefix keeps process 12 from claiming the files of process 123.
        if (name.compare(0, prefix.size(), prefix) == 0) found.push_back(name);
    }
    return found;
}

#ifndef _WIN32
std::string shellQuoted(const std::string& path)
{
    return "'" + path + "'";
}

std::string runTool(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return out;
    }
    char buffer[4096];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
    // A command the shell cannot find still gets a pipe from popen; it shows up here, as a
    // non-zero exit status.
    EXPECT_EQ(pclose(pipe), 0) << command;
    return out;
}
#endif
