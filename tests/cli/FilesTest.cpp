// openFile's writing modes: a file that is there already is truncated
// whatever it held (the writers skip the truncate only for an empty one),
// a missing one is created, and "w+b" reads back what it wrote.
#include <gtest/gtest.h>

#include <stdio.h>

#include "rlimage/files/Files.h"
#include "tests/cli/CliTest.h"

using namespace rlimage;

namespace {

struct WriteCase {
    const char* mode;
    bool exists;
    size_t oldBytes;  // what the file held before, when it exists
};

TEST(OpenFile, WritingLeavesOnlyWhatWasWritten)
{
    const Bytes written = {'P', '4', '\n'};
    const WriteCase cases[] = {{"wb", true, 1000},  {"wb", true, 0},  {"wb", false, 0},
                               {"w+b", true, 1000}, {"w+b", true, 0}, {"w+b", false, 0}};
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.exists ? " over " + std::to_string(c.oldBytes) : " new"));
        Scratch scratch;
        const std::string path = scratch.path("out");
        if (c.exists) writeBytes(path, Bytes(c.oldBytes, 0xAA));
        FILE* file = openFile(path, c.mode);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(fwrite(written.data(), 1, written.size(), file), written.size());
        if (c.mode[1] == '+') {
            uint8_t back[3] = {};
            ASSERT_EQ(fseek(file, 0, SEEK_SET), 0);
            EXPECT_EQ(fread(back, 1, sizeof back, file), sizeof back);
            EXPECT_EQ(Bytes(back, back + sizeof back), written);
        }
        ASSERT_EQ(fclose(file), 0);
        EXPECT_EQ(readBytes(path), written);
    }
}

TEST(OpenFile, WritingIntoAMissingFolderFails)
{
    Scratch scratch;
    EXPECT_EQ(openFile(scratch.path("no/such/folder/out"), "wb"), nullptr);
}

}  // namespace
