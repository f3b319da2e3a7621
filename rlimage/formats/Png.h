// PNG through libspng, row by row. In: every kind; 1-bit grey as it is, a
// palette of two colours with its darker entry black and its lighter white
// (two equally light, and larger palettes, by the rule of RowIo.h:
// transparency over white, then a threshold, or pure black and white only),
// any other by that rule too. The resolution exactly, pixels per metre times
// 0.0254. Interlaced images are gathered whole as 1-bit rows first, up to
// 128 MB (Png.cpp), as their rows come pass by pass. Out: 1-bit grey with the
// resolution in pHYs, to the nearest whole pixel per metre; and 8-bit grey
// for previews. One page.
// This is Png.cpp's contract; on Windows WicPng.cpp keeps it through WIC,
// which gathers interlaced images itself, without our limit.
#ifndef RLIMAGE_PNG_H
#define RLIMAGE_PNG_H

#include <memory>
#include <string>

#include "rlimage/formats/GreyImage.h"
#include "rlimage/RowIo.h"

namespace rlimage {

// page: 0, the only one. threshold: see pixelIsBlack; -1 for none.
std::unique_ptr<RowReader> openPngReader(const std::string& path, int32_t page, int threshold,
                                         std::string* error);
// fast: zlib's fastest level, for the many small files of a pyramid.
std::unique_ptr<RowWriter> makePngWriter(bool fast = false);
// 8-bit grey, the resolution in pHYs.
std::unique_ptr<GreyWriter> makeGreyPngWriter(bool fast = false);

}  // namespace rlimage

#endif
