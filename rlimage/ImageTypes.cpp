#include "rlimage/ImageTypes.h"

#include <string.h>

#include "rlimage/files/Files.h"
#include "host/Status.h"

namespace rlimage {

namespace {

struct TypeRow {
    ImageType type;
    const char* name;
    const char* extension;
};

const TypeRow TYPES[] = {
    {ImageType::RunLength, "rl", "rl"}, {ImageType::Group4, "rl-g4", "rl"}, {ImageType::Pbm, "pbm", "pbm"},
    {ImageType::Png, "png", "png"},     {ImageType::Tiff, "tiff", "tif"},   {ImageType::Pdf, "pdf", "pdf"},
    {ImageType::Jbig2, "jbig2", "jbig2"},
};

bool startsWith(const uint8_t* bytes, size_t count, const char* prefix, size_t length)
{
    return count >= length && memcmp(bytes, prefix, length) == 0;
}

}  // namespace

const char* typeName(ImageType type)
{
    for (const TypeRow& row : TYPES) {
        if (row.type == type) return row.name;
    }
    return "none";
}

ImageType typeFromName(const std::string& name)
{
    for (const TypeRow& row : TYPES) {
        if (name == row.name) return row.type;
    }
    return ImageType::None;
}

ImageType typeFromFileName(const std::string& path)
{
    std::string extension = lowerExtension(path);
    if (extension == "rl") return ImageType::RunLength;
    if (extension == "pbm") return ImageType::Pbm;
    if (extension == "png") return ImageType::Png;
    if (extension == "tif" || extension == "tiff") return ImageType::Tiff;
    if (extension == "pdf") return ImageType::Pdf;
    if (extension == "jbig2" || extension == "jb2") return ImageType::Jbig2;
    return ImageType::None;
}

const char* typeExtension(ImageType type)
{
    for (const TypeRow& row : TYPES) {
        if (row.type == type) return row.extension;
    }
    return "";
}

int32_t typeFormatId(ImageType type)
{
    return type == ImageType::RunLength ? FORMAT_ID_RUN_LENGTH : FORMAT_ID_GROUP4;
}

bool isFormatType(ImageType type)
{
    return type == ImageType::RunLength || type == ImageType::Group4;
}

bool typeHoldsPages(ImageType type)
{
    return type == ImageType::Pbm || type == ImageType::Tiff || type == ImageType::Pdf;
}

bool typeKeepsGroup4(ImageType type)
{
    return type == ImageType::Tiff || type == ImageType::Pdf;
}

bool typeAvailable(ImageType type)
{
#ifdef RLF_PNG_TIFF
    return type != ImageType::None;
#else
    return type != ImageType::None && type != ImageType::Png && type != ImageType::Tiff;
#endif
}

Magic magicOf(const uint8_t* bytes, size_t count)
{
    if (count >= 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7') return Magic::Netpbm;
    if (startsWith(bytes, count, "\x89PNG\r\n\x1a\n", 8)) return Magic::Png;
    // Classic TIFF (42) and BigTIFF (43), either byte order.
    if (startsWith(bytes, count, "II*\0", 4) || startsWith(bytes, count, "MM\0*", 4) ||
        startsWith(bytes, count, "II+\0", 4) || startsWith(bytes, count, "MM\0+", 4)) {
        return Magic::Tiff;
    }
    return Magic::Unknown;
}

}  // namespace rlimage
