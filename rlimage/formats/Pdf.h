// Pdf: a streaming PDF writer for pages that are each one bilevel image of
// CCITT Group 4 (T.6) data.
//
// What it writes
// --------------
//   %PDF-1.4, then object 3 the /Info dictionary (/Producer, /CreationDate,
//   /Title as a UTF-16BE hex string, so no title can break the syntax);
//   per page four objects, in this order:
//     n     the image: /Type /XObject /Subtype /Image /Width W /Height H
//           /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode
//           /DecodeParms << /K -1 /Columns W /Rows H /BlackIs1 B >>
//           (or /Filter /JBIG2Decode, no parameters: no globals)
//           /Length n+1 0 R; never a /Decode (readers take the defaults
//           differently: a blank page without /Rows, an inverted one with a
//           stray /Decode)
//     n+1   the stream's length, written after the stream has been
//     n+2   the page's content: "q a b c d e f cm /Im0 Do Q"
//     n+3   the page, child of object 2
//   and at the end object 2 (the page tree), object 1 (the catalog), the
//   cross-reference table and the trailer.
//
// Nothing is held back: image data go to the file as they are given, and the
// writer keeps only the byte offset of each object (four per page) and the
// page objects' numbers, a few dozen bytes a page, for the table at the end.
// Offsets are counted, not asked of the file, so any stream will do.
//
// Page geometry (pdfPageGeometry)
// -------------------------------
// 72 units to the inch: an image of W x H pixels at X x Y dpi is W * 72 / X by
// H * 72 / Y units (orientations 5 to 8 swap the sides, as the image turns).
// A side over 14400 units (200 inches, the largest page PDF allows) sets
// /UserUnit to the smallest whole number that brings both sides within it
// (and the version to 1.6). A side under 3 units (the smallest page) is made
// 3 units, with the image at its true size in the top left corner and the rest
// of the page white: a sliver keeps its scale rather than being stretched.
//
// Orientation: TIFF's 1 to 8 (where row 0 and column 0 are shown), put into
// the image matrix, so the stored data never change.
#ifndef RLIMAGE_PDF_H
#define RLIMAGE_PDF_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace rlimage {

// PDF's page limits, in default units (1/72 inch).
enum { PDF_PAGE_MAX_UNITS = 14400, PDF_PAGE_MIN_UNITS = 3 };

struct PdfPage {
    int32_t width = 0;  // the image as stored, pixels
    int32_t height = 0;
    double dpiX = 0;  // along the stored rows; must be > 0
    double dpiY = 0;
    int orientation = 1;    // TIFF's 1..8
    bool blackIs1 = false;  // true: 1 bits in the data are black (min-is-black TIFF data)
    bool jbig2 = false;     // the data are JBIG2 (PdfJbig2.h), not Group 4
};

struct PdfGeometry {
    uint32_t userUnit = 1;  // 1: no /UserUnit
    double pageWidth = 0;   // the page, in user units
    double pageHeight = 0;
    double imageWidth = 0;  // the image as shown, in user units
    double imageHeight = 0;
    double matrix[6] = {};  // a b c d e f of the image's cm
};

// False for sizes or resolutions a page cannot have (0, or orientation out of range).
bool pdfPageGeometry(const PdfPage& page, PdfGeometry* geometry);

// A number as the writer prints it: at most 4 decimals, no trailing zeros.
std::string pdfNumber(double value);
// UTF-8 text as a PDF text string: <FEFF...> in UTF-16BE hex. Bytes that are
// not UTF-8 become U+FFFD.
std::string pdfHexText(const std::string& utf8);
// Seconds since 1970 (UTC) as D:YYYYMMDDHHmmSSZ.
std::string pdfDate(int64_t seconds);

struct PdfInfo {
    std::string producer;
    std::string title;         // empty: no /Title
    int64_t creationTime = 0;  // seconds since 1970, UTC
};

class PdfWriter {
public:
    // Writes from the file's current position, which counts as offset 0. The
    // caller owns `file` and closes it after finish().
    bool begin(FILE* file, const PdfInfo& info);
    bool beginPage(const PdfPage& page);
    // Appends coded data to the current page's image stream.
    bool writeImageData(const uint8_t* data, size_t size);
    bool endPage();
    // The page tree, the catalog, the cross-reference table and the trailer.
    bool finish();
    const std::string& error() const { return error_; }
    int pageCount() const { return int(pageObjects_.size()); }

private:
    bool put(const std::string& text);
    bool putBytes(const void* data, size_t size);
    uint32_t startObject();
    bool fail(const std::string& message);

    FILE* file_ = nullptr;
    uint64_t offset_ = 0;
    std::vector<uint64_t> objectOffsets_;  // index: object number - 1
    std::vector<uint32_t> pageObjects_;
    bool needsUserUnit_ = false;
    bool inPage_ = false;
    uint32_t imageObject_ = 0;
    uint64_t streamStart_ = 0;
    PdfGeometry geometry_;
    std::string error_;
};

}  // namespace rlimage

#endif
