// The image types filterhost reads and writes, and how each is recognised.
#ifndef RLIMAGE_IMAGETYPES_H
#define RLIMAGE_IMAGETYPES_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace rlimage {

enum class ImageType { None, RunLength, Group4, Pbm, Png, Tiff, Pdf, Jbig2 };

// What the first bytes of a file say. The format itself has no magic that
// filterhost trusts: anything else is for the filter's fltInfo to judge.
// Netpbm is any of P1 to P7 (PBM, PGM, PPM, PAM).
enum class Magic { Netpbm, Png, Tiff, Unknown };

// "rl", "rl-g4", "pbm", "png", "tiff", "pdf", "jbig2" (the last two written only).
const char* typeName(ImageType type);
// The inverse of typeName; ImageType::None for anything else.
ImageType typeFromName(const std::string& name);
// From a file name's extension (any case): .rl, .pbm, .png, .tif, .tiff, .pdf, .jbig2, .jb2.
ImageType typeFromFileName(const std::string& path);
// The extension a batch gives its outputs, without the dot.
const char* typeExtension(ImageType type);
// The filter's save identifier of one of the format's types.
int32_t typeFormatId(ImageType type);
bool isFormatType(ImageType type);
// True for the types one file of which holds several images (pbm, tiff, pdf).
bool typeHoldsPages(ImageType type);
// True for the types that take Group 4 data as they stand (tiff, pdf).
bool typeKeepsGroup4(ImageType type);
// False for PNG and TIFF in builds that have neither libspng and libtiff nor WIC.
bool typeAvailable(ImageType type);

Magic magicOf(const uint8_t* bytes, size_t count);

}  // namespace rlimage

#endif
