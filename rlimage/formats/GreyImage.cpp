/*
 * Writes 8-bit grey rows as a binary PGM: begin creates the file and puts the text header,
 * writeRow appends a row's bytes unchanged, and finish closes the file, so that buffered data
 * which fails to reach it is still reported.
 */
#include "rlimage/formats/GreyImage.h"

#include <stdio.h>

#include "rlimage/files/Files.h"

namespace rlimage {

namespace {

class PgmWriter : public GreyWriter {
public:
    ~PgmWriter() override
    {
        if (file_) fclose(file_);
    }

    bool begin(const std::string& path, int32_t width, int32_t height, double, double) override
    {
        file_ = openFile(path, "wb");
        if (!file_) return fail("cannot create: ");
        width_ = size_t(width);
        return fprintf(file_, "P5\n%d %d\n255\n", int(width), int(height)) > 0 || fail("write failed: ");
    }

    bool writeRow(const uint8_t* grey) override
    {
        return fwrite(grey, 1, width_, file_) == width_ || fail("write failed: ");
    }

    bool finish() override
    {
        bool closed = fclose(file_) == 0;
        // Cleared even when fclose fails: the stream is gone either way, and the destructor would
        // close it again.
        file_ = nullptr;
        return closed || fail("write failed: ");
    }

private:
    bool fail(const char* what)
    {
        error_ = what + systemError();
        return false;
    }

    FILE* file_ = nullptr;
    size_t width_ = 0;
};

}  // namespace

std::unique_ptr<GreyWriter> makePgmWriter()
{
    return std::unique_ptr<GreyWriter>(new PgmWriter);
}

}  // namespace rlimage
