// The header check, the data offset and the header writer.
#include <gtest/gtest.h>

#include <string.h>

#include "filter/RasterHeader.h"
#include "host/Services.h"
#include "host/Status.h"
#include "refhost/kernel/KernelInspect.h"
#include "tests/filter/FilterTest.h"

namespace {

// Copies from the start of the bytes and ignores whatever follows. memcpy checks no length, so the
// argument must hold at least sizeof header.bytes bytes; the writer test asserts the file's size
// before it passes a file here.
RasterHeader headerOf(const Bytes& bytes)
{
    RasterHeader header;
    memcpy(header.bytes, bytes.data(), sizeof header.bytes);
    return header;
}

// One edit to a header that otherwise passes, and the result it must give: a PROBE_ value when
// still accepted, STATUS_BAD_FORMAT when not. A plain function pointer is enough because the
// lambdas capture nothing; one with a capture would not convert.
struct CheckCase {
    const char* what;
    void (*change)(HeaderFields&);
    int32_t expected;
};

// Rows touch a single field, apart from the two that set width and height together, so a failure
// points to one rule. Values such as 0x0109 and 0x100 have an acceptable low byte and catch a
// check that looks at only half of the word. The accepted words to follow put the data on a
// multiple of 512 bytes: 254 gives 4 + 2 * 254 = 512 and 766 gives 1536, while 255 gives 514 and
// 509 gives 1022.
const CheckCase checkCases[] = {
    {"valid run-length header", [](HeaderFields&) {}, PROBE_RUN_LENGTH},
    {"valid Group 4 header", [](HeaderFields& f) { f.dataTypeCode = 24; }, PROBE_GROUP4},
    {"header type byte-swapped", [](HeaderFields& f) { f.headerType = 0x0809; }, STATUS_BAD_FORMAT},
    {"header type 0", [](HeaderFields& f) { f.headerType = 0; }, STATUS_BAD_FORMAT},
    {"data type 0", [](HeaderFields& f) { f.dataTypeCode = 0; }, STATUS_BAD_FORMAT},
    {"data type 8", [](HeaderFields& f) { f.dataTypeCode = 8; }, STATUS_BAD_FORMAT},
    {"data type 10", [](HeaderFields& f) { f.dataTypeCode = 10; }, STATUS_BAD_FORMAT},
    {"data type 25", [](HeaderFields& f) { f.dataTypeCode = 25; }, STATUS_BAD_FORMAT},
    {"data type 0x0109", [](HeaderFields& f) { f.dataTypeCode = 0x0109; }, STATUS_BAD_FORMAT},
    {"word 6 not zero", [](HeaderFields& f) { f.word6 = 1; }, STATUS_BAD_FORMAT},
    {"word 6 high byte", [](HeaderFields& f) { f.word6 = 0x100; }, STATUS_BAD_FORMAT},
    {"row headers", [](HeaderFields& f) { f.rowHeaderFlag = 1; }, PROBE_RUN_LENGTH},
    {"row header flag 2", [](HeaderFields& f) { f.rowHeaderFlag = 2; }, STATUS_BAD_FORMAT},
    {"row header flag 0x80", [](HeaderFields& f) { f.rowHeaderFlag = 0x80; }, STATUS_BAD_FORMAT},
    {"word 212 not zero", [](HeaderFields& f) { f.word212 = 1; }, STATUS_BAD_FORMAT},
    {"word 212 high byte", [](HeaderFields& f) { f.word212 = 0x8000; }, STATUS_BAD_FORMAT},
    {"byte 511 is 0", [](HeaderFields& f) { f.byte511 = 0; }, STATUS_BAD_FORMAT},
    {"byte 511 is 1", [](HeaderFields& f) { f.byte511 = 1; }, PROBE_RUN_LENGTH},
    {"byte 511 is 2", [](HeaderFields& f) { f.byte511 = 2; }, PROBE_RUN_LENGTH},
    {"byte 511 is 4", [](HeaderFields& f) { f.byte511 = 4; }, STATUS_BAD_FORMAT},
    {"byte 511 is 0xFF", [](HeaderFields& f) { f.byte511 = 0xFF; }, STATUS_BAD_FORMAT},
    {"words to follow 254", [](HeaderFields& f) { f.wordsToFollow = 254; }, PROBE_RUN_LENGTH},
    {"words to follow 766", [](HeaderFields& f) { f.wordsToFollow = 766; }, PROBE_RUN_LENGTH},
    {"words to follow 65534", [](HeaderFields& f) { f.wordsToFollow = 65534; }, PROBE_RUN_LENGTH},
    {"words to follow 0", [](HeaderFields& f) { f.wordsToFollow = 0; }, STATUS_BAD_FORMAT},
    {"words to follow 255", [](HeaderFields& f) { f.wordsToFollow = 255; }, STATUS_BAD_FORMAT},
    {"words to follow 256", [](HeaderFields& f) { f.wordsToFollow = 256; }, STATUS_BAD_FORMAT},
    {"words to follow 509", [](HeaderFields& f) { f.wordsToFollow = 509; }, STATUS_BAD_FORMAT},
    {"words to follow 511", [](HeaderFields& f) { f.wordsToFollow = 511; }, STATUS_BAD_FORMAT},
    {"words to follow 512", [](HeaderFields& f) { f.wordsToFollow = 512; }, STATUS_BAD_FORMAT},
    {"words to follow 65535", [](HeaderFields& f) { f.wordsToFollow = 65535; }, STATUS_BAD_FORMAT},
    {"zero width and height",
     [](HeaderFields& f) {
         // An empty picture still passes: the header check does not judge dimensions.
         f.width = 0;
         f.height = 0;
     },
     PROBE_RUN_LENGTH},
    {"huge width and height",
     [](HeaderFields& f) {
         // All bits set would be -1 if read as a signed number, and that too must not make the
         // check refuse the header.
         f.width = 0xFFFFFFFF;
         f.height = 0xFFFFFFFF;
     },
     PROBE_RUN_LENGTH},
    {"byte 194 is anything", [](HeaderFields& f) { f.byte194 = 0xEE; }, PROBE_RUN_LENGTH},
    {"resolution is anything", [](HeaderFields& f) { f.resolution = -1; }, PROBE_RUN_LENGTH},
};

TEST(RasterHeader, CheckTable)
{
    for (const CheckCase& c : checkCases) {
        // Fresh fields for each case, so that one case's change does not carry over into the next.
        HeaderFields fields;
        fields.width = 640;
        fields.height = 480;
        c.change(fields);
        EXPECT_EQ(checkRasterHeader(headerOf(headerBytes(fields))), c.expected) << c.what;
    }
}

// Fills the bytes between the fields with a changing pattern and expects the same result as for a
// default header. Bytes 0 to 7 are left alone, as are 184 to 195, 212, 213 and 511.
TEST(RasterHeader, BytesOutsideTheFieldsAreNotExamined)
{
    Bytes bytes = headerBytes(HeaderFields{});
    for (size_t i = 8; i < 536; i++) {
        bool field = (i >= 184 && i < 196) || i == 212 || i == 213 || i == 511;
        // Byte 8 becomes 57 and byte 9 becomes 64, for example, so a check that expects zeros in
        // the gaps would fail.
        if (!field) bytes[i] = uint8_t(i * 7 + 1);
    }
    EXPECT_EQ(checkRasterHeader(headerOf(bytes)), PROBE_RUN_LENGTH);
}

// The offset is 4 + 2 * words: 254 gives 512, 510 gives 1024 and 766 gives 1536. The last case,
// 65534, gives 131072, which a 16-bit result could not hold.
TEST(RasterHeader, DataOffsetFollowsWordsToFollow)
{
    for (uint16_t words : {254, 510, 766, 65534}) {
        HeaderFields fields;
        fields.wordsToFollow = words;
        EXPECT_EQ(rasterDataOffset(headerOf(headerBytes(fields))), 4u + 2u * words);
    }
}

// Writes a header through the host, reads the file back and compares it byte for byte with
// headerBytes, then runs the check and the offset on it, so that writer and reader are shown to
// agree.
TEST(RasterHeader, WriterProducesTheCanonicalBlock)
{
    ScratchDir dir;
    // The code passed to the writer, the code expected in the file and the check's answer. 9 and
    // 24 are stored as given; 7 is stored as 24 and therefore probes as Group 4.
    struct {
        int32_t code;
        uint16_t written;
        int32_t probe;
    } cases[] = {{9, 9, PROBE_RUN_LENGTH}, {24, 24, PROBE_GROUP4}, {7, 24, PROBE_GROUP4}};
    for (auto c : cases) {
        std::u16string name = dir.hostName("header.rl");
        int32_t handle = hostOpen(name.c_str(), HOST_OPEN_CREATE, HOST_PERMIT_WRITE);
        ASSERT_NE(handle, -1);
        EXPECT_EQ(writeRasterHeader(handle, c.code, 0x12345678, 0x9ABCDEF0), STATUS_OK);
        hostClose(handle);

        HeaderFields fields;
        fields.dataTypeCode = c.written;
        // The bytes within and between the two numbers all differ, so a wrong byte order or
        // swapped width and height shows up in the comparison.
        fields.width = 0x12345678;
        fields.height = 0x9ABCDEF0;
        Bytes expected = headerBytes(fields);
        Bytes file = readFile(dir.path("header.rl"));
        // Must stop the test on a wrong size, because headerOf below copies a fixed number of
        // bytes.
        ASSERT_EQ(file.size(), 1024u);
        EXPECT_EQ(file, expected);
        EXPECT_EQ(checkRasterHeader(headerOf(file)), c.probe);
        EXPECT_EQ(rasterDataOffset(headerOf(file)), 1024u);
    }
    expectKernelClean();
}

// A write that comes up short must end the header writer with STATUS_WRITE_FAILED after a single
// write call, rather than lead to a second call for the remainder.
TEST(RasterHeader, ShortWriteFails)
{
    ScratchDir dir;
    std::u16string name = dir.hostName("short.rl");
    int32_t handle = hostOpen(name.c_str(), HOST_OPEN_CREATE, HOST_PERMIT_WRITE);
    ASSERT_NE(handle, -1);
    kernelReset();
    // Set after the open and the reset, so that it is in force when the header is written.
    kernelShortWrite(1);
    EXPECT_EQ(writeRasterHeader(handle, 9, 8, 8), STATUS_WRITE_FAILED);
    EXPECT_EQ(kernelCallCount(KERNEL_WRITE), 1) << "no retry";
    hostClose(handle);
    kernelReset();
    expectKernelClean();
}

}  // namespace
