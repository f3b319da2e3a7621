// Grey images out: 8 bits a pixel, 0 black and 255 white, rows top first.
// PGM (netpbm's P5) on every build; PNG beside the other PNG code (Png.h).
#ifndef RLIMAGE_GREYIMAGE_H
#define RLIMAGE_GREYIMAGE_H

#include <stdint.h>

#include <memory>
#include <string>

namespace rlimage {

class GreyWriter {
public:
    virtual ~GreyWriter() = default;
    // Creates `path` for a grey image of this size; dpi 0 when unknown.
    virtual bool begin(const std::string& path, int32_t width, int32_t height, double dpiX, double dpiY) = 0;
    virtual bool writeRow(const uint8_t* grey) = 0;
    // Completes and closes the file. A writer destroyed without it has failed.
    virtual bool finish() = 0;
    const std::string& error() const { return error_; }

protected:
    std::string error_;
};

std::unique_ptr<GreyWriter> makePgmWriter();

}  // namespace rlimage

#endif
