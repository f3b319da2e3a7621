/*
 * Failed checks here, and a filter that does not load, end in fuzzFail, so a fault stops the
 * process on the input that showed it. The filter and the scratch folder are function-local
 * statics, made on first use and shared by later calls; LLVMFuzzerInitialize forces the filter's
 * load ahead of the inputs. The split functions copy the control bytes but only point at the data,
 * so the input must outlive the SplitInput.
 */
#include "fuzz/FuzzSupport.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "fuzz/FuzzControls.h"
#include "refhost/StatusText.h"
#include "refhost/kernel/KernelInspect.h"

void fuzzFail(const char* what)
{
    fprintf(stderr, "fuzz: %s\n", what);
    // abort need not flush stdio buffers, so the message is pushed out first.
    fflush(stderr);
    abort();
}

void fuzzCheckEqual(int64_t got, int64_t want, const char* what)
{
    if (got == want) return;
    fprintf(stderr, "fuzz: got %lld, want %lld\n", (long long)got, (long long)want);
    fuzzFail(what);
}

void fuzzCheckStatus(int32_t got, int32_t want, const char* what)
{
    if (got == want) return;
    fprintf(stderr, "fuzz: got %d (%s), want %d (%s)\n", int(got), statusText(got).c_str(), int(want),
            statusText(want).c_str());
    fuzzFail(what);
}

const LoadedFilter& fuzzFilter()
{
    // A failed load aborts inside the initializer, so no caller gets a half-loaded filter.
    static LoadedFilter loaded = [] {
        LoadedFilter f;
        std::string error;
        if (!loadFilter(defaultFilterPath(), &f, &error)) fuzzFail(error.c_str());
        return f;
    }();
    return loaded;
}

namespace {

// Removed with everything in it when the process exits normally; a crash
// leaves it behind with the input that caused it.
struct ScratchFolder {
    std::filesystem::path path;
    ScratchFolder()
    {
        std::random_device seed;
        // Two random draws keep parallel processes apart: they use the same leaf names, and each
        // removes its whole folder at exit.
        path = std::filesystem::temp_directory_path() /
               ("rlfilter-fuzz-" + std::to_string(seed()) + "-" + std::to_string(seed()));
        std::filesystem::create_directories(path);
    }
    ~ScratchFolder()
    {
        // With an error_code a failed removal is ignored; an exception leaving the destructor
        // would terminate the process.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// Low byte first: 0x0908 is stored as 08 09. The caller keeps offset + 1 inside the vector.
void putU16(Bytes& bytes, size_t offset, uint32_t value)
{
    bytes[offset] = uint8_t(value);
    bytes[offset + 1] = uint8_t(value >> 8);
}

void putU32(Bytes& bytes, size_t offset, uint32_t value)
{
    putU16(bytes, offset, value & 0xFFFF);
    putU16(bytes, offset + 2, value >> 16);
}

}  // namespace

std::u16string scratchFile(const char* leaf)
{
    static ScratchFolder folder;
    return (folder.path / leaf).u16string();
}

void writeScratchFile(const std::u16string& name, const uint8_t* data, size_t size)
{
    std::ofstream out(std::filesystem::path(name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    // Closed before the check, so that a failed flush of buffered bytes shows in good() as well as
    // a failed open or write.
    out.close();
    fuzzCheck(out.good(), "cannot write a scratch file");
}

void checkKernelClean()
{
    // Leaked blocks are listed before the checks, since the first check that fails aborts.
    for (int32_t i = 0; i < kernelLiveBlockCount(); i++) {
        KernelBlockInfo block;
        if (kernelLiveBlock(i, &block)) {
            fprintf(stderr, "fuzz: live block of %llu bytes from %s:%d\n", (unsigned long long)block.size,
                    block.tag, block.line);
        }
    }
    fuzzCheck(kernelLiveBlockCount() == 0, "blocks left allocated");
    fuzzCheck(kernelOpenHandleCount() == 0, "handles left open");
    fuzzCheck(kernelContractFaults() == 0,
              "a kernel contract broken (bad free, guard bytes, unknown handle)");
}

Bytes rasterHeaderBytes(uint16_t dataTypeCode, uint32_t width, uint32_t height, bool rowHeaders,
                        uint16_t wordsToFollow)
{
    // 254 words would need 512 bytes and get 536; 510 words give 1024. The fixed offsets below, up
    // to 511, therefore fit for any wordsToFollow.
    Bytes bytes(std::max<size_t>(536, 4 + 2 * size_t(wordsToFollow)), 0);
    putU16(bytes, 0, 0x0908);
    putU16(bytes, 2, wordsToFollow);
    putU16(bytes, 4, dataTypeCode);
    putU32(bytes, 184, width);
    putU32(bytes, 188, height);
    bytes[194] = 4;
    bytes[195] = rowHeaders ? 1 : 0;
    bytes[511] = 3;
    return bytes;
}

SplitInput splitControls(const uint8_t* input, size_t size, size_t count)
{
    SplitInput in;
    // With 10 bytes and count 4, the data are bytes 0 to 5 and the controls bytes 6 to 9; with 3
    // bytes and count 4, no data are left and the last control stays 0.
    size_t taken = size < count ? size : count;
    in.data = input;
    in.dataSize = size - taken;
    in.controls.assign(count, 0);
    for (size_t i = 0; i < taken; i++) in.controls[i] = input[in.dataSize + i];
    return in;
}

SplitInput splitLeadingControls(const uint8_t* input, size_t size, size_t count)
{
    SplitInput in;
    size_t taken = size < count ? size : count;
    // When the input is no longer than count, this points just past its end and dataSize is 0, so
    // it must not be read.
    in.data = input + taken;
    in.dataSize = size - taken;
    in.controls.assign(count, 0);
    for (size_t i = 0; i < taken; i++) in.controls[i] = input[i];
    return in;
}

RowAnswer rowAnswerOf(uint8_t rowByte, uint8_t kindByte, const int32_t (&answers)[4])
{
    RowAnswer answer;
    // If the test fails, row stays -1, which matches no row counted from 0, and answerAt gives 1
    // throughout. Otherwise the low two bits of kindByte pick the answer, and rowByte limits it to
    // rows 0 to 255.
    if (kindByte % 8 >= ANSWER_FIRST) {
        answer.row = rowByte;
        answer.value = answers[kindByte % 4];
    }
    return answer;
}

// Load the filter before libFuzzer counts the modules it instruments, so the
// filter's own coverage counts from the first input. The targets read the
// kernel's counters and books, never its call log, which stays off.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzFilter();
    return 0;
}
