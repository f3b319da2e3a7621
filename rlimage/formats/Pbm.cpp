#include "rlimage/formats/Pbm.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "rlimage/files/Files.h"

namespace rlimage {

namespace {

// The row reader's and the writer's stdio buffers. glibc's setvbuf ignores the
// size unless it is given the buffer too, and its own buffer is the file
// system's block (4 KiB): a system call for every 4 KiB, half the time of a
// whole conversion. The header pass keeps the small one: it seeks.
const size_t STREAM_BUFFER_BYTES = 1 << 18;
// fseek takes a long, 32 bits on Windows (64-bit too) and linux32: skips go in steps.
const uint64_t SEEK_STEP = uint64_t(1) << 30;
const uint32_t NETPBM_MAXVAL_MAX = 65535;
const int NETPBM_DEPTH_MAX = 4;

bool isSpace(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The next character that is neither white space nor inside a comment.
int nextSignificant(FILE* file)
{
    int c = getc(file);
    while (isSpace(c) || c == '#') {
        if (c == '#') {
            while (c != '\n' && c != '\r' && c != EOF) c = getc(file);
        }
        c = getc(file);
    }
    return c;
}

// A decimal number whose first character is `c`; *terminator is the character after its digits.
bool readDigits(FILE* file, int c, uint32_t limit, uint32_t* value, int* terminator)
{
    if (c < '0' || c > '9') return false;
    uint64_t number = 0;
    for (; c >= '0' && c <= '9'; c = getc(file)) {
        number = number * 10 + uint64_t(c - '0');
        if (number > limit) return false;
    }
    *value = uint32_t(number);
    *terminator = c;
    return true;
}

// A header field: white space and comments, then digits and one white-space character.
bool readField(FILE* file, uint32_t limit, uint32_t* value)
{
    int terminator = 0;
    return readDigits(file, nextSignificant(file), limit, value, &terminator) && isSpace(terminator);
}

// A word of a PAM header: the characters up to white space (which is consumed).
std::string readWord(FILE* file)
{
    std::string word;
    for (int c = nextSignificant(file); c != EOF && !isSpace(c); c = getc(file)) {
        word += char(c);
        if (word.size() > 64) break;
    }
    return word;
}

std::string restOfLine(FILE* file)
{
    std::string text;
    for (int c = getc(file); c != EOF && c != '\n' && c != '\r'; c = getc(file)) text += char(c);
    while (!text.empty() && isSpace(text[0])) text.erase(0, 1);
    while (!text.empty() && isSpace(text.back())) text.pop_back();
    return text;
}

int bitsFor(uint32_t maxValue)
{
    int bits = 0;
    while (bits < 16 && (uint32_t(1) << bits) <= maxValue) bits++;
    return bits;
}

// One image's header, of any of netpbm's kinds.
struct NetpbmHeader {
    char kind = 0;  // '1' to '7', as in the magic
    uint32_t width = 0, height = 0;
    uint32_t maxValue = 1;
    int depth = 1;  // samples per pixel: 1 grey, 2 grey and alpha, 3 RGB, 4 RGB and alpha
    std::string tupleType;

    bool bitmap() const { return kind == '1' || kind == '4'; }
    bool plain() const { return kind >= '1' && kind <= '3'; }
    int sampleBytes() const { return maxValue > 255 ? 2 : 1; }
    // Bytes of one row of a raw (binary) image.
    uint64_t rawRowBytes() const
    {
        return kind == '4' ? (uint64_t(width) + 7) / 8 : uint64_t(width) * uint64_t(depth) * sampleBytes();
    }
};

bool readPamHeader(FILE* file, NetpbmHeader* header)
{
    bool width = false, height = false, depth = false, maxValue = false;
    for (int fields = 0; fields < 64; fields++) {
        std::string word = readWord(file);
        uint32_t value = 0;
        if (word == "ENDHDR") {
            return width && height && depth && maxValue && header->depth >= 1 &&
                   header->depth <= NETPBM_DEPTH_MAX && header->maxValue >= 1;
        }
        if (word == "TUPLTYPE") {
            header->tupleType = restOfLine(file);
            continue;
        }
        if (!readField(file, word == "MAXVAL" ? NETPBM_MAXVAL_MAX : uint32_t(INT32_MAX), &value))
            return false;
        if (word == "WIDTH")
            width = (header->width = value, true);
        else if (word == "HEIGHT")
            height = (header->height = value, true);
        else if (word == "DEPTH")
            depth = (header->depth = int(value), true);
        else if (word == "MAXVAL")
            maxValue = (header->maxValue = value, true);
        else
            return false;
    }
    return false;
}

// The header of the image that starts at the file's position; false when
// there is none there.
bool readHeader(FILE* file, NetpbmHeader* header)
{
    *header = NetpbmHeader{};
    int magic0 = getc(file), magic1 = getc(file);
    if (magic0 != 'P' || magic1 < '1' || magic1 > '7') return false;
    header->kind = char(magic1);
    if (header->kind == '7') return readPamHeader(file, header);
    bool size = readField(file, uint32_t(INT32_MAX), &header->width);
    uint32_t height = 0;
    int terminator = 0;
    // The last field of a plain image may run straight into its pixels' white space.
    size = size && readDigits(file, nextSignificant(file), uint32_t(INT32_MAX), &height, &terminator);
    header->height = height;
    if (!size) return false;
    if (header->kind == '1' && terminator != EOF) ungetc(terminator, file);  // may open a comment
    if (header->bitmap()) return header->plain() || isSpace(terminator);
    if (!isSpace(terminator)) return false;
    header->depth = header->kind == '3' || header->kind == '6' ? 3 : 1;
    return readField(file, NETPBM_MAXVAL_MAX, &header->maxValue) && header->maxValue >= 1;
}

// False when the file ends before `count` more bytes; a seek past the end
// succeeds, so each step looks for a byte after it.
bool skipBytes(FILE* file, uint64_t count)
{
    while (count > 0) {
        uint64_t step = count < SEEK_STEP ? count : SEEK_STEP;
        if (fseek(file, long(step - 1), SEEK_CUR) != 0 || getc(file) == EOF) return false;
        count -= step;
    }
    return true;
}

// Past the pixels of an image whose header has just been read.
bool skipPixels(FILE* file, const NetpbmHeader& header)
{
    if (!header.plain()) {
        uint64_t rowBytes = header.rawRowBytes();
        if (header.height > 0 && rowBytes > UINT64_MAX / header.height) return false;
        return skipBytes(file, rowBytes * header.height);
    }
    uint64_t samples = uint64_t(header.width) * header.height * uint64_t(header.depth);
    for (uint64_t i = 0; i < samples; i++) {
        int c = nextSignificant(file);
        if (c == EOF) return false;
        uint32_t value = 0;
        int terminator = 0;
        if (header.bitmap()) continue;  // one character a pixel
        if (!readDigits(file, c, NETPBM_MAXVAL_MAX, &value, &terminator)) return false;
        if (terminator != EOF) ungetc(terminator, file);
    }
    return true;
}

// After an image: true when another one follows (its magic is then unread
// by nothing: the caller re-reads the header), false at the end of the file
// or when what follows is not an image (*junk).
bool anotherImage(FILE* file, bool* junk)
{
    int c = nextSignificant(file);
    *junk = false;
    if (c == EOF) return false;
    int next = getc(file);
    bool image = c == 'P' && next >= '1' && next <= '7';
    *junk = !image;
    if (next != EOF) ungetc(next, file);
    ungetc(c, file);
    return image;
}

std::string describePixels(const NetpbmHeader& header)
{
    if (header.bitmap()) return "1-bit";
    std::string depth = std::to_string(bitsFor(header.maxValue)) + "-bit";
    const char* kinds[] = {"grey", "grey with alpha", "RGB", "RGB with alpha"};
    std::string kind = header.tupleType == "BLACKANDWHITE" ? "black and white" : kinds[header.depth - 1];
    return depth + " " + kind;
}

class PbmReader : public RowReader {
public:
    ~PbmReader() override
    {
        if (file_) fclose(file_);
    }

    bool open(const std::string& path, int32_t page, int threshold, int32_t knownPages, std::string* error)
    {
        // Counted once, when page 0 is opened (which tells of trailing junk);
        // a later page of a known count is only walked to.
        int32_t pages = page > 0 ? knownPages : 0;
        if (pages == 0 && !countPages(path, &pages, error)) return false;
        if (page < 0 || page >= pages) {
            *error = noSuchPageText(pages, page);
            return false;
        }
        file_ = openAt(path, page, &header_, error);
        if (!file_) return false;
        threshold_ = threshold;
        describe(pages, page);
        return true;
    }

    bool readRow(uint8_t* row) override
    {
        bool whole = header_.kind == '4'   ? readBitmapRow(row)
                     : header_.kind == '1' ? readPlainBitmapRow(row)
                                           : readSampleRow(row);
        if (!whole) {
            if (error_.empty()) {
                error_ = "the file ends early, in row " + std::to_string(row_ + 1) + " of " +
                         std::to_string(info_.height);
            }
            return false;
        }
        clearRowTail(row, info_.width);
        row_++;
        return true;
    }

private:
    // With `buffer`, the file reads through it (STREAM_BUFFER_BYTES).
    static FILE* openFileFor(const std::string& path, std::string* error, std::vector<char>* buffer = nullptr)
    {
        FILE* file = openFile(path, "rb");
        if (!file) {
            *error = "cannot open: " + systemError();
            return nullptr;
        }
        if (buffer) {
            buffer->resize(STREAM_BUFFER_BYTES);
            setvbuf(file, buffer->data(), _IOFBF, buffer->size());
        }
        return file;
    }

    // How many images the file holds, one after the other.
    bool countPages(const std::string& path, int32_t* pages, std::string* error)
    {
        FILE* file = openFileFor(path, error);
        if (!file) return false;
        NetpbmHeader header;
        bool more = true, junk = false, ok = true;
        while (more && ok) {
            ok = readHeader(file, &header);
            if (!ok && *pages == 0) *error = "not a PBM, PGM, PPM or PAM header, or a damaged one";
            if (!ok && *pages > 0) {
                *error = "the header of image " + std::to_string(*pages + 1) + " is damaged";
            }
            if (ok && ++*pages == INT32_MAX) more = false;
            // A cut last image is for the row reader to report, with its row.
            more = ok && more && skipPixels(file, header) && anotherImage(file, &junk);
        }
        fclose(file);
        if (ok && junk) warnings_.push_back("bytes after the last image that are not an image: ignored");
        return ok;
    }

    // The file positioned at the pixels of image `page`, with its header.
    FILE* openAt(const std::string& path, int32_t page, NetpbmHeader* header, std::string* error)
    {
        FILE* file = openFileFor(path, error, &buffer_);
        if (!file) return nullptr;
        bool found = readHeader(file, header);
        bool junk = false;
        for (int32_t i = 0; found && i < page; i++) {
            found = skipPixels(file, *header) && anotherImage(file, &junk) && readHeader(file, header);
        }
        if (found) return file;
        *error = "cannot find image " + std::to_string(page + 1) + " again";
        fclose(file);
        return nullptr;
    }

    void describe(int32_t pages, int32_t page)
    {
        info_.type = ImageType::Pbm;
        // Past int32 becomes -1, which sizeProblem refuses.
        info_.width = int32_t(header_.width);
        info_.height = int32_t(header_.height);
        info_.pages = pages;
        info_.page = page;
        info_.bilevel = header_.bitmap() || (header_.maxValue == 1 && header_.depth == 1);
        info_.pixels = describePixels(header_);
        info_.compression = header_.plain() ? "none (plain text)" : "none";
        samples_.resize(header_.bitmap() ? 0 : size_t(header_.depth));
    }

    bool readBitmapRow(uint8_t* row)
    {
        return fread(row, 1, rowBytesOf(info_.width), file_) == rowBytesOf(info_.width);
    }

    bool readPlainBitmapRow(uint8_t* row)
    {
        memset(row, 0, rowBytesOf(info_.width));
        for (int32_t x = 0; x < info_.width; x++) {
            int c = nextSignificant(file_);
            if (c == EOF) return false;
            if (c != '0' && c != '1') {
                error_ = "a character other than 0 or 1 in the pixels, in row " + std::to_string(row_ + 1);
                return false;
            }
            if (c == '1') setBlack(row, x);
        }
        return true;
    }

    bool readSample(uint32_t* value)
    {
        if (header_.plain()) {
            int terminator = 0;
            int c = nextSignificant(file_);
            if (c == EOF) return false;
            if (!readDigits(file_, c, NETPBM_MAXVAL_MAX, value, &terminator)) {
                error_ = "a damaged number in the pixels, in row " + std::to_string(row_ + 1);
                return false;
            }
            if (terminator != EOF) ungetc(terminator, file_);
        } else {
            int high = header_.sampleBytes() == 2 ? getc(file_) : 0;
            int low = getc(file_);
            if (high == EOF || low == EOF) return false;
            *value = uint32_t(high) << 8 | uint32_t(low);
        }
        if (*value <= header_.maxValue) return true;
        error_ = "a sample above the image's maximum of " + std::to_string(header_.maxValue) + ", in row " +
                 std::to_string(row_ + 1);
        return false;
    }

    // Grey, colour and alpha: each pixel judged by the rule of RowIo.h.
    bool readSampleRow(uint8_t* row)
    {
        memset(row, 0, rowBytesOf(info_.width));
        const uint32_t max = header_.maxValue;
        for (int32_t x = 0; x < info_.width; x++) {
            for (uint32_t& sample : samples_) {
                if (!readSample(&sample)) return false;
            }
            bool colour = header_.depth >= 3;
            uint32_t grey = colour ? uint32_t(luminance(int(samples_[0]), int(samples_[1]), int(samples_[2])))
                                   : samples_[0];
            bool alpha = header_.depth == 2 || header_.depth == 4;
            if (alpha) grey = overWhite(grey, samples_[header_.depth - 1], max);
            int black = pixelIsBlack(grey, max, threshold_);
            if (black < 0) {
                return failNotBilevel(row_, x);
            }
            if (black) setBlack(row, x);
        }
        return true;
    }

    std::vector<char> buffer_;  // file_'s; outlives it
    FILE* file_ = nullptr;
    NetpbmHeader header_;
    int threshold_ = -1;
    std::vector<uint32_t> samples_;
    int32_t row_ = 0;
};

class PbmWriter : public RowWriter {
public:
    ~PbmWriter() override
    {
        if (file_) fclose(file_);
    }

    bool begin(const std::string& path, const ImageInfo& info) override
    {
        file_ = openFile(path, "wb");
        if (!file_) {
            error_ = "cannot create: " + systemError();
            return false;
        }
        buffer_.resize(STREAM_BUFFER_BYTES);
        setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
        return addPage(info);
    }

    // Images one after the other, as netpbm's multi-image files are.
    bool addPage(const ImageInfo& info) override
    {
        rowBytes_ = rowBytesOf(info.width);
        if (fprintf(file_, "P4\n%d %d\n", int(info.width), int(info.height)) <= 0) return fail();
        expectBytes(file_, uint64_t(rowBytes_) * uint64_t(std::max(info.height, 0)));
        return true;
    }

    bool writeRow(const uint8_t* row) override
    {
        return fwrite(row, 1, rowBytes_, file_) == rowBytes_ || fail();
    }

    bool finish() override
    {
        bool written = fflush(file_) == 0 && !ferror(file_);
        bool closed = fclose(file_) == 0;
        file_ = nullptr;
        return (written && closed) || fail();
    }

private:
    bool fail()
    {
        error_ = "write failed: " + systemError();
        return false;
    }

    std::vector<char> buffer_;  // file_'s; outlives it
    FILE* file_ = nullptr;
    size_t rowBytes_ = 0;
};

}  // namespace

std::unique_ptr<RowReader> openPbmReader(const std::string& path, int32_t page, int threshold,
                                         std::string* error, int32_t knownPages)
{
    std::unique_ptr<PbmReader> reader(new PbmReader);
    if (!reader->open(path, page, threshold, knownPages, error)) return nullptr;
    return reader;
}

std::unique_ptr<RowWriter> makePbmWriter()
{
    return std::unique_ptr<RowWriter>(new PbmWriter);
}

}  // namespace rlimage
