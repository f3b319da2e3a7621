// What every fuzz target shares: the filter loaded as a host loads it, a
// scratch folder of this process, files of the format, the kernel's books,
// and the bytes at the end of an input that choose a target's modes.
//
// A target finds a fault by calling fuzzFail, which aborts: libFuzzer takes
// that as a crash and keeps the input, and the plain replay program (the
// same target without libFuzzer, run by CTest) fails.
#ifndef RLFILTER_FUZZ_FUZZSUPPORT_H
#define RLFILTER_FUZZ_FUZZSUPPORT_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "refhost/loader/FilterLoader.h"

using Bytes = std::vector<uint8_t>;

[[noreturn]] void fuzzFail(const char* what);
inline void fuzzCheck(bool ok, const char* what)
{
    if (!ok) fuzzFail(what);
}

// Like fuzzCheck, naming both numbers.
void fuzzCheckEqual(int64_t got, int64_t want, const char* what);
// The same for the filter's statuses, named in words when they differ.
void fuzzCheckStatus(int32_t got, int32_t want, const char* what);

// The filter, loaded once per process through its exports.
const LoadedFilter& fuzzFilter();

// A file in this process's own scratch folder (made on first use, removed at
// exit), as hostOpen takes its name. Inputs reuse the same few names, so a
// run of millions leaves nothing behind.
std::u16string scratchFile(const char* leaf);

// Writes a file with the C++ library, so the kernel's counters and armed
// faults stay untouched; aborts if it cannot.
void writeScratchFile(const std::u16string& name, const uint8_t* data, size_t size);

// Aborts unless the kernel holds no block and no handle and saw no broken
// contract (bad free, damaged guard bytes, unknown handle).
void checkKernelClean();

// A header of the format: 4 + 2 * wordsToFollow bytes (at least the 536 a
// reader examines), built field by field, independently of the filter.
Bytes rasterHeaderBytes(uint16_t dataTypeCode, uint32_t width, uint32_t height, bool rowHeaders,
                        uint16_t wordsToFollow);

// An input split into the data in front and `count` control bytes at its
// end, so the data stay free to grow; control bytes the input is too short
// to hold read as 0.
struct SplitInput {
    const uint8_t* data;
    size_t dataSize;
    std::vector<uint8_t> controls;
};
SplitInput splitControls(const uint8_t* input, size_t size, size_t count);
// The same with the control bytes in front, for a target whose code under
// test must see the data from the input's first byte on.
SplitInput splitLeadingControls(const uint8_t* input, size_t size, size_t count);

inline uint32_t controlU16(const SplitInput& in, size_t at)
{
    return uint32_t(in.controls[at]) | uint32_t(in.controls[at + 1]) << 8;
}

// A height from its control byte, cut so that an image stays within
// `maxPixels` (one row at least): every input stays fast, and a row of any
// width still gets decoded.
inline int32_t boundedHeight(uint8_t height, int32_t width, int32_t maxPixels)
{
    if (width <= 0 || int64_t(width) * height <= maxPixels) return height;
    return maxPixels / width > 0 ? maxPixels / width : 1;
}

// What a host callback answers at one row: `value` at row `row`, 1 elsewhere.
struct RowAnswer {
    int32_t row = -1;
    int32_t value = 1;
};
// From two control bytes: the row, and an index into a small table of
// answers (half of them "no answer").
RowAnswer rowAnswerOf(uint8_t rowByte, uint8_t kindByte, const int32_t (&answers)[4]);
inline int32_t answerAt(const RowAnswer& answer, int32_t row)
{
    return row == answer.row ? answer.value : 1;
}

#endif
