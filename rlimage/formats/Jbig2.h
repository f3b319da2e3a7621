// Jbig2: bilevel pages as JBIG2 (ITU-T T.88) lossless generic regions, the
// coder in refhost/fax/Jbig2Codec.h.
//
// Segments (every number big-endian), each with a header of: segment number
// (4 bytes, from 0), type (1 byte; page association 1 byte wide), no
// referred-to segments (0x00), page 1 (1 byte), data length (4 bytes):
//   48 page information: width, height, resolution x and y (pixels per
//      metre, 0 unknown), flags 0x01 (eventually lossless, default white,
//      combination OR), no striping (0x0000)
//   39 immediate lossless generic region: region width, height, x 0, y 0,
//      combination OR; then flags (arithmetic, GBTEMPLATE << 1, TPGDON 0x08),
//      the adaptive pixels, and the coded data
//   49 end of page, 51 end of file: no data
//
// A stand-alone file (type `jbig2`, .jbig2 or .jb2) is the sequential
// organisation: the file header (0x97 'JB2' 0x0D 0x0A 0x1A 0x0A, flags 0x01
// sequential, 1 page), page information, the region, end of page, end of
// file. It is written as it is coded (memory is the coder's few rows whatever
// the page's size), into a file that can seek: the region's data length goes
// into its header at the end. Data of 4 GiB or more keep the length 0xFFFFFFFF
// (unknown) and end with the coder's marker 0xFF 0xAC and the row count
// (4 bytes), as T.88 allows for this segment type. One page a file.
//
// In PDF (`/JBIG2Decode`, the embedded organisation) a page's stream holds
// page information and the region, no end of page; the PDF writer knows the
// data's length by then (Jbig2Spool).
#ifndef RLIMAGE_JBIG2_H
#define RLIMAGE_JBIG2_H

#include <stdint.h>

#include <memory>
#include <vector>

#include "rlimage/RowIo.h"

namespace rlimage {

// The template and typical prediction every page is coded with (see Jbig2.cpp for why).
enum { JBIG2_TEMPLATE = 0, JBIG2_TPGDON = 1 };
// A region data length that is not known when the header is written.
const uint32_t JBIG2_UNKNOWN_LENGTH = 0xFFFFFFFF;

void appendJbig2FileHeader(std::vector<uint8_t>* out);
void appendJbig2PageInfo(std::vector<uint8_t>* out, uint32_t segment, int32_t width, int32_t height,
                         double dpiX, double dpiY);
// The region segment's header and data up to the coded data, which are
// `codedLength` bytes (JBIG2_UNKNOWN_LENGTH: then followed by the row count).
void appendJbig2RegionStart(std::vector<uint8_t>* out, uint32_t segment, int32_t width, int32_t height,
                            uint32_t codedLength);
// End of page (49) or end of file (51).
void appendJbig2EmptySegment(std::vector<uint8_t>* out, uint32_t segment, uint8_t type);
void appendU32(std::vector<uint8_t>* out, uint32_t value);

std::unique_ptr<RowWriter> makeJbig2Writer();

}  // namespace rlimage

#endif
