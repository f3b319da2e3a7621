// File names across the UTF-16 boundary: text converts both ways, bytes that
// are not UTF-8 travel as lone surrogates U+DC80..U+DCFF and come back
// unchanged, and the kernel opens the file such a name means.
#include <gtest/gtest.h>

#include "host/Services.h"
#include "refhost/Utf16.h"
#include "tests/filter/FilterTest.h"

namespace {

struct NameCase {
    const char* what;
    std::string bytes;
    std::u16string units;
};

const NameCase NAME_CASES[] = {
    {"ASCII", "page.rl", u"page.rl"},
    {"two-byte UTF-8", "caf\xc3\xa9", u"caf\u00e9"},
    {"four-byte UTF-8, a surrogate pair", "\xf0\x9f\x93\x84", u"\U0001F4C4"},
    {"a Latin-1 byte", "caf\xe9.rl", u"caf\xdce9.rl"},
    {"a lone continuation byte", "\x80x", u"\xdc80x"},
    {"a sequence cut short", "a\xe2\x82", u"a\xdce2\xdc82"},
    {"an overlong form", "\xc0\xaf", u"\xdcc0\xdcaf"},
    {"past U+10FFFF", "\xf4\x90\x80\x80", u"\xdcf4\xdc90\xdc80\xdc80"},
    // A surrogate written as UTF-8 is not UTF-8, so it cannot pass for an escape.
    {"an encoded surrogate", "\xed\xb2\x80", u"\xdced\xdcb2\xdc80"},
    {"the escape's own bytes after text", "\xc3\xa9\xff", u"\u00e9\xdcff"},
};

TEST(HostNames, BytesRoundTripThroughUtf16)
{
    for (const NameCase& c : NAME_CASES) {
        SCOPED_TRACE(c.what);
        std::u16string units;
        ASSERT_TRUE(utf8ToUtf16(c.bytes, &units));
        EXPECT_EQ(units, c.units);
        std::string back;
        ASSERT_TRUE(utf16ToUtf8(units.c_str(), &back));
        EXPECT_EQ(back, c.bytes);
    }
}

TEST(HostNames, SurrogatesThatAreNoEscapeAreRefused)
{
    std::string out;
    for (const char16_t* bad : {u"\xdc7f", u"a\xd800", u"\xd800x", u"\xdfff", u"\xdbff\xdbff"}) {
        EXPECT_FALSE(utf16ToUtf8(bad, &out)) << int(bad[0]);
    }
    std::u16string units;
    EXPECT_FALSE(utf8ToUtf16(std::string("a\0b", 3), &units));  // no host string holds a NUL
}

#ifndef _WIN32
// POSIX names are bytes: a file whose name is not UTF-8 is opened, and
// created, under exactly those bytes.
TEST(HostNames, KernelOpensNamesThatAreNotUtf8)
{
    ScratchDir dir;
    const std::string raw = "scan-\xe9t\xe9-\xff.rl";
    writeFile(dir.path(raw), Bytes{1, 2, 3});
    std::u16string name;
    ASSERT_TRUE(utf8ToUtf16(dir.path(raw).string(), &name));
    int32_t handle = hostOpen(name.c_str(), HOST_OPEN_READ, HOST_PERMIT_READ);
    ASSERT_NE(handle, HOST_INVALID_HANDLE);
    uint8_t got[4] = {};
    EXPECT_EQ(hostRead(handle, got, sizeof got), 3);
    EXPECT_EQ(got[2], 3);
    hostClose(handle);

    const std::string made = "\x80made\xfe";
    ASSERT_TRUE(utf8ToUtf16(dir.path(made).string(), &name));
    handle = hostOpen(name.c_str(), HOST_OPEN_CREATE, HOST_PERMIT_READ | HOST_PERMIT_WRITE);
    ASSERT_NE(handle, HOST_INVALID_HANDLE);
    EXPECT_EQ(hostWrite(handle, "xy", 2), 2);
    hostClose(handle);
    EXPECT_EQ(readFile(dir.path(made)), (Bytes{'x', 'y'}));
}
#endif

}  // namespace
