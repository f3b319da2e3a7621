// Netpbm's formats. In: PBM (P4, and P1 as text), and PGM, PPM and PAM
// (P2, P5, P3, P6, P7; samples up to 16 bits, PAM of depth 1 to 4, alpha in
// depth 2 and 4), with comments; a file may hold several images one after the
// other, each a page. Out: P4, one image per page. PBM's 1 is black, as ours
// is; grey and colour go by the rule of RowIo.h.
#ifndef RLIMAGE_PBM_H
#define RLIMAGE_PBM_H

#include <memory>
#include <string>

#include "rlimage/RowIo.h"

namespace rlimage {

// Reads the headers (every image's, to count the pages) and stands at the
// first row of image `page` (from 0); null with *error set when it cannot.
// threshold: see pixelIsBlack; -1 for none. knownPages: the count a
// description of the file gave, so that a later page is not counted again
// (0: count them).
std::unique_ptr<RowReader> openPbmReader(const std::string& path, int32_t page, int threshold,
                                         std::string* error, int32_t knownPages = 0);
std::unique_ptr<RowWriter> makePbmWriter();

}  // namespace rlimage

#endif
