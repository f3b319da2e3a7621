/*
 * Loads the filter once for the whole test program and gives the tests their files, headers and
 * checks. A test typically builds bytes with headerBytes and words, writes them into a ScratchDir,
 * runs an export from filter() and ends with expectKernelClean. For loads, a RowRecorder wires its
 * own bitmap and callback into the request, and recordRow finds its way back to it through the
 * context pointer. The kernel's log is switched on before the first test runs.
 */
#include "tests/filter/FilterTest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "refhost/kernel/KernelInspect.h"

namespace {

// The filter's tests read the kernel's call log, which is off in a fresh kernel.
class KernelLogOn : public ::testing::Environment {
public:
    void SetUp() override { kernelSetLogging(1); }
};

// Registration has to happen before the tests start, which initialising this constant ensures.
// GoogleTest takes ownership of the environment and deletes it.
const ::testing::Environment* const kernelLogOn = ::testing::AddGlobalTestEnvironment(new KernelLogOn);

}  // namespace

const LoadedFilter& filter()
{
    static LoadedFilter loaded = [] {
#ifdef RLF_FILTER_PATH
        std::string path = RLF_FILTER_PATH;
#else
        std::string path = defaultFilterPath();
#endif
        LoadedFilter f;
        std::string error;
        // A failed load is reported in the test that called filter() first; the result is kept and
        // no later call tries again.
        if (!loadFilter(path, &f, &error)) {
            ADD_FAILURE() << error;
        }
        return f;
    }();
    return loaded;
}

ScratchDir::ScratchDir()
{
    std::random_device seed;
    dir_ = std::filesystem::temp_directory_path() /
           ("rlfilter-test-" + std::to_string(seed()) + "-" + std::to_string(seed()));
    std::filesystem::create_directories(dir_);
}

ScratchDir::~ScratchDir()
{
    // The overload with an error code does not throw on a file system error, which would end the
    // program if it left a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::u16string ScratchDir::hostName(const std::string& name) const
{
    return path(name).u16string();
}

void writeFile(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // A fatal assertion leaves only this function; the calling test goes on.
    ASSERT_TRUE(out.good()) << path;
}

Bytes readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as empty, so callers that index the result check its size
    // first.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void putU16(Bytes& bytes, size_t offset, uint16_t value)
{
    bytes[offset] = uint8_t(value);
    bytes[offset + 1] = uint8_t(value >> 8);
}

static void putU32(Bytes& bytes, size_t offset, uint32_t value)
{
    putU16(bytes, offset, uint16_t(value));
    putU16(bytes, offset + 2, uint16_t(value >> 16));
}

Bytes headerBytes(const HeaderFields& f)
{
    // The default 510 words give 4 + 2 * 510 = 1024 bytes. The minimum keeps the fixed offsets
    // below, up to 511, inside the buffer for small word counts.
    Bytes bytes(std::max<size_t>(536, 4 + 2 * size_t(f.wordsToFollow)), 0);
    putU16(bytes, 0, f.headerType);
    putU16(bytes, 2, f.wordsToFollow);
    putU16(bytes, 4, f.dataTypeCode);
    putU16(bytes, 6, f.word6);
    putU32(bytes, 184, f.width);
    putU32(bytes, 188, f.height);
    putU16(bytes, 192, uint16_t(f.resolution));
    bytes[194] = f.byte194;
    bytes[195] = f.rowHeaderFlag;
    putU16(bytes, 212, f.word212);
    bytes[511] = f.byte511;
    return bytes;
}

void expectKernelClean()
{
    EXPECT_EQ(kernelLiveBlockCount(), 0);
    for (int32_t i = 0; i < kernelLiveBlockCount(); i++) {
        KernelBlockInfo block;
        kernelLiveBlock(i, &block);
        ADD_FAILURE() << "live block of " << block.size << " bytes from " << block.tag << ":" << block.line;
    }
    EXPECT_EQ(kernelOpenHandleCount(), 0);
    EXPECT_EQ(kernelContractFaults(), 0);
}

Bytes words(std::initializer_list<uint32_t> values)
{
    Bytes bytes;
    for (uint32_t v : values) {
        bytes.push_back(uint8_t(v));
        bytes.push_back(uint8_t(v >> 8));
    }
    return bytes;
}

static int32_t HOSTCALL recordRow(uintptr_t context, BitmapRecord* bitmap, uint8_t* data, uint32_t flags,
                                  int32_t index, int32_t count, uintptr_t userData)
{
    RowRecorder* self = reinterpret_cast<RowRecorder*>(context);
    EXPECT_EQ(bitmap, &self->bitmap.record);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(userData, 0x5EEDu);
    self->rows.push_back({Bytes(data, data + self->bitmap.record.bytesPerRow), flags, index});
    size_t n = self->rows.size() - 1;
    // n is the index of the row just stored. With answers {1, -100}, row 0 gets 1, row 1 gets -100
    // and a row 2 would get 1 again.
    return n < self->answers.size() ? self->answers[n] : 1;
}

RowRecorder::RowRecorder(int32_t width, int32_t height, int32_t bytesPerRow)
{
    refBitmapInit(&bitmap, width, height);
    // The default is INT32_MIN because tests pass 0 and small negative values as real settings.
    if (bytesPerRow != DEFAULT_BYTES_PER_ROW) bitmap.record.bytesPerRow = bytesPerRow;
    bitmap.paletteCount = 0;  // so a test sees whether the load set one
    request.bitmap = &bitmap.record;
    request.rowCallback = recordRow;
    // The request points back into this object, which is why the recorder cannot be copied.
    request.callbackContext = uintptr_t(this);
    request.userData = 0x5EED;
}

std::vector<Bytes> RowRecorder::rowBytes() const
{
    std::vector<Bytes> out;
    for (const DeliveredRow& d : rows) out.push_back(d.row);
    return out;
}
