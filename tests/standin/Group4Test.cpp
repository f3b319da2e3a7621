// The Group 4 paths of fltSave and fltLoad: the filter, loaded through its
// exports, hands the data to the fax library, here the recording stand-in.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "host/Services.h"
#include "host/Status.h"
#include "refhost/RefCallbacks.h"
#include "refhost/kernel/KernelInspect.h"
#include "tests/filter/FilterTest.h"
#include "tests/filter/SaveHost.h"
#include "tests/standin/RecordingFax.h"

namespace {

// Three distinct values, so a check can tell which stage last stored the word: the request starts
// with ORIGINAL_WORD, faxSave must be given PREPARE_WORD, and RELEASE_WORD must be in the request
// when save returns.
constexpr uint32_t ORIGINAL_WORD = 0x0BAD0BAD, PREPARE_WORD = 0x11111111, RELEASE_WORD = 0x22222222;

// Looked up once, after the filter (and with it the fax library) is loaded.
const RecordingFax& recordingFax()
{
    // The static's initialiser runs once, on first use. filter() must come first in it:
    // findRecordingFax only finds a library the process has already loaded and would otherwise
    // return null pointers.
    static const RecordingFax fax = [] {
        filter();
        return findRecordingFax();
    }();
    return fax;
}

// The member initialiser below runs when the fixture is constructed, so the lookup is done before
// SetUp checks it. The reference is to one shared object, and the recorded calls outlive a test:
// each test must call fax.reset itself.
class Group4 : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps gtest from running the test body, so the tests can call the
    // three pointers without checking them again.
    void SetUp() override
    {
        ASSERT_TRUE(fax.reset && fax.lastLoad && fax.lastSave)
            << "the fax library loaded with the filter is not the recording stand-in";
    }
    const RecordingFax& fax = recordingFax();
};

// Shows that the filter's save reaches this recorder: the count is 0 after the reset and 1 after
// one save.
TEST_F(Group4, TheFilterCallsTheStandIn)
{
    ScratchDir dir;
    std::u16string name = dir.hostName("bound.rl");
    SaveHost host(Image(8, 1));
    SaveRequest request = host.request(name, FORMAT_ID_GROUP4);
    fax.reset(STATUS_OK, STATUS_OK);
    FaxSaveCall call;
    ASSERT_EQ(fax.lastSave(&call), 0);
    EXPECT_EQ(filter().save(&request), STATUS_OK);
    EXPECT_EQ(fax.lastSave(&call), 1);
}

// One save: the identifier requested, the result faxSave is told to return, and the status that
// save must then return.
struct SaveCase {
    int32_t formatId;
    int32_t codecResult;
    int32_t status;
    bool rowBufferNull;  // no row buffer is needed when the codec fetches the rows
};

// Positive codec results come back as STATUS_OK (both 1 and 5), while 0 and -4 come back
// unchanged. Identifier 7 must behave like FORMAT_ID_GROUP4.
const SaveCase saveCases[] = {
    {FORMAT_ID_GROUP4, 1, STATUS_OK, false}, {7, 1, STATUS_OK, false},
    {FORMAT_ID_GROUP4, 5, STATUS_OK, false}, {7, 5, STATUS_OK, false},
    {FORMAT_ID_GROUP4, -4, -4, false},       {7, -4, -4, false},
    {FORMAT_ID_GROUP4, 0, 0, false},         {FORMAT_ID_GROUP4, 1, STATUS_OK, true},
};

// Checks each argument of faxSave, then the order of the kernel log, the callbacks made and the
// bytes left on disk. A failed ASSERT ends the whole loop, so later cases do not run.
TEST_F(Group4, SaveHandsTheRequestsBitmapToFaxSaveAfterTheHeader)
{
    for (const SaveCase& c : saveCases) {
        SCOPED_TRACE("identifier " + std::to_string(c.formatId) + ", codec result " +
                     std::to_string(c.codecResult) + (c.rowBufferNull ? ", no row buffer" : ""));
        ScratchDir dir;
        std::u16string name = dir.hostName("g4.rl");
        SaveHost host(randomImage(30, 4, 1));
        host.prepareOther(randomImage(50, 6, 2));  // the header's size, not the codec's bitmap
        host.prepareStoresWord = PREPARE_WORD;
        host.releaseStoresWord = RELEASE_WORD;
        host.leaveRowBufferNull = c.rowBufferNull;
        SaveRequest request = host.request(name, c.formatId);
        request.inOutWord = ORIGINAL_WORD;
        request.word20 = 0x20202020;
        request.word24 = 0x24242424;
        fax.reset(STATUS_OK, c.codecResult);
        kernelReset();
        EXPECT_EQ(filter().save(&request), c.status);

        // lastSave fills the struct and returns the count; the count of 1 also rules out a second
        // call to the codec for one request.
        FaxSaveCall call;
        ASSERT_EQ(fax.lastSave(&call), 1);
        // Pointers are compared, not contents: the codec must get the caller's own request and
        // bitmap record, not copies.
        EXPECT_EQ(call.request, &request);
        EXPECT_EQ(call.bitmap, &host.bitmap.record);
        EXPECT_EQ(call.bitsPerPixel, 1);
        EXPECT_EQ(call.mode68, 68);
        EXPECT_EQ(call.inOutWord, PREPARE_WORD);
        EXPECT_EQ(call.word20, 0x20202020u);
        EXPECT_EQ(call.word24, 0x24242424u);
        EXPECT_EQ(call.zero, 0);
        EXPECT_EQ(call.nine, 9);
        EXPECT_EQ(call.zero2, 0);
        EXPECT_EQ(call.zero3, 0);
        // The handle stands just past the 1024 header bytes, where the coded data would go.
        EXPECT_EQ(call.position, 1024);

        // Header written, then the codec, then the job ends: one write only.
        KernelLogEntry open;
        ASSERT_TRUE(kernelLogEntry(logIndexOf(KERNEL_OPEN), &open));
        EXPECT_EQ(call.handle, open.result);
        // The codec must run after the header write and before both the release callback and the
        // close, because it still needs the bitmap and the handle.
        int32_t header = logIndexOf(KERNEL_WRITE), codec = logIndexOf(KERNEL_EVENT, "faxSave");
        EXPECT_LT(header, codec);
        EXPECT_LT(codec, logIndexOf(KERNEL_EVENT, "release"));
        EXPECT_LT(codec, logIndexOf(KERNEL_CLOSE));
        // The recording faxSave writes nothing, so the header is the only write to expect.
        EXPECT_EQ(writesLogged(), std::vector<int64_t>{1024});
        EXPECT_TRUE(host.rowCalls.empty());
        EXPECT_EQ(host.prepareCalls, 1);
        EXPECT_EQ(host.releaseCalls, 1);
        // The release callback stores last, so its word replaces the PREPARE_WORD that the codec
        // saw.
        EXPECT_EQ(request.inOutWord, RELEASE_WORD);

        // The header carries the 50 x 6 size from the prepare step, although the bitmap passed to
        // the codec is 30 x 4. The file must equal the header exactly, as no coded data follows
        // it.
        HeaderFields fields;
        fields.dataTypeCode = 24;
        fields.width = 50;
        fields.height = 6;
        EXPECT_TRUE(readFile(dir.path("g4.rl")) == headerBytes(fields));
        expectKernelClean();
    }
}

// A Group 4 file with a 1024-byte header, as the filter writes it.
void saveGroup4Header(const ScratchDir& dir, const RecordingFax& fax)
{
    // Saving through the filter leaves a file without coded data. It also resets the recorder and
    // counts a save, so the caller has to set its own codec result afterwards.
    std::u16string name = dir.hostName("g4.rl");
    SaveHost host(Image(64, 10));
    SaveRequest request = host.request(name, FORMAT_ID_GROUP4);
    fax.reset(STATUS_OK, STATUS_OK);
    ASSERT_EQ(filter().save(&request), STATUS_OK);
}

// A Group 4 file with a 512-byte header and the header check's 536 bytes.
void writeShortGroup4Header(const ScratchDir& dir, const RecordingFax&)
{
    HeaderFields fields;
    fields.wordsToFollow = 254;
    fields.dataTypeCode = 24;
    fields.width = 64;
    fields.height = 10;
    writeFile(dir.path("g4.rl"), headerBytes(fields));
}

// One load: how to make the file, the data offset the filter must work out from it, and the result
// faxLoad is told to return.
struct LoadCase {
    const char* what;
    void (*make)(const ScratchDir&, const RecordingFax&);
    uint32_t dataOffset;
    int32_t codecResult;
};

// Unlike save, load hands a positive result through unchanged: 7 stays 7.
const LoadCase loadCases[] = {
    {"saved header, codec 1", saveGroup4Header, 1024, 1},
    {"saved header, codec -4", saveGroup4Header, 1024, -4},
    {"saved header, codec 7", saveGroup4Header, 1024, 7},
    {"512-byte header, codec 1", writeShortGroup4Header, 512, 1},
};

// Checks that faxLoad gets the request's values and a fully filled record, and that the filter
// itself leaves the bitmap and its palette alone.
TEST_F(Group4, LoadHandsTheWholeLoadToFaxLoad)
{
    const HostColour palette[2] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    for (const LoadCase& c : loadCases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        c.make(dir, fax);
        std::u16string name = dir.hostName("g4.rl");
        Image image(64, 10);
        RefBitmap bitmap = refBitmapOver(image);
        // Marker values: word72 and word76 must reappear in the record, while orientation, word52
        // and the palette must be unchanged after the load.
        bitmap.record.word72 = 0x72727272;
        bitmap.record.word76 = 0x76767676;
        bitmap.record.orientation = 4;
        bitmap.record.word52 = 0x52525252;
        memcpy(bitmap.palette, palette, sizeof palette);
        LoadRequest request = refLoadRequest(name.c_str(), &bitmap);
        request.callbackContext = 0xC0C0;
        request.userData = 0xDADA;
        // Must follow make, since saveGroup4Header resets the recorder with results of its own.
        fax.reset(c.codecResult, STATUS_OK);
        kernelReset();
        EXPECT_EQ(filter().load(&request), c.codecResult);

        FaxLoadCall call;
        ASSERT_EQ(fax.lastLoad(&call), 1);
        EXPECT_EQ(call.request, &request);
        EXPECT_EQ(call.context, uintptr_t(0xC0C0));
        EXPECT_EQ(call.bitmap, &bitmap.record);
        EXPECT_EQ(call.rowCallback, request.rowCallback);
        EXPECT_EQ(call.one, 1);
        EXPECT_EQ(call.userData, uintptr_t(0xDADA));
        // The position is 536 in every case, whether the data starts at 512 or 1024, so the codec
        // has to go by the record's dataOffset and not by where the handle stands.
        EXPECT_EQ(call.position, 536) << "the handle as the header read left it";

        // Zeroed as raw bytes because memcmp below compares the whole struct, including any
        // padding. A field not set here must therefore be zero in the filter's record.
        FaxLoadRecord expected;
        memset(&expected, 0, sizeof expected);
        expected.mode = 68;
        expected.width = 64;
        expected.height = 10;
        expected.one = 1;
        expected.bitmapWord72 = 0x72727272;
        expected.bitmapWord76 = 0x76767676;
        expected.dataOffset = c.dataOffset;
        expected.nine = 9;
        // Compared by itself first, so that a wrong offset is reported with its value; memcmp can
        // only say that something differs.
        EXPECT_EQ(call.record.dataOffset, c.dataOffset);
        EXPECT_EQ(memcmp(&call.record, &expected, sizeof expected), 0) << "a field of the record differs";

        // Closed after the codec returned; the bitmap is the codec's business.
        int32_t close = logIndexOf(KERNEL_CLOSE);
        // The handle closed must be the one the codec was given.
        KernelLogEntry closed;
        ASSERT_TRUE(kernelLogEntry(close, &closed));
        EXPECT_EQ(closed.args[0], call.handle);
        EXPECT_LT(logIndexOf(KERNEL_EVENT, "faxLoad"), close);
        EXPECT_EQ(kernelCallCount(KERNEL_SET_PALETTE), 0);
        EXPECT_EQ(memcmp(bitmap.palette, palette, sizeof palette), 0);
        EXPECT_EQ(bitmap.paletteCount, 2);
        EXPECT_EQ(bitmap.record.orientation, 4u);
        EXPECT_EQ(bitmap.record.word52, 0x52525252u);
        expectKernelClean();
    }
}

}  // namespace
