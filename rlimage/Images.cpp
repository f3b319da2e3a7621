#include "filterhost/Images.h"

#include <stdio.h>

#include "filterhost/Files.h"
#include "filterhost/FilterBridge.h"
#include "filterhost/Messages.h"
#include "filterhost/Pbm.h"
#include "host/Status.h"
#ifdef RLF_NATIVE_EXTRAS
#include "filterhost/Png.h"
#include "filterhost/Tiff.h"
#endif

namespace {

const size_t MAGIC_BYTES = 8;

// The type of the file at `path`; for the format's types *formatInfo is
// what fltInfo reported. ImageType::None with *error set when it is none.
ImageType detectType(const LoadedFilter& filter, const std::string& path, ImageInfo* formatInfo,
                     std::string* error)
{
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
    int32_t status = describeWithFilter(filter, path, formatInfo);
    if (status == STATUS_OK) return formatInfo->type;
    // Only the header has been read: a damaged image behind a good header is
    // found by the reader, with its row.
    *error = "not a file of the format, nor PBM, PNG or TIFF";
    if (status == STATUS_READ_FAILED) *error += " (shorter than the format's header)";
    if (status != STATUS_READ_FAILED && status != STATUS_BAD_FORMAT) *error += ": " + statusText(status);
    return ImageType::None;
}

std::unique_ptr<RowReader> openByType(ImageType type, const std::string& path, int32_t page, int threshold,
                                      std::string* error)
{
    if (!typeAvailable(type)) {
        *error = std::string("a ") + typeName(type) + " image; this build of filterhost has no " +
                 typeName(type) + " support";
        return nullptr;
    }
#ifdef RLF_NATIVE_EXTRAS
    if (type == ImageType::Png) return openPngReader(path, page, threshold, error);
    if (type == ImageType::Tiff) return openTiffReader(path, page, threshold, error);
#endif
    return openPbmReader(path, page, threshold, error);
}

}  // namespace

bool describeImage(const LoadedFilter& filter, const std::string& path, ImageInfo* info, std::string* error)
{
    ImageType type = detectType(filter, path, info, error);
    if (type == ImageType::None) return false;
    if (isFormatType(type)) return true;
    std::unique_ptr<RowReader> reader = openByType(type, path, 0, -1, error);
    if (reader) *info = reader->info();
    return reader != nullptr;
}

std::unique_ptr<RowReader> openImage(const LoadedFilter& filter, const std::string& path, int32_t page,
                                     int threshold, std::string* error)
{
    ImageInfo formatInfo;
    ImageType type = detectType(filter, path, &formatInfo, error);
    if (type == ImageType::None) return nullptr;
    if (isFormatType(type)) {
        *error = page == 0 ? sizeProblem(formatInfo.width, formatInfo.height) : noSuchPageText(1, page);
        return error->empty() ? openFilterReader(filter, path, formatInfo) : nullptr;
    }
    std::unique_ptr<RowReader> reader = openByType(type, path, page, threshold, error);
    if (!reader) return nullptr;
    *error = sizeProblem(reader->info().width, reader->info().height);
    return error->empty() ? std::move(reader) : nullptr;
}

std::unique_ptr<RowReader> openInput(const LoadedFilter& filter, Console& console, const std::string& in,
                                     int32_t page, int threshold, TempFile* spooled, std::string* error)
{
    if (needsSpool(in) && !spoolInput(in, console.in(), spooled, error)) return nullptr;
    return openImage(filter, spooled->isOpen() ? spooled->path() : in, page, threshold, error);
}

std::unique_ptr<RowWriter> makeWriter(const LoadedFilter& filter, ImageType type)
{
#ifdef RLF_NATIVE_EXTRAS
    if (type == ImageType::Png) return makePngWriter();
    if (type == ImageType::Tiff) return makeTiffWriter();
#endif
    if (type == ImageType::Pbm) return makePbmWriter();
    return makeFilterWriter(filter, type);
}
