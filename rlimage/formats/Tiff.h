// TIFF, the container through libtiff. In: every page of a file, one at a
// time. A page is a directory that is not a thumbnail or a transparency mask
// (NewSubfileType bits 0 and 2); a chain of directories that breaks before
// its end is damage, said with the page that cannot be read. Bilevel pages
// of any layout libtiff reads (strips or tiles, any compression, either
// photometric) as they are, a two-colour palette with its darker entry black
// (two entries equally light as grey), any other by the rule of RowIo.h.
// The resolution as the file gives it, its unit noted. Group 4 strips (1-bit grey, not tiled, no
// uncompressed mode) are decoded by the project's T.6 decoder, each strip a
// stream of its own read a piece at a time, so memory stays a few rows
// whatever a strip's size; the rest by libtiff's decoders. Orientations 1 to
// 4 are turned upright; 5 to 8 (rows and columns swapped) are refused when
// the first row is read, so that a page whose Group 4 strip is copied as it
// stands can still be described. A page of one Group 4 strip says where its
// data lie (ImageInfo::group4). Damaged data (the project's decoder's
// errors, libtiff's decoders' warnings such as "Premature EOF" or "Bad code
// word") fail the row; warnings about tags and directories are passed on as
// warnings.
// Out: Group 4 in one strip per page, FillOrder 1, coded by the project's
// T.6 encoder (byte for byte what libtiff's would write), with the
// resolution per centimetre when the input gave it so, else per inch;
// several pages as a multi-page file. Pages
// coded from rows are min-is-white; Group 4 data copied as they stand
// (keepsGroup4) keep their photometric and orientation.
// This is Tiff.cpp's contract; on Windows WicTiff.cpp keeps it with WIC's
// decoders for the pixels and a container of our own (TiffLayout.h).
#ifndef RLIMAGE_TIFF_H
#define RLIMAGE_TIFF_H

#include <memory>
#include <string>

#include "rlimage/RowIo.h"

namespace rlimage {

// page: from 0. threshold: see pixelIsBlack; -1 for none.
std::unique_ptr<RowReader> openTiffReader(const std::string& path, int32_t page, int threshold,
                                          std::string* error);
std::unique_ptr<RowWriter> makeTiffWriter();

}  // namespace rlimage

#endif
