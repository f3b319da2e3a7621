// A fuzz target without libFuzzer: runs every file of the folders named on
// the command line through LLVMFuzzerTestOneInput once, in name order, so
// CTest replays the corpus and every past crasher on every preset. Files
// whose names start with a dot are skipped (placeholders for empty folders).
// A target that finds a fault aborts, which fails the test.
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

static std::vector<fs::path> inputsIn(const fs::path& folder)
{
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

int main(int argc, char** argv)
{
    LLVMFuzzerInitialize(&argc, &argv);
    size_t replayed = 0;
    for (int i = 1; i < argc; i++) {
        std::error_code error;
        if (!fs::is_directory(argv[i], error)) {
            fprintf(stderr, "replay: %s is not a folder\n", argv[i]);
            return 1;
        }
        for (const fs::path& file : inputsIn(argv[i])) {
            // Named first, so a crash says which input it was.
            fprintf(stderr, "replay: %s\n", file.string().c_str());
            std::ifstream in(file, std::ios::binary);
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            replayed++;
        }
    }
    printf("replayed %lu inputs\n", (unsigned long)replayed);
    return replayed > 0 ? 0 : 1;
}
