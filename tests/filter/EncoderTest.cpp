// The run-length encoder: the runs of single rows, and the 4096-byte block
// writes of whole images.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "filter/Common/RleTools.h"
#include "host/Services.h"
#include "host/Status.h"
#include "refhost/RefCallbacks.h"
#include "refhost/kernel/KernelInspect.h"
#include "tests/filter/FilterTest.h"
#include "tests/filter/SaveHost.h"

namespace {

const char16_t* const TEST_TAG = u"EncoderTest";

// A SaveJob as beginSaveJob leaves it, over a scratch file, holding one row
// whose bits past the width are taken from `pad`. The row buffer is exactly
// the row's bytes (none at all for width 0), so the sanitizers see a read
// past it.
class RowJob {
public:
    RowJob(const Image& row, int32_t firstRunColour, uint8_t pad)
        : row_(row.rowBytes ? new uint8_t[row.rowBytes] : nullptr)
    {
        std::copy(row.bits.begin(), row.bits.end(), row_.get());
        if (row.width % 8 != 0) row_[row.rowBytes - 1] |= uint8_t(pad & (0xFF >> (row.width % 8)));
        std::u16string name = dir_.hostName("runs");
        job_.outputHandle = hostOpen(name.c_str(), HOST_OPEN_CREATE, HOST_PERMIT_WRITE);
        job_.runBuffer = static_cast<uint8_t*>(hostAlloc(RUN_BUFFER_ENTRIES, 2, __LINE__, TEST_TAG));
        job_.rowBuffer = row_.get();
        job_.width = row.width;
        job_.height = 1;
        job_.firstRunColour = firstRunColour;
        job_.dataTypeCode = 9;
    }
    ~RowJob()
    {
        hostFree(job_.runBuffer, __LINE__, TEST_TAG);
        hostClose(job_.outputHandle);
    }

    SaveJob* job() { return &job_; }
    Runs buffered() const
    {
        Bytes bytes(job_.runBuffer, job_.runBuffer + 2 * job_.runCount);
        return runsOf(bytes, 0);
    }

private:
    ScratchDir dir_;
    std::unique_ptr<uint8_t[]> row_;
    SaveJob job_{};
};

struct RowCase {
    std::string bits;
    int32_t firstRunColour;
    Runs runs;
};

std::string repeat(char bit, size_t n)
{
    return std::string(n, bit);
}

const RowCase rowCases[] = {
    {"0001111000", 0, {3, 4, 3}},
    {"11111111", 0, {0, 8, 0}},
    {"00000000", 0, {8}},
    {"11111111", 1, {8}},
    {"00000000", 1, {0, 8, 0}},
    {"010", 0, {1, 1, 1}},
    {"10101010", 0, {0, 1, 1, 1, 1, 1, 1, 1, 1}},
    {"10101010", 1, {1, 1, 1, 1, 1, 1, 1, 1, 0}},
    {"1100010111101", 0, {0, 2, 3, 1, 1, 4, 1, 1, 0}},
    {"1100010111101", 1, {2, 3, 1, 1, 4, 1, 1}},
    {"0", 0, {1}},
    {"1", 0, {0, 1, 0}},
    {"", 0, {0}},
    {"", 1, {0}},
    // Changes just inside and outside 64-bit words.
    {repeat('0', 64) + "1", 0, {64, 1, 0}},
    {repeat('1', 63) + "0" + repeat('1', 64), 1, {63, 1, 64}},
    {repeat('0', 100) + "1" + repeat('0', 27), 0, {100, 1, 27}},
    {"1" + repeat('0', 200), 1, {1, 200, 0}},
    // Runs longer than a 16-bit field go in pieces joined by runs of 0.
    {repeat('0', 65535), 0, {65535}},
    {repeat('0', 65536), 0, {65535, 0, 1}},
    {repeat('1', 70000), 0, {0, 65535, 0, 4465, 0}},
    {repeat('1', 70000), 1, {65535, 0, 4465}},
    {repeat('0', 131071), 0, {65535, 0, 65535, 0, 1}},
    {"1" + repeat('0', 65536) + "1", 0, {0, 1, 65535, 0, 1, 1, 0}},
};

TEST(Encoder, RowTable)
{
    for (const RowCase& c : rowCases) {
        // Bits past the width never count, whatever they hold.
        for (uint8_t pad : {0x00, 0xFF, 0x55, 0xAA}) {
            Image row = Image::fromBits(c.bits);
            kernelReset();
            {
                RowJob rowJob(row, c.firstRunColour, pad);
                EXPECT_EQ(encodeRow(rowJob.job()), STATUS_OK);
                std::string what = "width " + std::to_string(c.bits.size()) + " first colour " +
                                   std::to_string(c.firstRunColour) + ", pad " + std::to_string(pad) +
                                   (c.bits.size() <= 20 ? ": " + c.bits : "");
                EXPECT_EQ(rowJob.buffered(), c.runs) << what;
                EXPECT_EQ(kernelCallCount(KERNEL_WRITE), 0) << what << ": a row writes only a full buffer";
            }
            expectKernelClean();
        }
    }
}

TEST(Encoder, RowsShareTheRunBuffer)
{
    Image row = Image::fromBits("0001111000");
    RowJob rowJob(row, 0, 0);
    for (int i = 0; i < 3; i++) ASSERT_EQ(encodeRow(rowJob.job()), STATUS_OK);
    EXPECT_EQ(rowJob.buffered(), (Runs{3, 4, 3, 3, 4, 3, 3, 4, 3}));
}

// Saves `image` through the entry with the reference host (first-run colour
// 0); returns the file and leaves the kernel's log of the save.
Bytes saveWithReferenceHost(Image& image)
{
    ScratchDir dir;
    std::u16string name = dir.hostName("blocks.rl");
    RefBitmap bitmap = refBitmapOver(image);
    SaveRequest request = refSaveRequest(name.c_str(), &bitmap, FORMAT_ID_RUN_LENGTH);
    kernelReset();
    EXPECT_EQ(filter().save(&request), STATUS_OK);
    expectKernelClean();
    return readFile(dir.path("blocks.rl"));
}

Image zeroRows(int32_t width, int32_t height)
{
    return Image(width, height);
}

Image alternatingRow(int32_t width)
{
    Image image(width, 1);
    for (int32_t x = 1; x < width; x += 2) image.set(x, 0, 1);
    return image;
}

struct BlockCase {
    const char* what;
    Image (*make)();
    std::vector<int64_t> dataWrites;
};

const BlockCase blockCases[] = {
    {"2048 rows of one run", [] { return zeroRows(8, 2048); }, {4096}},
    {"2049 rows of one run", [] { return zeroRows(8, 2049); }, {4096, 2}},
    {"4096 rows of one run", [] { return zeroRows(8, 4096); }, {4096, 4096}},
    {"one row of 2049 runs, written mid-row", [] { return alternatingRow(2048); }, {4096, 2}},
    {"one row of 4097 runs, written twice mid-row", [] { return alternatingRow(4096); }, {4096, 4096, 2}},
    // 682 rows of 65535, 0, 4465 and then 65535, 0: the buffer fills between
    // the joining 0 and the rest of a split run.
    {"2049 runs with the buffer full inside a split run", [] { return zeroRows(70000, 683); }, {4096, 2}},
    {"height 0", [] { return zeroRows(8, 0); }, {}},
};

TEST(Encoder, BlockWrites)
{
    for (const BlockCase& c : blockCases) {
        Image image = c.make();
        Bytes file = saveWithReferenceHost(image);
        std::vector<int64_t> writes = {1024};
        writes.insert(writes.end(), c.dataWrites.begin(), c.dataWrites.end());
        EXPECT_EQ(writesLogged(), writes) << c.what;
        EXPECT_TRUE(file == savedFile(image.width, image.height, naiveRuns(image, 0))) << c.what;
    }
}

// The writes a whole image's runs must take: full 4096-byte blocks as the
// buffer fills, then the remainder if there is one.
std::vector<int64_t> blockWritesFor(size_t runs)
{
    std::vector<int64_t> writes(runs / RUN_BUFFER_ENTRIES, 2 * RUN_BUFFER_ENTRIES);
    if (runs % RUN_BUFFER_ENTRIES != 0) writes.push_back(int64_t(2 * (runs % RUN_BUFFER_ENTRIES)));
    return writes;
}

TEST(Encoder, RandomImagesEncodeAsThePixelWalk)
{
    struct {
        int32_t width, height;
    } sizes[] = {{1, 300}, {13, 200}, {63, 100}, {64, 100}, {65, 100}, {1000, 40}, {4099, 20}, {70000, 6}};
    for (auto s : sizes) {
        Image image = randomImage(s.width, s.height, uint32_t(s.width) * 31 + 7);
        Runs runs = naiveRuns(image, 0);
        Bytes file = saveWithReferenceHost(image);
        std::vector<int64_t> writes = {1024};
        for (int64_t w : blockWritesFor(runs.size())) writes.push_back(w);
        EXPECT_EQ(writesLogged(), writes) << s.width << " x " << s.height;
        ASSERT_EQ(file.size(), 1024 + 2 * runs.size()) << s.width << " x " << s.height;
        EXPECT_TRUE(runsOf(file, 1024) == runs) << s.width << " x " << s.height;
    }
}

}  // namespace
