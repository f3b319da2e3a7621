// Documents: outputs that hold a page per image, PDF and multi-page Group 4
// TIFF, made from one input or several.
//
// A page comes to its writer one of two ways. Group 4 data that can go in as
// they stand (a rl-g4 file's data, the single strip of a Group 4 TIFF) are
// copied, never re-encoded: bit-reversed when the TIFF's FillOrder is 2, and
// decoded as they pass (Group4.h) so that damaged data or missing rows fail
// the conversion. Every other image comes as rows, which the writer codes
// once (PDF: the project's T.6 encoder; TIFF: libtiff's Group 4 encoder,
// which writes the same bytes). Either way memory is a few rows, whatever
// the image's area or the number of pages.
//
// The output is written to a temporary file and moved into place only when
// every page is in it, as every conversion is (Convert.h).
#ifndef RLFILTER_CLI_DOCUMENT_H
#define RLFILTER_CLI_DOCUMENT_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "filterhost/Convert.h"
#include "filterhost/ImageTypes.h"
#include "filterhost/Messages.h"
#include "refhost/loader/FilterLoader.h"

// The resolution a PDF page gets when its image gives none: the format's own default.
enum { DOCUMENT_DEFAULT_DPI = 126 };

struct PageFormat {
    int32_t width = 0;
    int32_t height = 0;
    uint32_t dpiX = 0;  // 0: not given
    uint32_t dpiY = 0;
    int orientation = 1;    // TIFF's 1..8; rows always come as 1
    bool blackIs1 = false;  // coded data only: 1 bits are black (min-is-black)
};

class DocumentWriter {
public:
    virtual ~DocumentWriter() = default;
    virtual bool begin(const std::string& path) = 0;
    // coded: the page's Group 4 data follow through writeCoded, most
    // significant bit first; otherwise its rows through writeRow (RowIo.h).
    virtual bool beginPage(const PageFormat& format, bool coded) = 0;
    virtual bool writeCoded(const uint8_t* data, size_t size) = 0;
    virtual bool writeRow(const uint8_t* row) = 0;
    virtual bool endPage() = 0;
    // Completes and closes the file. A writer destroyed without it has failed.
    virtual bool finish() = 0;
    const std::string& error() const { return error_; }

protected:
    std::string error_;
};

struct DocumentJob {
    std::vector<std::string> inputs;  // "-": standard input (once)
    std::string out;                  // "-": standard output
    ImageType to = ImageType::None;   // Pdf or Tiff
    int threshold = -1;
    std::string title;            // PDF: empty gives the first input's name
    uint32_t dpiX = 0, dpiY = 0;  // set: every page's resolution
};

// PDF to `file` (PDF needs nothing from libtiff, so every build has it).
std::unique_ptr<DocumentWriter> makePdfDocument(const std::string& title);

// False with *problem set.
bool convertDocument(const LoadedFilter& filter, Console& console, const DocumentJob& job, Problem* problem);

#endif
