// Documents: PDF output, and Group 4 data copied as they stand into the
// writers that keep them (PDF, TIFF: RowWriter::keepsGroup4).
//
// A page whose file holds its Group 4 data in one piece (ImageInfo::group4:
// a rl-g4 file's data, the single strip of a Group 4 TIFF) is copied, never
// re-encoded: bit-reversed when the TIFF's FillOrder is 2, and decoded as it
// passes (Group4.h) so that damaged data or missing rows fail the
// conversion, and cut after the page's last row (a warning says when data
// followed it), ending with EOFB. Every other page comes as rows, which the writer codes once
// with the project's T.6 encoder (for TIFF, byte for byte what libtiff's
// would write). Either way memory is a few rows, whatever the image's area
// or the number of pages.
//
// The PDF writer is a RowWriter of several pages (Pdf.h says what it
// writes): a page without a resolution gets DOCUMENT_DEFAULT_DPI; one
// resolution given stands for both axes; Group 4 data keep their
// orientation (in the image matrix) and min-is-black (/BlackIs1 true).
// /CreationDate is SOURCE_DATE_EPOCH when it is set, so that a document can
// be made again byte for byte.
#ifndef RLIMAGE_PDFDOCUMENT_H
#define RLIMAGE_PDFDOCUMENT_H

#include <functional>
#include <memory>
#include <string>

#include "rlimage/RowIo.h"

namespace rlimage {

// The resolution a PDF page gets when its image gives none: the format's own default.
enum { DOCUMENT_DEFAULT_DPI = 126 };

struct PdfOptions {
    std::string title;  // the document's /Title; empty for none
    bool jbig2 = false; // each page JBIG2, or Group 4 where smaller (PdfJbig2.h)
    bool check = false; // each JBIG2 page decoded again and compared before it is written
    // What was chosen for a page, in words (a page left in Group 4); may be empty.
    std::function<void(const std::string&)> note;
};

std::unique_ptr<RowWriter> makePdfWriter(const PdfOptions& options);

// Copies the Group 4 data of the page `info` describes (info.group4.usable)
// from `path` to `writer`, checking them as they pass, through the page's
// last row, then EOFB (Group4.h). False with *error set for a fault of the
// input, or with *writerFailed set (and writer.error()) for one of the
// output. *warning, on success: data followed the last row, and were left out.
bool copyGroup4(const std::string& path, const ImageInfo& info, RowWriter& writer, std::string* error,
                bool* writerFailed, std::string* warning);

// The same check and cut, the bytes to `sink` (false: it did not take them,
// and *sinkFailed is set), so that a page can be checked apart from its writer.
using CodedSink = std::function<bool(const uint8_t* data, size_t size)>;
bool passGroup4(const std::string& path, const ImageInfo& info, const CodedSink& sink, std::string* error,
                bool* sinkFailed, std::string* warning);

}  // namespace rlimage

#endif
