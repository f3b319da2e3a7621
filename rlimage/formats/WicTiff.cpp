// TIFF on Windows (Tiff.h's interface): pages as WIC's frames, the
// container our own (TiffLayout.h). WIC decodes each page's pixels, fetched
// in bands; the chain of directories is read here too, for what WIC does not
// say: which directories are thumbnails or masks rather than pages, a
// broken chain, the resolution as the file gives it (WIC gives 96 dpi to a
// page that states none) and where a page of one Group 4 strip keeps its
// data. The orientation comes from WIC's metadata reader (/ifd/{ushort=274}),
// the directory's own where that reader cannot tell; pages are turned
// upright as on Linux, bottom-up ones by fetching their bands from the last.
// A page of one Group 4 strip is decoded by the project's decoder, as on
// Linux, so that memory stays a few rows (WIC's holds the whole strip).
// Writing: WIC's TIFF encoder codes rows itself and takes no coded data,
// so pages go into our own container, coded by the project's T.6 encoder.
#include "rlimage/formats/Tiff.h"

#include <algorithm>
#include <vector>

#include "rlimage/files/Files.h"
#include "rlimage/formats/TiffLayout.h"
#include "rlimage/formats/Wic.h"
#include "rlimage/raster/Group4.h"

namespace rlimage {

namespace {

const double CENTIMETRES_PER_INCH = 2.54;
enum { PHOTOMETRIC_MINISWHITE = 0, PHOTOMETRIC_MINISBLACK = 1, PHOTOMETRIC_PALETTE = 3 };
enum { COMPRESSION_CCITTFAX4 = 4, GROUP4_UNCOMPRESSED = 2, FILETYPE_REDUCED = 1, FILETYPE_MASK = 4 };

// Compressions by libtiff's names, so that info reads as on Linux.
std::string compressionName(uint16_t compression)
{
    struct Name {
        uint16_t code;
        const char* name;
    };
    static const Name NAMES[] = {{1, "None"},           {2, "CCITT RLE"},  {3, "CCITT Group 3"},
                                 {4, "CCITT Group 4"},  {5, "LZW"},        {6, "Old-style JPEG"},
                                 {7, "JPEG"},           {8, "AdobeDeflate"}, {32771, "CCITT RLEW"},
                                 {32773, "PackBits"},   {32946, "Deflate"}, {34925, "LZMA"},
                                 {50000, "ZSTD"},       {50001, "WEBP"}};
    for (const Name& n : NAMES) {
        if (n.code == compression) return n.name;
    }
    return "compression " + std::to_string(compression);
}

std::string describePixels(uint16_t bits, uint16_t samples, uint16_t photometric)
{
    std::string depth = std::to_string(bits) + "-bit";
    if (photometric == PHOTOMETRIC_PALETTE) return depth + " palette";
    if (samples == 1) return bits == 1 ? "1-bit" : depth + " grey";
    return std::to_string(samples) + " samples of " + depth;
}

double dotsPerInch(double resolution, uint16_t unit)
{
    if (!(resolution > 0) || unit == 1 || resolution > 1e9) return 0;
    return unit == 3 ? double(float(resolution)) * CENTIMETRES_PER_INCH : double(float(resolution));
}

void mirrorRow(uint8_t* row, int32_t width)
{
    std::vector<uint8_t> copy(row, row + rowBytesOf(width));
    memset(row, 0, copy.size());
    for (int32_t x = 0; x < width; x++) {
        if (copy[size_t(x) / 8] & (0x80 >> (x % 8))) setBlack(row, width - 1 - x);
    }
}

// The pages of a chain: directories that are not thumbnails or masks, or
// every one when all are (as the Linux reader counts them).
std::vector<size_t> pagesOf(const std::vector<TiffDirectory>& directories)
{
    std::vector<size_t> pages;
    for (size_t d = 0; d < directories.size(); d++) {
        if (!(directories[d].subfileType & (FILETYPE_REDUCED | FILETYPE_MASK))) pages.push_back(d);
    }
    if (pages.empty()) {
        for (size_t d = 0; d < directories.size(); d++) pages.push_back(d);
    }
    return pages;
}

class TiffReader : public RowReader {
public:
    ~TiffReader() override
    {
        if (stripFile_) fclose(stripFile_);
    }

    bool open(const std::string& path, int32_t page, int threshold, std::string* error)
    {
        size_t directory = 0;
        if (!findPage(path, page, &directory, error)) return false;
        const TiffDirectory& d = directory_;
        // Refused before WIC is asked for rows of a size no buffer here takes.
        std::string why = sizeProblem(info_.width, info_.height);
        if (!why.empty()) {
            *error = why;
            return false;
        }
        if (!createWicFactory(&factory_, error) || !file_.open(path, "rb", error)) return false;
        HRESULT result = factory_->CreateDecoder(GUID_ContainerFormatTiff, nullptr, decoder_.out());
        if (SUCCEEDED(result)) result = decoder_->Initialize(file_.stream(), WICDecodeMetadataCacheOnDemand);
        if (SUCCEEDED(result)) result = decoder_->GetFrame(UINT(directory), frame_.out());
        UINT width = 0, height = 0;
        if (SUCCEEDED(result)) result = frame_->GetSize(&width, &height);
        if (SUCCEEDED(result) && (width != d.width || height != d.height)) result = WINCODEC_ERR_BADIMAGE;
        const bool oneBit = d.bits == 1 && d.samples == 1;
        const bool grey = d.photometric == PHOTOMETRIC_MINISWHITE || d.photometric == PHOTOMETRIC_MINISBLACK;
        if (SUCCEEDED(result) &&
            !rows_.begin(factory_.get(), frame_.get(), info_.width, info_.height, threshold, oneBit && grey, &why)) {
            *error = "cannot read page " + std::to_string(int64_t(page) + 1) + " (" + why + ")";
            return false;
        }
        if (FAILED(result)) {
            *error = "cannot read page " + std::to_string(int64_t(page) + 1) + " (" + wicText(result) + ")";
            return false;
        }
        orientation_ = wicOrientation(d.orientation);
        info_.bilevel = oneBit && (grey || (d.photometric == PHOTOMETRIC_PALETTE && rows_.paletteSplits()));
        describeGroup4(oneBit && grey && d.compression == COMPRESSION_CCITTFAX4);
        return startOwnDecoder(path, error);
    }

    bool readRow(uint8_t* row) override
    {
        // Refused here, not at open: a page copied as it stands is only described.
        if (row_ == 0 && error_.empty()) error_ = orientationProblem();
        if (!error_.empty()) return false;
        const bool bottomUp = orientation_ == 3 || orientation_ == 4;
        const int32_t stored = bottomUp ? info_.height - 1 - row_ : row_;
        std::string why;
        int32_t x = 0;
        const int done = stripFile_ ? ownRow(row, &why) : rows_.row(stored, row, &why, &x);
        if (done == -1) return failNotBilevel(stored, x);
        if (done != 1) {
            error_ = "damaged data in row " + std::to_string(stored + 1) + " of " + std::to_string(info_.height) +
                     ": " + (done == -2 ? std::string("TIFF: a palette index past the palette's end") : why);
            return false;
        }
        if (orientation_ == 2 || orientation_ == 3) mirrorRow(row, info_.width);
        row_++;
        return true;
    }

private:
    // A page of one Group 4 strip, top row first, is decoded by the project's
    // T.6 decoder as the strip is read, a piece at a time: WIC's decoder
    // holds a whole strip, which here is the whole page (125 MB for a
    // gigapixel). Bottom-up pages stay with WIC, whose bands can be had
    // from the last.
    bool startOwnDecoder(const std::string& path, std::string* error)
    {
        const TiffDirectory& d = directory_;
        const bool upright = orientation_ == 1 || orientation_ == 2;
        if (!info_.group4.usable || !upright) return true;
        stripFile_ = openFile(path, "rb");
        if (!stripFile_) {
            *error = "cannot open: " + systemError();
            return false;
        }
        if (!strips_.begin(stripFile_, info_.width, d.fillOrder == 2) ||
            !strips_.startStrip(d.stripOffset, d.stripBytes, info_.height)) {
            *error = "cannot read page " + std::to_string(int64_t(info_.page) + 1) +
                     " (TIFF: rows of this size cannot be decoded)";
            return false;
        }
        return true;
    }

    // The next row of the strip: 1 done, 0 damaged (*why says how).
    int ownRow(uint8_t* row, std::string* why)
    {
        const int32_t status = strips_.next(row);
        if (status != T6_ROW_READY) {
            *why = "TIFF: strip 1 of 1: " + (strips_.readFailed() ? "cannot read it: " + systemErrorOf(strips_.readError())
                                                                : std::string(t6StatusText(status)));
            return 0;
        }
        if (directory_.photometric == PHOTOMETRIC_MINISBLACK) {
            for (size_t i = 0; i < rowBytesOf(info_.width); i++) row[i] = uint8_t(~row[i]);
        }
        clearRowTail(row, info_.width);
        return 1;
    }

    // The chain read here, and the directory that is page `page`.
    bool findPage(const std::string& path, int32_t page, size_t* directory, std::string* error)
    {
        FILE* file = openFile(path, "rb");
        if (!file) {
            *error = "cannot open: " + systemError();
            return false;
        }
        std::vector<TiffDirectory> directories;
        size_t broken = 0;
        std::string why;
        const bool read = readTiffDirectories(file, &directories, &broken, &why);
        fclose(file);
        if (!read && broken == SIZE_MAX) {
            *error = "cannot open as TIFF (" + why + ")";
            return false;
        }
        if (!read) {
            directories.resize(broken);
            *error = "cannot read page " + std::to_string(pagesOf(directories).size() + 1) + " (" + why + ")";
            if (directories.empty()) *error = "cannot open as TIFF (" + why + ")";
            return false;
        }
        const std::vector<size_t> pages = pagesOf(directories);
        const int32_t count = int32_t(std::min<size_t>(pages.size(), INT32_MAX));
        if (page < 0 || page >= count) {
            *error = noSuchPageText(count, page);
            return false;
        }
        *directory = pages[size_t(page)];
        directory_ = directories[*directory];
        describe(count, page);
        return true;
    }

    void describe(int32_t pages, int32_t page)
    {
        const TiffDirectory& d = directory_;
        info_.type = ImageType::Tiff;
        info_.width = d.width > uint32_t(INT32_MAX) ? -1 : int32_t(d.width);
        info_.height = d.height > uint32_t(INT32_MAX) ? -1 : int32_t(d.height);
        info_.pages = pages;
        info_.page = page;
        info_.pixels = describePixels(d.bits, d.samples, d.photometric);
        info_.compression = compressionName(d.compression);
        info_.dpiX = dotsPerInch(d.resolutionX, d.resolutionUnit);
        info_.dpiY = dotsPerInch(d.resolutionY, d.resolutionUnit);
        info_.resolutionInCentimetres = d.resolutionUnit == 3;
    }

    // The orientation as WIC's metadata reader gives it; the directory's when it cannot.
    uint16_t wicOrientation(uint16_t fromDirectory)
    {
        ComPtr<IWICMetadataQueryReader> query;
        PROPVARIANT value;
        PropVariantInit(&value);
        uint16_t orientation = fromDirectory;
        if (SUCCEEDED(frame_->GetMetadataQueryReader(query.out())) &&
            SUCCEEDED(query->GetMetadataByName(L"/ifd/{ushort=274}", &value)) && value.vt == VT_UI2) {
            orientation = value.uiVal;
        }
        PropVariantClear(&value);
        return orientation;
    }

    // Where a page of one Group 4 strip keeps its data, for a copy as they stand.
    void describeGroup4(bool group4)
    {
        const TiffDirectory& d = directory_;
        group4 = group4 && !(d.group4Options & GROUP4_UNCOMPRESSED) && !d.tiled && d.strips == 1;
        group4 = group4 && orientation_ >= 1 && orientation_ <= 8 && d.stripOffset > 0 && d.stripBytes > 0;
        Group4Data& data = info_.group4;
        data.usable = group4;
        data.offset = d.stripOffset;
        data.size = d.stripBytes;
        data.reversed = d.fillOrder == 2;
        data.blackIs1 = d.photometric == PHOTOMETRIC_MINISBLACK;
        data.orientation = group4 ? orientation_ : 1;
    }

    std::string orientationProblem() const
    {
        if (orientation_ >= 1 && orientation_ <= 4) return std::string();
        if (orientation_ >= 5 && orientation_ <= 8) {
            return "TIFF orientation " + std::to_string(orientation_) +
                   " (rows and columns swapped) is not supported; turn the page upright first";
        }
        return "TIFF orientation " + std::to_string(orientation_) + " is not a valid orientation";
    }

    // Released last to first, before COM is.
    ComScope com_;
    ComPtr<IWICImagingFactory> factory_;
    WicFile file_;
    ComPtr<IWICBitmapDecoder> decoder_;
    ComPtr<IWICBitmapFrameDecode> frame_;
    WicRows rows_;
    TiffDirectory directory_;
    uint16_t orientation_ = 1;
    int32_t row_ = 0;
    FILE* stripFile_ = nullptr;  // a page of one Group 4 strip, read by strips_
    Group4Strips strips_;
};

// Group 4 in one strip per page: rows coded by the project's encoder, or a
// page's Group 4 data as they stand, appended to the strip as they come.
class TiffWriter : public RowWriter {
public:
    ~TiffWriter() override
    {
        if (file_) fclose(file_);
    }

    bool begin(const std::string& path, const ImageInfo& info) override
    {
        file_ = openFile(path, "wb");
        if (!file_) {
            error_ = "cannot create: " + systemError();
            return false;
        }
        return (container_.begin(file_) || fail()) && startPage(info);
    }

    bool addPage(const ImageInfo& info) override { return endPage() && startPage(info); }

    bool keepsGroup4() const override { return true; }

    bool writeCoded(const uint8_t* data, size_t size) override
    {
        return container_.append(data, size) || fail();
    }

    bool writeRow(const uint8_t* row) override
    {
        // Started at the first row: a page of none has no strip data.
        if (!encoding_) {
            encoding_ = coder_.begin(width_, toStrip, this) == T6_OK;
            if (!encoding_) {
                error_ = "rows of this size cannot be coded";
                return false;
            }
        }
        return coder_.row(row) == T6_OK || fail();
    }

    bool finish() override
    {
        if (!endPage()) return false;
        const bool closed = fclose(file_) == 0;
        file_ = nullptr;
        if (!closed) error_ = "write failed: " + systemError();
        return closed;
    }

private:
    static int32_t toStrip(void* context, const uint8_t* data, size_t size)
    {
        return static_cast<TiffWriter*>(context)->container_.append(data, size) ? 1 : 0;
    }

    bool startPage(const ImageInfo& info)
    {
        const bool coded = info.group4.usable;
        width_ = info.width;
        TiffPage page;
        page.width = uint32_t(std::max(info.width, 0));
        page.height = uint32_t(std::max(info.height, 0));
        page.minIsBlack = coded && info.group4.blackIs1;
        page.orientation = uint16_t(coded ? info.group4.orientation : 1);
        page.dpiX = info.dpiX;
        page.dpiY = info.dpiY;
        page.perCentimetre = info.resolutionInCentimetres;
        page.page = info.page;
        page.pages = info.pages;
        return container_.startPage(page) || fail();
    }

    // The end of block and the last coded bytes of the page's rows, then its directory.
    bool endPage()
    {
        if (encoding_) {
            encoding_ = false;
            if (coder_.end() != T6_OK) return fail();
        }
        return container_.endPage() || fail();
    }

    bool fail()
    {
        if (error_.empty()) error_ = container_.error().empty() ? "write failed" : container_.error();
        return false;
    }

    FILE* file_ = nullptr;
    TiffContainerWriter container_;
    int32_t width_ = 0;
    Group4Encoder coder_;
    bool encoding_ = false;
};

}  // namespace

std::unique_ptr<RowReader> openTiffReader(const std::string& path, int32_t page, int threshold,
                                          std::string* error)
{
    std::unique_ptr<TiffReader> reader(new TiffReader);
    if (!reader->open(path, page, threshold, error)) return nullptr;
    return reader;
}

std::unique_ptr<RowWriter> makeTiffWriter()
{
    return std::unique_ptr<RowWriter>(new TiffWriter);
}

}  // namespace rlimage
