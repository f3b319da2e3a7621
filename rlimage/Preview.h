// filterhost preview: a small grey picture of a bilevel image in which every
// line still shows (AreaAverage.h), PNG or PGM by the output's extension,
// made in one pass over the input's rows. Written to a temporary file and
// moved into place when complete, as conversions are.
//
// Pixels that are not square (a fax's 204 x 98 dpi) are made square at the
// larger resolution first (AreaAverage.h's squarePixels), so the picture has
// the page's shape; each of its pixels is still the exact share of black in
// the input pixels it covers.
//
// Pages follow convert's rule: one page chosen, or every page, which takes
// a page number in OUT (%d: a picture each) when the input has several.
#ifndef RLIMAGE_PREVIEW_H
#define RLIMAGE_PREVIEW_H

#include <functional>
#include <string>
#include <vector>

#include "refhost/loader/FilterLoader.h"
#include "rlimage/Convert.h"
#include "rlimage/Report.h"
#include "rlimage/RowIo.h"
#include "rlimage/files/TempFile.h"

namespace rlimage {

enum { PREVIEW_SIZE_DEFAULT = RLIMAGE_PREVIEW_SIZE_DEFAULT, PREVIEW_SIZE_MAX = RLIMAGE_PREVIEW_SIZE_MAX };
enum { EVERY_PAGE = RLIMAGE_EVERY_PAGE };

// What a preview or a pyramid was made of, once it is in place (rlimage_made).
struct Made {
    std::string in, out, name;
    int32_t page = 0, pages = 1;  // page from 0
    int32_t width = 0, height = 0;
    int32_t pageWidth = 0, pageHeight = 0;
    double dpiX = 0, dpiY = 0;
    double squareDpi = 0;  // 0: the pixels were square
};
using MadeCallback = std::function<void(const Made&)>;

struct PreviewJob {
    std::string in;   // "-": standard input
    std::string out;  // "-": standard output (then PGM unless the build has PNG)
    int size = PREVIEW_SIZE_DEFAULT;
    int threshold = -1;
    int32_t page = EVERY_PAGE;  // from 0
    MadeCallback made;          // may be empty
};

// "png" or "pgm" for an output name, "" when its extension is neither or
// this build cannot write it. Standard output gets the build's first choice.
std::string previewExtension(const std::string& out);

// False with *problem set.
bool makePreview(const LoadedFilter& filter, Reporter& reporter, const PreviewJob& job, Problem* problem);

// An input ready for pictures of its pages (preview's and tiles'): spooled
// when it is a stream, described, and the pages to show chosen: `page`
// (from 0) alone, or EVERY_PAGE, which for an input of several takes a page
// number in the output's name (`perPage`); else it is refused, with
// convert's words and `each` for the other way ("write one file per page
// with %d in OUT").
struct PagedInput {
    std::string path;  // what is read: the input, or its spool
    ImageInfo first;
    std::vector<int32_t> pages;
    TempFile spool;
};
bool readyPages(const LoadedFilter& filter, Reporter& reporter, const std::string& in, int32_t page,
                bool perPage, const std::string& each, PagedInput* input, Problem* problem);

}  // namespace rlimage

#endif
