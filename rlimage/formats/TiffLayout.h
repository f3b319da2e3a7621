// TIFF's container, read and written here where no libtiff is (Windows,
// where WIC decodes the pixels): the chain of directories with the tags
// that say what a page is and where a single strip lies, and a writer of
// Group 4 pages, one strip each, whose data are appended as they are coded.
//
// Reading takes classic TIFF and BigTIFF in either byte order. A chain
// whose link leads outside the file, to a directory that cannot be read, or
// back to one already read is damage at that directory: the pages after it
// would be lost without a word.
//
// Writing gives classic little-endian TIFF: each page's strip, then its
// directory (entries in tag order, the rationals after it), the link to it
// written into the one before. FillOrder 1, one strip, the photometric and
// orientation given; a file past 4 GB is refused.
#ifndef RLIMAGE_TIFFLAYOUT_H
#define RLIMAGE_TIFFLAYOUT_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace rlimage {

// A directory's tags, as the file gives them or as TIFF's defaults say.
struct TiffDirectory {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bits = 1;
    uint16_t samples = 1;
    uint16_t compression = 1;
    uint16_t photometric = 0;  // min-is-white, what readers assume when it is missing
    uint16_t fillOrder = 1;
    uint16_t orientation = 1;
    uint16_t resolutionUnit = 2;  // 1 none, 2 inch, 3 centimetre
    double resolutionX = 0;       // 0: not given
    double resolutionY = 0;
    uint64_t subfileType = 0;
    uint32_t group4Options = 0;
    bool tiled = false;
    uint64_t strips = 0;
    uint64_t stripOffset = 0;  // the first strip's
    uint64_t stripBytes = 0;
};

// Every directory of the chain; false with *error set and *broken the
// directory (from 0) that cannot be read, or SIZE_MAX when the file is no TIFF.
bool readTiffDirectories(FILE* file, std::vector<TiffDirectory>* directories, size_t* broken,
                         std::string* error);

// A page as the writer is to describe it.
struct TiffPage {
    uint32_t width = 0;
    uint32_t height = 0;
    bool minIsBlack = false;
    uint16_t orientation = 1;
    double dpiX = 0;  // 0: not given
    double dpiY = 0;
    bool perCentimetre = false;
    int32_t page = 0;   // from 0
    int32_t pages = 1;  // >1: marked as pages of a document
};

class TiffContainerWriter {
public:
    // `file` is the caller's, open for writing at its start.
    bool begin(FILE* file);
    bool startPage(const TiffPage& page);
    // The page's strip, a piece at a time.
    bool append(const uint8_t* data, size_t size);
    // The page's directory, linked into the chain.
    bool endPage();
    const std::string& error() const { return error_; }

private:
    bool put(const void* data, size_t size);
    bool patch(uint64_t at, uint32_t value);
    bool fail(const std::string& why);

    FILE* file_ = nullptr;
    uint64_t at_ = 0;         // bytes written: the next byte's offset
    uint64_t linkAt_ = 4;     // where the offset of the next directory goes
    uint64_t stripStart_ = 0;
    TiffPage page_;
    std::string error_;
};

}  // namespace rlimage

#endif
