// Images: opened from a path, memory or a stream, described, read as rows.
#include <string.h>

#include <new>

#include "rlimage/Images.h"
#include "rlimage/capi/Handles.h"
#include "rlimage/files/Files.h"

using namespace rlimage;

namespace {

// What fltInfo reads of a file of the format before it can judge it.
const size_t FORMAT_HEADER_BYTES = 536;
const size_t STREAM_CHUNK = 1 << 16;

rlimage_status failWith(rlimage_image* image, rlimage_status status, const std::string& message)
{
    image->failed = status;
    image->message = message;
    return status;
}

// "NAME: page N: reason": the page only where the file holds several.
std::string aboutPage(const rlimage_image& image, const std::string& reason)
{
    std::string page = image.info.pages > 1 ? "page " + std::to_string(image.info.page + 1) + ": " : "";
    return image.name + ": " + page + reason;
}

rlimage_open_options optionsOrDefault(const rlimage_open_options* options)
{
    return options ? *options : rlimage_open_options{0, -1};
}

rlimage_status openReader(rlimage_image* image)
{
    std::string error;
    rlimage_status status = RLIMAGE_OK;
    image->reader = openDescribed(image->context->filter, image->path, image->info, image->page, image->threshold,
                                  &error, &status);
    if (!image->reader) return failWith(image, status, image->name + ": " + error);
    image->info = image->reader->info();
    return RLIMAGE_OK;
}

// Describes the input at image->path and readies the page asked for.
rlimage_status openPage(rlimage_image* image, const rlimage_open_options& options)
{
    std::string error;
    rlimage_status status = RLIMAGE_OK;
    const LoadedFilter& filter = image->context->filter;
    if (options.threshold < -1 || options.threshold > 255) {
        return failWith(image, RLIMAGE_BAD_REQUEST, image->name + ": the threshold is not 0 to 255");
    }
    if (!describeImage(filter, image->path, &image->info, &error, &status)) {
        return failWith(image, status, image->name + ": " + error);
    }
    // A size no image has is damage; one merely too wide to read is described (and refused at its first row).
    if (image->info.width < 0 || image->info.height < 0) {
        return failWith(image, RLIMAGE_INPUT_DAMAGED,
                        image->name + ": " + sizeProblem(image->info.width, image->info.height));
    }
    if (options.page < 0 || options.page >= image->info.pages) {
        return failWith(image, RLIMAGE_NO_SUCH_PAGE,
                        image->name + ": " + noSuchPageText(image->info.pages, options.page));
    }
    image->page = options.page;
    image->threshold = options.threshold;
    // Page 0 is described already: its reader (which for the format's files
    // starts decoding) waits for the first row. Another page says its own size.
    return options.page == 0 ? RLIMAGE_OK : openReader(image);
}

// Hands a new image out, or frees it and passes its failure's words on.
rlimage_status finishOpen(rlimage_image* made, rlimage_status status, rlimage_image** image, char* message,
                          size_t message_size)
{
    if (status == RLIMAGE_OK) {
        *image = made;
        return status;
    }
    copyMessage(made->message, message, message_size);
    delete made;
    return status;
}

rlimage_status spoolFromStream(rlimage_image* image, const rlimage_stream& stream)
{
    std::string error;
    if (!image->spool.create(temporaryFolder(), "rlimage", &error)) {
        return failWith(image, RLIMAGE_INPUT_UNREADABLE, image->name + ": " + error);
    }
    std::vector<uint8_t> buffer(STREAM_CHUNK);
    for (;;) {
        int64_t got = stream.read(stream.user, buffer.data(), buffer.size());
        if (got == 0) break;
        if (got < 0 || uint64_t(got) > buffer.size()) {
            return failWith(image, RLIMAGE_INPUT_UNREADABLE, image->name + ": cannot read: the stream failed");
        }
        if (!image->spool.append(buffer.data(), size_t(got), &error)) {
            return failWith(image, RLIMAGE_INPUT_UNREADABLE, image->name + ": " + error);
        }
    }
    image->path = image->spool.path();
    return RLIMAGE_OK;
}

// The first header of a P1 to P6 file: width and height, or false while it is incomplete.
bool netpbmSize(const uint8_t* bytes, size_t size, int32_t* width, int32_t* height)
{
    if (size < 2 || bytes[0] != 'P' || bytes[1] < '1' || bytes[1] > '6') return false;
    size_t at = 2;
    int64_t values[2];
    for (int64_t& value : values) {
        for (;;) {
            while (at < size && (bytes[at] == ' ' || (bytes[at] >= '\t' && bytes[at] <= '\r'))) at++;
            if (at < size && bytes[at] == '#') {
                while (at < size && bytes[at] != '\n' && bytes[at] != '\r') at++;
                continue;
            }
            break;
        }
        if (at >= size || bytes[at] < '0' || bytes[at] > '9') return false;
        value = 0;
        while (at < size && bytes[at] >= '0' && bytes[at] <= '9' && value <= INT32_MAX) {
            value = value * 10 + (bytes[at++] - '0');
        }
        // A number is complete only once something follows it.
        if (at >= size || value > INT32_MAX) return false;
    }
    *width = int32_t(values[0]);
    *height = int32_t(values[1]);
    return true;
}

void fillInfo(const ImageInfo& from, rlimage_info* info)
{
    *info = rlimage_info{};
    info->type = rlimage_type(from.type);
    info->width = from.width;
    info->height = from.height;
    info->dpi_x = from.dpiX;
    info->dpi_y = from.dpiY;
    info->pages = from.pages;
    info->page = from.page;
    info->bilevel = from.bilevel ? 1 : 0;
    info->group4_copyable = from.group4.usable ? 1 : 0;
    info->format_id = from.formatId;
    info->bits_per_pixel = from.bitsPerPixel;
    info->image_size = from.imageSize;
    info->compression = from.compression.c_str();
    info->pixels = from.pixels.c_str();
}

// A row of a form, checked: the image open, the form the one begun with,
// the buffer large enough, a row left.
rlimage_status startRow(rlimage_image* image, rlimage_image::Form form, size_t size, size_t needed,
                        int32_t rows)
{
    if (image->failed != RLIMAGE_OK) return image->failed;
    if (image->form != rlimage_image::Form::None && image->form != form) {
        image->message = image->name + ": rows are read in one form from the first row on";
        return RLIMAGE_BAD_REQUEST;
    }
    if (size < needed) {
        image->message = image->name + ": a row needs " + std::to_string(needed) + " bytes, not " +
                         std::to_string(size);
        return RLIMAGE_BAD_REQUEST;
    }
    if (image->rowsRead >= rows) {
        image->message = image->name + ": every row has been read";
        return RLIMAGE_BAD_REQUEST;
    }
    image->form = form;
    return RLIMAGE_OK;
}

// The next input row into image->packed.
rlimage_status nextInputRow(rlimage_image* image)
{
    rlimage_status status = image->reader ? RLIMAGE_OK : openReader(image);
    if (status != RLIMAGE_OK) return status;
    if (image->packed.empty()) image->packed.assign(rowBytesOf(image->info.width) + ROW_SLACK, 0);
    if (!image->reader->readRow(image->packed.data())) {
        return failWith(image, image->reader->status(), aboutPage(*image, image->reader->error()));
    }
    image->message.clear();
    return RLIMAGE_OK;
}

}  // namespace

extern "C" {

rlimage_status rlimage_open_path(rlimage_context* context, const char* path, const rlimage_open_options* options,
                                 rlimage_image** image, char* message, size_t message_size)
{
    if (image) *image = nullptr;
    if (!context || !path || !image) return RLIMAGE_BAD_REQUEST;
    return guarded([&] {
        rlimage_image* made = new rlimage_image;
        made->context = context;
        made->name = path;
        made->path = path;
        rlimage_status status = RLIMAGE_OK;
        // Pipes and FIFOs are read once, into a file that can be read again.
        if (needsSpool(path) && std::string(path) != "-") {
            std::string error;
            if (!spoolInput(path, nullptr, &made->spool, &error)) {
                status = failWith(made, RLIMAGE_INPUT_UNREADABLE, made->name + ": " + error);
            }
            made->path = made->spool.path();
        }
        if (status == RLIMAGE_OK) status = openPage(made, optionsOrDefault(options));
        return finishOpen(made, status, image, message, message_size);
    });
}

rlimage_status rlimage_open_memory(rlimage_context* context, const void* data, size_t size, const char* name,
                                   const rlimage_open_options* options, rlimage_image** image, char* message,
                                   size_t message_size)
{
    if (image) *image = nullptr;
    if (!context || (!data && size > 0) || !image) return RLIMAGE_BAD_REQUEST;
    struct Memory {
        const uint8_t* at;
        size_t left;
    } memory{static_cast<const uint8_t*>(data), size};
    rlimage_stream stream{&memory, [](void* user, void* buffer, size_t wanted) -> int64_t {
                              Memory* m = static_cast<Memory*>(user);
                              size_t n = wanted < m->left ? wanted : m->left;
                              if (n) memcpy(buffer, m->at, n);
                              m->at += n;
                              m->left -= n;
                              return int64_t(n);
                          }};
    return rlimage_open_stream(context, &stream, name ? name : "memory", options, image, message, message_size);
}

rlimage_status rlimage_open_stream(rlimage_context* context, const rlimage_stream* stream, const char* name,
                                   const rlimage_open_options* options, rlimage_image** image, char* message,
                                   size_t message_size)
{
    if (image) *image = nullptr;
    if (!context || !stream || !stream->read || !image) return RLIMAGE_BAD_REQUEST;
    return guarded([&] {
        rlimage_image* made = new rlimage_image;
        made->context = context;
        made->name = name ? name : "stream";
        rlimage_status status = spoolFromStream(made, *stream);
        if (status == RLIMAGE_OK) status = openPage(made, optionsOrDefault(options));
        return finishOpen(made, status, image, message, message_size);
    });
}

void rlimage_image_free(rlimage_image* image)
{
    delete image;
}

rlimage_status rlimage_describe(const rlimage_image* image, rlimage_info* info)
{
    if (!image || !info) return RLIMAGE_BAD_REQUEST;
    fillInfo(image->info, info);
    return RLIMAGE_OK;
}

rlimage_status rlimage_describe_bytes(rlimage_context* context, const void* data, size_t size, rlimage_info* info)
{
    if (!context || (!data && size > 0) || !info) return RLIMAGE_BAD_REQUEST;
    *info = rlimage_info{};
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    return guarded([&] {
        if (size < 8) return RLIMAGE_NEED_MORE;
        Magic magic = magicOf(bytes, size);
        if (magic == Magic::Unknown && size < FORMAT_HEADER_BYTES) return RLIMAGE_NEED_MORE;
        // The reader takes a plain bitmap's height that runs to the end of the
        // bytes for the whole number; more bytes may make it another.
        int32_t width = 0, height = 0;
        if (magic == Magic::Netpbm && bytes[1] != '7' && !netpbmSize(bytes, size, &width, &height)) {
            return RLIMAGE_NEED_MORE;
        }
        // What the whole machinery says of the bytes so far: enough for the
        // format's header, a PNG's and most TIFFs'.
        rlimage_image probe;
        probe.context = context;
        probe.name = "memory";
        std::string error;
        rlimage_status status = RLIMAGE_OK;
        if (!probe.spool.create(temporaryFolder(), "rlimage", &error) || !probe.spool.append(data, size, &error)) {
            return RLIMAGE_INPUT_UNREADABLE;
        }
        ImageInfo described;
        if (describeImage(context->filter, probe.spool.path(), &described, &error, &status)) {
            // As the open judges it: a negative size is damage, a merely wide one a size.
            if (described.width < 0 || described.height < 0) return RLIMAGE_INPUT_DAMAGED;
            fillInfo(described, info);
            info->compression = "";
            info->pixels = "";
            return RLIMAGE_OK;
        }
        // A type this build lacks stays unread however many bytes come.
        if (magic == Magic::Unknown || status == RLIMAGE_UNSUPPORTED) return status;
        // Netpbm files are described by every header (to count the pages): the first one will do.
        if (magic == Magic::Netpbm && netpbmSize(bytes, size, &width, &height)) {
            info->type = RLIMAGE_TYPE_PBM;
            info->width = width;
            info->height = height;
            info->pages = 1;
            info->bilevel = bytes[1] == '1' || bytes[1] == '4';
            info->compression = "";
            info->pixels = "";
            return RLIMAGE_OK;
        }
        return RLIMAGE_NEED_MORE;
    });
}

rlimage_status rlimage_read_packed(rlimage_image* image, uint8_t* row, size_t size)
{
    if (!image || !row) return RLIMAGE_BAD_REQUEST;
    rlimage_status status =
        startRow(image, rlimage_image::Form::Packed, size, rowBytesOf(image->info.width), image->info.height);
    if (status != RLIMAGE_OK) return status;
    if ((status = nextInputRow(image)) != RLIMAGE_OK) return status;
    memcpy(row, image->packed.data(), rowBytesOf(image->info.width));
    image->rowsRead++;
    return RLIMAGE_OK;
}

rlimage_status rlimage_read_grey(rlimage_image* image, uint8_t* row, size_t size)
{
    if (!image || !row) return RLIMAGE_BAD_REQUEST;
    const int32_t width = image->info.width;
    rlimage_status status = startRow(image, rlimage_image::Form::Grey, size, size_t(width), image->info.height);
    if (status != RLIMAGE_OK) return status;
    if ((status = nextInputRow(image)) != RLIMAGE_OK) return status;
    const uint8_t* packed = image->packed.data();
    for (int32_t x = 0; x < width; x++) row[x] = (packed[x >> 3] >> (7 - (x & 7)) & 1) ? 0 : 255;
    image->rowsRead++;
    return RLIMAGE_OK;
}

rlimage_status rlimage_scale(rlimage_image* image, int32_t width, int32_t height)
{
    if (!image) return RLIMAGE_BAD_REQUEST;
    if (image->failed != RLIMAGE_OK) return image->failed;
    if (image->form != rlimage_image::Form::None || width < 1 || height < 1 || width > image->info.width ||
        height > image->info.height) {
        image->message = image->name + ": a scaled size is chosen once, before any row, from 1 x 1 to " +
                         std::to_string(image->info.width) + " x " + std::to_string(image->info.height);
        return RLIMAGE_BAD_REQUEST;
    }
    // Refused before the averager is made: it keeps a word per 64 input columns,
    // and a header must not make it ask for hundreds of megabytes.
    std::string tooLarge = sizeProblem(image->info.width, image->info.height);
    if (!tooLarge.empty()) return failWith(image, RLIMAGE_TOO_LARGE, aboutPage(*image, tooLarge));
    return guarded([&] {
        image->averager.reset(new AreaAverager(image->info.width, image->info.height, width, height));
        image->scaledWidth = width;
        image->scaledHeight = height;
        image->form = rlimage_image::Form::Scaled;
        return RLIMAGE_OK;
    });
}

rlimage_status rlimage_read_scaled(rlimage_image* image, uint8_t* row, size_t size)
{
    if (!image || !row) return RLIMAGE_BAD_REQUEST;
    if (!image->averager) {
        if (image->failed != RLIMAGE_OK) return image->failed;
        image->message = image->name + ": rlimage_scale comes before the first scaled row";
        return RLIMAGE_BAD_REQUEST;
    }
    rlimage_status status = startRow(image, rlimage_image::Form::Scaled, size, size_t(image->scaledWidth),
                                     image->scaledHeight);
    if (status != RLIMAGE_OK) return status;
    // Input rows until one completes an output row; the last input row always does.
    for (;;) {
        if ((status = nextInputRow(image)) != RLIMAGE_OK) return status;
        if (image->averager->addRow(image->packed.data())) break;
    }
    memcpy(row, image->averager->greyRow(), size_t(image->scaledWidth));
    image->rowsRead++;
    return RLIMAGE_OK;
}

void rlimage_fit_within(int32_t width, int32_t height, int32_t limit, int32_t* fit_width, int32_t* fit_height)
{
    int32_t w = 0, h = 0;
    fitWithin(width, height, limit, &w, &h);
    if (fit_width) *fit_width = w;
    if (fit_height) *fit_height = h;
}

const char* rlimage_image_message(const rlimage_image* image)
{
    return image ? image->message.c_str() : "";
}

}  // extern "C"
