/*
 * Reads PBM images as packed rows with 1 as black, and writes such rows in the binary form. The
 * reader's open parses the header and leaves the stream at the first pixel; readRow then copies a
 * packed row or assembles one from text digits, counting rows for its messages. The writer puts
 * out the header in begin and the rows as they come, and finish tells whether the buffered bytes
 * reached the file. Both classes own their FILE, and the destructor closes it if it is still open.
 */
#include "filterhost/Pbm.h"

#include <stdio.h>
#include <string.h>

#include "filterhost/Files.h"

namespace {

const size_t STREAM_BUFFER_BYTES = 1 << 16;

bool isSpace(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The next character that is neither white space nor inside a comment.
int nextSignificant(FILE* file)
{
    int c = getc(file);
    // White space and comments may alternate in any order, so one loop skips both. A comment cut
    // short by the end of the file ends the loop too, since EOF is neither.
    while (isSpace(c) || c == '#') {
        if (c == '#') {
            while (c != '\n' && c != '\r' && c != EOF) c = getc(file);
        }
        c = getc(file);
    }
    return c;
}

// A decimal header field; *terminator is the character after its digits.
bool readNumber(FILE* file, int32_t* value, int* terminator)
{
    int c = nextSignificant(file);
    if (c < '0' || c > '9') return false;
    int64_t number = 0;
    for (; c >= '0' && c <= '9'; c = getc(file)) {
        number = number * 10 + (c - '0');
        // Tested after each digit, so the 64-bit number stays below 2^35 and cannot overflow,
        // however many digits follow.
        if (number > INT32_MAX) return false;
    }
    *value = int32_t(number);
    *terminator = c;
    return true;
}

class PbmReader : public RowReader {
public:
    ~PbmReader() override
    {
        if (file_) fclose(file_);
    }

    bool open(const std::string& path, std::string* error)
    {
        file_ = openFile(path, "rb");
        if (!file_) {
            *error = "cannot open: " + systemError();
            return false;
        }
        setvbuf(file_, nullptr, _IOFBF, STREAM_BUFFER_BYTES);
        int magic0 = getc(file_), magic1 = getc(file_);
        plain_ = magic1 == '1';
        int32_t width = 0, height = 0;
        int terminator = 0;
        // In P4 a single white-space character separates the height from the pixels, and
        // readNumber has already consumed it as the terminator. Skipping more would eat pixel
        // bytes that happen to look like blanks.
        bool header = magic0 == 'P' && (magic1 == '1' || magic1 == '4') &&
                      readNumber(file_, &width, &terminator) && isSpace(terminator) &&
                      readNumber(file_, &height, &terminator) && (plain_ || isSpace(terminator));
        if (!header) {
            *error = "not a PBM header, or a damaged one";
            return false;
        }
        // In P1 the character after the height may be the '#' of a comment or even a pixel, so it
        // goes back for nextSignificant to judge.
        if (plain_ && terminator != EOF) ungetc(terminator, file_);
        info_.type = ImageType::Pbm;
        info_.width = width;
        info_.height = height;
        info_.compression = plain_ ? "none (plain text)" : "none";
        return true;
    }

    bool readRow(uint8_t* row) override
    {
        bool whole = plain_ ? readPlainRow(row)
                            : fread(row, 1, rowBytesOf(info_.width), file_) == rowBytesOf(info_.width);
        if (!whole) {
            // readPlainRow leaves its own message for a wrong character; an empty one means the
            // data ran out.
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
    bool readPlainRow(uint8_t* row)
    {
        memset(row, 0, rowBytesOf(info_.width));
        for (int32_t x = 0; x < info_.width; x++) {
            int c = nextSignificant(file_);
            if (c == EOF) return false;
            if (c != '0' && c != '1') {
                error_ = "a character other than 0 or 1 in the pixels, in row " + std::to_string(row_ + 1);
                return false;
            }
            // Pixel 10 sets 0x80 >> 2 = 0x20 in byte 1.
            if (c == '1') row[x / 8] |= uint8_t(0x80 >> (x % 8));
        }
        return true;
    }

    FILE* file_ = nullptr;
    bool plain_ = false;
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
        setvbuf(file_, nullptr, _IOFBF, STREAM_BUFFER_BYTES);
        rowBytes_ = rowBytesOf(info.width);
        return fprintf(file_, "P4\n%d %d\n", int(info.width), int(info.height)) > 0 || fail();
    }

    bool writeRow(const uint8_t* row) override
    {
        return fwrite(row, 1, rowBytes_, file_) == rowBytes_ || fail();
    }

    bool finish() override
    {
        bool written = fflush(file_) == 0 && !ferror(file_);
        bool closed = fclose(file_) == 0;
        // Cleared even when fclose failed: the stream is gone either way, and the destructor must
        // not close it again.
        file_ = nullptr;
        return (written && closed) || fail();
    }

private:
    bool fail()
    {
        error_ = "write failed: " + systemError();
        return false;
    }

    FILE* file_ = nullptr;
    size_t rowBytes_ = 0;
};

}  // namespace

std::unique_ptr<RowReader> openPbmReader(const std::string& path, std::string* error)
{
    std::unique_ptr<PbmReader> reader(new PbmReader);
    if (!reader->open(path, error)) return nullptr;
    return reader;
}

std::unique_ptr<RowWriter> makePbmWriter()
{
    return std::unique_ptr<RowWriter>(new PbmWriter);
}
