// What the filter's tests share: the filter loaded as a host loads it, a
// scratch folder, files of the format made byte by byte, and the kernel's books.
#ifndef RLFILTER_TESTS_FILTERTEST_H
#define RLFILTER_TESTS_FILTERTEST_H

#include <stdint.h>

#include <filesystem>
#include <string>
#include <vector>

#include "refhost/RefBitmap.h"
#include "refhost/loader/FilterLoader.h"

using Bytes = std::vector<uint8_t>;

// The filter under test, loaded once per program through its exports.
const LoadedFilter& filter();

// A fresh folder, removed with everything in it.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    std::filesystem::path path(const std::string& name) const { return dir_ / name; }
    std::u16string hostName(const std::string& name) const;  // as hostOpen takes it

private:
    std::filesystem::path dir_;
};

void writeFile(const std::filesystem::path& path, const Bytes& bytes);
Bytes readFile(const std::filesystem::path& path);

// A header built field by field, independently of the filter's writer. The
// defaults are what a valid 1024-byte run-length header holds.
struct HeaderFields {
    uint16_t headerType = 0x0908;
    uint16_t wordsToFollow = 510;
    uint16_t dataTypeCode = 9;
    uint16_t word6 = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    int16_t resolution = 0;
    uint8_t byte194 = 4;
    uint8_t rowHeaderFlag = 0;
    uint16_t word212 = 0;
    uint8_t byte511 = 3;
};
// 4 + 2 * wordsToFollow bytes (at least 536, so the check always sees them all).
Bytes headerBytes(const HeaderFields& fields);

void putU16(Bytes& bytes, size_t offset, uint16_t value);

// 16-bit little-endian words, as the run-length stream holds them.
Bytes words(std::initializer_list<uint32_t> values);

struct DeliveredRow {
    Bytes row;
    uint32_t flags;
    int32_t index;
};

// A reference bitmap and a load request whose RowCallback records every row
// it is handed (bytesPerRow bytes of it) and answers from `answers`, then 1.
struct RowRecorder {
    RefBitmap bitmap;
    LoadRequest request = {};
    std::vector<DeliveredRow> rows;
    std::vector<int32_t> answers;

    RowRecorder(int32_t width, int32_t height, int32_t bytesPerRow = DEFAULT_BYTES_PER_ROW);
    static constexpr int32_t DEFAULT_BYTES_PER_ROW = INT32_MIN;
    RowRecorder(const RowRecorder&) = delete;
    std::vector<Bytes> rowBytes() const;
};

// Fails the test unless the kernel holds no block, no handle and saw no
// broken contract (bad free, damaged guard, unknown handle).
void expectKernelClean();

#endif
