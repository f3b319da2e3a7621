// Writes the seed inputs of the fuzz targets into <folder>/<target>/, made
// with the project's own writers: a few small images saved through fltSave
// with either data type, whole (fltInfo), their data behind control bytes
// (fltLoad, the run decoder), and the images themselves with save controls
// (fltSave); the
// same images coded by the T.6 encoder (the T.6 decoder) and with round-trip
// controls (the T.6 round trip).
//
//   fuzz_seeds fuzz/corpus
//
// Deterministic: the same files every time.
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "fuzz/FuzzControls.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/T6Fuzz.h"
#include "host/Status.h"
#include "refhost/RefCallbacks.h"

namespace fs = std::filesystem;

namespace {

struct SeedImage {
    const char* name;
    int32_t width, height;
    Bytes pixels;  // rows of (width + 7) / 8 bytes
};

Bytes patternRows(int32_t width, int32_t height, uint32_t seed, int kind)
{
    size_t rowBytes = refRowBytes(width);
    Bytes pixels(rowBytes * size_t(height), 0);
    std::mt19937 random(seed);
    for (size_t i = 0; i < pixels.size(); i++) {
        size_t row = i / rowBytes;
        switch (kind) {
            case 0:
                pixels[i] = 0x00;
                break;  // white
            case 1:
                pixels[i] = 0x55;
                break;  // 1-pixel stripes
            case 2:
                pixels[i] = uint8_t(random());
                break;  // noise
            default:
                pixels[i] = row % 3 == 0 ? 0xFF : uint8_t(i * 7);
                break;  // lines and runs
        }
    }
    return pixels;
}

std::vector<SeedImage> seedImages()
{
    return {
        {"1x1", 1, 1, patternRows(1, 1, 1, 0)},
        {"white-16x2", 16, 2, patternRows(16, 2, 1, 0)},
        {"stripes-12x3", 12, 3, patternRows(12, 3, 1, 1)},
        {"noise-37x5", 37, 5, patternRows(37, 5, 7, 2)},
        {"lines-64x6", 64, 6, patternRows(64, 6, 1, 3)},
        {"width0-3rows", 0, 3, {}},
    };
}

Bytes readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeSeed(const fs::path& folder, const std::string& name, const Bytes& bytes)
{
    fs::create_directories(folder);
    std::ofstream out(folder / ("seed-" + name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out.good()) fuzzFail("cannot write a seed");
}

// The image saved through the filter, with run lengths or Group 4 data.
Bytes savedFile(const SeedImage& image, int32_t formatId)
{
    RefBitmap bitmap;
    refBitmapInit(&bitmap, image.width, image.height);
    Bytes pixels = image.pixels;
    pixels.push_back(0);  // storage, even for an empty image
    bitmap.pixels = pixels.data();
    std::u16string name = scratchFile("seed.rl");
    SaveRequest request = refSaveRequest(name.c_str(), &bitmap, formatId);
    fuzzCheckStatus(fuzzFilter().save(&request), STATUS_OK, "a seed image does not save");
    return readAll(fs::path(name));
}

Bytes withControls(const Bytes& data, std::vector<uint8_t> controls)
{
    Bytes out = data;
    out.insert(out.end(), controls.begin(), controls.end());
    return out;
}

void putU16(std::vector<uint8_t>& c, size_t at, uint32_t value)
{
    c[at] = uint8_t(value);
    c[at + 1] = uint8_t(value >> 8);
}

// A Group 4 file of the image, whole and as the load target's data.
void writeGroup4FileSeeds(const fs::path& root, const SeedImage& image)
{
    if (image.width < 1) return;  // no T.6 row is empty
    std::string name = std::string("g4-") + image.name;
    Bytes file = savedFile(image, FORMAT_ID_GROUP4);
    writeSeed(root / "info", name, file);
    std::vector<uint8_t> load(LOAD_CONTROLS, 0);
    putU16(load, LC_WIDTH, uint32_t(image.width));
    load[LC_HEIGHT] = uint8_t(image.height);
    load[LC_OPTIONS] = LOAD_GROUP4;
    load[LC_STRIDE] = 1;
    writeSeed(root / "load", name, withControls(Bytes(file.begin() + 1024, file.end()), load));

    std::vector<uint8_t> save(SAVE_CONTROLS, 0);
    putU16(save, SC_WIDTH, uint32_t(image.width));
    save[SC_HEIGHT] = uint8_t(image.height);
    save[SC_OPTIONS] = SAVE_GROUP4;
    writeSeed(root / "save", name, withControls(image.pixels, save));
}

void writeImageSeeds(const fs::path& root, const SeedImage& image)
{
    Bytes file = savedFile(image, FORMAT_ID_RUN_LENGTH);
    Bytes data(file.begin() + 1024, file.end());
    writeSeed(root / "info", image.name, file);

    std::vector<uint8_t> load(LOAD_CONTROLS, 0);
    putU16(load, LC_WIDTH, uint32_t(image.width));
    load[LC_HEIGHT] = uint8_t(image.height);
    load[LC_STRIDE] = 1;  // the width's own bytes per row
    writeSeed(root / "load", image.name, withControls(data, load));
    load[LC_READ_CAP] = 3;  // data reads of 3 bytes split every word
    load[LC_CAP_FROM] = 1;  // from read 2
    writeSeed(root / "load", std::string(image.name) + "-cap3", withControls(data, load));

    std::vector<uint8_t> decode(DECODE_CONTROLS, 0);
    putU16(decode, DC_WIDTH, uint32_t(image.width));
    decode[DC_HEIGHT] = uint8_t(image.height);
    const uint8_t chunks[4] = {1, 2, 3, 7};
    memcpy(&decode[DC_CHUNKS], chunks, 4);
    writeSeed(root / "rundecoder", image.name, withControls(data, decode));

    std::vector<uint8_t> save(SAVE_CONTROLS, 0);
    putU16(save, SC_WIDTH, uint32_t(image.width));
    save[SC_HEIGHT] = uint8_t(image.height);
    save[SC_COLOUR0] = save[SC_COLOUR0 + 1] = save[SC_COLOUR0 + 2] = 255;  // pixel 0 white
    Bytes pixels = image.pixels.empty() ? Bytes{0} : image.pixels;
    writeSeed(root / "save", image.name, withControls(pixels, save));
}

// Rows of (width + 7) / 8 bytes, as the T.6 coder takes them.
std::vector<Bytes> rowsOf(const SeedImage& image)
{
    std::vector<Bytes> rows;
    size_t rowBytes = refRowBytes(image.width);
    for (int32_t y = 0; y < image.height; y++) {
        rows.emplace_back(image.pixels.begin() + ptrdiff_t(rowBytes * size_t(y)),
                          image.pixels.begin() + ptrdiff_t(rowBytes * size_t(y + 1)));
    }
    return rows;
}

void writeT6Seeds(const fs::path& root, const SeedImage& image)
{
    if (image.width < 1) return;  // no T.6 row is empty
    int32_t status = 0;
    Bytes stream = t6EncodeRows(image.width, rowsOf(image), 0, &status);
    std::vector<uint8_t> decode(T6_DECODE_CONTROLS, 0);
    putU16(decode, TD_WIDTH, uint32_t(image.width));
    decode[TD_HEIGHT] = uint8_t(image.height);
    const uint8_t chunks[4] = {1, 2, 3, 7};
    memcpy(&decode[TD_CHUNKS], chunks, 4);
    writeSeed(root / "t6decode", image.name, withControls(stream, decode));

    std::vector<uint8_t> trip(T6_ROUND_TRIP_CONTROLS, 0);
    putU16(trip, TR_WIDTH, uint32_t(image.width - 1));
    trip[TR_HEIGHT] = uint8_t(image.height);
    memcpy(&trip[TR_CHUNKS], chunks, 4);
    writeSeed(root / "t6roundtrip", image.name, withControls(image.pixels, trip));
}

// Save cases no image above covers: runs longer than 16 bits, a host that
// turns the rows over first, and a dark pixel value 0.
void writeSaveSeeds(const fs::path& root)
{
    std::vector<uint8_t> wide(SAVE_CONTROLS, 0);
    putU16(wide, SC_WIDTH, 70000 - 65536);
    wide[SC_HEIGHT] = 2;
    wide[SC_OPTIONS] = SAVE_WIDE;
    writeSeed(root / "save", "white-70000x2", withControls(Bytes{0x00}, wide));

    std::vector<uint8_t> turned(SAVE_CONTROLS, 0);
    putU16(turned, SC_WIDTH, 20);
    turned[SC_HEIGHT] = 4;
    turned[SC_OPTIONS] = SAVE_BOTTOM_UP;
    writeSeed(root / "save", "bottom-up-dark0-20x4", withControls(patternRows(20, 4, 3, 2), turned));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: fuzz_seeds FOLDER\n");
        return 2;
    }
    fs::path root = argv[1];
    for (const SeedImage& image : seedImages()) {
        writeImageSeeds(root, image);
        writeGroup4FileSeeds(root, image);
        writeT6Seeds(root, image);
    }
    writeSaveSeeds(root);
    printf("seeds written to %s\n", root.string().c_str());
    return 0;
}
