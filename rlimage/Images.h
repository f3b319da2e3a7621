// From a file name to a reader of the right type, and from a type to a writer.
// The type of an input comes from its content: magic bytes for PBM, PNG and
// TIFF; anything else is for the filter's fltInfo to recognise.
#ifndef RLIMAGE_IMAGES_H
#define RLIMAGE_IMAGES_H

#include <memory>
#include <string>

#include "rlimage/RowIo.h"
#include "refhost/loader/FilterLoader.h"

namespace rlimage {

// What the file holds, from its headers alone (fltInfo for the format):
// its first page, and how many pages there are.
// On failure *error says why and *status what kind of failure it is.
bool describeImage(const LoadedFilter& filter, const std::string& path, ImageInfo* info, std::string* error,
                   rlimage_status* status);

// A reader positioned at the first row of page `page` (from 0).
// threshold: see pixelIsBlack; -1 for none.
std::unique_ptr<RowReader> openImage(const LoadedFilter& filter, const std::string& path, int32_t page,
                                     int threshold, std::string* error, rlimage_status* status);

// The same, for an input describeImage has described as `described` already:
// its type is not detected again (nor fltInfo asked again), nor its pages
// counted again (described.pages; 0: unknown).
std::unique_ptr<RowReader> openDescribed(const LoadedFilter& filter, const std::string& path,
                                         const ImageInfo& described, int32_t page, int threshold,
                                         std::string* error, rlimage_status* status);

// A writer of `type`, but PDF (PdfDocument.h: it takes a title).
std::unique_ptr<RowWriter> makeWriter(const LoadedFilter& filter, ImageType type);

}  // namespace rlimage

#endif
