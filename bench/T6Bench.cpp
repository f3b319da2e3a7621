// The T.6 codec against libtiff's Group 4 coder on 10000 x 14000 generated
// pages, each pair run back to back. Only the coding is timed: for libtiff,
// TIFFReadEncodedStrip of a TIFF held open in memory (mapped) and
// TIFFWriteEncodedStrip into memory; for the codec, init, every row and the
// end, with the input in memory and the output into a reserved buffer.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "bench/BenchMain.h"
#include "refhost/fax/T6Codec.h"
#include "tests/support/LibtiffPeer.h"
#include "tests/support/TestImages.h"

namespace {

constexpr int32_t WIDTH = 10000, HEIGHT = 14000;
// 10000 x 14000 / 1e6 = 140 megapixels an iteration, the figure given to both the counters and the
// comparison table.
constexpr double MEGAPIXELS = double(WIDTH) * HEIGHT / 1e6;
const ImageKind KINDS[] = {ImageKind::Drawing, ImageKind::Text, ImageKind::Noise, ImageKind::NearBlank};

// The stream has two uses: it is the input of every decoder here and the exact output expected of
// the T.6 encoder.
struct Page {
    TestImage image;
    std::vector<uint8_t> stream;  // libtiff's coding
};

// Builds a kind's page on first use and keeps it until exit, so the reference stays valid. The
// library may call a benchmark function several times while it settles the iteration count; the
// cache spares generating and coding the page again. Callers fetch the page before their timed
// loop.
const Page& page(ImageKind kind)
{
    static std::map<ImageKind, std::unique_ptr<Page>> cache;
    std::unique_ptr<Page>& slot = cache[kind];
    if (!slot) {
        slot.reset(new Page);
        slot->image = makeTestImage(kind, WIDTH, HEIGHT);
        slot->stream = libtiffEncodeG4(slot->image.pixels.data(), WIDTH, HEIGHT, slot->image.stride);
    }
    return *slot;
}

// The whole page, each row into its place, in one call.
int32_t t6DecodePage(const std::vector<uint8_t>& stream, std::vector<uint8_t>* workspace, uint8_t* pixels,
                     size_t stride)
{
    // The decoder is set up afresh for each page, while the caller's workspace is reused, so no
    // buffer is allocated here. T6_OK from the set-up only means that rows can be decoded; a
    // finished page returns T6_DONE, which is what callers test for.
    T6Decoder dec;
    int32_t status = t6DecoderInit(&dec, WIDTH, HEIGHT, workspace->data(), workspace->size());
    if (status != T6_OK) return status;
    size_t used = 0;
    uint32_t rows = 0;
    return t6DecodeRows(&dec, stream.data(), stream.size(), &used, pixels, stride, HEIGHT, &rows);
}

void decodeWithT6(benchmark::State& state, ImageKind kind)
{
    const Page& p = page(kind);
    std::vector<uint8_t> workspace(size_t(t6DecoderWorkspaceSize(WIDTH)));
    std::vector<uint8_t> pixels(p.image.pixels.size());
    for (auto _ : state) {
        if (t6DecodePage(p.stream, &workspace, pixels.data(), p.image.stride) != T6_DONE) {
            state.SkipWithError("decode failed");
            break;
        }
        // Makes the compiler treat the pixels as read, so it cannot drop the stores of an
        // iteration whose result is overwritten by the next.
        benchmark::ClobberMemory();
    }
    // Compared once, after the loop, so the check costs no measured time; it sees what the last
    // iteration left.
    if (pixels != p.image.pixels) {
        state.SkipWithError("decoded pixels differ");
    }
    countPixels(state, MEGAPIXELS);
}

// The check filterhost makes of a Group 4 stream: every row decoded, none
// written (null rows), so this is the decoding alone and t6_decode less this
// is the writing of the rows.
void checkWithT6(benchmark::State& state, ImageKind kind)
{
    const Page& p = page(kind);
    std::vector<uint8_t> workspace(size_t(t6DecoderWorkspaceSize(WIDTH)));
    for (auto _ : state) {
        // With no pixels to compare afterwards, the status is the only test of the result.
        if (t6DecodePage(p.stream, &workspace, nullptr, 0) != T6_DONE) {
            state.SkipWithError("check failed");
            break;
        }
    }
    countPixels(state, MEGAPIXELS);
}

void decodeWithLibtiff(benchmark::State& state, ImageKind kind)
{
    const Page& p = page(kind);
    // Opened once, before the loop, so every iteration decodes the same strip again. A failed open
    // is reported by the first iteration.
    LibtiffG4File* file = libtiffOpenForDecode(p.stream, WIDTH, HEIGHT);
    std::vector<uint8_t> pixels(p.image.pixels.size());
    for (auto _ : state) {
        if (!file || !libtiffDecodeStrip(file, pixels.data())) {
            state.SkipWithError("libtiff failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    libtiffClose(file);
    if (pixels != p.image.pixels) {
        state.SkipWithError("libtiff's pixels differ");
    }
    countPixels(state, MEGAPIXELS);
}

// The encoder's output callback: context is the vector whose address was passed to t6EncoderInit.
int32_t appendOutput(void* context, const uint8_t* data, size_t size)
{
    std::vector<uint8_t>* out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), data, data + size);
    return 1;
}

void encodeWithT6(benchmark::State& state, ImageKind kind)
{
    const Page& p = page(kind);
    std::vector<uint8_t> workspace(size_t(t6EncoderWorkspaceSize(WIDTH)));
    std::vector<uint8_t> out;
    // The output should be as long as libtiff's stream, so this room, with one sink block to
    // spare, avoids reallocation inside the timed loop. clear() keeps the capacity for the next
    // iteration.
    out.reserve(p.stream.size() + T6_SINK_BLOCK);
    for (auto _ : state) {
        out.clear();
        T6Encoder enc;
        int32_t status = t6EncoderInit(&enc, WIDTH, workspace.data(), workspace.size(), appendOutput, &out);
        // Stops at the first row that fails; the test below then skips t6EncodeEnd, which is
        // called only after all rows went through.
        for (int32_t y = 0; y < HEIGHT && status == T6_OK; y++) {
            status = t6EncodeRow(&enc, p.image.row(y));
        }
        if (status != T6_OK || t6EncodeEnd(&enc) != T6_OK) {
            state.SkipWithError("encode failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Byte for byte: a stream that differs is an error even if it would decode to the same pixels.
    if (out != p.stream) {
        state.SkipWithError("output differs from libtiff's");
    }
    countPixels(state, MEGAPIXELS);
}

void encodeWithLibtiff(benchmark::State& state, ImageKind kind)
{
    const Page& p = page(kind);
    // The strip's length is already known from page(); the 4096 bytes on top are room for the rest
    // of the in-memory TIFF.
    benchLibtiffEncode(state, p.image.pixels.data(), WIDTH, HEIGHT, p.stream.size() + 4096);
    countPixels(state, MEGAPIXELS);
}

// The names given to compareBenchmarks must equal the registered ones exactly, since the table
// finds times by name and drops a pair it cannot match. t6_check is in no pair, so it shows only
// in the console output.
int registerAll()
{
    for (ImageKind kind : KINDS) {
        std::string name = imageKindName(kind);
        benchmark::RegisterBenchmark(("t6_decode/" + name).c_str(), decodeWithT6, kind)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("t6_check/" + name).c_str(), checkWithT6, kind)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("libtiff_g4_decode/" + name).c_str(), decodeWithLibtiff, kind)
            ->Unit(benchmark::kMillisecond);
        compareBenchmarks("t6 decode vs libtiff, " + name, "t6_decode/" + name, "libtiff_g4_decode/" + name,
                          MEGAPIXELS);
    }
    for (ImageKind kind : KINDS) {
        std::string name = imageKindName(kind);
        benchmark::RegisterBenchmark(("t6_encode/" + name).c_str(), encodeWithT6, kind)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("libtiff_g4_encode/" + name).c_str(), encodeWithLibtiff, kind)
            ->Unit(benchmark::kMillisecond);
        compareBenchmarks("t6 encode vs libtiff, " + name, "t6_encode/" + name, "libtiff_g4_encode/" + name,
                          MEGAPIXELS);
    }
    return 0;
}

// Initialising this constant runs registerAll before main, which needs the benchmarks and
// comparisons in place; the value itself carries nothing.
const int registered = registerAll();

}  // namespace
