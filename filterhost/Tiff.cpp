/*
 * Reads TIFF images as packed rows with 1 as black, writes multi-page Group 4 documents, and finds
 * out whether a file's Group 4 data can be copied undecoded. The reader takes plain 1-bit strips
 * directly and sends other layouts through libtiff's RGBA conversion in bands. The writer expects
 * begin, then for each page beginPage, its rows or coded pieces and endPage, and at last finish.
 * Each TIFF handle reports errors into a string beside it, which must outlive the handle; that
 * string supplies the text for most failures.
 */
#include "filterhost/Tiff.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include <tiffio.h>

namespace {

// The write buffer; left to itself libtiff sizes it to the whole uncompressed strip.
const tmsize_t WRITE_BUFFER_BYTES = 1 << 16;
// Decoded RGBA rows kept at once on the general read path.
const size_t RGBA_BAND_BYTES = size_t(8) << 20;

// libtiff's messages go to the reader or writer that caused them, not to stderr.
int keepMessage(TIFF*, void* user, const char* module, const char* format, va_list args)
{
    std::string* message = static_cast<std::string*>(user);
    // Later messages tend to be consequences of the first. Returning 1 tells libtiff the message
    // is handled, so its global handler stays quiet.
    if (!message->empty()) return 1;  // the first one says most
    char text[512];
    vsnprintf(text, sizeof text, format, args);
    *message = std::string("TIFF: ") + (module ? std::string(module) + ": " : std::string()) + text;
    return 1;
}

int ignoreWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

TIFF* openTiff(const std::string& path, const char* mode, std::string* message)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, keepMessage, message);
    TIFFOpenOptionsSetWarningHandlerExtR(options, ignoreWarning, nullptr);
    TIFF* tif = TIFFOpenExt(path.c_str(), mode, options);
    // The options are needed just for the open call; the handle keeps the handlers and the message
    // pointer it was given.
    TIFFOpenOptionsFree(options);
    return tif;
}

uint32_t dotsPerInch(float resolution, uint16_t unit)
{
    if (resolution <= 0 || unit == RESUNIT_NONE) return 0;
    // A file with 118.11 dots per centimetre gives 299.9994, rounded to 300 dpi.
    return uint32_t(lround(unit == RESUNIT_CENTIMETER ? resolution * 2.54 : resolution));
}

std::string compressionName(uint16_t compression)
{
    // libtiff has no codec entry for a scheme it does not know, so the number is shown instead.
    const TIFFCodec* codec = TIFFFindCODEC(compression);
    return codec ? codec->name : "compression " + std::to_string(compression);
}

std::string describePixels(uint16_t bits, uint16_t samples, uint16_t photometric)
{
    std::string depth = std::to_string(bits) + "-bit";
    if (photometric == PHOTOMETRIC_PALETTE) return depth + " palette";
    if (samples == 1) return bits == 1 ? "1-bit" : depth + " grey";
    return std::to_string(samples) + " samples of " + depth;
}

class TiffReader : public RowReader {
public:
    ~TiffReader() override
    {
        // The RGBA state refers to the open TIFF, so it is ended before the handle is closed.
        if (rgbaStarted_) TIFFRGBAImageEnd(&rgba_);
        if (tif_) TIFFClose(tif_);
    }

    bool open(const std::string& path, int threshold, std::string* error)
    {
        tif_ = openTiff(path, "r", &message_);
        if (!tif_) {
            *error = message_.empty() ? "cannot open as TIFF" : message_;
            return false;
        }
        describe();
        cutoff_ = threshold >= 0 ? threshold : 128;
        return true;
    }

    bool readRow(uint8_t* row) override
    {
        // Both paths read row_ and leave it alone. It moves on below after a success, so rows are
        // handed out strictly in order.
        bool done = direct_ ? readDirect(row) : readThroughRgba(row);
        if (!done && error_.empty()) {
            error_ = message_.empty() ? "TIFF: cannot read row " + std::to_string(row_) : message_;
        }
        row_ += done ? 1 : 0;
        return done;
    }

private:
    void describe()
    {
        uint32_t width = 0, height = 0;
        uint16_t bits = 1, samples = 1, compression = COMPRESSION_NONE, unit = RESUNIT_INCH;
        uint16_t photometric = PHOTOMETRIC_MINISWHITE;  // what readers assume when it is missing
        float resolutionX = 0, resolutionY = 0;
        // The variables keep their initial values when a tag is absent: a missing width or height
        // becomes 0, and a missing resolution ends as 0, not given.
        TIFFGetField(tif_, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif_, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetFieldDefaulted(tif_, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(tif_, TIFFTAG_COMPRESSION, &compression);
        TIFFGetField(tif_, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetFieldDefaulted(tif_, TIFFTAG_RESOLUTIONUNIT, &unit);
        TIFFGetField(tif_, TIFFTAG_XRESOLUTION, &resolutionX);
        TIFFGetField(tif_, TIFFTAG_YRESOLUTION, &resolutionY);
        bool oneBit = bits == 1 && samples == 1;
        bool grey = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
        // Just this layout has scanlines that are already our packed rows, apart from polarity.
        // Palettes need their colours looked up, and tiles cannot be read by scanline.
        direct_ = oneBit && grey && !TIFFIsTiled(tif_);
        invert_ = photometric == PHOTOMETRIC_MINISBLACK;
        info_.type = ImageType::Tiff;
        // Sizes beyond int32_t become -1, which sizeProblem refuses as out of range; a plain cast
        // could give some other wrong number.
        info_.width = width > uint32_t(INT32_MAX) ? -1 : int32_t(width);
        info_.height = height > uint32_t(INT32_MAX) ? -1 : int32_t(height);
        info_.bilevel = oneBit && (grey || photometric == PHOTOMETRIC_PALETTE);
        info_.pixels = describePixels(bits, samples, photometric);
        info_.compression = compressionName(compression);
        info_.dpiX = dotsPerInch(resolutionX, unit);
        info_.dpiY = dotsPerInch(resolutionY, unit);
    }

    bool readDirect(uint8_t* row)
    {
        if (TIFFReadScanline(tif_, row, uint32_t(row_), 0) < 0) return false;
        if (invert_) {
            // MINISBLACK stores black as 0, so the bits are flipped. That also sets the padding
            // bits, which clearRowTail then clears.
            for (size_t i = 0; i < rowBytesOf(info_.width); i++) row[i] = uint8_t(~row[i]);
        }
        clearRowTail(row, info_.width);
        return true;
    }

    // Every other layout, through libtiff's RGBA reader, a band of rows at a time.
    bool readThroughRgba(uint8_t* row)
    {
        // At the start bandStart_ and bandRows_ are both 0, so row 0 loads the first band. With
        // bands of 64 rows, row 64 loads the next.
        if (row_ >= bandStart_ + bandRows_ && !readBand()) return false;
        const uint32_t* pixels = &band_[size_t(row_ - bandStart_) * size_t(info_.width)];
        memset(row, 0, rowBytesOf(info_.width));
        for (int32_t x = 0; x < info_.width; x++) {
            uint32_t p = pixels[x];
            int alpha = int(TIFFGetA(p));
            int grey = (luminance(int(TIFFGetR(p)), int(TIFFGetG(p)), int(TIFFGetB(p))) * alpha +
                        255 * (255 - alpha)) /
                       255;
            if (grey < cutoff_) row[x / 8] |= uint8_t(0x80 >> (x % 8));
        }
        return true;
    }

    bool readBand()
    {
        if (!rgbaStarted_) {
            char why[1024] = "";
            if (!TIFFRGBAImageBegin(&rgba_, tif_, 0, why)) {
                error_ = std::string("TIFF: ") + why;
                return false;
            }
            rgbaStarted_ = true;
            // Makes libtiff put the top row first in the raster, which the index into band_ relies
            // on; its default is bottom row first.
            rgba_.req_orientation = ORIENTATION_TOPLEFT;
            // Sized once for a full band. Later bands have the same height, or fewer rows at the
            // end of the image.
            band_.resize(size_t(bandHeight()) * size_t(info_.width));
        }
        bandStart_ = row_;
        bandRows_ = std::min(bandHeight(), info_.height - row_);
        // Makes libtiff begin at this row of the image, so that the band's first row is row_.
        rgba_.row_offset = row_;
        rgba_.col_offset = 0;
        return TIFFRGBAImageGet(&rgba_, band_.data(), uint32_t(info_.width), uint32_t(bandRows_)) != 0;
    }

    // Whole strips or tiles where they fit the budget, so each is decoded once.
    int32_t bandHeight() const
    {
        // The default of 1 serves files that name no strip or tile height.
        uint32_t natural = 1;
        if (!TIFFGetField(tif_, TIFFIsTiled(tif_) ? TIFFTAG_TILELENGTH : TIFFTAG_ROWSPERSTRIP, &natural)) {
            natural = 1;
        }
        // For 2480 pixels a row takes 9920 bytes, so 8 MiB hold 845 rows: strips of 64 rows are
        // read whole, while a single strip of 3508 rows is read in bands of 845. The lower bounds
        // of 1 avoid dividing by zero and keep the clamp's upper limit from falling below its
        // lower one.
        size_t budget = std::max<size_t>(RGBA_BAND_BYTES / (size_t(std::max(info_.width, 1)) * 4), 1);
        return int32_t(
            std::clamp<size_t>(natural, 1, std::min<size_t>(budget, size_t(std::max(info_.height, 1)))));
    }

    TIFF* tif_ = nullptr;
    std::string message_;
    bool direct_ = false;
    bool invert_ = false;
    int cutoff_ = 128;
    int32_t row_ = 0;
    TIFFRGBAImage rgba_ = {};
    bool rgbaStarted_ = false;
    std::vector<uint32_t> band_;
    int32_t bandStart_ = 0;
    int32_t bandRows_ = 0;
};

// Pages of Group 4, one strip each: rows coded by libtiff, or coded data
// appended to the strip as they come (libtiff adds each piece to the strip's
// byte count), each page a directory of its own.
class TiffDocument : public DocumentWriter {
public:
    ~TiffDocument() override
    {
        if (tif_) TIFFClose(tif_);
    }

    bool begin(const std::string& path) override
    {
        // The path is opened for writing from scratch; an existing file is truncated.
        tif_ = openTiff(path, "w", &message_);
        return tif_ || fail("cannot create");
    }

    bool beginPage(const PageFormat& format, bool coded) override
    {
        // The copy buffer and the row counter start afresh, since pages may differ in width and
        // libtiff numbers rows within the page.
        row_.resize(rowBytesOf(format.width));
        rowIndex_ = 0;
        TIFFSetField(tif_, TIFFTAG_IMAGEWIDTH, uint32_t(format.width));
        TIFFSetField(tif_, TIFFTAG_IMAGELENGTH, uint32_t(format.height));
        TIFFSetField(tif_, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif_, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif_, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        // Rows given to writeRow have 1 as black, which is MINISWHITE. Coded data are stored
        // undecoded, so a different polarity has to be stated in the tag.
        bool minIsBlack = coded && format.blackIs1;
        TIFFSetField(tif_, TIFFTAG_PHOTOMETRIC, minIsBlack ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif_, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        TIFFSetField(tif_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // As many rows per strip as the page has makes one strip, the strip 0 that writeCoded
        // appends to.
        TIFFSetField(tif_, TIFFTAG_ROWSPERSTRIP, uint32_t(format.height));
        // Coded rows cannot be rearranged without decoding, so their orientation travels as a tag.
        // Top left is the default and needs none.
        if (coded && format.orientation != ORIENTATION_TOPLEFT) {
            TIFFSetField(tif_, TIFFTAG_ORIENTATION, uint16_t(format.orientation));
        }
        if (format.dpiX > 0 && format.dpiY > 0) {
            TIFFSetField(tif_, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
            TIFFSetField(tif_, TIFFTAG_XRESOLUTION, float(format.dpiX));
            TIFFSetField(tif_, TIFFTAG_YRESOLUTION, float(format.dpiY));
        }
        // The first page goes unmarked, because it is begun before a second one is known to
        // follow.
        if (pages_ > 0) TIFFSetField(tif_, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        // Coded pieces bypass the encoder, so its buffer is set up for pages written by rows
        // alone.
        return coded || TIFFWriteBufferSetup(tif_, nullptr, WRITE_BUFFER_BYTES) ||
               fail("cannot set up the strip");
    }

    bool writeCoded(const uint8_t* data, size_t size) override
    {
        // libtiff takes the buffer as writable; it does not change it when it needs no bit reversal.
        return TIFFWriteRawStrip(tif_, 0, const_cast<uint8_t*>(data), tmsize_t(size)) == tmsize_t(size) ||
               fail("write failed");
    }

    bool writeRow(const uint8_t* row) override
    {
        // libtiff may work in the buffer it is given.
        memcpy(row_.data(), row, row_.size());
        return TIFFWriteScanline(tif_, row_.data(), rowIndex_++, 0) >= 0 || fail("write failed");
    }

    bool endPage() override
    {
        pages_++;
        // Writing the directory closes the page and gives the next beginPage an empty one. A
        // message kept from any earlier call also fails the page, even if this call succeeds.
        return (TIFFWriteDirectory(tif_) == 1 && message_.empty()) ||
               fail("cannot write the page's directory");
    }

    bool finish() override
    {
        // TIFFClose returns nothing, so the flush before it supplies a status, and message_ is
        // looked at after it for errors raised while closing.
        bool flushed = TIFFFlush(tif_) == 1;
        TIFFClose(tif_);
        tif_ = nullptr;
        return (flushed && message_.empty()) || fail("write failed");
    }

private:
    bool fail(const char* what)
    {
        // libtiff's own words are preferred; the given text stands in when it said nothing.
        error_ = message_.empty() ? std::string(what) : message_;
        return false;
    }

    TIFF* tif_ = nullptr;
    std::string message_;
    std::vector<uint8_t> row_;
    uint32_t rowIndex_ = 0;
    int pages_ = 0;
};

}  // namespace

std::unique_ptr<RowReader> openTiffReader(const std::string& path, int threshold, std::string* error)
{
    std::unique_ptr<TiffReader> reader(new TiffReader);
    if (!reader->open(path, threshold, error)) return nullptr;
    return reader;
}

bool readTiffLayout(const std::string& path, TiffLayout* layout, std::string* error)
{
    std::string message;
    TIFF* tif = openTiff(path, "r", &message);
    if (!tif) {
        *error = message.empty() ? "cannot open as TIFF" : message;
        return false;
    }
    *layout = TiffLayout{};
    // Counts the pages of the whole file; the tags read below belong to the first directory.
    layout->pages = int(TIFFNumberOfDirectories(tif));
    uint16_t bits = 1, samples = 1, compression = COMPRESSION_NONE, fill = FILLORDER_MSB2LSB;
    uint16_t photometric = PHOTOMETRIC_MINISWHITE, orientation = ORIENTATION_TOPLEFT;
    uint32_t options = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fill);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    bool grey = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
    bool group4 = compression == COMPRESSION_CCITTFAX4 && bits == 1 && samples == 1 && grey;
    // Uncompressed mode may be in the data; the project's decoder refuses it, libtiff's reads it.
    if (group4) TIFFGetField(tif, TIFFTAG_GROUP4OPTIONS, &options);
    // The data can be copied as one run of bytes only if they lie in a single strip: tiles or
    // several strips are each coded separately.
    group4 =
        group4 && !(options & GROUP4OPT_UNCOMPRESSED) && !TIFFIsTiled(tif) && TIFFNumberOfStrips(tif) == 1;
    // The tag's defined values run from 1 to 8; anything else rules out the copy.
    group4 = group4 && orientation >= ORIENTATION_TOPLEFT && orientation <= ORIENTATION_LEFTBOT;
    if (group4) {
        // Offset and size locate the coded bytes in the file. A zero in either means there is
        // nothing to copy.
        layout->offset = TIFFGetStrileOffset(tif, 0);
        layout->size = TIFFGetStrileByteCount(tif, 0);
        group4 = layout->offset > 0 && layout->size > 0;
    }
    // A file that does not qualify is still a success: true means the TIFF could be opened, and
    // group4Strip tells whether its strip can be copied.
    layout->group4Strip = group4;
    // With this fill order the bytes need reverseBitOrder before they go into a file that is
    // marked most significant bit first.
    layout->reversed = fill == FILLORDER_LSB2MSB;
    layout->minIsBlack = photometric == PHOTOMETRIC_MINISBLACK;
    layout->orientation = group4 ? orientation : ORIENTATION_TOPLEFT;
    TIFFClose(tif);
    return true;
}

std::unique_ptr<DocumentWriter> makeTiffDocument()
{
    return std::unique_ptr<DocumentWriter>(new TiffDocument);
}
