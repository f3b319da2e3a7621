// The one interface every image type is read and written through: rows of
// packed pixels, top row first, pixel 0 in the most significant bit, 1 = black
// and 0 = white, bits past the width zero. A conversion is then one loop
// (Convert.cpp), whatever the two types are, and never holds more than a row.
#ifndef RLFILTER_CLI_ROWIO_H
#define RLFILTER_CLI_ROWIO_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "filterhost/ImageTypes.h"

// Rows wider than this are refused before anything is allocated: every buffer
// here is a few rows, and a damaged header must not ask for gigabytes. At
// 1200 dpi it is some 350 metres.
enum { IMAGE_WIDTH_MAX = 1 << 24 };

struct ImageInfo {
    ImageType type = ImageType::None;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t dpiX = 0;  // 0: the file does not say
    uint32_t dpiY = 0;
    bool bilevel = true;           // false: only with a threshold
    std::string pixels = "1-bit";  // how the file stores its pixels, for info
    std::string compression;       // as the file (or the filter) names it
    // What fltInfo reports besides, for the format's own types.
    int32_t formatId = 0;
    uint32_t bitsPerPixel = 1;
    uint32_t imageSize = 0;
};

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

class RowReader {
public:
    virtual ~RowReader() = default;
    const ImageInfo& info() const { return info_; }
    // Fills `row` (rowBytesOf(width) bytes) with the next row; false with
    // error() set when the file cannot give it.
    virtual bool readRow(uint8_t* row) = 0;
    const std::string& error() const { return error_; }

protected:
    ImageInfo info_;
    std::string error_;
};

class RowWriter {
public:
    virtual ~RowWriter() = default;
    // Creates `path` for an image of info's size and resolution.
    virtual bool begin(const std::string& path, const ImageInfo& info) = 0;
    virtual bool writeRow(const uint8_t* row) = 0;
    // Completes and closes the file. A writer destroyed without it has failed.
    virtual bool finish() = 0;
    const std::string& error() const { return error_; }

protected:
    std::string error_;
};

#endif
