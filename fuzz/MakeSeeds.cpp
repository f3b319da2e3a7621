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
#include "rlimage/include/rlimage.h"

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

// The bytes of a string literal, zeros included, without its terminator.
template <size_t N>
Bytes literal(const char (&text)[N])
{
    return Bytes(text, text + N - 1);
}

// Netpbm files of every kind the reader takes, one with two images, and a
// file of the format.
std::vector<std::pair<const char*, Bytes>> netpbmFiles()
{
    return {
        {"p4-two", literal("P4\n9 2\n\xff\x80\x01\x00P4 3 1\n\xa0")},
        {"p1-comments", literal("P1\n# a comment\n3 2#\n1 0 1\n010\n")},
        {"p2-16bit", literal("P2\n3 2\n65535\n0 65535 0\n65535 100 0\n")},
        {"p5", literal("P5\n4 1\n255\n\x00\xff\x80\x7f")},
        {"p3", literal("P3\n2 1\n255\n0 0 0 255 255 255\n")},
        {"p6-16bit", literal("P6\n1 1\n65535\n\xff\xff\x00\x00\xff\xff")},
        {"p7-rgba", literal("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\n"
                            "ENDHDR\n\x00\x00\x00\x00\x00\x00\x00\xff")},
        {"p7-bw", literal("P7\nWIDTH 3\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\n"
                          "ENDHDR\n\x00\x01\x00")},
        {"rl", savedFile(seedImages()[1], FORMAT_ID_RUN_LENGTH)},
    };
}

// For filterhost's readers, each with controls for no threshold (or 128) and page 2.
void writeNetpbmSeeds(const fs::path& root)
{
    for (const auto& file : netpbmFiles()) {
        writeSeed(root / "netpbm", file.first, withControls(file.second, {0, 1}));
        writeSeed(root / "netpbm", std::string(file.first) + "-threshold",
                  withControls(file.second, {129, 0}));
    }
}

// A file of `type` written through the C API: `pages` pages of the image.
Bytes writtenFile(rlimage_context* context, rlimage_type type, const SeedImage& image, int32_t pages)
{
    const std::string path = fs::path(scratchFile("seed.out")).string();
    rlimage_writer_options options{type, pages, nullptr};
    rlimage_page page{image.width, image.height, 300, 300};
    rlimage_writer* writer = nullptr;
    char message[512] = "";
    if (rlimage_writer_new(context, path.c_str(), &options, &page, &writer, message, sizeof message) !=
        RLIMAGE_OK) {
        fuzzFail(message);
    }
    const size_t rowBytes = refRowBytes(image.width);
    for (int32_t n = 0; n < pages; n++) {
        if (n > 0 && rlimage_writer_add_page(writer, &page) != RLIMAGE_OK)
            fuzzFail(rlimage_writer_message(writer));
        for (int32_t y = 0; y < image.height; y++) {
            if (rlimage_write_row(writer, image.pixels.data() + rowBytes * size_t(y), rowBytes) !=
                RLIMAGE_OK) {
                fuzzFail(rlimage_writer_message(writer));
            }
        }
    }
    if (rlimage_writer_finish(writer) != RLIMAGE_OK) fuzzFail(rlimage_writer_message(writer));
    rlimage_writer_free(writer);
    return readAll(path);
}

std::vector<uint8_t> capiControls(uint8_t page, uint8_t threshold, uint8_t mode, uint16_t scaledWidth,
                                  uint16_t scaledHeight)
{
    std::vector<uint8_t> controls(CAPI_CONTROLS, 0);
    controls[CC_PAGE] = page;
    controls[CC_THRESHOLD] = threshold;
    controls[CC_MODE] = mode;
    putU16(controls, CC_SCALED_WIDTH, scaledWidth);
    putU16(controls, CC_SCALED_HEIGHT, scaledHeight);
    putU16(controls, CC_CUT, 40);
    return controls;
}

// Small files of every type this build writes (two pages where the type
// holds them) and the netpbm files, each read in one form.
void writeCapiSeeds(const fs::path& root)
{
    rlimage_context* context = nullptr;
    char message[512] = "";
    if (rlimage_context_new(nullptr, &context, message, sizeof message) != RLIMAGE_OK) fuzzFail(message);
    const rlimage_type types[] = {RLIMAGE_TYPE_RL, RLIMAGE_TYPE_RL_G4, RLIMAGE_TYPE_PBM, RLIMAGE_TYPE_PNG,
                                  RLIMAGE_TYPE_TIFF};
    const std::vector<SeedImage> images = seedImages();
    for (rlimage_type type : types) {
        if (!rlimage_type_available(type)) continue;
        const std::string name = rlimage_type_name(type);
        for (size_t i : {size_t(2), size_t(3)}) {  // stripes-12x3, noise-37x5
            const SeedImage& image = images[i];
            Bytes file = writtenFile(context, type, image, 1);
            // Form i % 4 and its neighbour: every form of every type among the seeds.
            const uint8_t form = uint8_t(i % 4), next = uint8_t((i + 1) % 4);
            writeSeed(root / "capi", name + "-" + image.name,
                      withControls(file, capiControls(0, 0, form, 5, 2)));
            writeSeed(root / "capi", name + "-" + image.name + "-misuse",
                      withControls(file, capiControls(0, 0, uint8_t(next | CAPI_MISUSE), 7, 1)));
        }
        if (rlimage_type_holds_pages(type)) {
            Bytes file = writtenFile(context, type, images[4], 2);  // lines-64x6, twice
            writeSeed(root / "capi", name + "-two-pages",
                      withControls(file, capiControls(1, 0, CAPI_GREY | CAPI_PAGE_PAST, 0, 0)));
        }
    }
    for (const auto& file : netpbmFiles()) {
        writeSeed(root / "capi", std::string("netpbm-") + file.first,
                  withControls(file.second, capiControls(1, 129, CAPI_SCALED, 1, 1)));
    }
    // Described as it is, refused before anything its width would ask for is made.
    const Bytes wide = literal("P4\n16777217 1\n\x01\x02");
    writeSeed(root / "capi", "netpbm-too-wide", withControls(wide, capiControls(0, 0, CAPI_SCALED, 1, 1)));
    rlimage_context_free(context);
}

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
    writeNetpbmSeeds(root);
    writeCapiSeeds(root);
    printf("seeds written to %s\n", root.string().c_str());
    return 0;
}
