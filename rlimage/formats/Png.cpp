#include "rlimage/formats/Png.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include <spng.h>
#include <zlib.h>

#include "rlimage/files/Files.h"

namespace rlimage {

namespace {

const double METRES_PER_INCH = 0.0254;
// An interlaced image arrives pass by pass, so it is gathered whole, as our
// 1-bit rows, before its first row is given out: at most this many bytes,
// about a thousand million pixels (a page of 25000 x 40000).
const uint64_t INTERLACED_BYTES_MAX = uint64_t(128) << 20;

// How decoded rows become ours.
enum class Mapping {
    Grey1,    // packed 1-bit grey, 0 black, no transparency: inverted
    Palette,  // packed indices: each looked up in a table of what each entry is
    Rgba8,    // anything else of up to 8 bits, decoded to RGBA8
    Rgba16    // 16-bit images, decoded to RGBA16 so that only 0 and 65535 are pure
};

// pHYs holds whole pixels per metre, so a whole dpi goes in as its nearest
// value (300 as 11811): such a value reads back as that dpi, and only a
// resolution no whole dpi explains (80 pixels/cm is 203.2) keeps its fraction.
double dpiOfPixelsPerMetre(uint32_t perMetre)
{
    const double exact = perMetre * METRES_PER_INCH;
    const double whole = double(lround(exact));
    return whole > 0 && uint32_t(lround(whole / METRES_PER_INCH)) == perMetre ? whole : exact;
}

uint32_t pixelsPerMetre(double dpi)
{
    return uint32_t(lround(dpi / METRES_PER_INCH));
}

// Tiles: thousands of small images, mostly white, where zlib's fastest level
// loses little size and most of the time.
int setFast(spng_ctx* ctx)
{
    int status = spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 1);
    return status == 0
               ? spng_set_option(ctx, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_NONE | SPNG_FILTER_CHOICE_UP)
               : status;
}

// Where each of Adam7's passes starts in a row, and its step.
const int PASS_X0[7] = {0, 4, 0, 2, 0, 1, 0};
const int PASS_DX[7] = {8, 8, 4, 4, 2, 2, 1};

// A palette index past the palette's end, in paletteClass_.
const int8_t OUTSIDE_PALETTE = -2;

std::string spngText(int status)
{
    return std::string("PNG: ") + spng_strerror(status);
}

std::string describePixels(const spng_ihdr& ihdr, uint32_t paletteEntries)
{
    std::string depth = std::to_string(ihdr.bit_depth) + "-bit";
    switch (ihdr.color_type) {
        case SPNG_COLOR_TYPE_GRAYSCALE:
            return ihdr.bit_depth == 1 ? "1-bit" : depth + " grey";
        case SPNG_COLOR_TYPE_INDEXED:
            return "palette of " + std::to_string(paletteEntries) + " colours";
        case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
            return depth + " grey with alpha";
        case SPNG_COLOR_TYPE_TRUECOLOR:
            return depth + " RGB";
    }
    return depth + " RGB with alpha";
}

class PngReader : public RowReader {
public:
    ~PngReader() override
    {
        if (ctx_) spng_ctx_free(ctx_);
        if (file_) fclose(file_);
    }

    bool open(const std::string& path, int32_t page, int threshold, std::string* error)
    {
        if (page != 0) {
            *error = noSuchPageText(1, page);
            return false;
        }
        file_ = openFile(path, "rb");
        if (!file_) {
            *error = "cannot open: " + systemError();
            return false;
        }
        ctx_ = spng_ctx_new(0);
        int status = ctx_ ? spng_set_png_file(ctx_, file_) : SPNG_EMEM;
        if (status == 0) status = spng_set_image_limits(ctx_, IMAGE_WIDTH_MAX, INT32_MAX);
        if (status == 0) status = spng_get_ihdr(ctx_, &ihdr_);
        if (status != 0) {
            *error = "cannot open as PNG (" + spngText(status) + ")";
            return false;
        }
        threshold_ = threshold;
        describe();
        return true;
    }

    bool readRow(uint8_t* row) override
    {
        if (!started_ && !start()) return false;
        if (interlaced()) {
            memcpy(row, &image_[size_t(row_) * rowBytesOf(info_.width)], rowBytesOf(info_.width));
            row_++;
            return true;
        }
        int status = spng_decode_row(ctx_, decoded_.data(), decoded_.size());
        if (status != 0 && status != SPNG_EOI) return damaged(row_, spngText(status));
        if (mapping_ == Mapping::Grey1) {
            invertGrey(row);
        } else {
            memset(row, 0, rowBytesOf(info_.width));
            for (int32_t x = 0; x < info_.width; x++) {
                if (!judge(x, row_, row)) return false;
            }
        }
        row_++;
        return true;
    }

private:
    bool interlaced() const { return ihdr_.interlace_method != SPNG_INTERLACE_NONE; }

    void describe()
    {
        spng_plte palette = {};
        spng_get_plte(ctx_, &palette);  // absent outside palette images: no entries
        spng_trns trns = {};
        bool transparency = spng_get_trns(ctx_, &trns) == 0;
        bool grey1 = ihdr_.color_type == SPNG_COLOR_TYPE_GRAYSCALE && ihdr_.bit_depth == 1;
        bool indexed = ihdr_.color_type == SPNG_COLOR_TYPE_INDEXED;
        // Interlaced rows are placed pixel by pixel, so they take the RGBA path whatever they hold.
        bool whole = !interlaced() && !transparency;
        mapping_ = indexed && !interlaced() ? Mapping::Palette
                   : grey1 && whole         ? Mapping::Grey1
                   : ihdr_.bit_depth == 16  ? Mapping::Rgba16
                                            : Mapping::Rgba8;
        const bool paletteSplits = describePalette(palette, trns, transparency);
        info_.type = ImageType::Png;
        info_.width = int32_t(ihdr_.width);
        info_.height = int32_t(ihdr_.height);
        info_.bilevel = grey1 || (indexed && paletteSplits);
        info_.pixels = describePixels(ihdr_, palette.n_entries) + (interlaced() ? ", interlaced" : "");
        info_.compression = "Deflate";
        spng_phys phys = {};
        if (spng_get_phys(ctx_, &phys) == 0 && phys.unit_specifier == 1) {
            info_.dpiX = dpiOfPixelsPerMetre(phys.ppu_x);
            info_.dpiY = dpiOfPixelsPerMetre(phys.ppu_y);
        }
    }

    // What each entry is, over white. Two colours need no threshold: the
    // darker is black and the lighter white, whatever the colours; two
    // equally light cannot be told apart, and go by the rule for grey. True
    // when the palette is black and white as it stands: at most two
    // colours, told apart.
    bool describePalette(const spng_plte& palette, const spng_trns& trns, bool transparency)
    {
        memset(paletteClass_, OUTSIDE_PALETTE, sizeof paletteClass_);
        uint32_t greys[256] = {};
        const uint32_t entries = std::min<uint32_t>(palette.n_entries, 256);
        for (uint32_t i = 0; i < entries; i++) {
            const spng_plte_entry& e = palette.entries[i];
            uint32_t alpha = transparency && i < trns.n_type3_entries ? trns.type3_alpha[i] : 255;
            greys[i] = overWhite(uint32_t(luminance(e.red, e.green, e.blue)), alpha, 255);
        }
        int cut = threshold_ >= 0 ? threshold_
                  : entries == 2  ? (greys[0] == greys[1] ? -1 : int(std::max(greys[0], greys[1])))
                  : entries < 2   ? 128
                                  : -1;
        bool grey1 = ihdr_.color_type == SPNG_COLOR_TYPE_GRAYSCALE && ihdr_.bit_depth == 1;
        // The RGBA path's cut: the palette's, or exact for 1-bit grey (its transparency is all or nothing).
        cut_ = ihdr_.color_type == SPNG_COLOR_TYPE_INDEXED ? cut : grey1 ? -1 : threshold_;
        for (uint32_t i = 0; i < entries; i++) paletteClass_[i] = int8_t(pixelIsBlack(greys[i], 255, cut));
        return entries < 2 || (entries == 2 && greys[0] != greys[1]);
    }

    bool start()
    {
        started_ = true;
        int format = mapping_ == Mapping::Rgba8    ? SPNG_FMT_RGBA8
                     : mapping_ == Mapping::Rgba16 ? SPNG_FMT_RGBA16
                                                   : SPNG_FMT_RAW;
        size_t imageBytes = 0;
        int status = spng_decoded_image_size(ctx_, format, &imageBytes);
        if (status == 0) {
            status = spng_decode_image(ctx_, nullptr, 0, format, SPNG_DECODE_PROGRESSIVE | SPNG_DECODE_TRNS);
        }
        if (status != 0) return damaged(0, spngText(status));
        decoded_.resize(info_.height > 0 ? imageBytes / size_t(info_.height) : 0);
        return !interlaced() || gatherPasses();
    }

    // The whole interlaced image into image_, pass by pass.
    bool gatherPasses()
    {
        uint64_t bytes = uint64_t(rowBytesOf(info_.width)) * uint64_t(info_.height);
        if (bytes > INTERLACED_BYTES_MAX) {
            error_ = "an interlaced PNG of " + std::to_string(info_.width) + " x " +
                     std::to_string(info_.height) + " needs " + std::to_string(bytes >> 20) +
                     " MB at once, more than filterhost takes (" +
                     std::to_string(INTERLACED_BYTES_MAX >> 20) + " MB); save it without interlacing";
            return false;
        }
        image_.assign(size_t(bytes), 0);
        int status = 0;
        while (status == 0) {
            spng_row_info where = {};
            if (spng_get_row_info(ctx_, &where) != 0) break;
            status = spng_decode_row(ctx_, decoded_.data(), decoded_.size());
            int32_t y = int32_t(where.row_num);
            if (status != 0 && status != SPNG_EOI) return damaged(y, spngText(status));
            if (y < 0 || y >= info_.height || where.pass < 0 || where.pass > 6)
                return damaged(y, "PNG: bad row");
            uint8_t* row = &image_[size_t(y) * rowBytesOf(info_.width)];
            for (int32_t x = PASS_X0[where.pass]; x < info_.width; x += PASS_DX[where.pass]) {
                if (!judge(x, y, row)) return false;
            }
        }
        return true;
    }

    // Pixel x of the decoded row into `row` (whose bits start white).
    bool judge(int32_t x, int32_t y, uint8_t* row)
    {
        int black = 0;
        if (mapping_ == Mapping::Grey1) black = !(decoded_[size_t(x) / 8] & (0x80 >> (x % 8)));
        if (mapping_ == Mapping::Palette) black = paletteClass_[paletteIndex(x)];
        if (mapping_ == Mapping::Rgba8) {
            const uint8_t* p = &decoded_[size_t(x) * 4];
            uint32_t grey = overWhite(uint32_t(luminance(p[0], p[1], p[2])), p[3], 255);
            black = pixelIsBlack(grey, 255, cut_);
        }
        if (mapping_ == Mapping::Rgba16) {
            uint16_t p[4];
            memcpy(p, &decoded_[size_t(x) * 8], sizeof p);
            uint32_t grey = overWhite(uint32_t(luminance(p[0], p[1], p[2])), p[3], 65535);
            black = pixelIsBlack(grey, 65535, cut_);
        }
        if (black == OUTSIDE_PALETTE) return damaged(y, "a palette index past the palette's end");
        if (black < 0) {
            return failNotBilevel(y, x);
        }
        if (black) setBlack(row, x);
        return true;
    }

    int paletteIndex(int32_t x) const
    {
        const int depth = ihdr_.bit_depth;
        size_t bit = size_t(x) * size_t(depth);
        return (decoded_[bit / 8] >> (8 - depth - int(bit % 8))) & ((1 << depth) - 1);
    }

    void invertGrey(uint8_t* row)
    {
        size_t n = rowBytesOf(info_.width);
        for (size_t i = 0; i < n; i++) row[i] = uint8_t(~decoded_[i]);
        clearRowTail(row, info_.width);
    }

    bool damaged(int32_t y, const std::string& why)
    {
        error_ = "damaged data in row " + std::to_string(y + 1) + " of " + std::to_string(info_.height) +
                 ": " + why;
        return false;
    }

    FILE* file_ = nullptr;
    spng_ctx* ctx_ = nullptr;
    spng_ihdr ihdr_ = {};
    Mapping mapping_ = Mapping::Grey1;
    int8_t paletteClass_[256] = {};
    int threshold_ = -1;
    int cut_ = -1;  // what pixelIsBlack is given on the RGBA path
    bool started_ = false;
    int32_t row_ = 0;
    std::vector<uint8_t> decoded_;
    std::vector<uint8_t> image_;  // interlaced images only
};

// Deflate as measured on 1-bit pages (10000 x 14000, one core): zlib level 5
// with Z_FILTERED and no row filter writes a drawing 2.3 times faster than
// libspng's default (level 6, default strategy) at +3.6 % size, and text 1.7
// times faster at +7 %. Run-length strategy with the Up filter is faster
// still and 39 % smaller on drawings, but 70 % larger on text.
int setBilevelCompression(spng_ctx* ctx)
{
    int status = spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 5);
    if (status == 0) status = spng_set_option(ctx, SPNG_IMG_COMPRESSION_STRATEGY, Z_FILTERED);
    if (status == 0) status = spng_set_option(ctx, SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING);
    return status;
}

// One PNG being encoded row by row: the file, libspng's context, and a
// failure in the system's words ("No space left on device") when the file
// was what failed, rather than libspng's "stream error".
class PngEncoder {
public:
    ~PngEncoder()
    {
        if (ctx_) spng_ctx_free(ctx_);
        if (file_) fclose(file_);
    }

    // `compression` sets the deflate options; 0 or libspng's status.
    bool begin(const std::string& path, const spng_ihdr& ihdr, double dpiX, double dpiY,
               int (*compression)(spng_ctx*), std::string* error)
    {
        file_ = openFile(path, "wb");
        if (!file_) {
            *error = "cannot create: " + systemError();
            return false;
        }
        ctx_ = spng_ctx_new(SPNG_CTX_ENCODER);
        int status = ctx_ ? spng_set_png_file(ctx_, file_) : SPNG_EMEM;
        if (status == 0) status = spng_set_ihdr(ctx_, const_cast<spng_ihdr*>(&ihdr));
        if (status == 0 && compression) status = compression(ctx_);
        if (status == 0 && dpiX > 0 && dpiY > 0) {
            spng_phys phys = {pixelsPerMetre(dpiX), pixelsPerMetre(dpiY), 1};
            status = spng_set_phys(ctx_, &phys);
        }
        if (status == 0) {
            status = spng_encode_image(ctx_, nullptr, 0, SPNG_FMT_PNG,
                                       SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
        }
        return status == 0 || fail(status, error);
    }

    bool writeRow(const uint8_t* row, size_t bytes, std::string* error)
    {
        int status = spng_encode_row(ctx_, row, bytes);
        return status == 0 || status == SPNG_EOI || fail(status, error);
    }

    bool finish(std::string* error)
    {
        spng_ctx_free(ctx_);
        ctx_ = nullptr;
        bool closed = fclose(file_) == 0;
        file_ = nullptr;
        if (!closed) *error = "write failed: " + systemError();
        return closed;
    }

private:
    bool fail(int status, std::string* error)
    {
        int why = errno;
        bool written = !(file_ && ferror(file_));  // libspng may say only "non-recoverable state"
        *error = written ? spngText(status) : std::string("write failed: ") + strerror(why);
        return false;
    }

    FILE* file_ = nullptr;
    spng_ctx* ctx_ = nullptr;
};

class PngWriter : public RowWriter {
public:
    explicit PngWriter(bool fast) : fast_(fast) {}

    bool begin(const std::string& path, const ImageInfo& info) override
    {
        width_ = info.width;
        inverted_.resize(rowBytesOf(info.width));
        spng_ihdr ihdr = {uint32_t(info.width), uint32_t(info.height), 1, SPNG_COLOR_TYPE_GRAYSCALE, 0, 0, 0};
        return png_.begin(path, ihdr, info.dpiX, info.dpiY, fast_ ? setFast : setBilevelCompression, &error_);
    }

    bool writeRow(const uint8_t* row) override
    {
        for (size_t i = 0; i < inverted_.size(); i++) inverted_[i] = uint8_t(~row[i]);
        clearRowTail(inverted_.data(), width_);
        return png_.writeRow(inverted_.data(), inverted_.size(), &error_);
    }

    bool finish() override { return png_.finish(&error_); }

private:
    const bool fast_;
    PngEncoder png_;
    int32_t width_ = 0;
    std::vector<uint8_t> inverted_;
};

// 8-bit grey, for previews and the pyramid's reduced levels.
class GreyPngWriter : public GreyWriter {
public:
    explicit GreyPngWriter(bool fast) : fast_(fast) {}

    bool begin(const std::string& path, int32_t width, int32_t height, double dpiX, double dpiY) override
    {
        width_ = size_t(width);
        spng_ihdr ihdr = {uint32_t(width), uint32_t(height), 8, SPNG_COLOR_TYPE_GRAYSCALE, 0, 0, 0};
        return png_.begin(path, ihdr, dpiX, dpiY, fast_ ? setFast : nullptr, &error_);
    }

    bool writeRow(const uint8_t* grey) override { return png_.writeRow(grey, width_, &error_); }

    bool finish() override { return png_.finish(&error_); }

private:
    const bool fast_;
    PngEncoder png_;
    size_t width_ = 0;
};

}  // namespace

std::unique_ptr<RowReader> openPngReader(const std::string& path, int32_t page, int threshold,
                                         std::string* error)
{
    std::unique_ptr<PngReader> reader(new PngReader);
    if (!reader->open(path, page, threshold, error)) return nullptr;
    return reader;
}

std::unique_ptr<RowWriter> makePngWriter(bool fast)
{
    return std::unique_ptr<RowWriter>(new PngWriter(fast));
}

std::unique_ptr<GreyWriter> makeGreyPngWriter(bool fast)
{
    return std::unique_ptr<GreyWriter>(new GreyPngWriter(fast));
}

}  // namespace rlimage
