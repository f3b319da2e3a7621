// The decoder: one file of the format from an IStream, one frame (the format
// holds one page), 1 bit a pixel as GUID_WICPixelFormatBlackWhite (1 white,
// 0 black: the inverse of the library's packed rows). The decoder keeps the
// rows of the last CopyPixels and reads on through rlimage for the next, so
// bands and tiles down the page cost one pass and memory for one band; a
// rectangle above those kept reads the page again from the stream's start,
// as a client going back up is rare.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "Codec.h"
#include "RlWicGuids.h"

namespace rlwic {

namespace {

// The library recognises the format from these first bytes (its header's).
const size_t HEAD_BYTES = 536;
// IStream::Read takes a ULONG: the library's requests are cut to this.
const size_t READ_CHUNK = size_t(1) << 20;

// Reads until `size` bytes or the end: the count read, or -1 for a failure.
int64_t readUpTo(IStream* stream, uint8_t* buffer, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ULONG got = 0;
        ULONG ask = ULONG(size - done < READ_CHUNK ? size - done : READ_CHUNK);
        if (FAILED(stream->Read(buffer + done, ask, &got))) return -1;
        if (got == 0) break;
        done += got;
    }
    return int64_t(done);
}

// The stream as rlimage reads it: the head already taken for recognition,
// then the rest of the stream.
struct Source {
    IStream* stream;
    const uint8_t* head;
    size_t headSize;
    size_t headDone;
};

int64_t readSource(void* user, void* buffer, size_t size)
{
    Source* source = static_cast<Source*>(user);
    if (source->headDone < source->headSize) {
        size_t take = source->headSize - source->headDone;
        if (take > size) take = size;
        memcpy(buffer, source->head + source->headDone, take);
        source->headDone += take;
        return int64_t(take);
    }
    ULONG got = 0;
    ULONG ask = ULONG(size < READ_CHUNK ? size : READ_CHUNK);
    if (FAILED(source->stream->Read(buffer, ask, &got))) return -1;
    return int64_t(got);
}

bool isFormat(rlimage_type type)
{
    return type == RLIMAGE_TYPE_RL || type == RLIMAGE_TYPE_RL_G4;
}

// Pixels x .. x + width - 1 of a packed row of rowBytes bytes, inverted,
// from the first bit of `out`; the bits past width are 0.
void copyBits(const uint8_t* row, size_t rowBytes, uint32_t x, uint32_t width, uint8_t* out)
{
    size_t first = x / 8;
    unsigned shift = x % 8;
    size_t bytes = (size_t(width) + 7) / 8;
    for (size_t i = 0; i < bytes; i++) {
        unsigned high = row[first + i];
        unsigned low = first + i + 1 < rowBytes ? row[first + i + 1] : 0;
        out[i] = uint8_t(~((high << shift) | (low >> (8 - shift))));
    }
    if (width % 8) out[bytes - 1] &= uint8_t(0xff00u >> (width % 8));
}

class Decoder;

class Frame final
    : public ComObject<IWICBitmapFrameDecode, &IID_IWICBitmapFrameDecode, &IID_IWICBitmapSource> {
public:
    explicit Frame(Decoder* decoder);
    ~Frame();

    HRESULT STDMETHODCALLTYPE GetSize(UINT* width, UINT* height) override;
    HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID* format) override
    {
        if (!format) return E_INVALIDARG;
        *format = GUID_WICPixelFormatBlackWhite;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetResolution(double* dpiX, double* dpiY) override;
    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette*) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }
    HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rect, UINT stride, UINT size, BYTE* pixels) override;
    HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader** reader) override
    {
        if (reader) *reader = nullptr;
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    HRESULT STDMETHODCALLTYPE GetColorContexts(UINT, IWICColorContext**, UINT* count) override
    {
        if (!count) return E_INVALIDARG;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** thumbnail) override
    {
        if (thumbnail) *thumbnail = nullptr;
        return WINCODEC_ERR_CODECNOTHUMBNAIL;
    }

private:
    Decoder* decoder_;
};

class Decoder final : public ComObject<IWICBitmapDecoder, &IID_IWICBitmapDecoder> {
public:
    Decoder() { InitializeSRWLock(&lock_); }
    ~Decoder()
    {
        rlimage_image_free(image_);
        if (stream_) stream_->Release();
    }

    HRESULT STDMETHODCALLTYPE QueryCapability(IStream* stream, DWORD* capability) override
    {
        if (!stream || !capability) return E_INVALIDARG;
        *capability = 0;
        return guarded([&] {
            Hold hold(&lock_);
            LARGE_INTEGER zero = {};
            ULARGE_INTEGER start;
            HRESULT result = stream->Seek(zero, STREAM_SEEK_CUR, &start);
            if (FAILED(result)) return result;
            // From the start, as Initialize reads.
            rlimage_type type = RLIMAGE_TYPE_NONE;
            result = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
            if (SUCCEEDED(result)) result = recognise(stream, nullptr, &type);
            LARGE_INTEGER back;
            back.QuadPart = LONGLONG(start.QuadPart);
            HRESULT sought = stream->Seek(back, STREAM_SEEK_SET, nullptr);
            if (FAILED(result)) return result;
            if (FAILED(sought)) return sought;
            if (isFormat(type)) *capability = WICBitmapDecoderCapabilityCanDecodeAllImages;
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE Initialize(IStream* stream, WICDecodeOptions) override
    {
        if (!stream) return E_INVALIDARG;
        return guarded([&] {
            Hold hold(&lock_);
            if (image_) return WINCODEC_ERR_WRONGSTATE;
            HRESULT result = open(stream);
            if (FAILED(result)) return result;
            stream_ = stream;  // held to read the page again
            stream_->AddRef();
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE GetContainerFormat(GUID* format) override
    {
        if (!format) return E_INVALIDARG;
        *format = GUID_RlWicContainerFormat;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDecoderInfo(IWICBitmapDecoderInfo** info) override
    {
        return guarded([&] {
            return componentInfo(CLSID_RlWicDecoder, IID_IWICBitmapDecoderInfo,
                                 reinterpret_cast<void**>(info));
        });
    }
    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette*) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }
    HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader** reader) override
    {
        if (reader) *reader = nullptr;
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    HRESULT STDMETHODCALLTYPE GetPreview(IWICBitmapSource** preview) override
    {
        if (preview) *preview = nullptr;
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    HRESULT STDMETHODCALLTYPE GetColorContexts(UINT, IWICColorContext**, UINT* count) override
    {
        if (!count) return E_INVALIDARG;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** thumbnail) override
    {
        if (thumbnail) *thumbnail = nullptr;
        return WINCODEC_ERR_CODECNOTHUMBNAIL;
    }
    HRESULT STDMETHODCALLTYPE GetFrameCount(UINT* count) override
    {
        if (!count) return E_INVALIDARG;
        Hold hold(&lock_);
        *count = image_ ? 1 : 0;
        return image_ ? S_OK : WINCODEC_ERR_NOTINITIALIZED;
    }
    HRESULT STDMETHODCALLTYPE GetFrame(UINT index, IWICBitmapFrameDecode** frame) override
    {
        if (!frame) return E_INVALIDARG;
        *frame = nullptr;
        return guarded([&] {
            {
                Hold hold(&lock_);
                if (!image_) return WINCODEC_ERR_NOTINITIALIZED;
                if (index != 0) return WINCODEC_ERR_FRAMEMISSING;
            }
            *frame = new Frame(this);
            return S_OK;
        });
    }

    // The frame's questions, answered under the lock.
    void size(UINT* width, UINT* height)
    {
        Hold hold(&lock_);
        *width = UINT(info_.width);
        *height = UINT(info_.height);
    }
    void resolution(double* dpiX, double* dpiY)
    {
        Hold hold(&lock_);
        // WIC's convention for a file that names none.
        *dpiX = info_.dpi_x > 0 ? info_.dpi_x : 96.0;
        *dpiY = info_.dpi_y > 0 ? info_.dpi_y : 96.0;
    }
    HRESULT copyPixels(const WICRect* rect, UINT stride, UINT size, BYTE* pixels)
    {
        Hold hold(&lock_);
        WICRect whole = {0, 0, info_.width, info_.height};
        const WICRect& r = rect ? *rect : whole;
        if (!pixels) return E_INVALIDARG;
        if (r.X < 0 || r.Y < 0 || r.Width < 0 || r.Height < 0 || int64_t(r.X) + r.Width > info_.width ||
            int64_t(r.Y) + r.Height > info_.height)
            return E_INVALIDARG;
        if (r.Width == 0 || r.Height == 0) return S_OK;
        uint64_t rowBytes = (uint64_t(r.Width) + 7) / 8;
        if (stride < rowBytes) return E_INVALIDARG;
        if (size < uint64_t(stride) * uint64_t(r.Height - 1) + rowBytes)
            return WINCODEC_ERR_INSUFFICIENTBUFFER;
        HRESULT result = readRows(r.Y, r.Y + r.Height);
        if (FAILED(result)) return result;
        size_t sourceBytes = packedBytes();
        for (int32_t i = 0; i < r.Height; i++)
            copyBits(rows_.data() + size_t(r.Y + i - first_) * sourceBytes, sourceBytes, uint32_t(r.X),
                     uint32_t(r.Width), pixels + size_t(i) * stride);
        return S_OK;
    }

private:
    // The format's type from the stream's first bytes (kept in head when given).
    HRESULT recognise(IStream* stream, std::vector<uint8_t>* head, rlimage_type* type)
    {
        if (!context_) {
            HRESULT made = sharedContext(&context_);
            if (FAILED(made)) return made;
        }
        std::vector<uint8_t> bytes(HEAD_BYTES);
        int64_t got = readUpTo(stream, bytes.data(), bytes.size());
        if (got < 0) return WINCODEC_ERR_STREAMREAD;
        bytes.resize(size_t(got));
        rlimage_info info;
        rlimage_status status = rlimage_describe_bytes(context_, bytes.data(), bytes.size(), &info);
        *type = status == RLIMAGE_OK ? info.type : RLIMAGE_TYPE_NONE;
        if (head) head->swap(bytes);
        return S_OK;
    }

    HRESULT open(IStream* stream)
    {
        // From the stream's start, as WIC's own decoders read: a client that
        // matched the pattern has left it past the header.
        LARGE_INTEGER start = {};
        if (FAILED(stream->Seek(start, STREAM_SEEK_SET, nullptr))) return WINCODEC_ERR_STREAMREAD;
        std::vector<uint8_t> head;
        rlimage_type type = RLIMAGE_TYPE_NONE;
        HRESULT result = recognise(stream, &head, &type);
        if (FAILED(result)) return result;
        if (!isFormat(type)) return WINCODEC_ERR_UNKNOWNIMAGEFORMAT;
        Source source = {stream, head.data(), head.size(), 0};
        rlimage_stream callbacks = {&source, readSource};
        rlimage_image* image = nullptr;
        rlimage_status status =
            rlimage_open_stream(context_, &callbacks, "stream", nullptr, &image, nullptr, 0);
        if (status == RLIMAGE_OK) status = rlimage_describe(image, &info_);
        if (status == RLIMAGE_OK && !isFormat(info_.type)) status = RLIMAGE_UNKNOWN_TYPE;
        if (status != RLIMAGE_OK) {
            rlimage_image_free(image);
            return statusResult(status);
        }
        image_ = image;
        return S_OK;
    }

    size_t packedBytes() const { return (size_t(info_.width) + 7) / 8; }

    // The page from the stream's start again, nothing kept.
    HRESULT reopen()
    {
        rlimage_image_free(image_);
        image_ = nullptr;
        rows_.clear();
        first_ = next_ = 0;
        return open(stream_);
    }

    // The next row of the image at `row`; a failure sticks.
    HRESULT readRow(uint8_t* row)
    {
        rlimage_status status = rlimage_read_packed(image_, row, packedBytes());
        if (status != RLIMAGE_OK) return failure_ = statusResult(status);
        next_++;
        return S_OK;
    }

    // Rows y0 .. y1 - 1 kept in rows_ (its first row is first_): those above
    // y0 dropped, those missing read on, grown as they arrive (not to a size
    // the header claims).
    HRESULT readRows(int32_t y0, int32_t y1)
    {
        if (FAILED(failure_)) return failure_;
        if (y0 < first_) {
            HRESULT result = reopen();
            if (FAILED(result)) return failure_ = result;
        }
        size_t rowBytes = packedBytes();
        int32_t drop = (y0 < next_ ? y0 : next_) - first_;
        rows_.erase(rows_.begin(), rows_.begin() + ptrdiff_t(size_t(drop) * rowBytes));
        first_ += drop;
        if (next_ < y0) {
            std::vector<uint8_t> skipped(rowBytes);
            while (next_ < y0)
                if (FAILED(readRow(skipped.data()))) return failure_;
            first_ = next_;
        }
        while (next_ < y1) {
            if (uint64_t(next_ - first_ + 1) * rowBytes > SIZE_MAX) return failure_ = E_OUTOFMEMORY;
            size_t at = rows_.size();
            rows_.resize(at + rowBytes);
            if (FAILED(readRow(rows_.data() + at))) return failure_;
        }
        return S_OK;
    }

    SRWLOCK lock_;
    rlimage_context* context_ = nullptr;  // the module's
    rlimage_image* image_ = nullptr;
    rlimage_info info_ = {};
    IStream* stream_ = nullptr;
    std::vector<uint8_t> rows_;  // packed, 1 black: rows first_ .. next_ - 1
    int32_t first_ = 0;
    int32_t next_ = 0;  // the image's next row
    HRESULT failure_ = S_OK;
};

Frame::Frame(Decoder* decoder) : decoder_(decoder)
{
    decoder_->AddRef();
}
Frame::~Frame()
{
    decoder_->Release();
}

HRESULT STDMETHODCALLTYPE Frame::GetSize(UINT* width, UINT* height)
{
    if (!width || !height) return E_INVALIDARG;
    decoder_->size(width, height);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Frame::GetResolution(double* dpiX, double* dpiY)
{
    if (!dpiX || !dpiY) return E_INVALIDARG;
    decoder_->resolution(dpiX, dpiY);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Frame::CopyPixels(const WICRect* rect, UINT stride, UINT size, BYTE* pixels)
{
    return guarded([&] { return decoder_->copyPixels(rect, stride, size, pixels); });
}

}  // namespace

HRESULT createDecoder(REFIID iid, void** object)
{
    return guarded([&] {
        Decoder* decoder = new Decoder;
        HRESULT result = decoder->QueryInterface(iid, object);
        decoder->Release();
        return result;
    });
}

}  // namespace rlwic
