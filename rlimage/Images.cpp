#include "rlimage/Images.h"

#include <stdio.h>

#include "rlimage/files/Files.h"
#include "rlimage/formats/FilterBridge.h"
#include "rlimage/formats/Jbig2.h"
#include "rlimage/formats/Pbm.h"
#include "host/Status.h"
#include "refhost/StatusText.h"
#ifdef RLF_PNG_TIFF
#include "rlimage/formats/Png.h"
#include "rlimage/formats/Tiff.h"
#endif

namespace rlimage {

namespace {

const size_t MAGIC_BYTES = 8;

// The type of the file at `path`; for the format's types *formatInfo is
// what fltInfo reported. ImageType::None with *error set when it is none.
ImageType detectType(const LoadedFilter& filter, const std::string& path, ImageInfo* formatInfo,
                     std::string* error, rlimage_status* status)
{
    *status = RLIMAGE_INPUT_UNREADABLE;
    FILE* file = openFile(path, "rb");
    if (!file) {
        *error = "cannot open: " + systemError();
        return ImageType::None;
    }
    uint8_t bytes[MAGIC_BYTES];
    size_t got = fread(bytes, 1, sizeof bytes, file);
    bool unreadable = ferror(file) != 0;
    std::string why = unreadable ? systemError() : std::string();
    fclose(file);
    if (got == 0) {
        if (!unreadable) *status = RLIMAGE_UNKNOWN_TYPE;
        *error = unreadable ? "cannot read: " + why : "empty file";
        return ImageType::None;
    }
    switch (magicOf(bytes, got)) {
        case Magic::Netpbm:
            return ImageType::Pbm;
        case Magic::Png:
            return ImageType::Png;
        case Magic::Tiff:
            return ImageType::Tiff;
        case Magic::Unknown:
            break;
    }
    std::string tooLarge;
    int32_t described = describeWithFilter(filter, path, formatInfo, &tooLarge);
    if (described == STATUS_OK && !tooLarge.empty()) {
        *status = RLIMAGE_TOO_LARGE;
        *error = tooLarge;
        return ImageType::None;
    }
    if (described == STATUS_OK) return formatInfo->type;
    *status = described == STATUS_OPEN_FAILED ? RLIMAGE_INPUT_UNREADABLE : RLIMAGE_UNKNOWN_TYPE;
    // Only the header has been read: a damaged image behind a good header is
    // found by the reader, with its row.
    *error = "not a file of the format, nor PBM, PNG or TIFF";
    if (described == STATUS_READ_FAILED) *error += " (shorter than the format's header)";
    if (described != STATUS_READ_FAILED && described != STATUS_BAD_FORMAT) *error += ": " + statusText(described);
    return ImageType::None;
}

std::unique_ptr<RowReader> openByType(ImageType type, const std::string& path, int32_t page, int threshold,
                                      std::string* error, rlimage_status* status, int32_t knownPages = 0)
{
    *status = RLIMAGE_INPUT_DAMAGED;
    if (!typeAvailable(type)) {
        *status = RLIMAGE_UNSUPPORTED;
        *error = std::string("a ") + typeName(type) + " image; this build of filterhost has no " +
                 typeName(type) + " support";
        return nullptr;
    }
#ifdef RLF_PNG_TIFF
    if (type == ImageType::Png) return openPngReader(path, page, threshold, error);
    if (type == ImageType::Tiff) return openTiffReader(path, page, threshold, error);
#endif
    return openPbmReader(path, page, threshold, error, knownPages);
}

}  // namespace

bool describeImage(const LoadedFilter& filter, const std::string& path, ImageInfo* info, std::string* error,
                   rlimage_status* status)
{
    ImageType type = detectType(filter, path, info, error, status);
    if (type == ImageType::None) return false;
    if (isFormatType(type)) return true;
    std::unique_ptr<RowReader> reader = openByType(type, path, 0, -1, error, status);
    if (reader) *info = reader->info();
    return reader != nullptr;
}

std::unique_ptr<RowReader> openImage(const LoadedFilter& filter, const std::string& path, int32_t page,
                                     int threshold, std::string* error, rlimage_status* status)
{
    ImageInfo described;
    ImageType type = detectType(filter, path, &described, error, status);
    if (type == ImageType::None) return nullptr;
    // Only the format's types are described by detection; the others' pages are counted by their readers.
    described.type = type;
    if (!isFormatType(type)) described.pages = 0;
    return openDescribed(filter, path, described, page, threshold, error, status);
}

std::unique_ptr<RowReader> openDescribed(const LoadedFilter& filter, const std::string& path,
                                         const ImageInfo& described, int32_t page, int threshold,
                                         std::string* error, rlimage_status* status)
{
    if (isFormatType(described.type)) {
        *status = page == 0 ? RLIMAGE_TOO_LARGE : RLIMAGE_NO_SUCH_PAGE;
        *error = page == 0 ? sizeProblem(described.width, described.height) : noSuchPageText(1, page);
        return error->empty() ? openFilterReader(filter, path, described) : nullptr;
    }
    std::unique_ptr<RowReader> reader =
        openByType(described.type, path, page, threshold, error, status, described.pages);
    if (!reader) return nullptr;
    *status = RLIMAGE_TOO_LARGE;
    *error = sizeProblem(reader->info().width, reader->info().height);
    return error->empty() ? std::move(reader) : nullptr;
}

std::unique_ptr<RowWriter> makeWriter(const LoadedFilter& filter, ImageType type)
{
#ifdef RLF_PNG_TIFF
    if (type == ImageType::Png) return makePngWriter();
    if (type == ImageType::Tiff) return makeTiffWriter();
#endif
    if (type == ImageType::Pbm) return makePbmWriter();
    if (type == ImageType::Jbig2) return makeJbig2Writer();
    return makeFilterWriter(filter, type);
}

}  // namespace rlimage
