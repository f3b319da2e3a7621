// PNG through the Windows Imaging Component (Png.h's interface on Windows).
// WIC decodes the pixels; the header's facts (IHDR, the palette's size,
// pHYs) are read here from the chunks before the image data, so info says
// what the Linux reader says: WIC gives a resolution of 96 dpi to a file
// that states none, and rounds nothing the way ours does. Interlaced
// images are WIC's to gather; they have no size limit of ours here.
#include "rlimage/formats/Png.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "rlimage/files/Files.h"
#include "rlimage/formats/Wic.h"

namespace rlimage {

namespace {

const double METRES_PER_INCH = 0.0254;
// Chunks looked at before the image data, at most: a file that puts more
// before IDAT states its resolution (if at all) too late for us.
const int HEADER_CHUNKS_MAX = 256;
// Rows handed to the encoder at once.
const size_t WRITE_BAND_BYTES = size_t(256) << 10;

// As the Linux reader: a whole dpi where it explains the pixels per metre.
double dpiOfPixelsPerMetre(uint32_t perMetre)
{
    const double exact = perMetre * METRES_PER_INCH;
    const double whole = double(lround(exact));
    return whole > 0 && uint32_t(lround(whole / METRES_PER_INCH)) == perMetre ? whole : exact;
}

uint32_t bigEndian32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// What the chunks before the image data say.
struct PngHeader {
    uint32_t width = 0, height = 0;
    uint8_t depth = 0, colourType = 0, interlace = 0;
    uint32_t paletteEntries = 0;
    WICColor palette[256] = {};  // 0xAARRGGBB, tRNS's alpha in
    bool phys = false;
    uint32_t perMetreX = 0, perMetreY = 0;
};

// PLTE's colours, opaque, or tRNS's alpha for them; then on past the CRC.
bool readPaletteChunk(FILE* file, const uint8_t* type, uint32_t length, PngHeader* header)
{
    uint8_t body[768];
    const uint32_t taken = std::min<uint32_t>(length, sizeof body);
    if (fread(body, 1, taken, file) != taken) return false;
    if (memcmp(type, "PLTE", 4) == 0) {
        header->paletteEntries = length / 3;
        for (uint32_t i = 0; i < std::min<uint32_t>(taken / 3, 256); i++) {
            header->palette[i] = 0xFF000000u | uint32_t(body[i * 3]) << 16 | uint32_t(body[i * 3 + 1]) << 8 |
                                 body[i * 3 + 2];
        }
    } else if (header->colourType == 3) {
        for (uint32_t i = 0; i < std::min<uint32_t>(taken, 256); i++)
            header->palette[i] = (header->palette[i] & 0xFFFFFFu) | uint32_t(body[i]) << 24;
    }
    return _fseeki64(file, int64_t(length - taken) + 4, SEEK_CUR) == 0;
}

bool readPngHeader(FILE* file, PngHeader* header)
{
    uint8_t head[33];
    if (fread(head, 1, sizeof head, file) != sizeof head) return false;
    if (memcmp(head, "\x89PNG\r\n\x1a\n", 8) != 0 || memcmp(head + 12, "IHDR", 4) != 0) return false;
    header->width = bigEndian32(head + 16);
    header->height = bigEndian32(head + 20);
    header->depth = head[24];
    header->colourType = head[25];
    header->interlace = head[28];
    for (int i = 0; i < HEADER_CHUNKS_MAX; i++) {
        uint8_t chunk[8], body[9];
        if (fread(chunk, 1, 8, file) != 8) break;
        const uint32_t length = bigEndian32(chunk);
        if (memcmp(chunk + 4, "IDAT", 4) == 0 || memcmp(chunk + 4, "IEND", 4) == 0) break;
        if (memcmp(chunk + 4, "PLTE", 4) == 0 || memcmp(chunk + 4, "tRNS", 4) == 0) {
            if (!readPaletteChunk(file, chunk + 4, length, header)) break;
            continue;
        }
        if (memcmp(chunk + 4, "pHYs", 4) == 0 && length == 9 && fread(body, 1, 9, file) == 9) {
            header->phys = body[8] == 1;
            header->perMetreX = bigEndian32(body);
            header->perMetreY = bigEndian32(body + 4);
            if (_fseeki64(file, 4, SEEK_CUR) != 0) break;
            continue;
        }
        if (_fseeki64(file, int64_t(length) + 4, SEEK_CUR) != 0) break;
    }
    return true;
}

std::string describePixels(const PngHeader& h)
{
    std::string depth = std::to_string(h.depth) + "-bit";
    std::string kind = h.colourType == 0   ? (h.depth == 1 ? "1-bit" : depth + " grey")
                       : h.colourType == 3 ? "palette of " + std::to_string(h.paletteEntries) + " colours"
                       : h.colourType == 4 ? depth + " grey with alpha"
                       : h.colourType == 2 ? depth + " RGB"
                                           : depth + " RGB with alpha";
    return kind + (h.interlace ? ", interlaced" : "");
}

class PngReader : public RowReader {
public:
    bool open(const std::string& path, int32_t page, int threshold, std::string* error)
    {
        if (page != 0) {
            *error = noSuchPageText(1, page);
            return false;
        }
        if (!readHeader(path, error)) return false;
        path_ = path;
        threshold_ = threshold;
        int8_t classes[256];
        const bool grey1 = header_.colourType == 0 && header_.depth == 1;
        const bool splits = judgePalette(header_.palette, header_.paletteEntries, threshold, classes);
        info_.bilevel = grey1 || (header_.colourType == 3 && splits);
        return true;
    }

    bool readRow(uint8_t* row) override
    {
        if (!error_.empty()) return false;  // failures stick
        std::string why;
        int32_t x = 0;
        const int done = started_ || start(&why) ? rows_.row(row_, row, &why, &x) : 0;
        if (done == -1) return failNotBilevel(row_, x);
        if (done != 1) {
            error_ = "damaged data in row " + std::to_string(row_ + 1) + " of " + std::to_string(info_.height) +
                     ": " + (done == -2 ? std::string("a palette index past the palette's end") : why);
            return false;
        }
        row_++;
        return true;
    }

private:
    // WIC's decoder at the first row, as libspng's is on Linux: its decoder
    // reads the whole image when it opens, so damage anywhere in the data
    // is the first row's failure here, not the file's.
    bool start(std::string* why)
    {
        started_ = true;
        if (!createWicFactory(&factory_, why) || !file_.open(path_, "rb", why)) return false;
        HRESULT result = factory_->CreateDecoder(GUID_ContainerFormatPng, nullptr, decoder_.out());
        if (SUCCEEDED(result)) result = decoder_->Initialize(file_.stream(), WICDecodeMetadataCacheOnDemand);
        if (SUCCEEDED(result)) result = decoder_->GetFrame(0, frame_.out());
        UINT width = 0, height = 0;
        if (SUCCEEDED(result)) result = frame_->GetSize(&width, &height);
        if (SUCCEEDED(result) && (width != header_.width || height != header_.height)) result = WINCODEC_ERR_BADIMAGE;
        if (FAILED(result)) {
            *why = "PNG: " + wicText(result);
            return false;
        }
        const bool grey1 = header_.colourType == 0 && header_.depth == 1;
        return rows_.begin(factory_.get(), frame_.get(), info_.width, info_.height, threshold_, grey1, why);
    }

    bool readHeader(const std::string& path, std::string* error)
    {
        FILE* file = openFile(path, "rb");
        if (!file) {
            *error = "cannot open: " + systemError();
            return false;
        }
        const bool read = readPngHeader(file, &header_);
        fclose(file);
        if (!read) {
            *error = "cannot open as PNG (no PNG header)";
            return false;
        }
        if (header_.width > uint32_t(IMAGE_WIDTH_MAX) || header_.height > uint32_t(INT32_MAX) ||
            header_.width == 0 || header_.height == 0) {
            *error = "cannot open as PNG (image width or height out of range)";
            return false;
        }
        info_.type = ImageType::Png;
        info_.width = int32_t(header_.width);
        info_.height = int32_t(header_.height);
        info_.pixels = describePixels(header_);
        info_.compression = "Deflate";
        if (header_.phys) {
            info_.dpiX = dpiOfPixelsPerMetre(header_.perMetreX);
            info_.dpiY = dpiOfPixelsPerMetre(header_.perMetreY);
        }
        return true;
    }

    // Released in this order, before COM is: members go last to first.
    ComScope com_;
    ComPtr<IWICImagingFactory> factory_;
    WicFile file_;
    ComPtr<IWICBitmapDecoder> decoder_;
    ComPtr<IWICBitmapFrameDecode> frame_;
    WicRows rows_;
    PngHeader header_;
    std::string path_;
    int threshold_ = -1;
    bool started_ = false;
    int32_t row_ = 0;
};

// One PNG encoded through WIC, rows gathered into bands for WritePixels.
class PngEncoder {
public:
    bool begin(const std::string& path, int32_t width, int32_t height, const GUID& format, double dpiX,
               double dpiY, std::string* error)
    {
        if (!createWicFactory(&factory_, error) || !file_.open(path, "wb", error)) return false;
        stride_ = format == GUID_WICPixelFormatBlackWhite ? rowBytesOf(width) : size_t(width);
        bandRows_ = std::max<size_t>(WRITE_BAND_BYTES / std::max<size_t>(stride_, 1), 1);
        ComPtr<IPropertyBag2> options;
        WICPixelFormatGUID given = format;
        HRESULT result = factory_->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder_.out());
        if (SUCCEEDED(result)) result = encoder_->Initialize(file_.stream(), WICBitmapEncoderNoCache);
        if (SUCCEEDED(result)) result = encoder_->CreateNewFrame(frame_.out(), options.out());
        if (SUCCEEDED(result)) result = frame_->Initialize(options.get());
        if (SUCCEEDED(result)) result = frame_->SetSize(UINT(width), UINT(height));
        if (SUCCEEDED(result)) result = frame_->SetPixelFormat(&given);
        if (SUCCEEDED(result) && given != format) result = WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
        if (SUCCEEDED(result) && dpiX > 0 && dpiY > 0) result = frame_->SetResolution(dpiX, dpiY);
        return SUCCEEDED(result) || fail(result, error);
    }

    bool writeRow(const uint8_t* row, std::string* error)
    {
        band_.insert(band_.end(), row, row + stride_);
        return band_.size() < stride_ * bandRows_ || flush(error);
    }

    bool finish(std::string* error)
    {
        if (!flush(error)) return false;
        HRESULT result = frame_->Commit();
        if (SUCCEEDED(result)) result = encoder_->Commit();
        if (FAILED(result)) return fail(result, error);
        if (file_.close()) return true;
        *error = "write failed: " + systemError();
        return false;
    }

private:
    bool flush(std::string* error)
    {
        if (band_.empty()) return true;
        const UINT rows = UINT(band_.size() / stride_);
        HRESULT result = frame_->WritePixels(rows, UINT(stride_), UINT(band_.size()), band_.data());
        band_.clear();
        return SUCCEEDED(result) || fail(result, error);
    }

    // The file's own failure (a full disk) in the system's words, else WIC's.
    bool fail(HRESULT result, std::string* error)
    {
        const std::string written = file_.writeError();
        *error = written.empty() ? "PNG: " + wicText(result) : written;
        return false;
    }

    ComScope com_;
    ComPtr<IWICImagingFactory> factory_;
    WicFile file_;
    ComPtr<IWICBitmapEncoder> encoder_;
    ComPtr<IWICBitmapFrameEncode> frame_;
    size_t stride_ = 0;
    size_t bandRows_ = 1;
    std::vector<uint8_t> band_;
};

// 1-bit grey, whose 1 is white in PNG as in WIC's BlackWhite format.
class PngWriter : public RowWriter {
public:
    bool begin(const std::string& path, const ImageInfo& info) override
    {
        width_ = info.width;
        inverted_.resize(rowBytesOf(info.width));
        return png_.begin(path, info.width, info.height, GUID_WICPixelFormatBlackWhite, info.dpiX, info.dpiY,
                          &error_);
    }

    bool writeRow(const uint8_t* row) override
    {
        for (size_t i = 0; i < inverted_.size(); i++) inverted_[i] = uint8_t(~row[i]);
        clearRowTail(inverted_.data(), width_);
        return png_.writeRow(inverted_.data(), &error_);
    }

    bool finish() override { return png_.finish(&error_); }

private:
    PngEncoder png_;
    int32_t width_ = 0;
    std::vector<uint8_t> inverted_;
};

class GreyPngWriter : public GreyWriter {
public:
    bool begin(const std::string& path, int32_t width, int32_t height, double dpiX, double dpiY) override
    {
        return png_.begin(path, width, height, GUID_WICPixelFormat8bppGray, dpiX, dpiY, &error_);
    }

    bool writeRow(const uint8_t* grey) override { return png_.writeRow(grey, &error_); }

    bool finish() override { return png_.finish(&error_); }

private:
    PngEncoder png_;
};

}  // namespace

std::unique_ptr<RowReader> openPngReader(const std::string& path, int32_t page, int threshold,
                                         std::string* error)
{
    std::unique_ptr<PngReader> reader(new PngReader);
    if (!reader->open(path, page, threshold, error)) return nullptr;
    return reader;
}

// fast: zlib's level is WIC's own to choose; only the native pyramid asks for it.
std::unique_ptr<RowWriter> makePngWriter(bool)
{
    return std::unique_ptr<RowWriter>(new PngWriter);
}

std::unique_ptr<GreyWriter> makeGreyPngWriter(bool)
{
    return std::unique_ptr<GreyWriter>(new GreyPngWriter);
}

}  // namespace rlimage
