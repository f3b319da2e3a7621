// The format's own types through the filter, reached only through its three
// entries as a host toolkit reaches them: fltInfo describes a file, fltLoad
// and fltSave run on a thread of their own and exchange rows with the
// conversion loop through a RowPipe, so nothing holds more than a few rows.
#ifndef RLIMAGE_FILTERBRIDGE_H
#define RLIMAGE_FILTERBRIDGE_H

#include <memory>
#include <string>

#include "rlimage/RowIo.h"
#include "refhost/loader/FilterLoader.h"

namespace rlimage {

// Asks fltInfo about the file at `path`. Returns the filter's status
// (STATUS_OK with *info filled, for rl-g4 where its Group 4 data lie), or
// STATUS_OPEN_FAILED when the kernel cannot open the file. A header whose
// width or height ImageInfo cannot hold (2^31 and more) is described with
// *tooLarge saying so, with the header's number and the limit it passes.
int32_t describeWithFilter(const LoadedFilter& filter, const std::string& path, ImageInfo* info,
                           std::string* tooLarge);

// Reads a file that describeWithFilter described as `info`.
std::unique_ptr<RowReader> openFilterReader(const LoadedFilter& filter, const std::string& path,
                                            const ImageInfo& info);

// The format's header holds one resolution, 1 to 32767 dpi, at this offset
// (a signed 16-bit little-endian field; negative values are dots per inch,
// which fltInfo reads back exactly).
enum { FORMAT_RESOLUTION_OFFSET = 192, FORMAT_DPI_MAX = 32767 };

// Writes `type` (rl or rl-g4) through fltSave, then the horizontal
// resolution of begin's info into the header (none given: the default).
std::unique_ptr<RowWriter> makeFilterWriter(const LoadedFilter& filter, ImageType type);

// A warning when info's resolution cannot go into the format as it is (two
// different axes, or more than it holds); "" when it can.
std::string formatResolutionNote(const ImageInfo& info);

}  // namespace rlimage

#endif
