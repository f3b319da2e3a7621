// A WIC client as any Windows program is one: it knows the format only by
// the identities the codec registers (RlWicGuids.h) and reaches it through
// IWICImagingFactory alone, linking nothing of ours.
//   wicclient decode FILE EXPECTED.pbm DPI     by name and from a memory stream:
//                                              size, resolution, frames, every pixel
//   wicclient encode IN.pbm OUT DPI rl|g4 pixels|source
//   wicclient pieces FILE EXPECTED.pbm         a stream read in pieces of every small size,
//                                              one that fails, and every cut of the file
//   wicclient misuse FILE IN.pbm               calls out of contract get their HRESULTs
//   wicclient damaged FILE...                  each fails, by name and by stream
// Prints what failed and exits 1 if anything did.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <wincodec.h>
#include <windows.h>

#include "RlWicGuids.h"

namespace {

// Atomic because check runs on the four threads of checkDecoder as well as on the main one. Each
// command turns a count above zero into exit status 1.
std::atomic<int> g_failures;

// Only counts and prints, so a caller that can't go on after a failure must return by itself.
// Checks that have no HRESULT to show leave result at S_OK and print 0x00000000.
void check(bool ok, const char* what, const std::string& about, HRESULT result = S_OK)
{
    if (ok) return;
    g_failures++;
    fprintf(stderr, "FAIL %s: %s (0x%08lx)\n", about.c_str(), what, static_cast<unsigned long>(result));
}

// A file that can't be opened gives the same empty vector as an empty one, and readPbm then
// refuses it for having no P4 mark.
std::vector<uint8_t> readFile(const char* path)
{
    std::vector<uint8_t> bytes;
    FILE* file = fopen(path, "rb");
    if (!file) return bytes;
    uint8_t buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    fclose(file);
    return bytes;
}

std::wstring wide(const char* text)
{
    // The length -1 makes the count include the terminating null: "ab" gives 3, and the resize
    // below drops the null to leave 2 characters. Text that can't be converted gives 0, which ends
    // as an empty string.
    int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring out(size_t(size > 0 ? size : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, &out[0], size);
    out.resize(out.size() - 1);
    return out;
}

// A P4 PBM: 1 black, rows packed, as WIC's BlackWhite with the bits inverted.
struct Bitmap {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> bits;
    // Rows are padded to whole bytes: 17 columns take (17 + 7) / 8 = 3 bytes.
    size_t stride() const { return (width + 7) / 8; }
    // The leftmost pixel is the highest bit: x = 10 is in byte 1 under the mask 0x80 >> 2 = 0x20.
    // The coordinates aren't checked, so callers must stay inside the picture.
    bool black(uint32_t x, uint32_t y) const { return bits[y * stride() + x / 8] & (0x80 >> (x % 8)); }
};

// Use the bitmap only after true: width and height are already overwritten when a file with too
// few pixel bytes is refused. Bytes after the last row are ignored.
bool readPbm(const char* path, Bitmap* bitmap)
{
    std::vector<uint8_t> bytes = readFile(path);
    size_t at = 2;
    if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] != '4') return false;
    uint32_t numbers[2];
    for (uint32_t& number : numbers) {
        // A comment is skipped up to its newline, which the next round takes as white space. "P4",
        // a line "# note" and then "16 2" give 16 and 2.
        while (at < bytes.size() && (isspace(bytes[at]) || bytes[at] == '#'))
            if (bytes[at] == '#')
                while (at < bytes.size() && bytes[at] != '\n') at++;
            else
                at++;
        // Where no digit follows, the number stays 0, and a width of 0 is refused below.
        number = 0;
        while (at < bytes.size() && isdigit(bytes[at])) number = number * 10 + (bytes[at++] - '0');
    }
    // Exactly one byte is skipped, because the first pixel byte may itself have the value of a
    // space or a newline.
    at++;  // the one white space before the bits
    bitmap->width = numbers[0];
    bitmap->height = numbers[1];
    size_t size = bitmap->stride() * bitmap->height;
    if (bitmap->width == 0 || bytes.size() < at + size) return false;
    bitmap->bits.assign(bytes.begin() + at, bytes.begin() + at + size);
    return true;
}

// Set by main before run and released after it; the commands only borrow it.
IWICImagingFactory* g_factory;

// Every pixel of `rect` as CopyPixels gives it (stride with slack) against the PBM.
void checkRect(IWICBitmapSource* frame, const Bitmap& expected, WICRect rect, const std::string& about)
{
    // Three bytes more than a row needs: 17 columns get 3 + 3 = 6. A decoder that packed its rows
    // tightly instead of following the stride would put the second row in the wrong place.
    UINT stride = UINT((rect.Width + 7) / 8 + 3);
    // The fill 0x5a mixes set and clear bits, so bytes the decoder leaves unwritten don't pass for
    // an all-white or all-black row.
    std::vector<uint8_t> pixels(size_t(stride) * rect.Height + 1, 0x5a);
    HRESULT result = frame->CopyPixels(&rect, stride, UINT(pixels.size()), pixels.data());
    char name[96];
    snprintf(name, sizeof name, "%s rect %d,%d %dx%d", about.c_str(), rect.X, rect.Y, rect.Width,
             rect.Height);
    check(SUCCEEDED(result), "CopyPixels", name, result);
    // Without pixels to compare, going on would only report the fill as wrong too.
    if (FAILED(result)) return;
    int wrong = 0;
    for (int y = 0; y < rect.Height; y++)
        for (int x = 0; x < rect.Width; x++) {
            // x counts from the rectangle's left edge, since each output row starts at its highest
            // bit even if rect.X is no multiple of 8. For the rectangle at 3,5 the first output
            // bit is column 3 of the picture.
            bool white = pixels[size_t(y) * stride + x / 8] & (0x80 >> (x % 8));
            // A set bit is white for WIC but black in the PBM, so a pixel is wrong when the two
            // flags are equal.
            if (white == expected.black(uint32_t(rect.X + x), uint32_t(rect.Y + y))) wrong++;
        }
    check(wrong == 0, "pixels differ", name);
}

// The decoder stays the caller's to release. A failed check doesn't end the run through the
// others, except that without a frame, or with a wrong size, the checks that depend on it are left
// out.
void checkDecoder(IWICBitmapDecoder* decoder, const Bitmap& expected, double dpi, const std::string& about)
{
    GUID container;
    check(SUCCEEDED(decoder->GetContainerFormat(&container)) &&
              IsEqualGUID(container, GUID_RlWicContainerFormat),
          "container format", about);
    IWICBitmapDecoderInfo* info = nullptr;
    if (SUCCEEDED(decoder->GetDecoderInfo(&info))) {
        // These strings must equal the MIME_TYPE and EXTENSION that registration writes in
        // Registry.cpp; change them together.
        wchar_t text[64] = L"";
        UINT length = 0;
        check(SUCCEEDED(info->GetMimeTypes(64, text, &length)) && wcscmp(text, L"image/x-rlfilter") == 0,
              "MIME type", about);
        check(SUCCEEDED(info->GetFileExtensions(64, text, &length)) && wcscmp(text, L".rl") == 0,
              "extensions", about);
        info->Release();
    } else {
        check(false, "GetDecoderInfo", about);
    }
    UINT frames = 0;
    check(SUCCEEDED(decoder->GetFrameCount(&frames)) && frames == 1, "one frame", about);
    IWICBitmapFrameDecode* missing = nullptr;
    // Index 1 is the first one past the single frame. The pointer is tested too, since a failing
    // call must not hand out an object.
    check(FAILED(decoder->GetFrame(1, &missing)) && !missing, "no second frame", about);
    IWICBitmapFrameDecode* frame = nullptr;
    HRESULT result = decoder->GetFrame(0, &frame);
    check(SUCCEEDED(result), "GetFrame", about, result);
    if (FAILED(result)) return;
    UINT width = 0, height = 0;
    double dpiX = 0, dpiY = 0;
    WICPixelFormatGUID format;
    // The result isn't looked at: width and height start at 0, and readPbm lets no width of 0
    // through, so a call that sets nothing shows up as a wrong size.
    frame->GetSize(&width, &height);
    check(width == expected.width && height == expected.height, "size", about);
    frame->GetResolution(&dpiX, &dpiY);
    // Compared exactly, so the DPI on the command line must be the very value the decoder reports,
    // not a rounded one.
    check(dpiX == dpi && dpiY == dpi, "resolution", about);
    check(SUCCEEDED(frame->GetPixelFormat(&format)) && IsEqualGUID(format, GUID_WICPixelFormatBlackWhite),
          "pixel format", about);
    // Bitmap::black checks no bounds, so comparing pixels of a picture of another size could read
    // past the expected bits.
    if (width == expected.width && height == expected.height) {
        // The offsets below need a picture of at least 25 columns and 16 rows. At 24 columns the
        // sixth rectangle would start at 12 + 5 = 17 and be 8 wide, ending at 25; under 16 rows
        // the last round of each thread would ask for a height of 0 or less.
        INT w = INT(width), h = INT(height);
        // The whole, odd rectangles (bit offsets 1..7, one pixel, last column and row), then the top again.
        WICRect rects[] = {{0, 0, w, h},     {3, 5, 17, 9},    {w - 11, h - 7, 11, 7},
                           {1, 0, w - 1, 1}, {7, h / 2, 1, 1}, {w / 2 + 5, 2, w / 3, h / 3},
                           {0, h - 1, w, 1}, {9, 0, 8, h},     {0, 0, 5, 3}};
        for (const WICRect& rect : rects) checkRect(frame, expected, rect, about);
        // ThreadingModel Both: one frame, rectangles from four threads at once.
        std::vector<std::thread> threads;
        // t is captured by value because the loop goes on changing it while the threads run. The
        // rest is captured by reference, which holds because the threads are joined before those
        // variables go.
        for (int t = 0; t < 4; t++)
            threads.emplace_back([&, t] {
                // COM is initialized per thread, so each one enters the multithreaded apartment
                // itself and leaves it at its end.
                CoInitializeEx(nullptr, COINIT_MULTITHREADED);
                for (int i = 0; i < 8; i++) {
                    // The corner lies in the first half and the size is at most half, so no
                    // rectangle passes the edge. For 100 by 80 with t = 3 and i = 7 it starts at
                    // 28,36 and is 47 by 33, ending at 75,69.
                    WICRect rect = {(t * 7 + i) % (w / 2), (t * 5 + i * 3) % (h / 2), w / 2 - t, h / 2 - i};
                    checkRect(frame, expected, rect, about + " (threads)");
                }
                CoUninitialize();
            });
        for (std::thread& thread : threads) thread.join();
        // Exactly as many bytes as the whole picture needs, so that one byte less, further down,
        // is truly too short.
        std::vector<uint8_t> all(((width + 7) / 8) * height);
        UINT stride = (width + 7) / 8;
        // A null rectangle means the whole picture. Only the result is checked, as the first entry
        // of rects has already compared every pixel.
        result = frame->CopyPixels(nullptr, stride, UINT(all.size()), all.data());
        check(SUCCEEDED(result), "CopyPixels of no rectangle", about, result);
        // Out of contract: as WIC's own decoders answer.
        WICRect outside = {w - 4, 0, 5, 1};
        // Starting at w - 4 with 5 columns ends at w + 1, one column too far.
        result = frame->CopyPixels(&outside, stride, UINT(all.size()), all.data());
        check(result == E_INVALIDARG, "a rectangle past the edge is E_INVALIDARG", about, result);
        WICRect negative = {-1, 0, 4, 1};
        result = frame->CopyPixels(&negative, stride, UINT(all.size()), all.data());
        check(result == E_INVALIDARG, "a negative rectangle is E_INVALIDARG", about, result);
        result = frame->CopyPixels(nullptr, stride - 1, UINT(all.size()), all.data());
        check(result == E_INVALIDARG, "a short stride is E_INVALIDARG", about, result);
        // The stride is right here and only the size is one byte short, which has to give a
        // different code from the bad stride above.
        result = frame->CopyPixels(nullptr, stride, UINT(all.size() - 1), all.data());
        check(result == WINCODEC_ERR_INSUFFICIENTBUFFER, "a short buffer is WINCODEC_ERR_INSUFFICIENTBUFFER",
              about, result);
        result = frame->CopyPixels(nullptr, stride, UINT(all.size()), nullptr);
        check(result == E_INVALIDARG, "no buffer is E_INVALIDARG", about, result);
    }
    frame->Release();
}

// The stream reads the vector's memory in place, so the vector must outlive it and must not be
// resized meanwhile. The caller releases the stream; null means it couldn't be made.
IWICStream* memoryStream(std::vector<uint8_t>& bytes)
{
    IWICStream* stream = nullptr;
    if (FAILED(g_factory->CreateStream(&stream))) return nullptr;
    if (FAILED(stream->InitializeFromMemory(bytes.empty() ? nullptr : bytes.data(), DWORD(bytes.size())))) {
        stream->Release();
        return nullptr;
    }
    return stream;
}

// Checks the same file twice, since opening by name and opening from a stream are separate ways
// into WIC. Returns 2 if the PBM can't be used, which tells a bad test setup from a failing
// decoder.
int decode(const char* path, const char* pbm, double dpi)
{
    Bitmap expected;
    if (!readPbm(pbm, &expected)) return fprintf(stderr, "cannot read %s\n", pbm), 2;
    IWICBitmapDecoder* decoder = nullptr;
    HRESULT result = g_factory->CreateDecoderFromFilename(wide(path).c_str(), nullptr, GENERIC_READ,
                                                          WICDecodeMetadataCacheOnDemand, &decoder);
    check(SUCCEEDED(result), "CreateDecoderFromFilename", path, result);
    if (SUCCEEDED(result)) {
        checkDecoder(decoder, expected, dpi, std::string(path) + " by name");
        decoder->Release();
    }
    std::vector<uint8_t> bytes = readFile(path);
    IWICStream* stream = memoryStream(bytes);
    // The decoder of the first half is already released here, and the old pointer isn't used
    // unless this call succeeds and replaces it.
    result = stream
                 ? g_factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnLoad, &decoder)
                 : E_FAIL;
    check(SUCCEEDED(result), "CreateDecoderFromStream", path, result);
    if (SUCCEEDED(result)) {
        checkDecoder(decoder, expected, dpi, std::string(path) + " from memory");
        decoder->Release();
    }
    if (stream) stream->Release();
    return g_failures ? 1 : 0;
}

// The steps depend on each other in this order: the stream needs its file before the encoder is
// initialized on it. On failure the pointers may already hold objects, so callers start them at
// null and release what is set.
HRESULT makeEncoder(const char* out, IWICStream** stream, IWICBitmapEncoder** encoder)
{
    HRESULT result = g_factory->CreateStream(stream);
    if (SUCCEEDED(result)) result = (*stream)->InitializeFromFilename(wide(out).c_str(), GENERIC_WRITE);
    if (SUCCEEDED(result)) result = g_factory->CreateEncoder(GUID_RlWicContainerFormat, nullptr, encoder);
    if (SUCCEEDED(result)) result = (*encoder)->Initialize(*stream, WICBitmapEncoderNoCache);
    return result;
}

// WIC's BlackWhite rows of the PBM: 1 white.
std::vector<uint8_t> whiteBits(const Bitmap& bitmap)
{
    // This also turns the padding bits at the end of each row, which no pixel uses: 0xa0 becomes
    // 0x5f.
    std::vector<uint8_t> bits(bitmap.bits);
    for (uint8_t& byte : bits) byte = uint8_t(~byte);
    return bits;
}

// Each step runs only while the ones before it succeeded, so result ends up with the first
// failure, and the one check near the end reports it. Cleanup works from any point because the
// pointers start at null.
int encode(const char* pbm, const char* out, double dpi, bool group4, bool source)
{
    Bitmap input;
    if (!readPbm(pbm, &input)) return fprintf(stderr, "cannot read %s\n", pbm), 2;
    IWICStream* stream = nullptr;
    IWICBitmapEncoder* encoder = nullptr;
    IWICBitmapFrameEncode* frame = nullptr;
    IPropertyBag2* options = nullptr;
    HRESULT result = makeEncoder(out, &stream, &encoder);
    if (SUCCEEDED(result)) result = encoder->CreateNewFrame(&frame, &options);
    // The option has to be in the bag before the frame's Initialize reads it. For run lengths the
    // bag is left untouched, which tests the default.
    if (SUCCEEDED(result) && group4) {
        PROPBAG2 option = {};
        // PROPBAG2 wants a non-const name, though Write only reads it.
        option.pstrName = const_cast<LPOLESTR>(RLWIC_COMPRESSION_OPTION);
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_UI1;
        value.bVal = WICTiffCompressionCCITT4;
        result = options->Write(1, &option, &value);
    }
    if (SUCCEEDED(result)) result = frame->Initialize(options);
    // Starts from a format the codec doesn't write: SetPixelFormat takes the wish and answers in
    // the same variable, so the check below sees whether it was replaced by BlackWhite.
    WICPixelFormatGUID format = GUID_WICPixelFormat8bppGray;
    if (SUCCEEDED(result)) result = frame->SetPixelFormat(&format);
    check(IsEqualGUID(format, GUID_WICPixelFormatBlackWhite), "the encoder answers BlackWhite", out);
    std::vector<uint8_t> bits = whiteBits(input);
    UINT stride = UINT(input.stride());
    // This way the frame gets no SetSize or SetResolution: WriteSource has to take both from the
    // bitmap, which is why the DPI is set there.
    if (SUCCEEDED(result) && source) {
        IWICBitmap* bitmap = nullptr;
        result = g_factory->CreateBitmapFromMemory(input.width, input.height, GUID_WICPixelFormatBlackWhite,
                                                   stride, UINT(bits.size()), bits.data(), &bitmap);
        if (SUCCEEDED(result)) result = bitmap->SetResolution(dpi, dpi);
        if (SUCCEEDED(result)) result = frame->WriteSource(bitmap, nullptr);
        if (bitmap) bitmap->Release();
    } else if (SUCCEEDED(result)) {
        result = frame->SetSize(input.width, input.height);
        if (SUCCEEDED(result)) result = frame->SetResolution(dpi, dpi);
        // Bands of an odd number of rows.
        for (UINT row = 0; SUCCEEDED(result) && row < input.height; row += 7) {
            // The last band takes what is left: 16 rows go as 7, 7 and 2.
            UINT lines = input.height - row < 7 ? input.height - row : 7;
            result = frame->WritePixels(lines, stride, lines * stride, bits.data() + size_t(row) * stride);
        }
    }
    // The frame is committed before the encoder; misuse checks that the other order is refused.
    if (SUCCEEDED(result)) result = frame->Commit();
    if (SUCCEEDED(result)) result = encoder->Commit();
    check(SUCCEEDED(result), "encoding", out, result);
    if (options) options->Release();
    if (frame) frame->Release();
    if (encoder) encoder->Release();
    if (stream) stream->Release();
    return g_failures ? 1 : 0;
}

// Calls out of order or out of range: each its HRESULT, nothing written.
int misuse(const char* out, const char* pbm)
{
    Bitmap input;
    if (!readPbm(pbm, &input)) return fprintf(stderr, "cannot read %s\n", pbm), 2;
    std::vector<uint8_t> bits = whiteBits(input);
    UINT stride = UINT(input.stride());
    IWICStream* stream = nullptr;
    IWICBitmapEncoder* encoder = nullptr;
    IWICBitmapFrameEncode* frame = nullptr;
    IWICBitmapFrameEncode* second = nullptr;
    IPropertyBag2* options = nullptr;
    HRESULT result = makeEncoder(out, &stream, &encoder);
    check(SUCCEEDED(result), "an encoder", out, result);
    // Everything after this needs a working encoder.
    if (FAILED(result)) return 1;
    check(encoder->Commit() == WINCODEC_ERR_WRONGSTATE, "Commit before a frame", out);
    result = encoder->CreateNewFrame(&frame, &options);
    check(SUCCEEDED(result), "CreateNewFrame", out, result);
    if (SUCCEEDED(result)) {
        // The frame made above is the only one a file can hold, so a second is refused even though
        // nothing has been written yet.
        check(FAILED(encoder->CreateNewFrame(&second, nullptr)) && !second, "a second frame is refused", out);
        check(frame->WritePixels(1, stride, stride, bits.data()) == WINCODEC_ERR_WRONGSTATE,
              "WritePixels before Initialize", out);
        PROPBAG2 option = {};
        option.pstrName = const_cast<LPOLESTR>(RLWIC_COMPRESSION_OPTION);
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_UI1;
        value.bVal = WICTiffCompressionLZW;
        options->Write(1, &option, &value);
        // The refusal must leave the frame uninitialized but usable, as the same frame is
        // initialized again below with a value the codec accepts.
        check(frame->Initialize(options) == E_INVALIDARG, "an unknown compression is refused", out);
        value.bVal = WICTiffCompressionDontCare;
        options->Write(1, &option, &value);
        check(SUCCEEDED(frame->Initialize(options)), "Initialize", out);
        check(frame->WritePixels(1, stride, stride, bits.data()) == WINCODEC_ERR_WRONGSTATE,
              "WritePixels before SetSize", out);
        check(SUCCEEDED(frame->SetSize(input.width, input.height)), "SetSize", out);
        check(frame->WritePixels(1, stride - 1, stride, bits.data()) == E_INVALIDARG, "a short stride", out);
        // Two rows need 2 * stride bytes, but only stride are declared.
        check(frame->WritePixels(2, stride, stride, bits.data()) == E_INVALIDARG, "a short buffer", out);
        // The first call that must succeed; the refused ones before it must not have counted as
        // rows.
        check(SUCCEEDED(frame->WritePixels(1, stride, stride, bits.data())), "WritePixels", out);
        // One row is already in, so input.height more would make one too many, although the buffer
        // itself is large enough for them.
        check(frame->WritePixels(input.height, stride, UINT(bits.size()), bits.data()) ==
                  WINCODEC_ERR_CODECTOOMANYSCANLINES,
              "too many rows", out);
        // One row of the picture is written at this point, so the input needs at least two for it
        // to be incomplete.
        check(frame->Commit() == WINCODEC_ERR_WRONGSTATE, "Commit before every row", out);
        check(encoder->Commit() == WINCODEC_ERR_WRONGSTATE, "the encoder's Commit before the frame's", out);
    }
    if (options) options->Release();
    if (frame) frame->Release();
    encoder->Release();
    stream->Release();
    return g_failures ? 1 : 0;
}

// A damaged file fails at CreateDecoder, GetFrame or CopyPixels, with an HRESULT.
HRESULT decodeAll(IWICBitmapDecoder* decoder)
{
    IWICBitmapFrameDecode* frame = nullptr;
    HRESULT result = decoder->GetFrame(0, &frame);
    // The caller releases the decoder in every case; here only the frame needs care, and there is
    // none yet.
    if (FAILED(result)) return result;
    UINT width = 0, height = 0;
    frame->GetSize(&width, &height);
    UINT stride = (width + 7) / 8;
    WICRect rect = {0, 0, INT(width), INT(height)};
    // A claimed size too large to hold: the last row only, which still needs every row before it.
    if (uint64_t(stride) * height > (uint64_t(1) << 28)) rect = {0, INT(height) - 1, INT(width), 1};
    // Holds either the whole picture, up to 256 MiB, or a single row. A header claiming 100000 by
    // 30000 would need 12500 * 30000 = 375000000 bytes, so only 12500 are allocated.
    std::vector<uint8_t> pixels(size_t(stride) * UINT(rect.Height));
    result = frame->CopyPixels(&rect, stride, UINT(pixels.size()), pixels.data());
    frame->Release();
    return result;
}

int damaged(int count, char** paths)
{
    for (int i = 0; i < count; i++) {
        IWICBitmapDecoder* decoder = nullptr;
        HRESULT result = g_factory->CreateDecoderFromFilename(wide(paths[i]).c_str(), nullptr, GENERIC_READ,
                                                              WICDecodeMetadataCacheOnDemand, &decoder);
        // Creating the decoder may well succeed on a damaged file, as the damage can lie in pixels
        // not yet read. Only the result after decodeAll counts.
        if (SUCCEEDED(result)) {
            result = decodeAll(decoder);
            decoder->Release();
        }
        check(FAILED(result), "decoded by name", paths[i]);
        // Printed for files that fail as expected too, so the codes can be read from the output.
        printf("%s by name: 0x%08lx\n", paths[i], static_cast<unsigned long>(result));
        std::vector<uint8_t> bytes = readFile(paths[i]);
        IWICStream* stream = memoryStream(bytes);
        result = stream ? g_factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand,
                                                             &decoder)
                        : E_FAIL;
        if (SUCCEEDED(result)) {
            result = decodeAll(decoder);
            decoder->Release();
        }
        if (stream) stream->Release();
        check(FAILED(result), "decoded from memory", paths[i]);
        printf("%s from memory: 0x%08lx\n", paths[i], static_cast<unsigned long>(result));
    }
    return g_failures ? 1 : 0;
}

// An IStream over bytes that gives at most `piece` bytes a Read, and fails
// every Read from `failAt` on: what a network or a pipe may do.
class PieceStream final : public IStream {
public:
    // Only a reference to the bytes is kept, so the vector must outlive the stream. The count
    // starts at 1 for the creator, and objects must come from new because the last Release deletes
    // them.
    PieceStream(const std::vector<uint8_t>& bytes, size_t piece, size_t failAt)
        : bytes_(bytes), piece_(piece), failAt_(failAt)
    {
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        *object = nullptr;
        // The three interfaces lie on one line of single inheritance, so the same pointer serves
        // for each.
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_ISequentialStream) &&
            !IsEqualIID(iid, IID_IStream))
            return E_NOINTERFACE;
        AddRef();
        *object = static_cast<IStream*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The count is kept in a local because refs_ is gone once the object has deleted itself.
        ULONG left = ULONG(--refs_);
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG size, ULONG* got) override
    {
        if (got) *got = 0;
        // Bytes before failAt are still delivered. With pieces of 509 and failAt 600, reads of
        // 1000 give 509, then 91, then the error.
        if (at_ >= failAt_) return STG_E_READFAULT;
        // Seek may have gone past the end; this then gives 0 bytes instead of a wrapped-around
        // size.
        size_t take = bytes_.size() > at_ ? bytes_.size() - at_ : 0;
        if (take > size) take = size;
        if (take > piece_) take = piece_;
        if (take > failAt_ - at_) take = failAt_ - at_;
        memcpy(buffer, bytes_.data() + at_, take);
        at_ += take;
        if (got) *got = ULONG(take);
        // S_FALSE comes with any short read, not just at the end of the data, so a reader that
        // takes it for the end stops too early. It has to go on until a read gives 0 bytes.
        return take == size ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override
    {
        int64_t base = origin == STREAM_SEEK_SET   ? 0
                       : origin == STREAM_SEEK_CUR ? int64_t(at_)
                                                   : int64_t(bytes_.size());
        int64_t to = base + move.QuadPart;
        // Both refusals come before at_ changes, so a failed Seek leaves the position alone. Going
        // past the end is allowed.
        if (origin > STREAM_SEEK_END || to < 0) return STG_E_INVALIDFUNCTION;
        at_ = size_t(to);
        if (position) position->QuadPart = uint64_t(at_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override
    {
        // Clearing the structure leaves the name null, so the caller has no string to free. The
        // size is the full one even if the stream will fail before it.
        memset(stat, 0, sizeof *stat);
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = bytes_.size();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }
    size_t position() const { return at_; }

private:
    std::atomic<long> refs_{1};
    const std::vector<uint8_t>& bytes_;
    size_t piece_;
    size_t failAt_;
    size_t at_ = 0;
};

// Our decoder by its registered class, as COM makes it: wine's factory
// finds none by container format (CreateDecoder) and its pattern check reads
// the header in one piece, so a stream of small pieces would never reach it.
HRESULT ourDecoder(IWICBitmapDecoder** decoder)
{
    return CoCreateInstance(CLSID_RlWicDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_IWICBitmapDecoder,
                            reinterpret_cast<void**>(decoder));
}

// Our decoder Initialized on the stream: S_OK only with every pixel right.
HRESULT decodeStream(IStream* stream, const Bitmap& expected, bool* exact)
{
    *exact = false;
    // On return, a failure code means the decoder refused, and success with *exact false means it
    // gave a wrong size or wrong pixels. Callers need both values to tell these apart.
    IWICBitmapDecoder* decoder = nullptr;
    HRESULT result = ourDecoder(&decoder);
    check(SUCCEEDED(result), "our decoder by its class", "", result);
    if (FAILED(result)) return result;
    IWICBitmapFrameDecode* frame = nullptr;
    result = decoder->Initialize(stream, WICDecodeMetadataCacheOnDemand);
    if (SUCCEEDED(result)) result = decoder->GetFrame(0, &frame);
    UINT width = 0, height = 0;
    if (SUCCEEDED(result)) result = frame->GetSize(&width, &height);
    // S_FALSE passes as success for FAILED, so a wrong size isn't mistaken for a proper refusal,
    // while the test for S_OK below keeps it away from a buffer made for the expected size.
    if (SUCCEEDED(result) && (width != expected.width || height != expected.height)) result = S_FALSE;
    if (result == S_OK) {
        std::vector<uint8_t> pixels(expected.bits.size());
        result = frame->CopyPixels(nullptr, UINT(expected.stride()), UINT(pixels.size()), pixels.data());
        *exact = SUCCEEDED(result);
        for (size_t i = 0; *exact && i < pixels.size(); i++) {
            // The last byte of a row counts only its used bits. With 17 columns the stride is 3,
            // so at i = 2 the mask is 0xff00 >> 1, cut to 0x80: one pixel. Other bytes, and widths
            // that are multiples of 8, use 0xff.
            uint8_t mask = (i + 1) % expected.stride() || expected.width % 8 == 0
                               ? 0xff
                               : uint8_t(0xff00u >> (expected.width % 8));
            *exact = ((pixels[i] ^ ~expected.bits[i]) & mask) == 0;
        }
    }
    if (frame) frame->Release();
    decoder->Release();
    return result;
}

int pieces(const char* path, const char* pbm)
{
    Bitmap expected;
    if (!readPbm(pbm, &expected)) return fprintf(stderr, "cannot read %s\n", pbm), 2;
    std::vector<uint8_t> bytes = readFile(path);
    std::string about = path;
    // QueryCapability says yes and leaves the stream where it was.
    IWICBitmapDecoder* decoder = nullptr;
    // A decoder that can't be made isn't reported here, as decodeStream checks the same call right
    // after.
    if (SUCCEEDED(ourDecoder(&decoder))) {
        PieceStream* stream = new PieceStream(bytes, 5, SIZE_MAX);
        LARGE_INTEGER three;
        three.QuadPart = 3;
        // Position 3 rather than 0, so that a decoder that merely rewinds to the start is caught.
        stream->Seek(three, STREAM_SEEK_SET, nullptr);
        DWORD capability = 0;
        HRESULT result = decoder->QueryCapability(stream, &capability);
        check(SUCCEEDED(result) && capability == WICBitmapDecoderCapabilityCanDecodeAllImages,
              "QueryCapability", about, result);
        check(stream->position() == 3, "QueryCapability keeps the stream's position", about);
        stream->Release();
        decoder->Release();
    }
    // Pieces of 1 to 7 bytes split even the eight-byte pattern at the start of the header, so the
    // decoder has to put its fields together from several reads.
    for (size_t piece : {1, 2, 3, 7, 64, 509, 65536}) {
        PieceStream* stream = new PieceStream(bytes, piece, SIZE_MAX);
        bool exact = false;
        HRESULT result = decodeStream(stream, expected, &exact);
        stream->Release();
        check(result == S_OK && exact, ("pieces of " + std::to_string(piece)).c_str(), about, result);
    }
    // These fail at the first read, right after the eight pattern bytes, further in, halfway and
    // just before the last byte. The file needs at least 600 bytes, or the failure at 600 is never
    // reached.
    for (size_t failAt : {size_t(0), size_t(8), size_t(600), bytes.size() / 2, bytes.size() - 1}) {
        PieceStream* stream = new PieceStream(bytes, 509, failAt);
        bool exact = false;
        HRESULT result = decodeStream(stream, expected, &exact);
        stream->Release();
        check(FAILED(result), ("a stream failing at " + std::to_string(failAt)).c_str(), about, result);
    }
    // Every cut in the header and the first rows, then every 37th: each
    // fails, or decodes to the very pixels (Group 4 may end before its last bytes).
    int failed = 0, whole = 0;
    // Goes through 0 to 1400 one by one, then 1437, 1474 and so on. The full length is left out,
    // as it is no cut.
    for (size_t cut = 0; cut < bytes.size(); cut += cut < 1400 ? 1 : 37) {
        std::vector<uint8_t> head(bytes.begin(), bytes.begin() + cut);
        PieceStream* stream = new PieceStream(head, 4096, SIZE_MAX);
        bool exact = false;
        HRESULT result = decodeStream(stream, expected, &exact);
        stream->Release();
        // Refusing and decoding exactly are both right for a cut file; only success with wrong
        // pixels is a failure.
        if (FAILED(result))
            failed++;
        else if (exact)
            whole++;
        else
            check(false, ("the cut at " + std::to_string(cut) + " decodes wrong pixels").c_str(), about,
                  result);
    }
    // For the reader only: neither count is checked.
    printf("%s: %d cuts failed, %d decoded whole\n", path, failed, whole);
    return g_failures ? 1 : 0;
}

// argc includes the program and the command, so decode with its three operands needs 5. In encode,
// any word but "g4" means run lengths and any but "source" means rows through WritePixels.
int run(int argc, char** argv)
{
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "decode" && argc == 5) return decode(argv[2], argv[3], atof(argv[4]));
    if (command == "encode" && argc == 7)
        return encode(argv[2], argv[3], atof(argv[4]), strcmp(argv[5], "g4") == 0,
                      strcmp(argv[6], "source") == 0);
    if (command == "pieces" && argc == 4) return pieces(argv[2], argv[3]);
    if (command == "misuse" && argc == 4) return misuse(argv[2], argv[3]);
    if (command == "damaged" && argc > 2) return damaged(argc - 2, argv + 2);
    fprintf(stderr, "usage: wicclient decode|encode|misuse|damaged ...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 2;
    // Stays 2 if there is no factory, so a system without WIC isn't taken for a codec that fails
    // its checks.
    int status = 2;
    if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IWICImagingFactory, reinterpret_cast<void**>(&g_factory)))) {
        status = run(argc, argv);
        // The factory has to be released before CoUninitialize, after which its code may be
        // unloaded.
        g_factory->Release();
    } else {
        fprintf(stderr, "no WIC imaging factory\n");
    }
    CoUninitialize();
    return status;
}
