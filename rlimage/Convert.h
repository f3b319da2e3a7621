// One conversion, from one input or several to an output of a given type.
// The output appears under its name only once it is complete (Output.h), so
// a failure never leaves a partial file and never touches an existing one.
//
// Pages: every page of every input goes, in order, into one output of a
// type that holds several (pdf, tiff, pbm); into the others an input of
// several pages is refused unless one page is chosen or OUT holds a page
// number (%d, %03d; %% is a per cent sign), which writes one file per page,
// numbered from 1. A chosen page is that page of each input. Into PDF and
// TIFF, Group 4 data go as they stand where the page holds them in one piece
// (PdfDocument.h); every other page is read as rows. The Group 4 data of a
// document's pages are checked, or with `jbig2` its pages coded, on
// `threads` threads ahead of the writer (PagesAhead.h); the output is the
// same byte for byte on any number.
#ifndef RLIMAGE_CONVERT_H
#define RLIMAGE_CONVERT_H

#include <stdint.h>

#include <string>
#include <vector>

#include "rlimage/ImageTypes.h"
#include "rlimage/Report.h"
#include "refhost/loader/FilterLoader.h"

namespace rlimage {

struct ConvertJob {
    std::vector<std::string> inputs;  // "-": standard input
    std::string out;                  // "-": standard output
    ImageType to = ImageType::None;
    int threshold = -1;
    double dpiX = 0, dpiY = 0;  // 0: the input's resolution
    int32_t page = 0;             // from 1; 0: every page
    std::string title;            // PDF: empty gives the first input's name
    unsigned threads = 0;         // to check or code a document's pages: 0 one per core, 1 the job's only
    bool jbig2 = false;           // PDF: pages in JBIG2 (Group 4 where smaller), re-coded
    bool jbig2Check = false;      // each JBIG2 page decoded again and compared with its rows
};

// False with *problem set. Warnings (a damaged tag, a resolution the output
// cannot hold) go to the reporter as they come.
bool convertFile(const LoadedFilter& filter, Reporter& reporter, const ConvertJob& job, Problem* problem);

}  // namespace rlimage

#endif
