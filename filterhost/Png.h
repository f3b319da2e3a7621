// PNG through libspng, row by row. In: 1-bit grey and palettes of up to two
// colours as they are; any other PNG only with a threshold. Out: 1-bit grey
// with the resolution in pHYs, and 8-bit grey for previews. Interlaced PNGs
// are refused: their rows do not arrive in order.
#ifndef RLFILTER_CLI_PNG_H
#define RLFILTER_CLI_PNG_H

#include <memory>
#include <string>

#include "filterhost/GreyImage.h"
#include "filterhost/RowIo.h"

// threshold: grey below it is black (palette entries are judged by their
// luminance); -1 means 128 for the images that need none.
std::unique_ptr<RowReader> openPngReader(const std::string& path, int threshold, std::string* error);
// fast: zlib's fastest level, for the many small files of a pyramid.
std::unique_ptr<RowWriter> makePngWriter(bool fast = false);
// 8-bit grey, the resolution in pHYs.
std::unique_ptr<GreyWriter> makeGreyPngWriter(bool fast = false);

#endif
