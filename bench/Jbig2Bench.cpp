// The JBIG2 generic region coder on the 10000 x 14000 generated pages: the
// encoder's speed with each template (bytes as a counter, so the sizes of all
// four sit side by side), and the decoder's. Only the coding is timed: init,
// every row and the end, input in memory, output into a reserved buffer.
#include <benchmark/benchmark.h>

#include <string.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchMain.h"
#include "refhost/fax/Jbig2Codec.h"
#include "tests/support/TestImages.h"

namespace {

// Registers its benchmarks during static initialization, before main runs. The encode and decode
// benchmarks draw on the same cached pages and the same encodePage, which sends its output through
// a callback into a fixed buffer. The decode benchmark first encodes the page once, untimed, then
// times decoding that stream row by row and compares the result with the source pixels.
constexpr int32_t WIDTH = 10000, HEIGHT = 14000;
constexpr double MEGAPIXELS = double(WIDTH) * HEIGHT / 1e6;
const ImageKind KINDS[] = {ImageKind::Drawing, ImageKind::Text, ImageKind::Noise, ImageKind::NearBlank};

// Makes a page on first request and keeps it until exit, so the returned reference stays valid and
// later benchmarks of that kind skip the generation. Callers fetch it before their timed loop.
const TestImage& page(ImageKind kind)
{
    static std::map<ImageKind, std::unique_ptr<TestImage>> cache;
    std::unique_ptr<TestImage>& slot = cache[kind];
    if (!slot) slot.reset(new TestImage(makeTestImage(kind, WIDTH, HEIGHT)));
    return *slot;
}

struct Output {
    std::vector<uint8_t> bytes;
    size_t used = 0;
};

// Refuses a piece that does not fit by returning 0 and storing nothing. As used never exceeds the
// buffer size, the subtraction cannot wrap.
int32_t intoOutput(void* context, const uint8_t* data, size_t size)
{
    auto* out = static_cast<Output*>(context);
    if (out->bytes.size() - out->used < size) return 0;
    memcpy(out->bytes.data() + out->used, data, size);
    out->used += size;
    return 1;
}

// Rewinds the output first, so repeated calls overwrite the same buffer. The first status other
// than JBIG2_OK stops the rows, skips the end step and is returned.
int32_t encodePage(const TestImage& image, uint32_t gbTemplate, std::vector<uint8_t>* workspace, Output* out)
{
    out->used = 0;
    Jbig2Encoder enc;
    int32_t status =
        jbig2EncoderInit(&enc, WIDTH, gbTemplate, 1, workspace->data(), workspace->size(), intoOutput, out);
    for (int32_t y = 0; y < HEIGHT && status == JBIG2_OK; y++) status = jbig2EncodeRow(&enc, image.row(y));
    return status == JBIG2_OK ? jbig2EncodeEnd(&enc) : status;
}

void encodeJbig2(benchmark::State& state, ImageKind kind, uint32_t gbTemplate)
{
    const TestImage& image = page(kind);
    std::vector<uint8_t> workspace(size_t(jbig2EncoderWorkspaceSize(WIDTH, gbTemplate)));
    Output out;
    out.bytes.resize(image.pixels.size() * 2 + 1024);
    for (auto _ : state) {
        if (encodePage(image, gbTemplate, &workspace, &out) != JBIG2_OK) {
            state.SkipWithError("encode failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    // The size of one encoded page, not a sum over iterations, since each pass starts again from
    // 0.
    state.counters["bytes"] = double(out.used);
    countPixels(state, MEGAPIXELS);
}

void decodeJbig2(benchmark::State& state, ImageKind kind)
{
    const TestImage& image = page(kind);
    std::vector<uint8_t> workspace(size_t(jbig2EncoderWorkspaceSize(WIDTH, 0)));
    Output coded;
    coded.bytes.resize(image.pixels.size() * 2 + 1024);
    if (encodePage(image, 0, &workspace, &coded) != JBIG2_OK) {
        state.SkipWithError("encode failed");
        return;
    }
    std::vector<uint8_t> pixels(image.pixels.size());
    for (auto _ : state) {
        Jbig2Decoder dec;
        jbig2DecoderInit(&dec, WIDTH, HEIGHT, 0, 1, workspace.data(), workspace.size());
        size_t at = 0;
        for (int32_t y = 0; y < HEIGHT; y++) {
            size_t used = 0;
            // Each call is offered all the remaining bytes and reports how many it took, which is
            // where the next row's call starts.
            if (jbig2Decode(&dec, coded.bytes.data() + at, coded.used - at, &used,
                            image.stride * y + pixels.data()) != JBIG2_ROW_READY) {
                state.SkipWithError("decode failed");
                return;
            }
            at += used;
        }
        benchmark::ClobberMemory();
    }
    // Checked outside the timed loop, so it sees the pixels left by the last iteration.
    if (pixels != image.pixels) state.SkipWithError("decoded pixels differ");
    countPixels(state, MEGAPIXELS);
}

void registerAll()
{
    for (ImageKind kind : KINDS) {
        std::string name = imageKindName(kind);
        for (uint32_t t = 0; t < 4; t++) {
            // Five benchmarks per kind, four encodes and one decode, make 20 in all.
            benchmark::RegisterBenchmark(("jbig2_encode_t" + std::to_string(t) + "/" + name).c_str(),
                                         encodeJbig2, kind, t)
                ->Unit(benchmark::kMillisecond);
        }
        benchmark::RegisterBenchmark(("jbig2_decode/" + name).c_str(), decodeJbig2, kind)
            ->Unit(benchmark::kMillisecond);
    }
}

// The comma expression gives the void call a value, so that initializing this constant runs the
// registration.
const bool registered = (registerAll(), true);

}  // namespace
