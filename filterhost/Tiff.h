// TIFF through libtiff. In: any bilevel TIFF libtiff reads (strips or tiles,
// any compression, either photometric, a two-colour palette); any other only
// with a threshold. Out: a document (Document.h) of Group 4 pages, one strip
// each, FillOrder 1, with the resolution in dots per inch: min-is-white when
// coded from rows; coded data copied keep their photometric and orientation.
#ifndef RLFILTER_CLI_TIFF_H
#define RLFILTER_CLI_TIFF_H

#include <memory>
#include <string>

#include "filterhost/Document.h"
#include "filterhost/RowIo.h"

// threshold: grey below it is black; -1 means 128 for the images that need none.
std::unique_ptr<RowReader> openTiffReader(const std::string& path, int threshold, std::string* error);

// Where a TIFF's first page keeps its Group 4 data, for a copy as they stand.
struct TiffLayout {
    int pages = 0;
    // One strip of Group 4 (no uncompressed mode), 1-bit grey, not tiled.
    bool group4Strip = false;
    uint64_t offset = 0;  // the strip in the file
    uint64_t size = 0;
    bool reversed = false;    // FillOrder 2
    bool minIsBlack = false;  // Photometric 1: 1 bits are black
    int orientation = 1;      // 1..8 with group4Strip, else 1
};
bool readTiffLayout(const std::string& path, TiffLayout* layout, std::string* error);

std::unique_ptr<DocumentWriter> makeTiffDocument();

#endif
