// From a file name to a reader of the right type, and from a type to a writer.
// The type of an input comes from its content: magic bytes for PBM, PNG and
// TIFF; anything else is for the filter's fltInfo to recognise.
#ifndef RLFILTER_CLI_IMAGES_H
#define RLFILTER_CLI_IMAGES_H

#include <memory>
#include <string>

#include "filterhost/Messages.h"
#include "filterhost/RowIo.h"
#include "filterhost/TempFile.h"
#include "refhost/loader/FilterLoader.h"

// What the file holds, from its header alone (fltInfo for the format).
bool describeImage(const LoadedFilter& filter, const std::string& path, ImageInfo* info, std::string* error);

// A reader positioned at the first row. threshold: see Png.h; -1 for none.
std::unique_ptr<RowReader> openImage(const LoadedFilter& filter, const std::string& path, int threshold,
                                     std::string* error);

// An input as bilevel rows: `in` is a file or "-" (standard input, first
// spooled into *spooled); grey and colour images only with a threshold (>= 0).
std::unique_ptr<RowReader> openBilevelInput(const LoadedFilter& filter, Console& console,
                                            const std::string& in, int threshold, TempFile* spooled,
                                            std::string* error);

std::unique_ptr<RowWriter> makeWriter(const LoadedFilter& filter, ImageType type);

#endif
