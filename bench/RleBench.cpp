// Run-length decoding against a memset of the same row bytes, twice: the
// decoder alone (runs from memory, rows dropped) and the whole load (fltLoad
// of a real file through the reference kernel into a reference bitmap, as
// filterhost loads); and run-length encoding against libtiff's Group 4
// encoding. 10000 x 14000 generated images.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchMain.h"
#include "filter/Common/RleTools.h"
#include "host/Filter.h"
#include "host/Services.h"
#include "host/Status.h"
#include "refhost/RefCallbacks.h"
#include "refhost/Utf16.h"
#include "tests/support/LibtiffPeer.h"
#include "tests/support/TestImages.h"

namespace {

constexpr int32_t WIDTH = 10000, HEIGHT = 14000;
constexpr double MEGAPIXELS = double(WIDTH) * HEIGHT / 1e6;
const ImageKind KINDS[] = {ImageKind::Drawing, ImageKind::Text, ImageKind::Noise, ImageKind::NearBlank};

const TestImage& image(ImageKind kind)
{
    static std::map<ImageKind, std::unique_ptr<TestImage>> cache;
    auto& slot = cache[kind];
    if (!slot) slot.reset(new TestImage(makeTestImage(kind, WIDTH, HEIGHT)));
    return *slot;
}

bool pixelAt(const TestImage& img, int32_t y, int32_t x)
{
    return img.row(y)[x >> 3] & (0x80 >> (x & 7));
}

// The image's run-length stream, worked out pixel by pixel (set-up only).
const std::vector<uint8_t>& runStream(ImageKind kind)
{
    static std::map<ImageKind, std::vector<uint8_t>> cache;
    std::vector<uint8_t>& out = cache[kind];
    if (!out.empty()) return out;
    const TestImage& img = image(kind);
    auto put = [&out](uint32_t run) {
        out.push_back(uint8_t(run));
        out.push_back(uint8_t(run >> 8));
    };
    for (int32_t y = 0; y < img.height; y++) {
        bool colour = false;
        uint32_t run = 0;
        for (int32_t x = 0; x < img.width; x++) {
            if (pixelAt(img, y, x) != colour) {
                put(run);
                run = 0;
                colour = !colour;
            }
            run++;
        }
        put(run);
        if (colour) put(0);
    }
    return out;
}

int32_t HOSTCALL acceptRow(uintptr_t, BitmapRecord*, uint8_t*, uint32_t, int32_t, int32_t, uintptr_t)
{
    return 1;
}

void decodeRuns(benchmark::State& state, ImageKind kind)
{
    const std::vector<uint8_t>& stream = runStream(kind);
    BitmapRecord bitmap = {};
    bitmap.width = WIDTH;
    bitmap.height = HEIGHT;
    bitmap.bytesPerRow = (WIDTH + 7) / 8;
    LoadRequest request = {};
    request.bitmap = &bitmap;
    request.rowCallback = acceptRow;
    RasterHeader header = {};
    for (auto _ : state) {
        RunDecoder decoder;
        initRunDecoder(&decoder, &request, header);
        int32_t status = DECODE_NEED_MORE;
        for (size_t at = 0; at < stream.size() && status == DECODE_NEED_MORE; at += 2048) {
            uint32_t n = uint32_t(std::min<size_t>(2048, stream.size() - at));
            status = decodeRunChunk(&decoder, stream.data() + at, n);
        }
        destroyRowBitBuffer(&decoder);
        if (status != STATUS_OK) state.SkipWithError("decode failed");
    }
    countPixels(state, MEGAPIXELS);
}

void memsetRows(benchmark::State& state)
{
    std::vector<uint8_t> rows(size_t(HEIGHT) * ((WIDTH + 7) / 8), 1);
    for (auto _ : state) {
        memset(rows.data(), 0, rows.size());
        benchmark::DoNotOptimize(rows.data());
        benchmark::ClobberMemory();
    }
    countPixels(state, MEGAPIXELS);
}

// A temporary folder for the saved images, removed with what it holds at exit.
class ScratchFolder {
public:
    ScratchFolder()
    {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/rle_bench.XXXXXX";
        if (mkdtemp(&pattern[0])) path_ = pattern;
    }
    ~ScratchFolder()
    {
        for (const std::string& file : files_) unlink(file.c_str());
        if (!path_.empty()) rmdir(path_.c_str());
    }
    // A path in the folder for `name`, to be removed at exit; empty when the
    // folder could not be made.
    std::string claim(const std::string& name)
    {
        if (path_.empty()) return std::string();
        files_.push_back(path_ + "/" + name);
        return files_.back();
    }

private:
    std::string path_;
    std::vector<std::string> files_;
};

ScratchFolder& scratch()
{
    static ScratchFolder folder;
    return folder;
}

// The image saved by fltSave (the filter's own writer) into a file, once; its
// host name, or empty when the save failed.
const std::u16string& savedFile(ImageKind kind)
{
    static std::map<ImageKind, std::u16string> cache;
    std::u16string& name = cache[kind];
    if (!name.empty()) return name;
    std::string path = scratch().claim(std::string(imageKindName(kind)) + ".rl");
    std::u16string hostName;
    if (path.empty() || !utf8ToUtf16(path, &hostName)) return name;
    const TestImage& img = image(kind);
    RefBitmap bitmap;
    refBitmapInit(&bitmap, img.width, img.height);
    bitmap.pixels = const_cast<uint8_t*>(img.pixels.data());
    SaveRequest request = refSaveRequest(hostName.c_str(), &bitmap, FORMAT_ID_RUN_LENGTH);
    if (fltSave(&request) == STATUS_OK) name = hostName;
    return name;
}

// The whole load: fltLoad opens the file, reads it through the kernel and
// hands every row to the reference row callback, which stores it in the
// bitmap's pixels.
void loadFile(benchmark::State& state, ImageKind kind)
{
    const std::u16string& name = savedFile(kind);
    if (name.empty()) {
        state.SkipWithError("cannot save the image");
        return;
    }
    const TestImage& img = image(kind);
    std::vector<uint8_t> pixels(img.pixels.size(), 1);
    RefBitmap bitmap;
    refBitmapInit(&bitmap, img.width, img.height);
    bitmap.pixels = pixels.data();
    for (auto _ : state) {
        LoadRequest request = refLoadRequest(name.c_str(), &bitmap);
        if (fltLoad(&request) != STATUS_OK) {
            state.SkipWithError("load failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    if (pixels != img.pixels) state.SkipWithError("loaded pixels differ");
    countPixels(state, MEGAPIXELS);
}

// The whole save job's data path: rows fetched through the reference
// GetRowCallback, encoded, written through the kernel to /dev/null.
void encodeRuns(benchmark::State& state, ImageKind kind)
{
    const TestImage& img = image(kind);
    RefBitmap bitmap;
    refBitmapInit(&bitmap, img.width, img.height);
    bitmap.pixels = const_cast<uint8_t*>(img.pixels.data());
    SaveRequest request = refSaveRequest(u"/dev/null", &bitmap, FORMAT_ID_RUN_LENGTH);
    for (auto _ : state) {
        SaveJob job;
        if (beginSaveJob(&job, &request) != STATUS_OK) {
            state.SkipWithError("cannot begin the save job");
            break;
        }
        int32_t status = encodeAllRows(&job, &request);
        endSaveJob(&job, &request);
        if (status != STATUS_OK) state.SkipWithError("encode failed");
    }
    countPixels(state, MEGAPIXELS);
}

// Group 4 of noise outgrows the raw pixels, hence the room.
void libtiffEncode(benchmark::State& state, ImageKind kind)
{
    const TestImage& img = image(kind);
    benchLibtiffEncode(state, img.pixels.data(), img.width, img.height, 3 * img.pixels.size() + 4096);
    countPixels(state, MEGAPIXELS);
}

int registerAll()
{
    benchmark::RegisterBenchmark("memset/rows", memsetRows)->Unit(benchmark::kMillisecond);
    for (ImageKind kind : KINDS) {
        std::string name = imageKindName(kind);
        benchmark::RegisterBenchmark(("rle_decode/" + name).c_str(), decodeRuns, kind)
            ->Unit(benchmark::kMillisecond);
        compareBenchmarks("memset / rle decode, " + name, "rle_decode/" + name, "memset/rows", MEGAPIXELS);
    }
    for (ImageKind kind : KINDS) {
        std::string name = imageKindName(kind);
        benchmark::RegisterBenchmark(("rle_load/" + name).c_str(), loadFile, kind)
            ->Unit(benchmark::kMillisecond);
        compareBenchmarks("memset / rle load, " + name, "rle_load/" + name, "memset/rows", MEGAPIXELS);
    }
    for (ImageKind kind : KINDS) {
        std::string name = imageKindName(kind);
        benchmark::RegisterBenchmark(("rle_encode/" + name).c_str(), encodeRuns, kind)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("libtiff_g4_encode/" + name).c_str(), libtiffEncode, kind)
            ->Unit(benchmark::kMillisecond);
        compareBenchmarks("rle encode vs libtiff G4, " + name, "rle_encode/" + name,
                          "libtiff_g4_encode/" + name, MEGAPIXELS);
    }
    return 0;
}

const int registered = registerAll();

}  // namespace
