/*
 * Turns PNG images into packed rows with 1 as black, and such rows into 1-bit grey PNG, one row at
 * a time through libspng. The reader's open checks the header and describe picks one of three
 * mappings; the first readRow starts the decoder in the format that mapping needs, and each row is
 * decoded into decoded_ and mapped from there into the caller's row. The writer sets up header,
 * resolution and encoder in begin, inverts rows on their way out and closes the file in finish.
 * libspng borrows the FILE, so both classes free the context first and close the file after it.
 */
#include "filterhost/Png.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include <spng.h>

#include "filterhost/Files.h"

namespace {

const double METRES_PER_INCH = 0.0254;

// How decoded rows become ours.
enum class Mapping {
    Grey1,    // packed 1-bit grey, 0 black: inverted
    Palette,  // packed indices: each looked up in a table of black entries
    Rgba8     // anything else, decoded to RGBA8 and thresholded
};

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
    // Truecolour with alpha is the one PNG colour type the cases above leave over.
    return depth + " RGB with alpha";
}

class PngReader : public RowReader {
public:
    ~PngReader() override
    {
        if (ctx_) spng_ctx_free(ctx_);
        if (file_) fclose(file_);
    }

    bool open(const std::string& path, int threshold, std::string* error)
    {
        file_ = openFile(path, "rb");
        if (!file_) {
            *error = "cannot open: " + systemError();
            return false;
        }
        ctx_ = spng_ctx_new(0);
        int status = ctx_ ? spng_set_png_file(ctx_, file_) : SPNG_EMEM;
        // Set before the header is read, so an image wider than IMAGE_WIDTH_MAX already fails in
        // spng_get_ihdr, before any row buffer is sized from it.
        if (status == 0) status = spng_set_image_limits(ctx_, IMAGE_WIDTH_MAX, INT32_MAX);
        if (status == 0) status = spng_get_ihdr(ctx_, &ihdr_);
        if (status != 0) {
            *error = spngText(status);
            return false;
        }
        if (ihdr_.interlace_method != SPNG_INTERLACE_NONE) {
            *error =
                "interlaced PNG is not supported (its rows do not come in order); save it without "
                "interlacing";
            return false;
        }
        // The default of 128 matters for palettes even without a threshold, as it decides which
        // entries count as black.
        describe(threshold >= 0 ? threshold : 128);
        return true;
    }

    bool readRow(uint8_t* row) override
    {
        // Decoding is set up here and not in open, so a caller that wants just the description
        // does not start it.
        if (!started_ && !start()) return false;
        int status = spng_decode_row(ctx_, decoded_.data(), decoded_.size());
        // libspng returns SPNG_EOI together with the last row, so that status still comes with a
        // full row to map.
        if (status != 0 && status != SPNG_EOI) {
            error_ = spngText(status);
            return false;
        }
        if (mapping_ == Mapping::Grey1) invertGrey(row);
        if (mapping_ == Mapping::Palette) lookUpPalette(row);
        if (mapping_ == Mapping::Rgba8) thresholdRgba(row);
        return true;
    }

private:
    void describe(int cutoff)
    {
        spng_plte palette = {};
        spng_get_plte(ctx_, &palette);  // absent outside palette images: no entries
        bool grey1 = ihdr_.color_type == SPNG_COLOR_TYPE_GRAYSCALE && ihdr_.bit_depth == 1;
        bool indexed = ihdr_.color_type == SPNG_COLOR_TYPE_INDEXED;
        mapping_ = grey1 ? Mapping::Grey1 : indexed ? Mapping::Palette : Mapping::Rgba8;
        // The table has room for every 8-bit index. Entries past the end of the palette stay
        // false, which reads as white.
        for (uint32_t i = 0; i < palette.n_entries; i++) {
            const spng_plte_entry& e = palette.entries[i];
            paletteBlack_[i] = luminance(e.red, e.green, e.blue) < cutoff;
        }
        cutoff_ = cutoff;
        info_.type = ImageType::Png;
        info_.width = int32_t(ihdr_.width);
        info_.height = int32_t(ihdr_.height);
        info_.bilevel = grey1 || (indexed && palette.n_entries <= 2);
        info_.pixels = describePixels(ihdr_, palette.n_entries);
        info_.compression = "Deflate";
        spng_phys phys = {};
        if (spng_get_phys(ctx_, &phys) == 0 && phys.unit_specifier == 1) {
            // pHYs counts pixels per metre in whole numbers, so 300 dpi is stored as 11811; 11811
            // * 0.0254 = 299.9994, which rounding brings back to 300.
            info_.dpiX = uint32_t(lround(phys.ppu_x * METRES_PER_INCH));
            info_.dpiY = uint32_t(lround(phys.ppu_y * METRES_PER_INCH));
        }
    }

    bool start()
    {
        // The raw format keeps the file's packed bits, as invertGrey and lookUpPalette expect
        // them; RGBA8 gives thresholdRgba four bytes per pixel whatever the file's depth.
        int format = mapping_ == Mapping::Rgba8 ? SPNG_FMT_RGBA8 : SPNG_FMT_RAW;
        size_t imageBytes = 0;
        int status = spng_decoded_image_size(ctx_, format, &imageBytes);
        if (status == 0) {
            // With the progressive flag and no buffer this call just prepares the decoder; the
            // pixels come from spng_decode_row. The tRNS flag turns a transparency chunk into
            // alpha values.
            status = spng_decode_image(ctx_, nullptr, 0, format, SPNG_DECODE_PROGRESSIVE | SPNG_DECODE_TRNS);
        }
        if (status != 0) {
            error_ = spngText(status);
            return false;
        }
        // Without interlacing all rows have the same size, so one row is the image size divided by
        // the height. The test keeps a height of 0 from dividing.
        decoded_.resize(info_.height > 0 ? imageBytes / size_t(info_.height) : 0);
        started_ = true;
        return true;
    }

    void invertGrey(uint8_t* row)
    {
        size_t n = rowBytesOf(info_.width);
        for (size_t i = 0; i < n; i++) row[i] = uint8_t(~decoded_[i]);
        // Inverting turns zero padding bits into ones, which would break the rule that bits past
        // the width are zero.
        clearRowTail(row, info_.width);
    }

    void lookUpPalette(uint8_t* row)
    {
        const int depth = ihdr_.bit_depth;
        const int mask = (1 << depth) - 1;
        memset(row, 0, rowBytesOf(info_.width));
        for (int32_t x = 0; x < info_.width; x++) {
            size_t bit = size_t(x) * size_t(depth);
            // Indices are packed from the high bits down. With 2 bits per pixel, pixel 5 starts at
            // bit 10: byte 1, shifted right by 8 - 2 - 2 = 4, masked with 3.
            int index = (decoded_[bit / 8] >> (8 - depth - int(bit % 8))) & mask;
            if (paletteBlack_[index]) row[x / 8] |= uint8_t(0x80 >> (x % 8));
        }
    }

    // Transparent pixels count as the white paper beneath them.
    void thresholdRgba(uint8_t* row)
    {
        memset(row, 0, rowBytesOf(info_.width));
        for (int32_t x = 0; x < info_.width; x++) {
            const uint8_t* p = &decoded_[size_t(x) * 4];
            int alpha = p[3];
            // Blends the pixel over white. Black at alpha 128 gives 255 * 127 / 255 = 127, black
            // at a cutoff of 128; at alpha 127 it gives 128 and stays white.
            int grey = (luminance(p[0], p[1], p[2]) * alpha + 255 * (255 - alpha)) / 255;
            if (grey < cutoff_) row[x / 8] |= uint8_t(0x80 >> (x % 8));
        }
    }

    FILE* file_ = nullptr;
    spng_ctx* ctx_ = nullptr;
    spng_ihdr ihdr_ = {};
    Mapping mapping_ = Mapping::Grey1;
    bool paletteBlack_[256] = {};
    int cutoff_ = 128;
    bool started_ = false;
    std::vector<uint8_t> decoded_;
};

class PngWriter : public RowWriter {
public:
    ~PngWriter() override
    {
        if (ctx_) spng_ctx_free(ctx_);
        if (file_) fclose(file_);
    }

    bool begin(const std::string& path, const ImageInfo& info) override
    {
        file_ = openFile(path, "wb");
        if (!file_) {
            error_ = "cannot create: " + systemError();
            return false;
        }
        width_ = info.width;
        inverted_.resize(rowBytesOf(info.width));
        ctx_ = spng_ctx_new(SPNG_CTX_ENCODER);
        spng_ihdr ihdr = {uint32_t(info.width), uint32_t(info.height), 1, SPNG_COLOR_TYPE_GRAYSCALE, 0, 0, 0};
        int status = ctx_ ? spng_set_png_file(ctx_, file_) : SPNG_EMEM;
        if (status == 0) status = spng_set_ihdr(ctx_, &ihdr);
        // The resolution is written when both axes are known; otherwise the PNG has no pHYs and
        // readers see none.
        if (status == 0 && info.dpiX > 0 && info.dpiY > 0) {
            spng_phys phys = {pixelsPerMetre(info.dpiX), pixelsPerMetre(info.dpiY), 1};
            status = spng_set_phys(ctx_, &phys);
        }
        if (status == 0) {
            // Only the set-up happens here, and rows follow through writeRow. The finalize flag
            // has libspng complete the file once the last row is in.
            status = spng_encode_image(ctx_, nullptr, 0, SPNG_FMT_PNG,
                                       SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
        }
        return status == 0 || fail(status);
    }

    bool writeRow(const uint8_t* row) override
    {
        // In 1-bit grey PNG 0 is black, the reverse of our rows. The copy is needed because the
        // caller's row is const.
        for (size_t i = 0; i < inverted_.size(); i++) inverted_[i] = uint8_t(~row[i]);
        clearRowTail(inverted_.data(), width_);
        int status = spng_encode_row(ctx_, inverted_.data(), inverted_.size());
        return status == 0 || status == SPNG_EOI || fail(status);
    }

    bool finish() override
    {
        spng_ctx_free(ctx_);
        ctx_ = nullptr;
        bool closed = fclose(file_) == 0;
        file_ = nullptr;
        if (!closed) error_ = "write failed: " + systemError();
        return closed;
    }

private:
    static uint32_t pixelsPerMetre(uint32_t dpi) { return uint32_t(lround(dpi / METRES_PER_INCH)); }

    bool fail(int status)
    {
        error_ = spngText(status);
        return false;
    }

    FILE* file_ = nullptr;
    spng_ctx* ctx_ = nullptr;
    int32_t width_ = 0;
    std::vector<uint8_t> inverted_;
};

}  // namespace

std::unique_ptr<RowReader> openPngReader(const std::string& path, int threshold, std::string* error)
{
    std::unique_ptr<PngReader> reader(new PngReader);
    if (!reader->open(path, threshold, error)) return nullptr;
    return reader;
}

std::unique_ptr<RowWriter> makePngWriter()
{
    return std::unique_ptr<RowWriter>(new PngWriter);
}
