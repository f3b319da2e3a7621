// The one interface every image type is read and written through: rows of
// packed pixels, top row first, pixel 0 in the most significant bit, 1 = black
// and 0 = white, bits past the width zero. A conversion is then one loop
// (Convert.cpp), whatever the two types are, and never holds more than a row.
//
// Pages: a file holds `pages` images; a reader is opened on one of them
// (numbered from 0) and reads that page alone. A writer of a type that holds
// several images takes further pages with addPage after the rows of the last.
//
// Group 4 as it stands: a page whose file holds its Group 4 data in one
// piece says where (ImageInfo::group4), and a writer that keeps such data
// (keepsGroup4: PDF, TIFF) is given them through writeCoded instead of rows,
// for any page begun with an info whose group4.usable is set.
//
// Grey and colour: every reader turns a pixel into black or white by one rule
// (pixelIsBlack below): alpha is composited over white paper, colour becomes
// its luminance; with a threshold, grey below it is black; without one only
// pure black and pure white are accepted, and the first other pixel fails.
#ifndef RLIMAGE_ROWIO_H
#define RLIMAGE_ROWIO_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rlimage/ImageTypes.h"
#include "rlimage/include/rlimage.h"

namespace rlimage {

// Rows wider than this are refused before anything is allocated: every buffer
// here is a few rows, and a damaged header must not ask for gigabytes. At
// 1200 dpi it is some 350 metres.
enum { IMAGE_WIDTH_MAX = 1 << 24 };

// Where a page's Group 4 (T.6) data lie in its file, when they can be copied
// as they stand: a rl-g4 file's data, a TIFF page of one Group 4 strip.
struct Group4Data {
    bool usable = false;
    uint64_t offset = 0;
    uint64_t size = UINT64_MAX;  // UINT64_MAX: to the end of the file
    bool reversed = false;       // FillOrder 2: each byte's bits reversed on the way
    bool blackIs1 = false;       // min-is-black: 1 bits are black
    int orientation = 1;         // TIFF's 1..8; rows read from the page come upright
};

struct ImageInfo {
    ImageType type = ImageType::None;
    int32_t width = 0;
    int32_t height = 0;
    double dpiX = 0;  // dots per inch as the file gives them; 0: it does not say
    double dpiY = 0;
    bool resolutionInCentimetres = false;  // the file gives it per centimetre: a TIFF of it does too
    int32_t pages = 1;             // images in the file
    int32_t page = 0;              // the one this describes, from 0
    bool bilevel = true;           // false: grey or colour, judged by pixelIsBlack
    std::string pixels = "1-bit";  // how the file stores its pixels, for info
    std::string compression;       // as the file (or the filter) names it
    // What fltInfo reports besides, for the format's own types.
    int32_t formatId = 0;
    uint32_t bitsPerPixel = 1;
    uint32_t imageSize = 0;
    Group4Data group4;
};

// A number in words: 300, or 203.2 (at most four decimals, no trailing zeros).
inline std::string decimalText(double value)
{
    char text[64];
    snprintf(text, sizeof text, "%.4f", value);
    std::string shown = text;
    shown.erase(shown.find_last_not_of('0') + 1);
    if (shown.back() == '.') shown.pop_back();
    return shown;
}

// Why an image of this size cannot be converted, or "" when it can.
inline std::string sizeProblem(int32_t width, int32_t height)
{
    if (width < 0 || height < 0) return "the image size is out of range";
    if (width > IMAGE_WIDTH_MAX) {
        return "rows of " + std::to_string(width) + " pixels are wider than filterhost takes (" +
               std::to_string(int(IMAGE_WIDTH_MAX)) + ")";
    }
    return std::string();
}

inline size_t rowBytesOf(int32_t width)
{
    return width > 0 ? (size_t(width) + 7) / 8 : 0;
}

// Pixel x of a packed row made black.
inline void setBlack(uint8_t* row, int32_t x)
{
    row[x / 8] |= uint8_t(0x80 >> (x % 8));
}

// Clears the bits past the width in the last byte.
inline void clearRowTail(uint8_t* row, int32_t width)
{
    if (width % 8 != 0) row[width / 8] &= uint8_t(0xFF00 >> (width % 8));
}

// Luminance of an 8-bit colour (ITU-R BT.601 weights), 0..255.
inline int luminance(int red, int green, int blue)
{
    return (77 * red + 150 * green + 29 * blue) >> 8;
}

// What a pixel's grey level (0..maxValue, alpha already composited) is:
// 1 black, 0 white, -1 neither (only without a threshold: threshold < 0).
// threshold is on the 0..255 scale whatever maxValue is.
inline int pixelIsBlack(uint32_t grey, uint32_t maxValue, int threshold)
{
    if (threshold >= 0) return uint64_t(grey) * 255 < uint64_t(threshold) * maxValue ? 1 : 0;
    return grey == 0 ? 1 : grey == maxValue ? 0 : -1;
}

// Grey over white paper: `alpha` of `maxValue` covers, the rest is white.
inline uint32_t overWhite(uint32_t grey, uint32_t alpha, uint32_t maxValue)
{
    return uint32_t((uint64_t(grey) * alpha + uint64_t(maxValue) * (maxValue - alpha)) / maxValue);
}

// Why a reader without a threshold stopped at a pixel that is neither black
// nor white (x and y from 0). Columns count from 1 in words, as rows do in
// every message.
inline std::string notBilevelText(const ImageInfo& info, int32_t y, int32_t x)
{
    return "not a bilevel image (" + info.pixels + "): the pixel in column " +
           std::to_string(int64_t(x) + 1) + " of " + std::to_string(info.width) + ", row " +
           std::to_string(int64_t(y) + 1) + " of " + std::to_string(info.height) +
           ", is neither black nor white; give --threshold N to convert it (grey below N becomes black)";
}

// Why an input of several pages cannot go into one picture or file as it is;
// `each` says how to make one of each page ("write one file per page with %d in OUT").
inline std::string severalPagesText(int32_t pages, const std::string& each)
{
    return "has " + std::to_string(pages) + " pages: choose one with --page N, or " + each;
}

// Why page `page` (from 0) cannot be opened in a file of `pages` pages.
inline std::string noSuchPageText(int32_t pages, int32_t page)
{
    return "has " + std::to_string(pages) + (pages == 1 ? " page" : " pages") + ", no page " +
           std::to_string(int64_t(page) + 1);
}

class RowReader {
public:
    virtual ~RowReader() = default;
    const ImageInfo& info() const { return info_; }
    // Fills `row` (rowBytesOf(width) bytes) with the next row; false with
    // error() set when the file cannot give it.
    virtual bool readRow(uint8_t* row) = 0;
    const std::string& error() const { return error_; }
    // What kind of failure error() is: damaged data unless the reader says otherwise.
    rlimage_status status() const { return status_; }
    // Things worth telling that did not stop the reading (a damaged tag, say);
    // each is handed out once.
    std::vector<std::string> takeWarnings() { return std::move(warnings_); }

protected:
    // A reader without a threshold stops at the first pixel neither black nor white.
    bool failNotBilevel(int32_t y, int32_t x)
    {
        error_ = notBilevelText(info_, y, x);
        status_ = RLIMAGE_NOT_BILEVEL;
        return false;
    }

    ImageInfo info_;
    std::string error_;
    rlimage_status status_ = RLIMAGE_INPUT_DAMAGED;
    std::vector<std::string> warnings_;
};

class Jbig2PdfPage;

class RowWriter {
public:
    virtual ~RowWriter() = default;
    // Creates `path` for an image of info's size and resolution.
    virtual bool begin(const std::string& path, const ImageInfo& info) = 0;
    virtual bool writeRow(const uint8_t* row) = 0;
    // Starts another page after the rows of the last; only types that hold
    // several images (typeHoldsPages) take it.
    virtual bool addPage(const ImageInfo&)
    {
        error_ = "this type holds one image";
        return false;
    }
    // True for writers that take a page's Group 4 data as they stand.
    virtual bool keepsGroup4() const { return false; }
    // The Group 4 data of a page begun with info.group4.usable, in pieces,
    // most significant bit first (already reversed for FillOrder 2).
    virtual bool writeCoded(const uint8_t*, size_t)
    {
        error_ = "this type takes rows only";
        return false;
    }
    // A page coded apart and complete (PdfJbig2.h), for the page just begun,
    // instead of its rows; taken from `page`. JBIG2 PDF writers only.
    virtual bool writeCodedPage(std::unique_ptr<Jbig2PdfPage>&)
    {
        error_ = "this type takes no page coded apart";
        return false;
    }
    // Completes and closes the file. A writer destroyed without it has failed.
    virtual bool finish() = 0;
    const std::string& error() const { return error_; }

protected:
    std::string error_;
};

}  // namespace rlimage

#endif
