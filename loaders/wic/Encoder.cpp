// The encoder: one frame (the format holds one page) of
// GUID_WICPixelFormatBlackWhite rows, written run-length or, by the
// TiffCompressionMethod option, Group 4. rlimage writes to a file by name, so
// the rows go as they come into a temporary file of the user's temporary
// folder, which Commit copies into the stream and removes.
#include <stdint.h>

#include <string>
#include <vector>

#include <wincodecsdk.h>

#include "Codec.h"
#include "RlWicGuids.h"

namespace rlwic {

namespace {

// WriteSource copies at most this many rows, and bytes, at a time: memory
// stays one band, whatever the source's size.
const int32_t SOURCE_BAND_ROWS = 256;
const uint32_t SOURCE_BAND_BYTES = 1u << 24;
// The copy's buffer is 64 KB on the heap, and Commit goes round once for each piece of that size.
const DWORD COPY_CHUNK = 1 << 16;

// CreateNewFrame declares the option from this same description and chosenType reads it back with
// it, so its name and type can't drift apart. The cast is there because pstrName is declared
// non-const.
PROPBAG2 compressionOption()
{
    PROPBAG2 option = {};
    option.dwType = PROPBAG2_TYPE_DATA;
    option.vt = VT_UI1;
    option.pstrName = const_cast<LPOLESTR>(RLWIC_COMPRESSION_OPTION);
    return option;
}

// The option's kind of output: run lengths unless Group 4 is asked for.
HRESULT chosenType(IPropertyBag2* bag, rlimage_type* type)
{
    *type = RLIMAGE_TYPE_RL;
    // A client may pass no bag to the frame's Initialize; it then gets run lengths.
    if (!bag) return S_OK;
    PROPBAG2 option = compressionOption();
    VARIANT value;
    VariantInit(&value);
    HRESULT readResult = S_OK;
    HRESULT result = bag->Read(1, &option, nullptr, &value, &readResult);
    // A bag that lacks the option, or fails to read it, is no error: the default type set above
    // stands. The per-property result is checked too, as Read reports each property's failure
    // there.
    if (FAILED(result) || FAILED(readResult) || value.vt == VT_EMPTY) {
        VariantClear(&value);
        return S_OK;  // not set: the default
    }
    // Clients may set the value as another integer type, so it is converted in place to the byte
    // the switch reads. A value that doesn't fit a byte, such as 300, fails here and ends as
    // E_INVALIDARG.
    result = VariantChangeType(&value, &value, 0, VT_UI1);
    if (SUCCEEDED(result)) {
        switch (value.bVal) {
            case WICTiffCompressionDontCare:
            case WICTiffCompressionRLE:
                break;
            case WICTiffCompressionCCITT4:
                *type = RLIMAGE_TYPE_RL_G4;
                break;
            // A compression the format can't write, such as LZW or ZIP, is refused rather than
            // replaced by the default.
            default:
                result = E_INVALIDARG;
        }
    }
    VariantClear(&value);
    return FAILED(result) ? E_INVALIDARG : S_OK;
}

// The length -1 makes Windows count the terminating zero as well: "ab" gives a size of 3, and the
// last resize cuts the string back to 2. Text that can't be converted gives an empty string.
std::string utf8(const wchar_t* text)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::string();
    std::string out(size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], size, nullptr, nullptr);
    out.resize(size_t(size) - 1);
    return out;
}

// A new empty file of a unique name in the temporary folder.
HRESULT temporaryFile(std::wstring* path)
{
    wchar_t folder[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) return HRESULT_FROM_WIN32(GetLastError());
    // With 0 for the number, Windows picks an unused name and creates the file, so the name is
    // taken from here on and someone must delete the file.
    if (GetTempFileNameW(folder, L"rlw", 0, name) == 0) return HRESULT_FROM_WIN32(GetLastError());
    *path = name;
    // The path is set only on success, so after a failure path_ stays empty and the destructor has
    // nothing to delete.
    return S_OK;
}

// The whole file at `path` appended to the stream.
HRESULT copyFileToStream(const std::wstring& path, IStream* stream)
{
    // This open fails while another handle has the file open for writing, so it counts on
    // commitFrame having finished the writer first.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
    std::vector<uint8_t> buffer(COPY_CHUNK);
    HRESULT result = S_OK;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer.data(), COPY_CHUNK, &got, nullptr)) {
            result = HRESULT_FROM_WIN32(GetLastError());
            break;
        }
        // A read that succeeds with no bytes is the end of the file.
        if (got == 0) break;
        ULONG written = 0;
        // A stream may report success yet take fewer bytes, as a full one can; that is a failure
        // too, or the output would have a gap.
        if (FAILED(stream->Write(buffer.data(), got, &written)) || written != got) {
            result = WINCODEC_ERR_STREAMWRITE;
            break;
        }
    }
    CloseHandle(file);
    return result;
}

// Rows in WIC's BlackWhite (1 white) as the library's packed rows (1 black).
void invertRow(const uint8_t* from, uint32_t width, uint8_t* to)
{
    // Inverting also turns the unused bits of the last byte to 1, black, so the mask clears them.
    // For width 10 there are 2 bytes, and 0xff00 >> 2 is 0x3fc0, whose low byte 0xc0 keeps just
    // the top 2 bits.
    size_t bytes = (size_t(width) + 7) / 8;
    for (size_t i = 0; i < bytes; i++) to[i] = uint8_t(~from[i]);
    if (width % 8) to[bytes - 1] &= uint8_t(0xff00u >> (width % 8));
}

// Holds all the state of the encoding; the frame object only forwards to it. The frame keeps a
// reference to the encoder and the encoder none to the frame, so there is no cycle and either may
// be released first.
class Encoder final : public ComObject<IWICBitmapEncoder, &IID_IWICBitmapEncoder> {
public:
    Encoder() { InitializeSRWLock(&lock_); }
    ~Encoder()
    {
        // The writer is let go before its file is deleted. A path still set here means the encoder
        // was dropped before Commit, after a failure or by a client giving up.
        rlimage_writer_free(writer_);
        if (!path_.empty()) DeleteFileW(path_.c_str());
        if (stream_) stream_->Release();
    }

    HRESULT STDMETHODCALLTYPE Initialize(IStream* stream, WICBitmapEncoderCacheOption) override
    {
        if (!stream) return E_INVALIDARG;
        Hold hold(&lock_);
        // stream_ doubles as the mark of an initialized encoder. It is set only once the context
        // is there, so a failed Initialize can be tried again.
        if (stream_) return WINCODEC_ERR_WRONGSTATE;
        HRESULT result = sharedContext(&context_);
        if (FAILED(result)) return result;
        stream_ = stream;
        stream_->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetContainerFormat(GUID* format) override
    {
        if (!format) return E_INVALIDARG;
        *format = GUID_RlWicContainerFormat;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetEncoderInfo(IWICBitmapEncoderInfo** info) override
    {
        return guarded([&] {
            return componentInfo(CLSID_RlWicEncoder, IID_IWICBitmapEncoderInfo,
                                 reinterpret_cast<void**>(info));
        });
    }
    HRESULT STDMETHODCALLTYPE SetColorContexts(UINT, IWICColorContext**) override
    {
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    HRESULT STDMETHODCALLTYPE SetPalette(IWICPalette*) override { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }
    HRESULT STDMETHODCALLTYPE SetThumbnail(IWICBitmapSource*) override
    {
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    HRESULT STDMETHODCALLTYPE SetPreview(IWICBitmapSource*) override
    {
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    HRESULT STDMETHODCALLTYPE CreateNewFrame(IWICBitmapFrameEncode** frame, IPropertyBag2** options) override;
    HRESULT STDMETHODCALLTYPE Commit() override
    {
        return guarded([&] {
            Hold hold(&lock_);
            // The frame's own Commit must have succeeded first; it alone sets FrameDone.
            if (state_ != State::FrameDone) return WINCODEC_ERR_WRONGSTATE;
            HRESULT result = copyFileToStream(path_, stream_);
            // The file goes whether or not the copy succeeded, and the cleared path keeps the
            // destructor from deleting it a second time.
            DeleteFileW(path_.c_str());
            path_.clear();
            // A failed copy may have left part of the file in the stream, so Commit can't be
            // repeated.
            state_ = FAILED(result) ? State::Failed : State::Committed;
            return result;
        });
    }
    HRESULT STDMETHODCALLTYPE GetMetadataQueryWriter(IWICMetadataQueryWriter** writer) override
    {
        if (writer) *writer = nullptr;
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }

    // The frame's calls, under the lock.
    HRESULT initializeFrame(IPropertyBag2* bag)
    {
        Hold hold(&lock_);
        // Initialize works once for a frame. A refused option leaves the state at FrameMade, so
        // the client may call again with another.
        if (state_ != State::FrameMade) return WINCODEC_ERR_WRONGSTATE;
        HRESULT result = chosenType(bag, &type_);
        if (SUCCEEDED(result)) state_ = State::FrameReady;
        return result;
    }
    HRESULT setSize(UINT width, UINT height)
    {
        Hold hold(&lock_);
        // The size can be changed until the first rows arrive; start then hands page_ to the
        // writer, and a later change would not match it.
        if (state_ != State::FrameReady || writer_) return WINCODEC_ERR_WRONGSTATE;
        // Zero is refused because a width of 0 in page_ means no size was set; the upper limit
        // lets the values fit its int32_t fields.
        if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) return E_INVALIDARG;
        page_.width = int32_t(width);
        page_.height = int32_t(height);
        return S_OK;
    }
    HRESULT setResolution(double dpiX, double dpiY)
    {
        Hold hold(&lock_);
        if (state_ != State::FrameReady || writer_) return WINCODEC_ERR_WRONGSTATE;
        // Written as a negated comparison so that NaN is refused along with zero and negatives.
        if (!(dpiX > 0) || !(dpiY > 0)) return E_INVALIDARG;
        page_.dpi_x = dpiX;
        page_.dpi_y = dpiY;
        return S_OK;
    }
    HRESULT writePixels(UINT lines, UINT stride, UINT size, const BYTE* pixels)
    {
        Hold hold(&lock_);
        if (state_ != State::FrameReady || page_.width == 0) return WINCODEC_ERR_WRONGSTATE;
        uint64_t rowBytes = (uint64_t(page_.width) + 7) / 8;
        if (!pixels || lines == 0 || stride < rowBytes) return E_INVALIDARG;
        // The last row needs only its own bytes, not a full stride: width 10, stride 4 and 3 lines
        // need 4 * 2 + 2 = 10 bytes. The sum is in 64 bits so it can't wrap, and lines is known to
        // be at least 1 here.
        if (size < uint64_t(stride) * (lines - 1) + rowBytes) return E_INVALIDARG;
        // rows_ never passes the page's height, because this check and the one in writeSource come
        // before any row is written; so the difference isn't negative.
        if (lines > uint32_t(page_.height - rows_)) return WINCODEC_ERR_CODECTOOMANYSCANLINES;
        return writeRows(lines, stride, pixels);
    }
    HRESULT writeSource(IWICBitmapSource* source, const WICRect* rect);
    HRESULT commitFrame()
    {
        Hold hold(&lock_);
        // A page short of rows is refused without changing the state, so the client can still
        // write the rest. Without the writer_ test, a frame with no size and no rows would pass,
        // as 0 equals 0.
        if (state_ != State::FrameReady || !writer_ || rows_ != page_.height) return WINCODEC_ERR_WRONGSTATE;
        rlimage_status status = rlimage_writer_finish(writer_);
        state_ = status == RLIMAGE_OK ? State::FrameDone : State::Failed;
        return statusResult(status);
    }

private:
    // The normal path runs from left to right as far as Committed, one step for each successful
    // call. Failed is final: no method leads out of it.
    enum class State { Open, FrameMade, FrameReady, FrameDone, Committed, Failed };

    // The writer over a new temporary file, at the first row.
    HRESULT start()
    {
        // Called at the first row rather than at Initialize, since by then the type, size and
        // resolution are settled. If the writer can't be made, path_ stays set and the destructor
        // removes the file.
        HRESULT result = temporaryFile(&path_);
        if (FAILED(result)) return result;
        rlimage_writer_options options = {type_, 1, nullptr};
        rlimage_status status =
            rlimage_writer_new(context_, utf8(path_.c_str()).c_str(), &options, &page_, &writer_, nullptr, 0);
        return statusResult(status);
    }

    // The one way rows reach the library, for both writePixels and writeSource. The caller holds
    // the lock and has checked that the rows fit the page.
    HRESULT writeRows(UINT lines, UINT stride, const BYTE* pixels)
    {
        if (!writer_) {
            HRESULT started = start();
            if (FAILED(started)) return fail(started);
        }
        // This sizes the row buffer at the first call; the width is fixed by then, so later calls
        // change nothing.
        row_.resize((size_t(page_.width) + 7) / 8);
        for (UINT i = 0; i < lines; i++) {
            invertRow(pixels + size_t(i) * stride, uint32_t(page_.width), row_.data());
            rlimage_status status = rlimage_write_row(writer_, row_.data(), row_.size());
            // Rows already written can't be taken back, so an error part of the way through ends
            // the encoding.
            if (status != RLIMAGE_OK) return fail(statusResult(status));
            rows_++;
        }
        return S_OK;
    }

    HRESULT fail(HRESULT result)
    {
        state_ = State::Failed;
        return result;
    }

    HRESULT copySource(IWICBitmapSource* source, const WICRect& area);

    // An SRW lock can't be taken twice by one thread, so the private methods rely on their caller
    // to hold it.
    SRWLOCK lock_;
    State state_ = State::Open;
    IStream* stream_ = nullptr;
    rlimage_context* context_ = nullptr;  // the module's
    rlimage_type type_ = RLIMAGE_TYPE_RL;
    // Zero width means no size yet, and zero dpi_x no resolution yet; writeSource fills in either
    // from its source.
    rlimage_page page_ = {};
    rlimage_writer* writer_ = nullptr;
    // Empty except while there is a temporary file to delete.
    std::wstring path_;
    std::vector<uint8_t> row_;
    // Rows written so far, over all calls; commitFrame wants it equal to the page's height.
    int32_t rows_ = 0;
};

class FrameEncode final : public ComObject<IWICBitmapFrameEncode, &IID_IWICBitmapFrameEncode> {
public:
    explicit FrameEncode(Encoder* encoder) : encoder_(encoder) { encoder_->AddRef(); }
    ~FrameEncode() { encoder_->Release(); }

    HRESULT STDMETHODCALLTYPE Initialize(IPropertyBag2* options) override
    {
        return guarded([&] { return encoder_->initializeFrame(options); });
    }
    HRESULT STDMETHODCALLTYPE SetSize(UINT width, UINT height) override
    {
        // Not wrapped in guarded, as setSize and setResolution only compare and assign and so
        // can't throw.
        return encoder_->setSize(width, height);
    }
    HRESULT STDMETHODCALLTYPE SetResolution(double dpiX, double dpiY) override
    {
        return encoder_->setResolution(dpiX, dpiY);
    }
    // The one format taken: any other asked for is answered with it.
    HRESULT STDMETHODCALLTYPE SetPixelFormat(WICPixelFormatGUID* format) override
    {
        // The call succeeds even when the format was changed, so a client has to compare what
        // comes back with what it asked for.
        if (!format) return E_INVALIDARG;
        *format = GUID_WICPixelFormatBlackWhite;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetColorContexts(UINT, IWICColorContext**) override
    {
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    HRESULT STDMETHODCALLTYPE SetPalette(IWICPalette*) override { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }
    HRESULT STDMETHODCALLTYPE SetThumbnail(IWICBitmapSource*) override
    {
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    HRESULT STDMETHODCALLTYPE WritePixels(UINT lines, UINT stride, UINT size, BYTE* pixels) override
    {
        return guarded([&] { return encoder_->writePixels(lines, stride, size, pixels); });
    }
    HRESULT STDMETHODCALLTYPE WriteSource(IWICBitmapSource* source, WICRect* rect) override
    {
        return guarded([&] { return encoder_->writeSource(source, rect); });
    }
    HRESULT STDMETHODCALLTYPE Commit() override
    {
        return guarded([&] { return encoder_->commitFrame(); });
    }
    HRESULT STDMETHODCALLTYPE GetMetadataQueryWriter(IWICMetadataQueryWriter** writer) override
    {
        if (writer) *writer = nullptr;
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }

private:
    Encoder* encoder_;
};

// Defined down here because it creates a FrameEncode, whose class must be complete first.
HRESULT STDMETHODCALLTYPE Encoder::CreateNewFrame(IWICBitmapFrameEncode** frame, IPropertyBag2** options)
{
    if (!frame) return E_INVALIDARG;
    *frame = nullptr;
    if (options) *options = nullptr;
    return guarded([&] {
        Hold hold(&lock_);
        if (state_ == State::Open && !stream_) return WINCODEC_ERR_NOTINITIALIZED;
        if (state_ != State::Open) return WINCODEC_ERR_UNSUPPORTEDOPERATION;  // one page a file
        // The client fills in this bag and gives it back to the frame's Initialize. A failure here
        // leaves the state at Open, so the call can be made again.
        if (options) {
            IWICComponentFactory* factory = nullptr;
            HRESULT result =
                CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                 __uuidof(IWICComponentFactory), reinterpret_cast<void**>(&factory));
            if (FAILED(result)) return result;
            PROPBAG2 option = compressionOption();
            result = factory->CreateEncoderPropertyBag(&option, 1, options);
            factory->Release();
            if (FAILED(result)) return result;
        }
        *frame = new FrameEncode(this);
        // Set after the allocation: if new throws, the encoder still counts as having no frame.
        state_ = State::FrameMade;
        return S_OK;
    });
}

HRESULT Encoder::writeSource(IWICBitmapSource* source, const WICRect* rect)
{
    if (!source) return E_INVALIDARG;
    Hold hold(&lock_);
    if (state_ != State::FrameReady) return WINCODEC_ERR_WRONGSTATE;
    UINT width = 0, height = 0;
    HRESULT result = source->GetSize(&width, &height);
    if (FAILED(result)) return result;
    if (width > INT32_MAX || height > INT32_MAX) return E_INVALIDARG;
    WICRect area = rect ? *rect : WICRect{0, 0, INT(width), INT(height)};
    // The sums are in 64 bits: X of 2147483647 and Width of 1 would overflow an int32_t and could
    // slip past the check.
    if (area.X < 0 || area.Y < 0 || area.Width <= 0 || area.Height <= 0 ||
        int64_t(area.X) + area.Width > int64_t(width) || int64_t(area.Y) + area.Height > int64_t(height))
        return E_INVALIDARG;
    // As WIC's own frames: the size and resolution from the source unless set.
    if (page_.width == 0) {
        // The size comes from the rectangle, not from the whole source: a 200 by 50 part of a
        // larger image makes a 200 by 50 page.
        page_.width = area.Width;
        page_.height = area.Height;
    }
    if (area.Width != page_.width) return WINCODEC_ERR_SOURCERECTDOESNOTMATCHDIMENSIONS;
    // Repeated calls add rows below the earlier ones. With a height of 100 and 60 rows written, an
    // area of 50 rows is refused whole.
    if (area.Height > page_.height - rows_) return WINCODEC_ERR_CODECTOOMANYSCANLINES;
    // The resolution is optional: a source that fails to tell it, or gives zero, leaves it unset
    // and the encoding goes on.
    if (page_.dpi_x == 0 && !writer_) {
        double dpiX = 0, dpiY = 0;
        if (SUCCEEDED(source->GetResolution(&dpiX, &dpiY)) && dpiX > 0 && dpiY > 0) {
            page_.dpi_x = dpiX;
            page_.dpi_y = dpiY;
        }
    }
    IWICBitmapSource* converted = nullptr;
    // WIC turns any pixel format it can into 1 bit a pixel, so copySource deals with one layout
    // only.
    result = WICConvertBitmapSource(GUID_WICPixelFormatBlackWhite, source, &converted);
    if (FAILED(result)) return result;
    result = copySource(converted, area);
    converted->Release();
    return result;
}

// The area's rows in bands, through CopyPixels of each band.
HRESULT Encoder::copySource(IWICBitmapSource* source, const WICRect& area)
{
    UINT stride = UINT((uint64_t(area.Width) + 7) / 8);
    // The area's width is at least 1, so stride isn't 0. A width of 100000 gives a stride of 12500
    // and 1342 rows, cut to 256; the row limit rules up to 524288 pixels. A stride above 16 MB
    // gives 0, raised to 1 below so that the loop moves on.
    int32_t band = int32_t(SOURCE_BAND_BYTES / stride);
    if (band > SOURCE_BAND_ROWS) band = SOURCE_BAND_ROWS;
    if (band > area.Height) band = area.Height;
    if (band < 1) band = 1;
    std::vector<uint8_t> rows(size_t(stride) * size_t(band));
    for (int32_t done = 0; done < area.Height; done += band) {
        // The last band may be shorter: 600 rows go as 256, 256 and 88.
        int32_t count = area.Height - done < band ? area.Height - done : band;
        WICRect part = {area.X, area.Y + done, area.Width, count};
        HRESULT result = source->CopyPixels(&part, stride, UINT(size_t(stride) * size_t(count)), rows.data());
        // The state is set here because the error is the source's; writeRows below sets it for its
        // own.
        if (FAILED(result)) return fail(result);
        result = writeRows(UINT(count), stride, rows.data());
        if (FAILED(result)) return result;
    }
    return S_OK;
}

}  // namespace

HRESULT createEncoder(REFIID iid, void** object)
{
    return guarded([&] {
        Encoder* encoder = new Encoder;
        // A new object starts with one reference and QueryInterface adds the caller's. The Release
        // then drops the first, which deletes the encoder if the interface was refused.
        HRESULT result = encoder->QueryInterface(iid, object);
        encoder->Release();
        return result;
    });
}

}  // namespace rlwic
