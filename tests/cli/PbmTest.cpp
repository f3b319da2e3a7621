// The PBM reader on the header and text forms netpbm allows: comments and any
// white space between fields, P1 digits with or without separators.
#include <gtest/gtest.h>

#include "tests/cli/CliTest.h"

namespace {

// 10 x 3: a picture small enough to spell out.
const char* const ROWS[] = {"1000000001", "0110011010", "1111100000"};

// Packs ROWS as P4 stores them, eight pixels to a byte with the leftmost in the high bit. Ten
// pixels take two bytes, so the low six bits of the second are padding and stay 0: "1000000001"
// becomes 80 40.
Bytes rawRows()
{
    Bytes bytes;
    for (const char* row : ROWS) {
        uint8_t packed[2] = {0, 0};
        for (int x = 0; x < 10; x++) packed[x / 8] |= uint8_t((row[x] == '1') << (7 - x % 8));
        bytes.insert(bytes.end(), packed, packed + 2);
    }
    return bytes;
}

Bytes bytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

Bytes p4(const std::string& header)
{
    Bytes bytes = bytesOf(header);
    Bytes rows = rawRows();
    bytes.insert(bytes.end(), rows.begin(), rows.end());
    return bytes;
}

// Every row spells the same picture, so one expected image serves them all. In the last P1 row the
// digits start right behind the height, in runs of 5, 12, 8 and 5: together the 30 that 10 x 3
// needs, with line breaks that mean nothing.
TEST(CliPbm, HeaderAndTextForms)
{
    const struct {
        const char* what;
        Bytes file;
    } rows[] = {
        {"P4 plain", p4("P4\n10 3\n")},
        {"P4 spaces", p4("P4 10 3 ")},
        {"P4 comments", p4("P4#one\n10 # two\n#three\n3\n")},
        {"P4 tabs and CR LF", p4("P4\t10\r\n3\r")},
        {"P4 pad bits set",
         [] {
             Bytes b = p4("P4\n10 3\n");
             // The header is 8 bytes, so the second bytes of the three rows lie at 9, 11 and 13.
             // Their low six bits are beyond column 10 and must not reach the output.
             for (size_t i = 9; i < b.size(); i += 2) b[i] |= 0x3F;
             return b;
         }()},
        {"P1 separated",
         bytesOf("P1\n10 3\n1 0 0 0 0 0 0 0 0 1\n0 1 1 0 0 1 1 0 1 0\n1 1 1 1 1 0 0 0 0 0\n")},
        {"P1 packed digits", bytesOf("P1 10 3\n1000000001\n0110011010\n1111100000")},
        {"P1 comments and odd breaks",
         bytesOf("P1\n# c\n10 3 10000\n# mid\n000010110011\n01011111\n00000\n")},
    };
    TestImage expected;
    expected.width = 10;
    expected.height = 3;
    expected.stride = 2;
    expected.pixels = rawRows();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Scratch scratch;
        writeBytes(scratch.path("in.pbm"), row.file);
        RunResult run = runCli(scratch, {"convert", scratch.path("in.pbm"), scratch.path("out.pbm")});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(samePixels(readPbm(scratch.path("out.pbm")), expected));
        // What the writer puts out: the canonical P4, pad bits zero.
        EXPECT_EQ(readBytes(scratch.path("out.pbm")), p4("P4\n10 3\n"));
    }
}

// Headers that stop at each stage, a width that is no number, one too large for 32 bits, and a
// foreign magic number. Each must end with status 1, a message that names the input, and no output
// file.
TEST(CliPbm, DamagedHeaders)
{
    const char* headers[] = {"P4",  "P4\n", "P4\n10\n", "P4\nx 3\n", "P4\n10 3", "P4\n99999999999 1\n",
                             "P7\n"};
    for (const char* header : headers) {
        SCOPED_TRACE(header);
        Scratch scratch;
        writeBytes(scratch.path("in.pbm"), bytesOf(header));
        RunResult run = runCli(scratch, {"convert", scratch.path("in.pbm"), scratch.path("out.pbm")});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(scratch.path("in.pbm")), std::string::npos);
        EXPECT_FALSE(fileExists(scratch.path("out.pbm")));
    }
}

}  // namespace
