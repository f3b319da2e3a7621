/*
 * Walks a TIFF file's chain of directories into TiffDirectory records, and writes Group 4 pages as
 * a classic little-endian file. For reading, readTiffDirectories settles byte order and offset
 * width from the header, then readDirectory hands the raw entries to take, which gets its numbers
 * through Entry and TiffBytes. For writing, begin comes first, then startPage, append and endPage
 * for each page. They share one running offset, at_, from which strip and directory offsets are
 * taken. A directory follows its page's data because the strip's length is known only then.
 */
#include "rlimage/formats/TiffLayout.h"

#include <errno.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <set>

#include "rlimage/files/Files.h"

namespace rlimage {

namespace {

// More directories than any document has pages: a longer chain is damage.
const size_t DIRECTORIES_MAX = 65536;
// A classic directory holds at most 65535 entries; BigTIFF's count says more only when damaged.
const uint64_t ENTRIES_MAX = 65535;
const uint64_t CLASSIC_MAX = UINT32_MAX;

enum Tag : uint16_t {
    SUBFILE_TYPE = 254,
    IMAGE_WIDTH = 256,
    IMAGE_LENGTH = 257,
    BITS_PER_SAMPLE = 258,
    COMPRESSION = 259,
    PHOTOMETRIC = 262,
    FILL_ORDER = 266,
    STRIP_OFFSETS = 273,
    ORIENTATION = 274,
    SAMPLES_PER_PIXEL = 277,
    ROWS_PER_STRIP = 278,
    STRIP_BYTE_COUNTS = 279,
    X_RESOLUTION = 282,
    Y_RESOLUTION = 283,
    PLANAR_CONFIG = 284,
    GROUP4_OPTIONS = 293,
    RESOLUTION_UNIT = 296,
    PAGE_NUMBER = 297,
    TILE_WIDTH = 322,
};

enum Kind : uint16_t { BYTE = 1, SHORT = 3, LONG = 4, RATIONAL = 5, LONG8 = 16 };

// Bytes of one value of each field type (0: unknown type).
uint64_t typeBytes(uint64_t type)
{
    static const uint8_t BYTES[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
    return type < sizeof BYTES ? BYTES[type] : 0;
}

// Offsets read from a file may be any 64-bit number; above INT64_MAX they would turn negative in
// the signed argument, so they fail here.
bool seekTo(FILE* file, uint64_t at)
{
#ifdef _WIN32
    return at <= uint64_t(INT64_MAX) && _fseeki64(file, int64_t(at), SEEK_SET) == 0;
#else
    return at <= uint64_t(INT64_MAX) && fseeko(file, off_t(at), SEEK_SET) == 0;
#endif
}

// One file's bytes in its byte order.
class TiffBytes {
public:
    TiffBytes(FILE* file, bool big, bool bigEndian) : file_(file), big_(big), bigEndian_(bigEndian) {}

    bool read(uint64_t at, uint8_t* to, size_t bytes) const
    {
        return seekTo(file_, at) && fread(to, 1, bytes, file_) == bytes;
    }

    uint64_t number(const uint8_t* from, size_t bytes) const
    {
        // Starts from the most significant byte, wherever it lies: the bytes 01 02 give 258 in a
        // big-endian file and 513 in a little-endian one.
        uint64_t value = 0;
        for (size_t i = 0; i < bytes; i++) value = value << 8 | from[bigEndian_ ? i : bytes - 1 - i];
        return value;
    }

    bool big() const { return big_; }

private:
    FILE* file_;
    bool big_;
    bool bigEndian_;
};

// One entry of a directory: its value `index` (from 0) as a number, the
// numerator over the denominator for rationals.
class Entry {
public:
    Entry(const TiffBytes& bytes, const uint8_t* raw) : bytes_(bytes), raw_(raw) {}

    // An entry is tag (2 bytes), type (2), count (4, or 8 in BigTIFF) and a value field of 4 or 8
    // bytes; the offsets here and in value follow from that.
    uint16_t tag() const { return uint16_t(bytes_.number(raw_, 2)); }
    uint64_t count() const { return bytes_.number(raw_ + 4, bytes_.big() ? 8 : 4); }

    bool value(uint64_t index, double* to) const
    {
        const uint64_t type = bytes_.number(raw_ + 2, 2), size = typeBytes(type);
        // The last test keeps count() * size from wrapping: 2^61 values of 8 bytes would come to 0
        // and pass for data held in the entry itself.
        if (size == 0 || index >= count() || count() > UINT64_MAX / size) return false;
        const size_t inline_ = bytes_.big() ? 8 : 4;
        const uint8_t* field = raw_ + (bytes_.big() ? 12 : 8);
        uint8_t value[8];
        // Values that fit the field lie in it, larger ones where it points. In classic TIFF two
        // SHORTs (4 bytes) are inline; of three, index 2 is read 4 bytes past the offset.
        if (count() * size <= inline_) {
            memcpy(value, field + index * size, size_t(size));
        } else if (!bytes_.read(bytes_.number(field, inline_) + index * size, value, size_t(size))) {
            return false;
        }
        if (type == RATIONAL) {
            const double below = double(bytes_.number(value + 4, 4));
            *to = below > 0 ? double(bytes_.number(value, 4)) / below : 0;
            return true;
        }
        if (type != BYTE && type != SHORT && type != LONG && type != LONG8) return false;
        *to = double(bytes_.number(value, size_t(size)));
        return true;
    }

    // The first value, or `otherwise`.
    uint64_t first(uint64_t otherwise) const
    {
        // The bound is 2^64: a LONG8 near the top rounds up to it as a double, and converting that
        // back would be undefined, so it gives `otherwise`.
        double v = 0;
        return value(0, &v) && v >= 0 && v < 18446744073709551615.0 ? uint64_t(v) : otherwise;
    }

private:
    const TiffBytes& bytes_;
    const uint8_t* raw_;
};

// For a number too wide for the field. take passes 0 for compression, so that 65537 is not cut to
// 1, which would read as a valid value.
uint16_t short16(uint64_t value, uint16_t otherwise)
{
    return value <= UINT16_MAX ? uint16_t(value) : otherwise;
}

// Two fallbacks meet here: first's argument covers an entry that cannot be read, short16's a
// number too large. Tags that never come leave TiffDirectory's defaults, and the resolutions keep
// theirs when value fails.
void take(const Entry& entry, TiffDirectory* d)
{
    switch (entry.tag()) {
        case SUBFILE_TYPE: d->subfileType = entry.first(0); break;
        case IMAGE_WIDTH: d->width = uint32_t(std::min<uint64_t>(entry.first(0), UINT32_MAX)); break;
        case IMAGE_LENGTH: d->height = uint32_t(std::min<uint64_t>(entry.first(0), UINT32_MAX)); break;
        case BITS_PER_SAMPLE: d->bits = short16(entry.first(1), 0); break;
        case COMPRESSION: d->compression = short16(entry.first(1), 0); break;
        case PHOTOMETRIC: d->photometric = short16(entry.first(0), UINT16_MAX); break;
        case FILL_ORDER: d->fillOrder = short16(entry.first(1), 1); break;
        case ORIENTATION: d->orientation = short16(entry.first(1), 0); break;
        case SAMPLES_PER_PIXEL: d->samples = short16(entry.first(1), 0); break;
        case GROUP4_OPTIONS: d->group4Options = uint32_t(entry.first(0)); break;
        case RESOLUTION_UNIT: d->resolutionUnit = short16(entry.first(2), 2); break;
        case TILE_WIDTH: d->tiled = true; break;
        case X_RESOLUTION: entry.value(0, &d->resolutionX); break;
        case Y_RESOLUTION: entry.value(0, &d->resolutionY); break;
        case STRIP_OFFSETS:
            d->strips = entry.count();
            d->stripOffset = entry.first(0);
            break;
        case STRIP_BYTE_COUNTS: d->stripBytes = entry.first(0); break;
        default: break;
    }
}

bool readDirectory(const TiffBytes& bytes, uint64_t at, TiffDirectory* directory, uint64_t* next)
{
    const size_t countBytes = bytes.big() ? 8 : 2, entryBytes = bytes.big() ? 20 : 12;
    const size_t linkBytes = bytes.big() ? 8 : 4;
    uint8_t head[8];
    if (!bytes.read(at, head, countBytes)) return false;
    const uint64_t count = bytes.number(head, countBytes);
    // Checked before the buffer is sized, so a damaged BigTIFF count cannot ask for more than
    // 65535 * 20 + 8 bytes, about 1.3 MB.
    if (count == 0 || count > ENTRIES_MAX) return false;
    std::vector<uint8_t> entries(size_t(count) * entryBytes + linkBytes);
    if (!bytes.read(at + countBytes, entries.data(), entries.size())) return false;
    for (uint64_t i = 0; i < count; i++) take(Entry(bytes, &entries[size_t(i) * entryBytes]), directory);
    *next = bytes.number(&entries[size_t(count) * entryBytes], linkBytes);
    return true;
}

void putLittle(uint8_t* to, uint64_t value, size_t bytes)
{
    for (size_t i = 0; i < bytes; i++) to[i] = uint8_t(value >> (8 * i));
}

// A resolution as a rational: whole values exactly, others to 1/10000.
void rational(double value, uint32_t* above, uint32_t* below)
{
    // 300 goes from 3000000/10000 to 300/1, 72.5 from 725000/10000 to 145/2. 2 and 5 are the only
    // primes in 10000, so the two loops reduce fully.
    uint64_t n = uint64_t(llround(value * 10000)), d = 10000;
    while (n % 2 == 0 && d % 2 == 0) n /= 2, d /= 2;
    while (n % 5 == 0 && d % 5 == 0) n /= 5, d /= 5;
    *above = uint32_t(std::min<uint64_t>(n, UINT32_MAX));
    *below = uint32_t(d);
}

}  // namespace

// *directories must come in empty, since its size is the number of the directory being read. On
// damage the good ones before it stay in the list: with the fourth unreadable, it holds three and
// *broken is 3.
bool readTiffDirectories(FILE* file, std::vector<TiffDirectory>* directories, size_t* broken,
                         std::string* error)
{
    *broken = SIZE_MAX;
    uint8_t head[16];
    if (!seekTo(file, 0) || fread(head, 1, 8, file) != 8) {
        *error = "TIFF: not a TIFF file (too short)";
        return false;
    }
    // Only a guess until both letters are checked below, but needed first, because the version is
    // itself in the file's byte order.
    const bool bigEndian = head[0] == 'M';
    TiffBytes probe(file, false, bigEndian);
    const uint64_t version = probe.number(head + 2, 2);
    if ((memcmp(head, "II", 2) != 0 && memcmp(head, "MM", 2) != 0) || (version != 42 && version != 43)) {
        *error = "TIFF: not a TIFF file";
        return false;
    }
    const bool big = version == 43;
    if (big && (!seekTo(file, 8) || fread(head + 8, 1, 8, file) != 8)) {
        *error = "TIFF: not a TIFF file (too short)";
        return false;
    }
    TiffBytes bytes(file, big, bigEndian);
    uint64_t at = big ? bytes.number(head + 8, 8) : bytes.number(head + 4, 4);
    std::set<uint64_t> seen;
    while (at != 0) {
        TiffDirectory directory;
        uint64_t next = 0;
        const bool loops = !seen.insert(at).second;
        if (loops || directories->size() >= DIRECTORIES_MAX || !readDirectory(bytes, at, &directory, &next)) {
            *broken = directories->size();
            *error = loops ? "TIFF: the chain of directories loops back to the one at " + std::to_string(at)
                           : "TIFF: cannot read the directory at " + std::to_string(at);
            return false;
        }
        directories->push_back(directory);
        at = next;
    }
    // A first link of 0 skips the loop; *broken 0 tells this from a file that is no TIFF, which
    // leaves SIZE_MAX.
    if (directories->empty()) {
        *broken = 0;
        *error = "TIFF: the file has no directory";
        return false;
    }
    return true;
}

bool TiffContainerWriter::begin(FILE* file)
{
    file_ = file;
    // The last four bytes are the first link, zero until the first endPage fills it in; linkAt_
    // starts at 4 for that.
    const uint8_t header[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
    return put(header, sizeof header);
}

bool TiffContainerWriter::startPage(const TiffPage& page)
{
    page_ = page;
    stripStart_ = at_;
    return true;
}

bool TiffContainerWriter::append(const uint8_t* data, size_t size)
{
    return put(data, size);
}

bool TiffContainerWriter::endPage()
{
    struct Field {
        uint16_t tag, type;
        uint32_t count, value;
    };
    // TIFF wants entries in ascending tag order, so a new field goes in at its number's place, not
    // at the end.
    std::vector<Field> fields;
    const bool pages = page_.pages > 1;
    const bool resolution = page_.dpiX > 0 && page_.dpiY > 0;
    if (at_ % 2 != 0 && !put("", 1)) return false;  // a directory starts on a word
    const uint64_t directory = at_;
    if (pages) fields.push_back({SUBFILE_TYPE, LONG, 1, 2});  // a page of a document
    fields.push_back({IMAGE_WIDTH, LONG, 1, page_.width});
    fields.push_back({IMAGE_LENGTH, LONG, 1, page_.height});
    fields.push_back({BITS_PER_SAMPLE, SHORT, 1, 1});
    fields.push_back({COMPRESSION, SHORT, 1, 4});
    fields.push_back({PHOTOMETRIC, SHORT, 1, page_.minIsBlack ? 1u : 0u});
    fields.push_back({FILL_ORDER, SHORT, 1, 1});
    fields.push_back({STRIP_OFFSETS, LONG, 1, uint32_t(stripStart_)});
    if (page_.orientation != 1) fields.push_back({ORIENTATION, SHORT, 1, page_.orientation});
    fields.push_back({SAMPLES_PER_PIXEL, SHORT, 1, 1});
    fields.push_back({ROWS_PER_STRIP, LONG, 1, std::max<uint32_t>(page_.height, 1)});
    fields.push_back({STRIP_BYTE_COUNTS, LONG, 1, uint32_t(directory - stripStart_)});
    const size_t xAt = fields.size();
    if (resolution) {
        fields.push_back({X_RESOLUTION, RATIONAL, 1, 0});
        fields.push_back({Y_RESOLUTION, RATIONAL, 1, 0});
    }
    fields.push_back({PLANAR_CONFIG, SHORT, 1, 1});
    if (resolution) fields.push_back({RESOLUTION_UNIT, SHORT, 1, page_.perCentimetre ? 3u : 2u});
    if (pages) {
        const uint32_t number = uint32_t(std::min(page_.page, 65535)), of = uint32_t(std::min(page_.pages, 65535));
        // Two SHORTs in one field: the third page of 12 gives 2 | 12 << 16, bytes 02 00 0C 00.
        fields.push_back({PAGE_NUMBER, SHORT, 2, number | of << 16});
    }
    if (resolution) {  // the two rationals follow the directory
        // With 14 fields and the directory at 1000, X lies at 1000 + 2 + 168 + 4 = 1174 and Y at
        // 1182.
        fields[xAt].value = uint32_t(directory + 2 + 12 * fields.size() + 4);
        fields[xAt + 1].value = fields[xAt].value + 8;
    }
    std::vector<uint8_t> out(2 + 12 * fields.size() + 4 + (resolution ? 16 : 0), 0);
    putLittle(&out[0], fields.size(), 2);
    for (size_t i = 0; i < fields.size(); i++) {
        uint8_t* entry = &out[2 + 12 * i];
        putLittle(entry, fields[i].tag, 2);
        putLittle(entry + 2, fields[i].type, 2);
        putLittle(entry + 4, fields[i].count, 4);
        putLittle(entry + 8, fields[i].value, fields[i].type == SHORT && fields[i].count == 1 ? 2 : 4);
    }
    if (resolution) {
        // dpiX and dpiY are per inch whichever unit is written: 300 becomes 118.11 per centimetre,
        // stored as 590551/5000.
        const double inUnit = page_.perCentimetre ? 2.54 : 1;
        uint32_t above = 0, below = 1;
        uint8_t* values = &out[out.size() - 16];
        rational(double(float(page_.dpiX / inUnit)), &above, &below);
        putLittle(values, above, 4);
        putLittle(values + 4, below, 4);
        rational(double(float(page_.dpiY / inUnit)), &above, &below);
        putLittle(values + 8, above, 4);
        putLittle(values + 12, below, 4);
    }
    // The directory goes first: if it cannot be written, the link before it stays 0 and the chain
    // ends at the previous page.
    if (!put(out.data(), out.size()) || !patch(linkAt_, uint32_t(directory))) return false;
    linkAt_ = directory + 2 + 12 * fields.size();
    return true;
}

bool TiffContainerWriter::put(const void* data, size_t size)
{
    if (size > CLASSIC_MAX - std::min(at_, CLASSIC_MAX)) return fail("a TIFF file holds at most 4 GB");
    errno = 0;
    if (size > 0 && fwrite(data, 1, size, file_) != size) return fail("write failed: " + systemError());
    at_ += size;
    return true;
}

// A link written into its place, then on at the end.
bool TiffContainerWriter::patch(uint64_t at, uint32_t value)
{
    uint8_t bytes[4];
    putLittle(bytes, value, 4);
    errno = 0;
    // put writes wherever the file stands, so the seek back to at_ is needed before the next page.
    // at_ itself does not move, as these bytes were counted already.
    const bool done = seekTo(file_, at) && fwrite(bytes, 1, 4, file_) == 4 && seekTo(file_, at_);
    return done || fail("write failed: " + systemError());
}

bool TiffContainerWriter::fail(const std::string& why)
{
    // The first failure is kept, since later ones may only follow from it.
    if (error_.empty()) error_ = why;
    return false;
}

}  // namespace rlimage
