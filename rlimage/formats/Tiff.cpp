#include "rlimage/formats/Tiff.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <tiffio.h>

#include "rlimage/files/Files.h"
#include "rlimage/files/TempFile.h"
#include "rlimage/raster/Group4.h"

namespace rlimage {

namespace {

// Decoded RGBA rows kept at once on the general read path.
const size_t RGBA_BAND_BYTES = size_t(8) << 20;
// Notes about tags and directories kept for one file; a damaged file can have thousands.
const size_t NOTES_MAX = 8;
const double CENTIMETRES_PER_INCH = 2.54;
// What the scan of the chain's directories reads at once.
const size_t SCAN_WINDOW_BYTES = size_t(64) << 10;

// Modules whose warnings mean the pixels are damaged: libtiff's decoders say
// "Premature EOF" or "Bad code word" as warnings and go on with a made-up row.
const char* const DECODER_MODULES[] = {"Fax3",
                                       "Fax4",
                                       "LZW",
                                       "PackBits",
                                       "ZIP",
                                       "Deflate",
                                       "JPEG",
                                       "OJPEG",
                                       "LERC",
                                       "ZSTD",
                                       "LZMA",
                                       "Thunder",
                                       "NeXT",
                                       "DumpMode",
                                       "Predictor",
                                       "PixarLog",
                                       "SGILog",
                                       "LogLuv",
                                       "JBIG",
                                       "WEBP",
                                       "TIFFFillStrip",
                                       "TIFFFillTile",
                                       "TIFFReadEncoded",
                                       "TIFFReadRaw",
                                       "TIFFReadScanline",
                                       "TIFFReadTile",
                                       "TIFFRGBA",
                                       "gtStrip",
                                       "gtTile"};

bool isDecoderModule(const char* module)
{
    if (!module) return false;
    for (const char* prefix : DECODER_MODULES) {
        if (strncmp(module, prefix, strlen(prefix)) == 0) return true;
    }
    return strstr(module, "Decode") != nullptr;
}

std::string messageText(const char* module, const char* format, va_list args)
{
    char text[512];
    vsnprintf(text, sizeof text, format, args);
    return std::string("TIFF: ") + (module ? std::string(module) + ": " : std::string()) + text;
}

// What libtiff says about one file. Errors, and decoders' warnings once
// pixels are being read, are the file's failure; other warnings (tags,
// directories) are notes to print.
struct TiffMessages {
    std::string error;  // the first one says most
    std::vector<std::string> notes;
    bool readingPixels = false;
};

int onError(TIFF*, void* user, const char* module, const char* format, va_list args)
{
    TiffMessages* messages = static_cast<TiffMessages*>(user);
    if (messages->error.empty()) messages->error = messageText(module, format, args);
    return 1;
}

int onWarning(TIFF*, void* user, const char* module, const char* format, va_list args)
{
    TiffMessages* messages = static_cast<TiffMessages*>(user);
    if (messages->readingPixels && isDecoderModule(module))
        return onError(nullptr, user, module, format, args);
    if (messages->notes.size() < NOTES_MAX) messages->notes.push_back(messageText(module, format, args));
    return 1;
}

// Written files are opened here, not by libtiff, whose "w" truncates even a
// fresh temporary file (see openForWriting); libtiff closes the descriptor.
TIFF* openTiff(const std::string& path, const char* mode, TiffMessages* messages)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, onError, messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, onWarning, messages);
    TIFF* tif = nullptr;
    if (mode[0] != 'w') {
        tif = TIFFOpenExt(path.c_str(), mode, options);
    } else {
        int fd = openForWriting(path, true);
        tif = fd >= 0 ? TIFFFdOpenExt(fd, path.c_str(), mode, options) : nullptr;
        if (!tif && fd >= 0) close(fd);
    }
    TIFFOpenOptionsFree(options);
    return tif;
}

// As the file gives it, fractions kept: 80 pixels/cm is 203.2 dpi. 0: none.
double dotsPerInch(float resolution, uint16_t unit)
{
    if (!(resolution > 0) || unit == RESUNIT_NONE || resolution > 1e9f) return 0;
    return unit == RESUNIT_CENTIMETER ? double(resolution) * CENTIMETRES_PER_INCH : double(resolution);
}

// libtiff's words after ours: "cannot read page 3 (TIFF: ...)".
std::string withLibraryWords(const std::string& ours, const std::string& libtiffs)
{
    return libtiffs.empty() ? ours : ours + " (" + libtiffs + ")";
}

std::string compressionName(uint16_t compression)
{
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

void mirrorRow(uint8_t* row, int32_t width)
{
    std::vector<uint8_t> copy(row, row + rowBytesOf(width));
    memset(row, 0, copy.size());
    for (int32_t x = 0; x < width; x++) {
        if (copy[size_t(x) / 8] & (0x80 >> (x % 8))) {
            int32_t to = width - 1 - x;
            setBlack(row, to);
        }
    }
}

// Reads one page in the order its rows are stored, then turns it upright:
// orientations 2 and 3 mirror each row, 3 and 4 give the rows bottom first,
// through an unnamed temporary file of the page's 1-bit rows (a strip can be
// the whole page, so memory cannot hold it).
class TiffReader : public RowReader {
public:
    ~TiffReader() override
    {
        if (rgbaStarted_) TIFFRGBAImageEnd(&rgba_);
        if (tif_) TIFFClose(tif_);
        if (spool_) fclose(spool_);
        if (stripFile_) fclose(stripFile_);
    }

    bool open(const std::string& path, int32_t page, int threshold, std::string* error)
    {
        tif_ = openTiff(path, "r", &messages_);
        if (!tif_ || !messages_.error.empty()) {
            *error = withLibraryWords("cannot open as TIFF", messages_.error);
            return false;
        }
        std::vector<std::string> firstNotes = std::move(messages_.notes);
        messages_ = TiffMessages{};
        int32_t pages = 0;
        tdir_t directory = 0;
        if (!findPage(page, &pages, &directory, error)) return false;
        if (page < 0 || page >= pages) {
            *error = noSuchPageText(pages, page);
            return false;
        }
        messages_ = TiffMessages{};
        if (directory != 0 && (!TIFFSetDirectory(tif_, directory) || !messages_.error.empty())) {
            *error =
                withLibraryWords("cannot read page " + std::to_string(int64_t(page) + 1), messages_.error);
            return false;
        }
        warnings_ = directory == 0 ? std::move(firstNotes) : std::move(messages_.notes);
        messages_ = TiffMessages{};
        threshold_ = threshold;
        path_ = path;
        describe(pages, page);
        return true;
    }

    bool readRow(uint8_t* row) override
    {
        // Refused here, not at open: a page copied as it stands is only described.
        if (row_ == 0 && error_.empty()) error_ = orientationProblem();
        if (!error_.empty()) return false;
        bool bottomUp = orientation_ == ORIENTATION_BOTRIGHT || orientation_ == ORIENTATION_BOTLEFT;
        bool done = bottomUp ? readFromSpool(row) : readStored(row);
        if (done && (orientation_ == ORIENTATION_TOPRIGHT || orientation_ == ORIENTATION_BOTRIGHT)) {
            mirrorRow(row, info_.width);
        }
        for (std::string& note : messages_.notes) warnings_.push_back(note);
        messages_.notes.clear();
        row_ += done ? 1 : 0;
        return done;
    }

private:
    // How many pages there are, and which directory page `page` is. The
    // chain is libtiff's to walk: a link that leads nowhere is damage, as
    // the pages after it would be lost without a word. A file of nothing
    // but thumbnails and masks has its every directory as a page, as before
    // they were told apart.
    bool findPage(int32_t page, int32_t* pages, tdir_t* directory, std::string* error)
    {
        const tdir_t directories = TIFFNumberOfDirectories(tif_);
        std::vector<bool> subsidiary = subsidiaryDirectories(directories);
        int32_t count = 0;
        for (tdir_t d = 0; d < directories && count < INT32_MAX; d++) {
            if (subsidiary[d]) continue;
            if (count == page) *directory = d;
            count++;
        }
        if (!messages_.error.empty()) {
            *error =
                withLibraryWords("cannot read page " + std::to_string(int64_t(count) + 1), messages_.error);
            return false;
        }
        *pages = count;
        if (count == 0) {
            *pages = int32_t(std::min<tdir_t>(directories, INT32_MAX));
            *directory = tdir_t(std::max(page, 0));
        }
        return true;
    }

    // Which of the chain's directories are thumbnails or masks (NewSubfileType
    // bits 0 and 2), not pages of their own, as tiff2pdf counts them. Their
    // entries are read here: reading each directory through
    // libtiff costs some 30 times as much, and a multi-page file is walked
    // again at each of its pages. A directory whose entries cannot be read
    // here is taken for a page, which libtiff then reads or refuses.
    std::vector<bool> subsidiaryDirectories(tdir_t directories)
    {
        std::vector<bool> subsidiary(directories, false);
        const bool big = TIFFIsBigTIFF(tif_);
        const size_t countBytes = big ? 8 : 2, entryBytes = big ? 20 : 12, linkBytes = big ? 8 : 4;
        uint64_t at = TIFFCurrentDirOffset(tif_);  // the first, as the file has just been opened
        std::vector<uint8_t> entries;
        for (tdir_t d = 0; d < directories && at != 0; d++) {
            uint8_t head[8];
            if (!readAt(at, head, countBytes)) break;
            const uint64_t count = number(head, countBytes);
            if (count > UINT16_MAX) break;  // more than a classic file's directory can hold
            entries.resize(size_t(count) * entryBytes + linkBytes);
            if (!readAt(at + countBytes, entries.data(), entries.size())) break;
            for (uint64_t i = 0; i < count; i++) {
                const uint8_t* entry = &entries[size_t(i) * entryBytes];
                if (number(entry, 2) != TIFFTAG_SUBFILETYPE) continue;
                uint64_t type = 0;
                subsidiary[d] =
                    subfileType(entry, big, &type) && (type & (FILETYPE_REDUCEDIMAGE | FILETYPE_MASK));
                break;
            }
            at = number(&entries[size_t(count) * entryBytes], linkBytes);
        }
        return subsidiary;
    }

    // An entry's value when it is one number held in the entry, as libtiff
    // takes NewSubfileType.
    bool subfileType(const uint8_t* entry, bool big, uint64_t* type) const
    {
        const uint64_t kind = number(entry + 2, 2), count = number(entry + 4, big ? 8 : 4);
        const uint8_t* value = entry + (big ? 12 : 8);
        if (count != 1) return false;
        if (kind == TIFF_BYTE)
            *type = value[0];
        else if (kind == TIFF_SHORT)
            *type = number(value, 2);
        else if (kind == TIFF_LONG)
            *type = number(value, 4);
        else if (kind == TIFF_LONG8 && big)
            *type = number(value, 8);
        else
            return false;
        return true;
    }

    // Bytes of the file through a window of SCAN_WINDOW_BYTES, as a
    // multi-page file's directories lie a few hundred bytes apart.
    bool readAt(uint64_t at, uint8_t* to, size_t bytes)
    {
        const bool inside = at >= windowStart_ && at - windowStart_ <= window_.size() &&
                            window_.size() - (at - windowStart_) >= bytes;
        if (!inside) {
            window_.resize(std::max(bytes, SCAN_WINDOW_BYTES));
            size_t got = 0;
            while (got < window_.size() && at + got <= uint64_t(INT64_MAX)) {
                ssize_t n =
                    pread(TIFFFileno(tif_), window_.data() + got, window_.size() - got, off_t(at + got));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                got += size_t(n);
            }
            window_.resize(got);
            windowStart_ = at;
            if (got < bytes) return false;
        }
        memcpy(to, &window_[size_t(at - windowStart_)], bytes);
        return true;
    }

    // A number of `bytes` bytes in the file's byte order.
    uint64_t number(const uint8_t* from, size_t bytes) const
    {
        uint64_t value = 0;
        for (size_t i = 0; i < bytes; i++) {
            const size_t at = TIFFIsBigEndian(tif_) ? i : bytes - 1 - i;
            value = value << 8 | from[at];
        }
        return value;
    }

    void describe(int32_t pages, int32_t page)
    {
        uint32_t width = 0, height = 0;
        uint16_t bits = 1, samples = 1, compression = COMPRESSION_NONE, unit = RESUNIT_INCH;
        uint16_t photometric = PHOTOMETRIC_MINISWHITE;  // what readers assume when it is missing
        float resolutionX = 0, resolutionY = 0;
        TIFFGetField(tif_, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif_, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetFieldDefaulted(tif_, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(tif_, TIFFTAG_COMPRESSION, &compression);
        TIFFGetField(tif_, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetFieldDefaulted(tif_, TIFFTAG_RESOLUTIONUNIT, &unit);
        TIFFGetFieldDefaulted(tif_, TIFFTAG_ORIENTATION, &orientation_);
        TIFFGetField(tif_, TIFFTAG_XRESOLUTION, &resolutionX);
        TIFFGetField(tif_, TIFFTAG_YRESOLUTION, &resolutionY);
        bool oneBit = bits == 1 && samples == 1;
        bool grey = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
        direct_ = oneBit && grey && !TIFFIsTiled(tif_);
        invert_ = photometric == PHOTOMETRIC_MINISBLACK;
        // 1-bit grey is exact, a two-colour palette splits between its colours, the rest go by the threshold.
        const bool palette = oneBit && photometric == PHOTOMETRIC_PALETTE;
        const int split = palette ? twoColourCut() : -1;
        cut_ = oneBit && grey ? -1 : threshold_ >= 0 ? threshold_ : palette ? split : oneBit ? 128 : -1;
        info_.type = ImageType::Tiff;
        info_.width = width > uint32_t(INT32_MAX) ? -1 : int32_t(width);
        info_.height = height > uint32_t(INT32_MAX) ? -1 : int32_t(height);
        info_.pages = pages;
        info_.page = page;
        // Two colours equally light are judged as grey is.
        info_.bilevel = oneBit && (grey || (palette && split >= 0));
        info_.pixels = describePixels(bits, samples, photometric);
        info_.compression = compressionName(compression);
        info_.dpiX = dotsPerInch(resolutionX, unit);
        info_.dpiY = dotsPerInch(resolutionY, unit);
        info_.resolutionInCentimetres = unit == RESUNIT_CENTIMETER;
        describeGroup4(oneBit && grey && compression == COMPRESSION_CCITTFAX4);
        ownDecoder_ = direct_ && compression == COMPRESSION_CCITTFAX4 && !uncompressedMode();
    }

    // The cut between a two-colour palette's entries: the lighter one's
    // luminance, so that the darker is black and the lighter white, whatever
    // the colours. The entries as the RGBA rows give them: a map of 16-bit
    // values taken to 8 bits, or as it stands when every value is below 256
    // (libtiff takes such a map for one of 8 bits). Two entries equally
    // light cannot be told apart: -1, pure black and white only, as grey.
    int twoColourCut()
    {
        uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (!TIFFGetField(tif_, TIFFTAG_COLORMAP, &red, &green, &blue)) return -1;
        bool eightBit = true;
        for (int i = 0; i < 2; i++) eightBit = eightBit && red[i] < 256 && green[i] < 256 && blue[i] < 256;
        const int shift = eightBit ? 0 : 8;
        int light[2];
        for (int i = 0; i < 2; i++)
            light[i] = luminance(red[i] >> shift, green[i] >> shift, blue[i] >> shift);
        return light[0] == light[1] ? -1 : std::max(light[0], light[1]);
    }

    // Uncompressed mode may be in such data; the project's decoder refuses it, libtiff's reads it.
    bool uncompressedMode()
    {
        uint32_t options = 0;
        TIFFGetField(tif_, TIFFTAG_GROUP4OPTIONS, &options);
        return (options & GROUP4OPT_UNCOMPRESSED) != 0;
    }

    // Where a page of one Group 4 strip keeps its data, for a copy as they stand.
    void describeGroup4(bool group4)
    {
        uint16_t fill = FILLORDER_MSB2LSB;
        TIFFGetFieldDefaulted(tif_, TIFFTAG_FILLORDER, &fill);
        group4 = group4 && !uncompressedMode() && !TIFFIsTiled(tif_) && TIFFNumberOfStrips(tif_) == 1;
        group4 = group4 && orientation_ >= ORIENTATION_TOPLEFT && orientation_ <= ORIENTATION_LEFTBOT;
        Group4Data& data = info_.group4;
        if (group4) {
            data.offset = TIFFGetStrileOffset(tif_, 0);
            data.size = TIFFGetStrileByteCount(tif_, 0);
            group4 = data.offset > 0 && data.size > 0;
        }
        data.usable = group4;
        data.reversed = fill == FILLORDER_LSB2MSB;
        data.blackIs1 = invert_;
        data.orientation = group4 ? orientation_ : ORIENTATION_TOPLEFT;
    }

    std::string orientationProblem() const
    {
        if (orientation_ >= ORIENTATION_TOPLEFT && orientation_ <= ORIENTATION_BOTLEFT) return std::string();
        if (orientation_ >= ORIENTATION_LEFTTOP && orientation_ <= ORIENTATION_LEFTBOT) {
            return "TIFF orientation " + std::to_string(orientation_) +
                   " (rows and columns swapped) is not supported; turn the page upright first";
        }
        return "TIFF orientation " + std::to_string(orientation_) + " is not a valid orientation";
    }

    // The next row as stored; any damage libtiff reports is this row's failure.
    bool readStored(uint8_t* row)
    {
        messages_.readingPixels = true;
        bool done = direct_ ? readDirect(row) : readThroughRgba(row);
        messages_.readingPixels = false;
        if (done && messages_.error.empty()) return true;
        if (error_.empty()) {
            error_ =
                "damaged data in row " + std::to_string(storedRow_ + 1) + " of " +
                std::to_string(info_.height) +
                (messages_.error.empty() ? std::string(": TIFF: cannot read it") : ": " + messages_.error);
        }
        return false;
    }

    // Bottom-up pages: every stored row into the spool first, then the rows from the last.
    bool readFromSpool(uint8_t* row)
    {
        const size_t rowBytes = rowBytesOf(info_.width);
        if (!spool_ && !fillSpool(row)) return false;
        int64_t at = int64_t(info_.height - 1 - row_) * int64_t(rowBytes);
        bool read = fseeko(spool_, off_t(at), SEEK_SET) == 0 && fread(row, 1, rowBytes, spool_) == rowBytes;
        if (!read) error_ = "cannot read back the temporary file of rows: " + systemError();
        return read;
    }

    bool fillSpool(uint8_t* row)
    {
        // An unnamed file in the temporary folder, as every spool is.
        std::string why;
        if (rowSpool_.create(temporaryFolder(), "filterhost-rows", &why)) {
            spool_ = openFile(rowSpool_.path(), "r+b");
            if (!spool_) why = systemError();
        }
        if (!spool_) {
            error_ = "cannot create a temporary file for the rows of a bottom-up page: " + why;
            return false;
        }
        const size_t rowBytes = rowBytesOf(info_.width);
        for (int32_t y = 0; y < info_.height; y++) {
            if (!readStored(row)) return false;
            if (fwrite(row, 1, rowBytes, spool_) != rowBytes) {
                error_ = "cannot write the temporary file of rows: " + systemError();
                return false;
            }
        }
        return true;
    }

    bool readDirect(uint8_t* row)
    {
        bool read = ownDecoder_ ? readGroup4(row) : TIFFReadScanline(tif_, row, uint32_t(storedRow_), 0) >= 0;
        if (!read) return false;
        if (invert_) {
            for (size_t i = 0; i < rowBytesOf(info_.width); i++) row[i] = uint8_t(~row[i]);
        }
        clearRowTail(row, info_.width);
        storedRow_++;
        return true;
    }

    // Group 4 strips through the project's decoder: libtiff says where each
    // strip lies, the bytes are read here a piece at a time.
    bool readGroup4(uint8_t* row)
    {
        if (stripRowsLeft_ == 0 && !startStrip()) return false;
        int32_t status = strips_.next(row);
        if (status == T6_ROW_READY) {
            stripRowsLeft_--;
            return true;
        }
        if (!messages_.error.empty()) return false;
        messages_.error = "TIFF: strip " + std::to_string(strip_ + 1) + " of " +
                          std::to_string(TIFFNumberOfStrips(tif_)) + ": " +
                          (strips_.readFailed() ? "cannot read it: " + systemErrorOf(strips_.readError())
                                                : std::string(t6StatusText(status)));
        return false;
    }

    bool startStrip()
    {
        if (!stripFile_ && !openStrips()) return false;
        uint32_t rowsPerStrip = UINT32_MAX;
        TIFFGetFieldDefaulted(tif_, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        rowsPerStrip = std::clamp<uint32_t>(rowsPerStrip, 1, uint32_t(std::max(info_.height, 1)));
        strip_ = uint32_t(storedRow_) / rowsPerStrip;
        if (strip_ >= TIFFNumberOfStrips(tif_)) {
            messages_.error = "TIFF: the file has " + std::to_string(TIFFNumberOfStrips(tif_)) +
                              " strips, too few for its rows";
            return false;
        }
        uint64_t offset = TIFFGetStrileOffset(tif_, strip_);
        uint64_t size = TIFFGetStrileByteCount(tif_, strip_);
        stripRowsLeft_ = std::min<int64_t>(rowsPerStrip, int64_t(info_.height) - storedRow_);
        if (!messages_.error.empty()) return false;
        if (!strips_.startStrip(offset, size, int32_t(stripRowsLeft_))) {
            messages_.error = "TIFF: rows of this size cannot be decoded";
            return false;
        }
        return true;
    }

    bool openStrips()
    {
        uint16_t fill = FILLORDER_MSB2LSB;
        TIFFGetFieldDefaulted(tif_, TIFFTAG_FILLORDER, &fill);
        stripFile_ = openFile(path_, "rb");
        if (!stripFile_) {
            messages_.error = "TIFF: cannot read the strips: " + systemError();
            return false;
        }
        if (!strips_.begin(stripFile_, info_.width, fill == FILLORDER_LSB2MSB)) {
            messages_.error = "TIFF: rows of this size cannot be decoded";
            return false;
        }
        return true;
    }

    // Every other layout, through libtiff's RGBA reader, a band of rows at a
    // time. Its colours come premultiplied by alpha, so over white paper a
    // pixel is its colour plus what the alpha leaves uncovered.
    bool readThroughRgba(uint8_t* row)
    {
        if (storedRow_ >= bandStart_ + bandRows_ && !readBand()) return false;
        const uint32_t* pixels = &band_[size_t(storedRow_ - bandStart_) * size_t(info_.width)];
        memset(row, 0, rowBytesOf(info_.width));
        for (int32_t x = 0; x < info_.width; x++) {
            uint32_t p = pixels[x];
            int lum = luminance(int(TIFFGetR(p)), int(TIFFGetG(p)), int(TIFFGetB(p)));
            uint32_t grey = uint32_t(std::min(lum + 255 - int(TIFFGetA(p)), 255));
            int black = pixelIsBlack(grey, 255, cut_);
            if (black < 0) {
                return failNotBilevel(storedRow_, x);
            }
            if (black) setBlack(row, x);
        }
        storedRow_++;
        return true;
    }

    bool readBand()
    {
        if (!rgbaStarted_) {
            char why[1024] = "";
            if (!TIFFRGBAImageBegin(&rgba_, tif_, 0, why)) {
                if (messages_.error.empty()) messages_.error = std::string("TIFF: ") + why;
                return false;
            }
            rgbaStarted_ = true;
            // Rows as stored: readRow turns the page, the same way for every layout.
            rgba_.req_orientation = rgba_.orientation;
            band_.resize(size_t(bandHeight()) * size_t(info_.width));
        }
        bandStart_ = storedRow_;
        bandRows_ = std::min(bandHeight(), info_.height - storedRow_);
        rgba_.row_offset = storedRow_;
        rgba_.col_offset = 0;
        return TIFFRGBAImageGet(&rgba_, band_.data(), uint32_t(info_.width), uint32_t(bandRows_)) != 0;
    }

    // Whole strips or tiles where they fit the budget, so each is decoded once.
    int32_t bandHeight() const
    {
        uint32_t natural = 1;
        if (!TIFFGetField(tif_, TIFFIsTiled(tif_) ? TIFFTAG_TILELENGTH : TIFFTAG_ROWSPERSTRIP, &natural)) {
            natural = 1;
        }
        size_t budget = std::max<size_t>(RGBA_BAND_BYTES / (size_t(std::max(info_.width, 1)) * 4), 1);
        return int32_t(
            std::clamp<size_t>(natural, 1, std::min<size_t>(budget, size_t(std::max(info_.height, 1)))));
    }

    TIFF* tif_ = nullptr;
    TiffMessages messages_;
    std::vector<uint8_t> window_;  // of the directory scan
    uint64_t windowStart_ = 0;
    bool direct_ = false;
    bool ownDecoder_ = false;  // direct_ and Group 4: the project's decoder, not libtiff's
    bool invert_ = false;
    int threshold_ = -1;
    int cut_ = -1;  // what pixelIsBlack is given on the RGBA path
    uint16_t orientation_ = ORIENTATION_TOPLEFT;
    int32_t row_ = 0;        // rows given out
    int32_t storedRow_ = 0;  // rows read from the file
    TempFile rowSpool_;
    FILE* spool_ = nullptr;  // rowSpool_ opened for reading and writing
    TIFFRGBAImage rgba_ = {};
    bool rgbaStarted_ = false;
    std::vector<uint32_t> band_;
    int32_t bandStart_ = 0;
    int32_t bandRows_ = 0;
    std::string path_;
    FILE* stripFile_ = nullptr;
    Group4Strips strips_;
    uint32_t strip_ = 0;
    int64_t stripRowsLeft_ = 0;
};

// Group 4 in one strip per page, each page a directory of its own: rows
// coded by the project's encoder, or a page's Group 4 data as they stand,
// either appended to the strip as they come (libtiff adds each piece to the
// strip's byte count).
class TiffWriter : public RowWriter {
public:
    ~TiffWriter() override
    {
        if (tif_) TIFFClose(tif_);
    }

    bool begin(const std::string& path, const ImageInfo& info) override
    {
        errno = 0;
        tif_ = openTiff(path, "w", &messages_);
        if (!tif_) return fail("cannot create");
        return startPage(info);
    }

    // Each page a directory of its own, marked as a page of the document.
    bool addPage(const ImageInfo& info) override
    {
        if (!endRows()) return false;
        errno = 0;
        return (TIFFWriteDirectory(tif_) && messages_.error.empty()) ? startPage(info) : fail("write failed");
    }

    bool keepsGroup4() const override { return true; }

    bool writeCoded(const uint8_t* data, size_t size) override
    {
        errno = 0;
        return appendToStrip(data, size) || fail("write failed");
    }

    bool writeRow(const uint8_t* row) override
    {
        // Started at the first row: a page of none has no strip data, as libtiff writes it.
        if (!encoding_ && !startRows()) return false;
        errno = 0;
        return coder_.row(row) == T6_OK || fail("write failed");
    }

    bool finish() override
    {
        if (!endRows()) return false;
        errno = 0;
        bool flushed = TIFFFlush(tif_) == 1;
        if (!flushed) fail("write failed");
        TIFFClose(tif_);
        tif_ = nullptr;
        return (flushed && messages_.error.empty()) || fail("write failed");
    }

private:
    bool appendToStrip(const uint8_t* data, size_t size)
    {
        // libtiff takes the buffer as writable; it does not change it when it needs no bit reversal.
        return TIFFWriteRawStrip(tif_, 0, const_cast<uint8_t*>(data), tmsize_t(size)) == tmsize_t(size);
    }

    static int32_t toStrip(void* context, const uint8_t* data, size_t size)
    {
        return static_cast<TiffWriter*>(context)->appendToStrip(data, size) ? 1 : 0;
    }

    bool startRows()
    {
        encoding_ = coder_.begin(width_, toStrip, this) == T6_OK;
        return encoding_ || fail("rows of this size cannot be coded");
    }

    // The end of block and the last coded bytes of a page's rows.
    bool endRows()
    {
        if (!encoding_) return true;
        encoding_ = false;
        errno = 0;
        return coder_.end() == T6_OK || fail("write failed");
    }

    bool startPage(const ImageInfo& info)
    {
        const bool coded = info.group4.usable;
        width_ = info.width;
        TIFFSetField(tif_, TIFFTAG_IMAGEWIDTH, uint32_t(info.width));
        TIFFSetField(tif_, TIFFTAG_IMAGELENGTH, uint32_t(info.height));
        TIFFSetField(tif_, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif_, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif_, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        bool minIsBlack = coded && info.group4.blackIs1;
        TIFFSetField(tif_, TIFFTAG_PHOTOMETRIC, minIsBlack ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif_, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        TIFFSetField(tif_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif_, TIFFTAG_ROWSPERSTRIP, uint32_t(std::max(info.height, 1)));
        if (coded && info.group4.orientation != ORIENTATION_TOPLEFT) {
            TIFFSetField(tif_, TIFFTAG_ORIENTATION, uint16_t(info.group4.orientation));
        }
        if (info.pages > 1) {
            TIFFSetField(tif_, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(tif_, TIFFTAG_PAGENUMBER, uint16_t(std::min(info.page, 65535)),
                         uint16_t(std::min(info.pages, 65535)));
        }
        if (info.dpiX > 0 && info.dpiY > 0) {
            // In the input's unit, so that 80 pixels/cm is written as exactly that.
            const bool perCentimetre = info.resolutionInCentimetres;
            const double inUnit = perCentimetre ? CENTIMETRES_PER_INCH : 1;
            TIFFSetField(tif_, TIFFTAG_RESOLUTIONUNIT, perCentimetre ? RESUNIT_CENTIMETER : RESUNIT_INCH);
            TIFFSetField(tif_, TIFFTAG_XRESOLUTION, float(info.dpiX / inUnit));
            TIFFSetField(tif_, TIFFTAG_YRESOLUTION, float(info.dpiY / inUnit));
        }
        return true;
    }

    // What the system said about a failed write (errno is cleared before each
    // call), else libtiff's first message ("Write error at scanline N" says less).
    bool fail(const char* what)
    {
        if (errno != 0 && error_.empty()) error_ = std::string(what) + ": " + strerror(errno);
        if (error_.empty()) error_ = messages_.error.empty() ? std::string(what) : messages_.error;
        return false;
    }

    TIFF* tif_ = nullptr;
    TiffMessages messages_;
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
