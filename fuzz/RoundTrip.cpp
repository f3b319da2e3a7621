/*
 * Turns the pixels a host gave for saving into the rows a later load should deliver, packed with
 * no stride gap.
 */
#include "fuzz/RoundTrip.h"

std::vector<uint8_t> pixelsAsLoaded(const SavedImage& image)
{
    size_t rowBytes = image.width > 0 ? (size_t(image.width) + 7) / 8 : 0;
    const HostColour& c = image.colour0;
    bool dark0 = (uint32_t(c.red) + c.green + c.blue) / 3 < 127;
    uint8_t flip = dark0 ? 0xFF : 0x00;
    // Width 12 leaves 4 pixels in the last byte: 0xFF << 4 cut to a byte is 0xF0, which clears pad
    // bits the flip would set.
    uint8_t lastMask = image.width % 8 ? uint8_t(0xFF << (8 - image.width % 8)) : 0xFF;
    std::vector<uint8_t> out(rowBytes * size_t(image.height));
    for (int32_t y = 0; y < image.height; y++) {
        int32_t from = image.bottomUp ? image.height - 1 - y : y;
        const uint8_t* row = image.pixels + size_t(from) * size_t(image.bytesPerRow);
        for (size_t x = 0; x < rowBytes; x++) {
            uint8_t v = row[x] ^ flip;
            out[size_t(y) * rowBytes + x] = x + 1 == rowBytes ? uint8_t(v & lastMask) : v;
        }
    }
    return out;
}
