// librlimage's C API on arbitrary bytes, as a program that loads the library
// uses it: rlimage_open_memory with a page and a threshold, every row in one
// of the three forms (packed, grey, scaled), rlimage_describe, and
// rlimage_describe_bytes on prefixes of the input and on all of it.
//
// Every call must return a named status; a failed open leaves no image and
// words in the caller's buffer, cut to its size; a failed row leaves words
// in the image's message and sticks. Rows come up to the height and no
// further, nothing is written past a row, packed rows have no bit set past
// the width, and grey and scaled rows are what the packed rows of a second
// image of the same page give (spread to bytes; the exact area average, done
// pixel by pixel here). describe_bytes on the whole input says what
// rlimage_describe says of page 0 (or that more is needed, where a netpbm
// header's last number runs to the end), refuses what the open refuses for
// good (a type not built, no type), and on a prefix
// says more is needed or the same type and size.
// Once every image is freed the kernel holds no block and no handle, and no
// descriptor is left open.
#include <stdio.h>
#include <string.h>
#ifdef __linux__
#include <dirent.h>
#endif

#include <algorithm>
#include <vector>

#include "fuzz/FuzzControls.h"
#include "fuzz/FuzzSupport.h"
#include "refhost/kernel/KernelInspect.h"
#include "rlimage/include/rlimage.h"

namespace {

const uint8_t GUARD = 0xA5;
// The widest rows the library reads; wider ones fail on their first row, and
// the buffers they would need here are not worth making for every input.
const int32_t WIDEST = 1 << 24;
// Rows read of one page at most: a tall page of narrow rows costs a call a row.
const int32_t MOST_ROWS = 4096;
// The bytes the format's header takes: describe_bytes waits for them.
const size_t FORMAT_HEADER_BYTES = 536;
const size_t MESSAGE_SIZES[4] = {512, 0, 1, 7};

typedef rlimage_status (*ReadFn)(rlimage_image*, uint8_t*, size_t);

rlimage_context* context()
{
    static rlimage_context* made = [] {
        rlimage_context* c = nullptr;
        char message[512] = "";
        // No path: the filter beside librlimage, as an installed program finds it.
        if (rlimage_context_new(nullptr, &c, message, sizeof message) != RLIMAGE_OK) fuzzFail(message);
        fuzzCheck(rlimage_context_filter_path(c)[0] != '\0', "a context without its filter's path");
        return c;
    }();
    return made;
}

void checkNamed(int status, const char* what)
{
    if (status >= RLIMAGE_OUTPUT_FAILED && status <= RLIMAGE_NEED_MORE &&
        strcmp(rlimage_strerror(status), "unknown status") != 0) {
        return;
    }
    fprintf(stderr, "fuzz: status %d\n", status);
    fuzzFail(what);
}

void checkStatus(int got, int want, const char* what)
{
    if (got == want) return;
    fprintf(stderr, "fuzz: got %d (%s), want %d (%s)\n", got, rlimage_strerror(got), want,
            rlimage_strerror(want));
    fuzzFail(what);
}

// Descriptors open in this process, or -1 where the system does not say:
// inputs from memory become files, and a leaked one is no leaked block.
int openDescriptors()
{
#ifdef __linux__
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    int count = 0;
    while (readdir(dir)) count++;
    closedir(dir);
    return count;
#else
    return -1;
#endif
}

struct Image {
    rlimage_image* handle = nullptr;
    Image() = default;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    ~Image() { rlimage_image_free(handle); }
};

// Opens page `page` of the input; on failure checks the words and the handle.
rlimage_status openChecked(const SplitInput& in, int32_t page, int32_t threshold, size_t messageSize,
                           Image* image)
{
    rlimage_open_options options{page, threshold};
    char message[513];  // one guard byte past the largest size
    memset(message, GUARD, sizeof message);
    rlimage_image* handle = reinterpret_cast<rlimage_image*>(&options);  // a failure must clear it
    rlimage_status status = rlimage_open_memory(context(), in.data, in.dataSize, "input", &options, &handle,
                                                message, messageSize);
    checkNamed(status, "open: a status without a name");
    fuzzCheck(status != RLIMAGE_NEED_MORE, "open: more input needed");
    fuzzCheck(uint8_t(message[messageSize]) == GUARD, "open: words past the message buffer");
    if (status == RLIMAGE_OK) {
        fuzzCheck(handle != nullptr, "open: success without an image");
        image->handle = handle;
        return status;
    }
    fuzzCheck(handle == nullptr, "open: a failure that left an image");
    if (messageSize >= 1) fuzzCheck(memchr(message, 0, messageSize) != nullptr, "open: words not terminated");
    if (messageSize >= 2) fuzzCheck(message[0] != '\0', "open: a failure without words");
    return status;
}

void checkInfo(const rlimage_info& info, const char* what)
{
    if (info.type >= RLIMAGE_TYPE_RL && info.type <= RLIMAGE_TYPE_TIFF && info.width >= 0 &&
        info.height >= 0 && info.pages >= 1 && info.page >= 0 && info.page < info.pages && info.compression &&
        info.pixels) {
        return;
    }
    fprintf(stderr, "fuzz: type %d, %d x %d, page %d of %d\n", int(info.type), info.width, info.height,
            info.page, info.pages);
    fuzzFail(what);
}

rlimage_info describeChecked(const rlimage_image* image)
{
    rlimage_info info;
    checkStatus(rlimage_describe(image, &info), RLIMAGE_OK, "describe: an open image not described");
    checkInfo(info, "describe: an impossible description");
    return info;
}

rlimage_status describeBytesChecked(const uint8_t* data, size_t size, rlimage_info* info)
{
    rlimage_status status = rlimage_describe_bytes(context(), data, size, info);
    checkNamed(status, "describe_bytes: a status without a name");
    if (status == RLIMAGE_OK) {
        checkInfo(*info, "describe_bytes: an impossible description");
        fuzzCheckEqual(info->page, 0, "describe_bytes: not page 0");
    }
    return status;
}

// The same resolution, NaN included: both descriptions come from the same header.
bool sameDpi(double a, double b)
{
    return a == b || (a != a && b != b);
}

void checkSameSize(const rlimage_info& got, const rlimage_info& want, const char* what)
{
    fuzzCheckEqual(got.type, want.type, what);
    fuzzCheckEqual(got.width, want.width, what);
    fuzzCheckEqual(got.height, want.height, what);
}

// What rows of an image came, and what stopped them.
struct Reading {
    std::vector<Bytes> rows;
    rlimage_status failed = RLIMAGE_OK;
};

struct Misuse {
    bool on = false;
    ReadFn other = nullptr;  // a form other than the one read
    size_t otherSize = 0;
};

// `count` rows of `size` bytes through `read`, checked as they come; after
// the last of `height` rows, one more is refused.
Reading readRows(rlimage_image* image, ReadFn read, size_t size, int32_t count, int32_t height,
                 const Misuse& misuse)
{
    Reading reading;
    std::vector<uint8_t> row(std::max(size, misuse.otherSize) + 1);
    for (int32_t y = 0; y < count; y++) {
        memset(row.data(), GUARD, row.size());
        rlimage_status status = read(image, row.data(), size);
        checkNamed(status, "a row: a status without a name");
        if (status != RLIMAGE_OK) {
            fuzzCheck(status < 0, "a row: neither read nor failed");
            fuzzCheck(status != RLIMAGE_BAD_REQUEST, "a row asked for rightly, refused");
            fuzzCheck(rlimage_image_message(image)[0] != '\0', "a row failed without words");
            checkStatus(read(image, row.data(), size), status, "a failure that did not stick");
            reading.failed = status;
            return reading;
        }
        fuzzCheck(row[size] == GUARD, "a row written past its end");
        reading.rows.emplace_back(row.begin(), row.begin() + ptrdiff_t(size));
        if (y == 0 && misuse.on) {
            // Neither takes a row: the rows after still count from 1.
            checkStatus(misuse.other(image, row.data(), misuse.otherSize), RLIMAGE_BAD_REQUEST,
                        "a row in another form than the first");
            checkStatus(rlimage_scale(image, 1, 1), RLIMAGE_BAD_REQUEST, "a scale after the first row");
            fuzzCheck(rlimage_image_message(image)[0] != '\0', "a refusal without words");
        }
    }
    if (count == height) {
        memset(row.data(), GUARD, row.size());
        checkStatus(read(image, row.data(), size), RLIMAGE_BAD_REQUEST, "a row past the height");
        fuzzCheck(rlimage_image_message(image)[0] != '\0', "a refusal without words");
        fuzzCheck(row[0] == GUARD, "a refused row written");
    }
    return reading;
}

int32_t rowBudget(int32_t width, int32_t height)
{
    int64_t rows = std::min(height, MOST_ROWS);
    if (width > 0) rows = std::min<int64_t>(rows, std::max<int64_t>(1, CONTROL_MAX_PIXELS / width));
    return int32_t(rows);
}

size_t packedBytes(int32_t width)
{
    return (size_t(width) + 7) / 8;
}

bool blackAt(const Bytes& row, uint64_t x)
{
    return row[x >> 3] >> (7 - (x & 7)) & 1;
}

void checkPackedRows(const Reading& reading, int32_t width)
{
    if (width % 8 == 0) return;
    for (const Bytes& row : reading.rows) {
        fuzzCheck((row.back() & (0xFF >> (width % 8))) == 0, "bits past the width not zero");
    }
}

// Packed rows of a second image of the same page: what the other forms are checked against.
Reading packedReference(const SplitInput& in, int32_t page, int32_t threshold, const rlimage_info& info,
                        int32_t rows)
{
    Image image;
    checkStatus(openChecked(in, page, threshold, 512, &image), RLIMAGE_OK,
                "a page that opened once, not twice");
    Reading reading =
        readRows(image.handle, rlimage_read_packed, packedBytes(info.width), rows, info.height, {});
    checkPackedRows(reading, info.width);
    return reading;
}

// The first row of output `row` of `count` spans, of an input of `whole`.
uint64_t spanStart(int64_t row, int32_t whole, int32_t count)
{
    return uint64_t(row) * uint64_t(whole) / uint64_t(count);
}

// Output row k of the area average as rlimage.h defines it, pixel by pixel.
Bytes averagedRow(const std::vector<Bytes>& rows, const rlimage_info& info, int32_t outWidth,
                  int32_t outHeight, int32_t k)
{
    Bytes grey(static_cast<size_t>(outWidth));
    uint64_t top = spanStart(k, info.height, outHeight), bottom = spanStart(k + 1, info.height, outHeight);
    for (int32_t i = 0; i < outWidth; i++) {
        uint64_t left = spanStart(i, info.width, outWidth), right = spanStart(i + 1, info.width, outWidth);
        uint64_t black = 0;
        for (uint64_t y = top; y < bottom; y++) {
            for (uint64_t x = left; x < right; x++) black += blackAt(rows[y], x);
        }
        uint64_t covered = (bottom - top) * (right - left);
        grey[size_t(i)] = uint8_t(255 - (510 * black + covered) / (2 * covered));
    }
    return grey;
}

void checkGrey(const Reading& grey, const Reading& packed, int32_t width)
{
    fuzzCheckEqual(int64_t(grey.rows.size()), int64_t(packed.rows.size()), "grey rows not as many as packed");
    checkStatus(grey.failed, packed.failed, "grey rows failing otherwise than packed");
    for (size_t y = 0; y < grey.rows.size(); y++) {
        for (int32_t x = 0; x < width; x++) {
            if (grey.rows[y][size_t(x)] != (blackAt(packed.rows[y], uint64_t(x)) ? 0 : 255)) {
                fuzzFail("a grey row not its packed row");
            }
        }
    }
}

// The scaled size a control picks: any from 1 x 1 to the image's own, or
// the fit within a limit; 0 x 0 for an empty image.
void scaledSize(const SplitInput& in, const rlimage_info& info, int form, int32_t* width, int32_t* height)
{
    if (form == CAPI_FIT) {
        int32_t limit = 1 + int32_t(controlU16(in, CC_SCALED_WIDTH) % 256);
        rlimage_fit_within(info.width, info.height, limit, width, height);
        if (info.width == 0 || info.height == 0) {
            fuzzCheck(*width == 0 && *height == 0, "an empty image fitted to a size");
        } else if (info.width <= limit && info.height <= limit) {
            fuzzCheck(*width == info.width && *height == info.height, "a fitting image resized");
        } else {
            fuzzCheck(*width >= 1 && *height >= 1 && std::max(*width, *height) == limit &&
                          *width <= info.width && *height <= info.height,
                      "a fit outside its limit");
        }
        return;
    }
    *width = info.width == 0 ? 0 : 1 + int32_t(controlU16(in, CC_SCALED_WIDTH) % uint32_t(info.width));
    *height = info.height == 0 ? 0 : 1 + int32_t(controlU16(in, CC_SCALED_HEIGHT) % uint32_t(info.height));
}

void readScaled(const SplitInput& in, Image& image, const rlimage_info& info, int32_t page, int32_t threshold,
                int form, bool misuse)
{
    int32_t width = 0, height = 0;
    scaledSize(in, info, form, &width, &height);
    if (width == 0 || height == 0) {
        checkStatus(rlimage_scale(image.handle, width, height), RLIMAGE_BAD_REQUEST,
                    "an empty scaled size taken");
        uint8_t row[1];
        checkStatus(rlimage_read_scaled(image.handle, row, 1), RLIMAGE_BAD_REQUEST,
                    "a scaled row without a size");
        return;
    }
    if (info.width > WIDEST) {
        // Too wide to read: refused at once or on the first row, never read.
        rlimage_status status = rlimage_scale(image.handle, 1, 1);
        uint8_t row[1];
        if (status == RLIMAGE_OK) status = rlimage_read_scaled(image.handle, row, 1);
        checkStatus(status, RLIMAGE_TOO_LARGE, "rows too wide, read scaled");
        return;
    }
    if (misuse) {
        checkStatus(rlimage_scale(image.handle, width, 0), RLIMAGE_BAD_REQUEST, "a scaled height of 0 taken");
        checkStatus(rlimage_scale(image.handle, info.width + 1, height), RLIMAGE_BAD_REQUEST,
                    "a scaled width past the image's taken");
    }
    checkStatus(rlimage_scale(image.handle, width, height), RLIMAGE_OK, "a scaled size refused");
    if (misuse) {
        checkStatus(rlimage_scale(image.handle, 1, 1), RLIMAGE_BAD_REQUEST, "a second scaled size taken");
        if (width > 1) {
            std::vector<uint8_t> row(static_cast<size_t>(width));
            checkStatus(rlimage_read_scaled(image.handle, row.data(), size_t(width) - 1), RLIMAGE_BAD_REQUEST,
                        "a short scaled row taken");
        }
    }
    // The output rows whose input rows the budget takes.
    int32_t budget = rowBudget(info.width, info.height);
    int32_t count = 0;
    while (count < height && spanStart(count + 1, info.height, height) <= uint64_t(budget)) count++;
    Reading packed =
        packedReference(in, page, threshold, info, int32_t(spanStart(count, info.height, height)));
    Misuse calls{misuse, rlimage_read_packed, packedBytes(info.width)};
    Reading scaled = readRows(image.handle, rlimage_read_scaled, size_t(width), count, height, calls);
    // A row of the input that failed fails the output row that covers it.
    int32_t whole = 0;
    while (whole < count && spanStart(whole + 1, info.height, height) <= packed.rows.size()) whole++;
    fuzzCheckEqual(int64_t(scaled.rows.size()), whole, "scaled rows not as many as their packed rows make");
    if (whole < count) checkStatus(scaled.failed, packed.failed, "scaled rows failing otherwise than packed");
    for (int32_t k = 0; k < whole; k++) {
        if (scaled.rows[size_t(k)] != averagedRow(packed.rows, info, width, height, k)) {
            fprintf(stderr, "fuzz: %d x %d to %d x %d, row %d\n", info.width, info.height, width, height, k);
            fuzzFail("a scaled row not the area average of its packed rows");
        }
    }
}

void readPage(const SplitInput& in, Image& image, const rlimage_info& info, int32_t page, int32_t threshold)
{
    const uint8_t mode = in.controls[CC_MODE];
    const int form = mode & 3;
    const bool misuse = (mode & CAPI_MISUSE) != 0;
    if (form == CAPI_SCALED || form == CAPI_FIT) {
        readScaled(in, image, info, page, threshold, form, misuse);
        return;
    }
    if (info.width > WIDEST) return;
    const size_t size = form == CAPI_PACKED ? packedBytes(info.width) : size_t(info.width);
    const ReadFn read = form == CAPI_PACKED ? rlimage_read_packed : rlimage_read_grey;
    if (misuse) {
        std::vector<uint8_t> row(size + 1, GUARD);
        if (size > 0) {
            checkStatus(read(image.handle, row.data(), size - 1), RLIMAGE_BAD_REQUEST, "a short row taken");
            fuzzCheck(row[0] == GUARD, "a refused row written");
        }
        checkStatus(rlimage_read_scaled(image.handle, row.data(), row.size()), RLIMAGE_BAD_REQUEST,
                    "a scaled row without a size");
        checkStatus(rlimage_scale(image.handle, 0, 1), RLIMAGE_BAD_REQUEST, "a scaled width of 0 taken");
    }
    const int32_t rows = rowBudget(info.width, info.height);
    Misuse calls{misuse, form == CAPI_PACKED ? rlimage_read_grey : rlimage_read_packed,
                 form == CAPI_PACKED ? size_t(info.width) : packedBytes(info.width)};
    Reading reading = readRows(image.handle, read, size, rows, info.height, calls);
    if (form == CAPI_PACKED) {
        checkPackedRows(reading, info.width);
    } else {
        checkGrey(reading, packedReference(in, page, threshold, info, rows), info.width);
    }
}

void checkPrefixes(const SplitInput& in, rlimage_status opened, const rlimage_info* first)
{
    // A few prefixes (those shorter than the input), then all of it.
    const size_t cuts[] = {8, FORMAT_HEADER_BYTES, controlU16(in, CC_CUT) % (in.dataSize + 1), in.dataSize};
    for (size_t c = 0; c < 4; c++) {
        const size_t cut = cuts[c];
        if (c < 3 && cut >= in.dataSize) continue;
        rlimage_info info;
        rlimage_status status = describeBytesChecked(in.data, cut, &info);
        if (cut == in.dataSize) {
            // A netpbm header's last number may run to the end and go on in more bytes.
            const bool netpbm = cut >= 2 && in.data[0] == 'P' && in.data[1] >= '1' && in.data[1] <= '6';
            if (cut < 8 || (status == RLIMAGE_NEED_MORE && netpbm && in.data[cut - 1] >= '0' &&
                            in.data[cut - 1] <= '9')) {
                continue;
            }
            // The same bytes as the open: the same description, but the strings.
            if (first) {
                checkStatus(status, RLIMAGE_OK, "describe_bytes: an input that opens, not described");
                checkSameSize(info, *first, "describe_bytes: not what describe says");
                fuzzCheckEqual(info.pages, first->pages, "describe_bytes: pages not what describe says");
                fuzzCheckEqual(info.bilevel, first->bilevel,
                               "describe_bytes: bilevel not what describe says");
                fuzzCheck(sameDpi(info.dpi_x, first->dpi_x) && sameDpi(info.dpi_y, first->dpi_y),
                          "describe_bytes: dpi not what describe says");
            }
            // What no more bytes would change, describe_bytes says as the open does: a
            // type this build lacks, a header of no type.
            if (opened == RLIMAGE_UNSUPPORTED ||
                (opened == RLIMAGE_UNKNOWN_TYPE && cut >= FORMAT_HEADER_BYTES)) {
                checkStatus(status, opened, "describe_bytes: the whole input, not as the open judged it");
            }
        } else if (first && status == RLIMAGE_OK) {
            checkSameSize(info, *first, "describe_bytes: a prefix described otherwise than the whole");
            fuzzCheck(info.pages <= first->pages, "describe_bytes: a prefix of more pages than the whole");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    SplitInput in = splitControls(input, size, CAPI_CONTROLS);
    const uint8_t mode = in.controls[CC_MODE];
    const size_t messageSize = MESSAGE_SIZES[mode >> CAPI_MESSAGE_SHIFT];
    const int32_t threshold = in.controls[CC_THRESHOLD] == 0 ? -1 : int32_t(in.controls[CC_THRESHOLD]) - 1;
    context();
    kernelReset();
    const int descriptors = openDescriptors();
    {
        Image first;
        rlimage_status opened = openChecked(in, 0, threshold, messageSize, &first);
        rlimage_info info{};
        if (opened == RLIMAGE_OK) {
            info = describeChecked(first.handle);
            fuzzCheckEqual(info.page, 0, "describe: not the page opened");
        }
        checkPrefixes(in, opened, opened == RLIMAGE_OK ? &info : nullptr);

        if (mode & CAPI_BAD_THRESHOLD) {
            Image refused;
            checkStatus(openChecked(in, 0, in.controls[CC_THRESHOLD] % 2 ? 256 : -2, messageSize, &refused),
                        RLIMAGE_BAD_REQUEST, "open: a threshold out of range taken");
        }
        if (opened == RLIMAGE_OK) {
            if (mode & CAPI_PAGE_PAST) {
                int64_t past = in.controls[CC_PAGE] % 2 ? -1 : int64_t(info.pages) + in.controls[CC_PAGE] % 3;
                Image refused;
                checkStatus(
                    openChecked(in, past > INT32_MAX ? -1 : int32_t(past), threshold, messageSize, &refused),
                    RLIMAGE_NO_SUCH_PAGE, "open: a page past the last taken");
            }
            const int32_t page = int32_t(in.controls[CC_PAGE] % uint32_t(info.pages));
            if (page == 0) {
                readPage(in, first, info, 0, threshold);
            } else {
                Image other;
                if (openChecked(in, page, threshold, messageSize, &other) == RLIMAGE_OK) {
                    rlimage_info described = describeChecked(other.handle);
                    fuzzCheckEqual(described.page, page, "describe: not the page opened");
                    fuzzCheckEqual(described.pages, info.pages,
                                   "describe: pages counted otherwise on another page");
                    fuzzCheckEqual(described.type, info.type, "describe: another type on another page");
                    readPage(in, other, described, page, threshold);
                    checkSameSize(describeChecked(other.handle), described, "describe: changed by reading");
                }
            }
            checkSameSize(describeChecked(first.handle), info, "describe: changed by reading");
        }
    }
    checkKernelClean();
    fuzzCheckEqual(openDescriptors(), descriptors, "descriptors left open");
    return 0;
}
