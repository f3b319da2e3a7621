// The reference kernel's own logic that the other tests lean on: faults that
// fire once at the call they name, read caps, guard bytes, and the _open words.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "host/Services.h"
#include "refhost/kernel/KernelInspect.h"
#include "tests/filter/FilterTest.h"

namespace {

const char16_t* const TAG = u"kernel-test";
const int32_t SEEK_FROM_HERE = 1, SEEK_FROM_END = 2;  // hostSeek's origins past HOST_SEEK_SET

TEST(Kernel, AFaultFiresOnceAtTheCallItNames)
{
    kernelReset();
    kernelFailAllocation(3);
    void* blocks[5];
    for (void*& b : blocks) b = hostAlloc(1, 16, __LINE__, TAG);
    EXPECT_NE(blocks[0], nullptr);
    EXPECT_NE(blocks[1], nullptr);
    EXPECT_EQ(blocks[2], nullptr);
    EXPECT_NE(blocks[3], nullptr);
    EXPECT_NE(blocks[4], nullptr);
    for (void* b : blocks) {
        if (b) hostFree(b, __LINE__, TAG);
    }
    EXPECT_EQ(kernelCallCount(KERNEL_ALLOC), 5);
    expectKernelClean();
}

TEST(Kernel, ReadCapsApplyFromTheNthRead)
{
    ScratchDir dir;
    writeFile(dir.path("data"), Bytes(100, 7));
    std::u16string name = dir.hostName("data");
    int32_t handle = hostOpen(name.c_str(), HOST_OPEN_READ, HOST_PERMIT_READ);
    kernelReset();
    kernelCapReads(3, 2);
    uint8_t buffer[100];
    EXPECT_EQ(hostRead(handle, buffer, 10), 10);
    EXPECT_EQ(hostRead(handle, buffer, 10), 3);
    EXPECT_EQ(hostRead(handle, buffer, 10), 3);
    EXPECT_EQ(kernelHandlePosition(handle), 16);
    kernelCapReads(0, 0);
    EXPECT_EQ(hostRead(handle, buffer, 100), 84);
    EXPECT_EQ(hostRead(handle, buffer, 100), 0);
    hostClose(handle);
    expectKernelClean();
}

// Reads of a read-only file come through a 64 KiB block read ahead: reads and
// seeks across, inside and outside it give the file's bytes at the right
// places, and the position is the logical one.
TEST(Kernel, ReadAheadKeepsBytesAndPositions)
{
    ScratchDir dir;
    Bytes data(200000);
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 7 + (i >> 9));
    writeFile(dir.path("data"), data);
    std::u16string name = dir.hostName("data");
    struct Step {
        int32_t seekOffset, origin;  // origin -1: no seek before the read
        uint32_t count;
        int64_t position;  // before the read
    };
    const Step steps[] = {
        {0, -1, 1024, 0},
        {2048, HOST_SEEK_SET, 2048, 2048},   // inside the first block
        {-4000, SEEK_FROM_HERE, 70000, 96},  // back, then across a block
        {150000, HOST_SEEK_SET, 3, 150000},  // past the block
        {-10, SEEK_FROM_END, 100, 199990},   // the last 10 bytes
        {0, -1, 100, 200000},                // at the end
    };
    int32_t handle = hostOpen(name.c_str(), HOST_OPEN_READ, HOST_PERMIT_READ);
    ASSERT_NE(handle, HOST_INVALID_HANDLE);
    std::vector<uint8_t> buffer(70000);
    for (const Step& step : steps) {
        if (step.origin >= 0) {
            EXPECT_EQ(hostSeek(handle, step.seekOffset, step.origin), step.position);
        }
        EXPECT_EQ(kernelHandlePosition(handle), step.position);
        size_t expected = std::min<size_t>(step.count, data.size() - size_t(step.position));
        ASSERT_EQ(hostRead(handle, buffer.data(), step.count), int32_t(expected)) << step.position;
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + ptrdiff_t(expected),
                               data.begin() + ptrdiff_t(step.position)))
            << step.position;
        EXPECT_EQ(kernelHandlePosition(handle), step.position + int64_t(expected));
    }
    EXPECT_EQ(hostSeek(handle, -1, HOST_SEEK_SET), -1);
    hostClose(handle);
    expectKernelClean();
}

TEST(Kernel, DamagedGuardBytesAndUnknownBlocksAreContractFaults)
{
    kernelReset();
    uint8_t* block = static_cast<uint8_t*>(hostAlloc(4, 2, __LINE__, TAG));
    ASSERT_NE(block, nullptr);
    KernelBlockInfo info;
    ASSERT_TRUE(kernelLiveBlock(0, &info));
    EXPECT_EQ(info.size, 8u);
    EXPECT_STREQ(info.tag, "kernel-test");
    block[8] = 0;  // one byte past the end
    hostFree(block, __LINE__, TAG);
    EXPECT_EQ(kernelContractFaults(), 1);
    int unknown = 0;
    EXPECT_EQ(hostFree(&unknown, __LINE__, TAG), -1);
    EXPECT_EQ(kernelContractFaults(), 2);
    kernelReset();
}

TEST(Kernel, OpenWordsAreTheRuntimesNotPosixModes)
{
    ScratchDir dir;
    std::u16string name = dir.hostName("out");
    writeFile(dir.path("out"), Bytes(50, 1));
    int32_t handle = hostOpen(name.c_str(), HOST_OPEN_CREATE, HOST_PERMIT_WRITE);
    ASSERT_NE(handle, -1);
    EXPECT_EQ(hostWrite(handle, "ab", 2), 2);
    EXPECT_EQ(hostSeek(handle, 0, HOST_SEEK_SET), 0);
    uint8_t back[4];
    EXPECT_EQ(hostRead(handle, back, 4), 2) << "creating truncates what was there";
    hostClose(handle);
    // The owner can read and write what 0x80 created (as a POSIX mode it would be 0200).
    handle = hostOpen(name.c_str(), 0x2, HOST_PERMIT_WRITE);
    EXPECT_NE(handle, -1);
    hostClose(handle);
    EXPECT_EQ(hostOpen(u"", HOST_OPEN_READ, HOST_PERMIT_READ), -1);
    EXPECT_EQ(hostOpen(name.c_str(), 0x40000, 0), -1) << "unknown flag bits are refused";
    expectKernelClean();
}

}  // namespace
