// TIFF through libtiff. In: any bilevel TIFF libtiff reads (strips or tiles,
// any compression, either photometric, a two-colour palette); any other only
// with a threshold. Out: Group 4 in one strip, FillOrder 1, min-is-white,
// with the resolution in dots per inch.
#ifndef RLFILTER_CLI_TIFF_H
#define RLFILTER_CLI_TIFF_H

#include <memory>
#include <string>

#include "filterhost/RowIo.h"

// threshold: grey below it is black; -1 means 128 for the images that need none.
std::unique_ptr<RowReader> openTiffReader(const std::string& path, int threshold, std::string* error);
std::unique_ptr<RowWriter> makeTiffWriter();

#endif
