// fltInfo through the filter's export, over files of the reference kernel.
#include <gtest/gtest.h>

#include <string.h>

#include "host/Services.h"
#include "host/Status.h"
#include "refhost/RefCallbacks.h"
#include "refhost/kernel/KernelInspect.h"
#include "tests/filter/FilterTest.h"

namespace {

// The fill is not zero, so a field that the filter merely cleared shows up as changed as well.
constexpr uint8_t SENTINEL = 0xA5;

struct InfoResult {
    int32_t status;
    FileInfoRecord record;
    int64_t positionAfter;
};

// Runs fltInfo on a file holding `bytes`, with the record full of SENTINEL.
InfoResult infoOf(const Bytes& bytes)
{
    ScratchDir dir;
    writeFile(dir.path("probe.rl"), bytes);
    std::u16string name = dir.hostName("probe.rl");
    int32_t handle = hostOpen(name.c_str(), HOST_OPEN_READ, HOST_PERMIT_READ);
    EXPECT_NE(handle, -1);
    InfoResult result;
    // Filling the whole struct, padding included, is what lets untouched and the memcmp below
    // compare raw bytes.
    memset(&result.record, SENTINEL, sizeof result.record);
    FilterInfoRequest request = refInfoRequest(handle, &result.record);
    result.status = filter().info(&request);
    // Taken before hostClose, since a closed handle has no position; a negative answer here would
    // mean that the filter had closed it.
    result.positionAfter = kernelHandlePosition(handle);
    EXPECT_GE(result.positionAfter, 0) << "the host's handle stays open";
    hostClose(handle);
    return result;
}

bool untouched(const FileInfoRecord& record)
{
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&record);
    for (size_t i = 0; i < sizeof record; i++) {
        if (bytes[i] != SENTINEL) return false;
    }
    return true;
}

// Reads up to the terminating zero, and a record still full of SENTINEL has none. Call it only
// once the status is known to be STATUS_OK.
std::u16string nameOf(const FileInfoRecord& record)
{
    return std::u16string(record.compressionName);
}

TEST(FltInfo, ResolutionTable)
{
    // A negative field is the dpi with its sign turned, and a positive one divides 25400, rounding
    // down: 25400 / 85 = 298.8 gives 298, and 25401 gives 0. Zero stands for 126. -32768 needs a
    // type wider than 16 bits, because its positive value does not fit in one.
    struct {
        int16_t field;
        uint32_t dpi;
    } cases[] = {{0, 126},  {-300, 300}, {-1, 1},    {-32768, 32768}, {1, 25400}, {254, 100},
                 {85, 298}, {25400, 1},  {25401, 0}, {32767, 0},      {300, 84}};
    for (auto c : cases) {
        HeaderFields fields;
        fields.resolution = c.field;
        InfoResult r = infoOf(headerBytes(fields));
        ASSERT_EQ(r.status, STATUS_OK) << c.field;
        EXPECT_EQ(r.record.resolutionX, c.dpi) << c.field;
        EXPECT_EQ(r.record.resolutionY, c.dpi) << c.field;
    }
    expectKernelClean();
}

TEST(FltInfo, ImageSizeTable)
{
    // The size is the row length rounded up to 4 bytes, times the height, in 32-bit unsigned
    // arithmetic. Width 33 takes (33 + 31) / 32 = 2 groups of 4 bytes, so 3 rows make 24; width
    // 10000 takes 313 groups, or 1252 bytes a row.
    struct {
        uint32_t width, height, size;
    } cases[] = {{100, 10, 160},
                 {0, 10, 0},
                 {1, 1, 4},
                 {32, 3, 12},
                 {33, 3, 24},
                 {64, 1, 8},
                 {65, 1, 12},
                 {10000, 14000, 1252 * 14000},
                 {32768, 0x00100001, 4096},  // 4096 * 1048577 wraps modulo 2^32
                 {0xFFFFFFFF, 5, 0},         // width + 31 wraps to 30
                 {0xFFFFFFE0, 1, 0x1FFFFFFC}};
    for (auto c : cases) {
        HeaderFields fields;
        fields.width = c.width;
        fields.height = c.height;
        InfoResult r = infoOf(headerBytes(fields));
        ASSERT_EQ(r.status, STATUS_OK);
        EXPECT_EQ(r.record.imageSize, c.size) << c.width << " x " << c.height;
        // Width and height come back as the header holds them, even in the rows where the size
        // wraps.
        EXPECT_EQ(r.record.width, c.width);
        EXPECT_EQ(r.record.height, c.height);
    }
    expectKernelClean();
}

TEST(FltInfo, FillsExactlyTheNamedFieldsForBothDataTypes)
{
    struct {
        uint16_t dataType;
        int32_t formatId;
        const char16_t* name;
    } cases[] = {{9, FORMAT_ID_RUN_LENGTH, u"Run Length"}, {24, FORMAT_ID_GROUP4, u"CCITT Groub 4"}};
    for (auto c : cases) {
        HeaderFields fields;
        fields.dataTypeCode = c.dataType;
        fields.width = 1728;
        fields.height = 2200;
        InfoResult r = infoOf(headerBytes(fields));
        ASSERT_EQ(r.status, STATUS_OK);
        EXPECT_EQ(r.record.formatId, c.formatId);
        EXPECT_EQ(nameOf(r.record), c.name);
        EXPECT_EQ(r.record.bitsPerPixel, 1u);
        EXPECT_EQ(r.record.word1092, 1u);
        EXPECT_EQ(r.record.word1096, 0u);
        EXPECT_EQ(r.record.resolutionX, 126u);
        // The file is 1024 bytes long, so 536 shows that the filter read just the part of the
        // header it needs and did not run to the end.
        EXPECT_EQ(r.positionAfter, 536);

        // Everything the entry does not name keeps the host's bytes.
        FileInfoRecord expected;
        memset(&expected, SENTINEL, sizeof expected);
        expected.formatId = c.formatId;
        expected.width = 1728;
        expected.height = 2200;
        expected.bitsPerPixel = 1;
        // 1728 pixels are 216 bytes, already a multiple of 4, so no padding is added.
        expected.imageSize = 216 * 2200;
        size_t n = std::char_traits<char16_t>::length(c.name);
        // The copy takes the terminating zero but nothing behind it: the rest of the name array
        // must still hold SENTINEL, so clearing the array first would fail the test.
        memcpy(expected.compressionName, c.name, (n + 1) * sizeof(char16_t));
        expected.word1092 = 1;
        expected.word1096 = 0;
        expected.resolutionX = expected.resolutionY = 126;
        EXPECT_EQ(memcmp(&expected, &r.record, sizeof expected), 0);
    }
    expectKernelClean();
}

TEST(FltInfo, FailuresLeaveTheRecordUntouched)
{
    HeaderFields valid;
    Bytes header = headerBytes(valid);
    // One byte less than the 536 the filter reads, so the contents are valid and the length alone
    // decides.
    Bytes shortFile(header.begin(), header.begin() + 535);
    HeaderFields badType;
    // A single bit away from the valid 0x0908, with the other fields left valid.
    badType.headerType = 0x0909;
    HeaderFields badFlag;
    badFlag.rowHeaderFlag = 2;
    struct {
        const char* what;
        Bytes bytes;
        int32_t status;
    } cases[] = {{"empty file", Bytes{}, STATUS_READ_FAILED},
                 {"535 bytes of a valid header", shortFile, STATUS_READ_FAILED},
                 {"bad header type", headerBytes(badType), STATUS_BAD_FORMAT},
                 {"bad row header flag", headerBytes(badFlag), STATUS_BAD_FORMAT},
                 {"text", Bytes(600, 'x'), STATUS_BAD_FORMAT}};
    // The 600 bytes of text are long enough for the header read to succeed, so they reach the
    // format check, unlike the two short files.
    for (auto& c : cases) {
        InfoResult r = infoOf(c.bytes);
        EXPECT_EQ(r.status, c.status) << c.what;
        // The record may be filled in only after the read and all header checks have passed.
        EXPECT_TRUE(untouched(r.record)) << c.what;
    }
    expectKernelClean();
}

TEST(FltInfo, ReadsFromTheStartWhereverTheHandleIs)
{
    ScratchDir dir;
    writeFile(dir.path("probe.rl"), headerBytes(HeaderFields{}));
    std::u16string name = dir.hostName("probe.rl");
    int32_t handle = hostOpen(name.c_str(), HOST_OPEN_READ, HOST_PERMIT_READ);
    // From 700 only 324 of the file's 1024 bytes remain, too few for a header, so a filter that
    // read on from the handle's position would fail.
    hostSeek(handle, 700, HOST_SEEK_SET);
    FileInfoRecord record;
    FilterInfoRequest request = refInfoRequest(handle, &record);
    // The reset comes after the open and the seek, so the counts below cover the info call alone.
    kernelReset();
    EXPECT_EQ(filter().info(&request), STATUS_OK);
    EXPECT_EQ(kernelCallCount(KERNEL_READ), 1) << "one read of the whole header";
    EXPECT_EQ(kernelCallCount(KERNEL_CLOSE), 0) << "the host's handle is the host's";
    hostClose(handle);
    expectKernelClean();
}

}  // namespace
