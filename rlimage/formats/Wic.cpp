/*
 * Gives WIC a stream over a C FILE and turns the frames it decodes into packed one-bit rows.
 * WicFile opens the file and keeps a FileStream, the IStream handed to WIC, so that it can shut
 * the file while WIC still holds the stream. WicRows::begin chooses how to read the frame from its
 * pixel format; row then fetches the band of rows around y and judges its pixels. begin must have
 * succeeded before row is called, since it sets the source, stride and cut that row works with.
 */
#include "rlimage/formats/Wic.h"

#include <errno.h>
#include <string.h>

#include <algorithm>

#include "rlimage/RowIo.h"
#include "rlimage/files/Files.h"

namespace rlimage {

namespace {

// A palette index past the palette's end, in paletteClass_.
const int8_t OUTSIDE_PALETTE = -2;

}  // namespace

// IStream over a FILE* of ours; the first failed write's errno is kept, so
// a full disk is told in the system's words rather than as a WIC error.
class FileStream final : public IStream {
public:
    explicit FileStream(FILE* file) : file_(file) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_ISequentialStream || iid == IID_IStream) {
            *object = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&references_); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        ULONG left = InterlockedDecrement(&references_);
        if (left == 0) {
            close();
            delete this;
        }
        return left;
    }

    HRESULT STDMETHODCALLTYPE Read(void* to, ULONG bytes, ULONG* done) override
    {
        size_t got = file_ ? fread(to, 1, bytes, file_) : 0;
        if (done) *done = ULONG(got);
        if (file_ && ferror(file_)) return STG_E_READFAULT;
        // A short read is S_FALSE, not an error, which is how a reader learns that the file has
        // ended; after close() a read gets 0 bytes this way.
        return got == bytes ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Write(const void* from, ULONG bytes, ULONG* done) override
    {
        errno = 0;
        size_t put = file_ ? fwrite(from, 1, bytes, file_) : 0;
        if (done) *done = ULONG(put);
        if (put == bytes) return S_OK;
        // EIO stands in when the C library set no errno, so that a failed write never leaves
        // writeError_ at 0. A non-empty write after close() ends here too.
        if (writeError_ == 0) writeError_ = errno != 0 ? errno : EIO;
        return STG_E_WRITEFAULT;
    }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* at) override
    {
        int whence = origin == STREAM_SEEK_SET ? SEEK_SET : origin == STREAM_SEEK_CUR ? SEEK_CUR : SEEK_END;
        if (!file_ || _fseeki64(file_, move.QuadPart, whence) != 0) return STG_E_INVALIDFUNCTION;
        if (at) at->QuadPart = uint64_t(_ftelli64(file_));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override
    {
        return file_ && fflush(file_) == 0 ? S_OK : STG_E_WRITEFAULT;
    }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override
    {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override
    {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override
    {
        if (!stat || !file_) return E_INVALIDARG;
        memset(stat, 0, sizeof *stat);
        stat->type = STGTY_STREAM;
        // The size is found by going to the end; the position is put back, or the next Read or
        // Write would go on from there.
        const int64_t here = _ftelli64(file_);
        if (here < 0 || _fseeki64(file_, 0, SEEK_END) != 0) return STG_E_INVALIDFUNCTION;
        stat->cbSize.QuadPart = uint64_t(_ftelli64(file_));
        return _fseeki64(file_, here, SEEK_SET) == 0 ? S_OK : STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

    int writeError() const { return writeError_; }
    // The file closed now, not at the last Release (WIC may hold the stream).
    bool close()
    {
        bool closed = !file_ || fclose(file_) == 0;
        // Cleared even when fclose fails, because the FILE is gone either way; a second close then
        // finds nothing to do and gives true.
        file_ = nullptr;
        return closed;
    }

private:
    ~FileStream() = default;

    LONG references_ = 1;
    FILE* file_;
    int writeError_ = 0;
};

// Fills classes with the verdict for each possible index: what pixelIsBlack says for a palette
// entry, OUTSIDE_PALETTE beyond the last. Returns true for fewer than two entries or for two of
// different grey.
bool judgePalette(const WICColor* colours, uint32_t count, int threshold, int8_t classes[256])
{
    count = std::min<uint32_t>(count, 256);
    uint32_t greys[256] = {};
    for (uint32_t i = 0; i < count; i++) {
        const WICColor c = colours[i];
        greys[i] = overWhite(uint32_t(luminance(int(c >> 16 & 0xFF), int(c >> 8 & 0xFF), int(c & 0xFF))),
                             c >> 24, 255);
    }
    // A given threshold wins. Without one, two entries are cut at the lighter: greys 90 and 200
    // give 200, which 90 lies below and 200 does not. Two equal greys, or more than two entries,
    // get no cut.
    const int cut = threshold >= 0 ? threshold
                    : count == 2   ? (greys[0] == greys[1] ? -1 : int(std::max(greys[0], greys[1])))
                    : count < 2    ? 128
                                   : -1;
    memset(classes, OUTSIDE_PALETTE, 256);
    for (uint32_t i = 0; i < count; i++) classes[i] = int8_t(pixelIsBlack(greys[i], 255, cut));
    return count < 2 || (count == 2 && greys[0] != greys[1]);
}

ComScope::ComScope()
{
    HRESULT result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // S_FALSE means COM was already running on this thread, and that too has to be matched by
    // CoUninitialize. After a failure, such as a thread set up in the other mode, nothing may be
    // undone.
    initialised_ = result == S_OK || result == S_FALSE;
}

ComScope::~ComScope()
{
    if (initialised_) CoUninitialize();
}

std::string wicText(HRESULT result)
{
    char code[16];
    snprintf(code, sizeof code, "0x%08lX", (unsigned long)result);
    std::string words = windowsErrorText((unsigned long)result);
    return "WIC: " + (words.empty() ? std::string("error") : words) + " (" + code + ")";
}

bool createWicFactory(ComPtr<IWICImagingFactory>* factory, std::string* error)
{
    // COM must already be initialised on this thread, which is what ComScope is for.
    HRESULT result = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IWICImagingFactory, reinterpret_cast<void**>(factory->out()));
    if (SUCCEEDED(result)) return true;
    *error = "the Windows Imaging Component is not available (" + wicText(result) + ")";
    return false;
}

// Closed here whatever WIC still holds: wine's decoders keep a reference to
// a stream they failed to read, and every such file would stay open.
WicFile::~WicFile()
{
    if (!stream_) return;
    // The result of fclose is lost here; a writer that must know calls close() first.
    stream_->close();
    stream_->Release();
}

bool WicFile::open(const std::string& path, const char* mode, std::string* error)
{
    FILE* file = openFile(path, mode);
    if (!file) {
        *error = std::string(mode[0] == 'r' ? "cannot open: " : "cannot create: ") + systemError();
        return false;
    }
    stream_ = new FileStream(file);
    return true;
}

IStream* WicFile::stream() const
{
    return stream_;
}

std::string WicFile::writeError() const
{
    return stream_ && stream_->writeError() != 0 ? "write failed: " + systemErrorOf(stream_->writeError())
                                                 : std::string();
}

bool WicFile::close()
{
    return !stream_ || stream_->close();
}

bool WicRows::begin(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame, int32_t width, int32_t height,
                    int threshold, bool exact, std::string* error)
{
    width_ = width;
    height_ = height;
    // `exact` takes the threshold away from the pixels but not from a palette, which readPalette
    // judges with threshold_; that must be set before choose.
    cut_ = exact ? -1 : threshold;
    threshold_ = threshold;
    if (!choose(factory, frame, error)) return false;
    // After choose, which sets bits_. Rounded up to whole bytes: 10 pixels take 2 bytes at 1 bit
    // and 30 at 24. The product is 64 bits wide so that a large width cannot overflow it.
    stride_ = size_t((uint64_t(width) * bits_ + 7) / 8);
    return true;
}

// The frame's own pixel format where it is one read here, else WIC's converter to BGRA.
bool WicRows::choose(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame, std::string* error)
{
    struct Known {
        const GUID* format;
        Kind kind;
        uint32_t bits;
    };
    // `bits` sets the stride and where judge looks for a pixel, so it has to match the format
    // exactly; a new Kind also needs its case in judge.
    static const Known KNOWN[] = {
        {&GUID_WICPixelFormatBlackWhite, Kind::BlackWhite, 1}, {&GUID_WICPixelFormat1bppIndexed, Kind::Indexed, 1},
        {&GUID_WICPixelFormat2bppIndexed, Kind::Indexed, 2},   {&GUID_WICPixelFormat4bppIndexed, Kind::Indexed, 4},
        {&GUID_WICPixelFormat8bppIndexed, Kind::Indexed, 8},   {&GUID_WICPixelFormat8bppGray, Kind::Grey8, 8},
        {&GUID_WICPixelFormat16bppGray, Kind::Grey16, 16},     {&GUID_WICPixelFormat24bppBGR, Kind::Bgr24, 24},
        {&GUID_WICPixelFormat24bppRGB, Kind::Rgb24, 24},       {&GUID_WICPixelFormat32bppBGR, Kind::Bgr32, 32},
        {&GUID_WICPixelFormat32bppBGRA, Kind::Bgra32, 32},     {&GUID_WICPixelFormat48bppRGB, Kind::Rgb48, 48},
        {&GUID_WICPixelFormat64bppRGBA, Kind::Rgba64, 64},
    };
    source_ = frame;
    WICPixelFormatGUID format = {};
    HRESULT result = frame->GetPixelFormat(&format);
    if (FAILED(result)) {
        *error = wicText(result);
        return false;
    }
    for (const Known& known : KNOWN) {
        if (format != *known.format) continue;
        kind_ = known.kind;
        bits_ = known.bits;
        return kind_ != Kind::Indexed || readPalette(factory, frame, error);
    }
    // BGRA rather than BGR, so that transparency survives the conversion and judge can lay the
    // pixel over white.
    kind_ = Kind::Bgra32;
    bits_ = 32;
    result = factory->CreateFormatConverter(converter_.out());
    if (SUCCEEDED(result)) {
        result = converter_->Initialize(frame, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr,
                                        0.0, WICBitmapPaletteTypeCustom);
    }
    if (FAILED(result)) {
        *error = "its pixels cannot be converted (" + wicText(result) + ")";
        return false;
    }
    source_ = converter_.get();
    return true;
}

bool WicRows::readPalette(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame, std::string* error)
{
    ComPtr<IWICPalette> palette;
    UINT count = 0;
    WICColor colours[256] = {};
    HRESULT result = factory->CreatePalette(palette.out());
    if (SUCCEEDED(result)) result = frame->CopyPalette(palette.get());
    if (SUCCEEDED(result)) result = palette->GetColors(256, colours, &count);
    if (FAILED(result)) {
        *error = "its palette cannot be read (" + wicText(result) + ")";
        return false;
    }
    paletteSplits_ = judgePalette(colours, count, threshold_, paletteClass_);
    return true;
}

// The band that holds row y: from y down when reading forward, up to y when
// reading backward (bottom-up pages), whole rows within WIC_BAND_BYTES.
bool WicRows::fetch(int32_t y, std::string* why)
{
    if (y >= bandTop_ && y < bandTop_ + bandRows_) return true;
    // At least one row, even when that alone exceeds WIC_BAND_BYTES, and at most the page; the
    // inner max keeps a zero stride from dividing.
    const int32_t rows = int32_t(std::clamp<size_t>(WIC_BAND_BYTES / std::max<size_t>(stride_, 1), 1,
                                                    size_t(std::max(height_, 1))));
    // With 10 rows a band and bandTop_ at 50, asking for 49 loads 40 to 49, so the next nine rows
    // upward are already there.
    const int32_t top = y < bandTop_ ? std::max(0, y - rows + 1) : y;
    bandTop_ = top;
    bandRows_ = std::min(rows, height_ - top);
    band_.resize(stride_ * size_t(bandRows_));
    const WICRect rect = {0, top, width_, bandRows_};
    HRESULT result = source_->CopyPixels(&rect, UINT(stride_), UINT(band_.size()), band_.data());
    if (SUCCEEDED(result)) return true;
    // The buffer may be partly overwritten, so the band is marked empty and no later row is served
    // from it.
    bandRows_ = 0;
    *why = wicText(result);
    return false;
}

int WicRows::judge(const uint8_t* p, int32_t x) const
{
    const size_t i = size_t(x);
    auto u16 = [p](size_t at) { return uint32_t(p[at] | p[at + 1] << 8); };
    switch (kind_) {
        case Kind::BlackWhite:
            return (p[i / 8] & (0x80 >> (i % 8))) ? 0 : 1;
        case Kind::Indexed: {
            // The leftmost pixel has the highest bits. At 4 bits, column 3 starts at bit 12: byte
            // 1, shifted by 8 - 4 - 4 = 0, masked with 15.
            const size_t bit = i * bits_;
            return paletteClass_[(p[bit / 8] >> (8 - bits_ - bit % 8)) & ((1u << bits_) - 1)];
        }
        case Kind::Grey8:
            return pixelIsBlack(p[i], 255, cut_);
        case Kind::Grey16:
            return pixelIsBlack(u16(i * 2), 65535, cut_);
        case Kind::Bgr24:
            return pixelIsBlack(uint32_t(luminance(p[i * 3 + 2], p[i * 3 + 1], p[i * 3])), 255, cut_);
        case Kind::Rgb24:
            return pixelIsBlack(uint32_t(luminance(p[i * 3], p[i * 3 + 1], p[i * 3 + 2])), 255, cut_);
        // The fourth byte carries no alpha in this format and is skipped.
        case Kind::Bgr32:
            return pixelIsBlack(uint32_t(luminance(p[i * 4 + 2], p[i * 4 + 1], p[i * 4])), 255, cut_);
        case Kind::Bgra32: {
            const uint8_t* q = p + i * 4;
            return pixelIsBlack(overWhite(uint32_t(luminance(q[2], q[1], q[0])), q[3], 255), 255, cut_);
        }
        case Kind::Rgb48:
            return pixelIsBlack(uint32_t(luminance(int(u16(i * 6)), int(u16(i * 6 + 2)), int(u16(i * 6 + 4)))),
                                65535, cut_);
        case Kind::Rgba64: {
            const uint32_t lum =
                uint32_t(luminance(int(u16(i * 8)), int(u16(i * 8 + 2)), int(u16(i * 8 + 4))));
            return pixelIsBlack(overWhite(lum, u16(i * 8 + 6), 65535), 65535, cut_);
        }
    }
    return -1;
}

// Gives 1 for a finished row, 0 when the pixels cannot be read (*why says it), -1 at a pixel that
// is neither black nor white and -2 at an index past the palette, with its column in *x. After a
// negative result the row is filled only up to that column.
int WicRows::row(int32_t y, uint8_t* row, std::string* why, int32_t* x)
{
    if (!fetch(y, why)) return 0;
    const uint8_t* pixels = &band_[stride_ * size_t(y - bandTop_)];
    const size_t bytes = rowBytesOf(width_);
    if (kind_ == Kind::BlackWhite) {
        // A set bit is white for WIC and black in our rows. Inverting also flips the unused bits
        // after the last column, so clearRowTail has to come after it.
        for (size_t i = 0; i < bytes; i++) row[i] = uint8_t(~pixels[i]);
        clearRowTail(row, width_);
        return 1;
    }
    memset(row, 0, bytes);
    for (int32_t column = 0; column < width_; column++) {
        const int black = judge(pixels, column);
        if (black < 0) {
            *x = column;
            return black == OUTSIDE_PALETTE ? -2 : -1;
        }
        if (black) setBlack(row, column);
    }
    return 1;
}

}  // namespace rlimage
