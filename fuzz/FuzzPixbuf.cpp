// The GdkPixbuf module's own entry points, driven as GdkPixbuf drives them
// (the module's source is linked in): fill_info and fill_vtable, then
// begin_load with the three callbacks, load_increment in pieces, stop_load;
// and save of a pixbuf made from the input, loaded back the same way.
//
// What a caller relies on: every failure is a GError of GDK_PIXBUF_ERROR
// with words, every success none; a failed increment is followed by
// stop_load, as GdkPixbufLoader does, and fails again; size_func is told a
// real size once, before any pixbuf; prepared_func gets one pixbuf of the
// size asked for (each side at most the image's: GdkPixbuf scales up),
// 8-bit RGB, whose rows updated_func reports within it, every row once on
// success; full-size pixels are black or white, scaled ones grey. A size
// answered 0 x 0 ends the load with an error and no pixbuf. A save of black
// and white pixels loads back the same; every save that succeeds loads back
// at every asked size. ASan's leak checker finds what a path leaves.
//
// Input: PIXBUF_CONTROLS bytes in front (the module's header detection sees
// the file from its first byte), then the file or the pixels.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include "fuzz/FuzzControls.h"
#include "fuzz/FuzzSupport.h"

extern "C" void fill_vtable(GdkPixbufModule* module);
extern "C" void fill_info(GdkPixbufFormat* info);

namespace {

// The largest side a save's pixbuf has: every input stays fast.
const int SAVE_SIDE = 64;
// Larger images are asked for their size alone, as a program that will not
// show them does: a few bytes of data can describe a page of gigapixels.
const int64_t MOST_PIXELS = int64_t(1) << 22;

const GdkPixbufModule& module()
{
    static GdkPixbufModule made = [] {
        GdkPixbufModule m;
        memset(&m, 0, sizeof m);
        fill_vtable(&m);
        fuzzCheck(m.begin_load && m.load_increment && m.stop_load && m.save, "fill_vtable left an entry out");
        GdkPixbufFormat info;
        memset(&info, 0, sizeof info);
        fill_info(&info);
        fuzzCheck(info.name && info.signature && info.mime_types && info.extensions,
                  "fill_info left a field out");
        return m;
    }();
    return made;
}

// Takes a call's error: NULL after a success, one of GdkPixbuf's with words after a failure.
void checkOutcome(gboolean ok, GError** error, const char* what)
{
    if (ok) {
        fuzzCheck(*error == nullptr, what);
        return;
    }
    fuzzCheck(*error != nullptr, what);
    fuzzCheck((*error)->domain == GDK_PIXBUF_ERROR, what);
    fuzzCheck((*error)->message && (*error)->message[0], what);
    g_clear_error(error);
}

struct Load {
    uint8_t sizeMode;  // PixbufSize
    uint8_t sizeA, sizeB;
    int told = 0;  // size_func calls
    int imageWidth = 0, imageHeight = 0;
    int wantWidth = 0, wantHeight = 0;
    GdkPixbuf* pixbuf = nullptr;  // from prepared_func, referenced here
    std::vector<uint8_t> rowsSeen;
};

void sizeFunc(gint* width, gint* height, gpointer user)
{
    Load* load = static_cast<Load*>(user);
    fuzzCheck(load->told == 0 && load->pixbuf == nullptr, "size told twice or after the pixbuf");
    fuzzCheck(*width > 0 && *height > 0, "size_func told an empty size");
    load->told++;
    load->imageWidth = *width;
    load->imageHeight = *height;
    const uint8_t mode = int64_t(*width) * *height > MOST_PIXELS ? PIXBUF_SIZE_NONE : load->sizeMode % 4;
    switch (mode) {
        case PIXBUF_SIZE_NONE:
            *width = *height = 0;
            break;
        case PIXBUF_SIZE_SMALLER:
            *width = std::max(1, int(int64_t(*width) * (load->sizeA + 1) / 256));
            *height = std::max(1, int(int64_t(*height) * (load->sizeB + 1) / 256));
            break;
        case PIXBUF_SIZE_LARGER:
            *width += load->sizeA;
            *height += load->sizeB;
            break;
        default:
            break;
    }
    load->wantWidth = *width;
    load->wantHeight = *height;
}

void preparedFunc(GdkPixbuf* pixbuf, GdkPixbufAnimation* animation, gpointer user)
{
    Load* load = static_cast<Load*>(user);
    fuzzCheck(load->told == 1 && load->pixbuf == nullptr, "a pixbuf before the size, or two");
    fuzzCheck(animation == nullptr, "an animation of a still image");
    fuzzCheckEqual(gdk_pixbuf_get_width(pixbuf), std::min(load->wantWidth, load->imageWidth), "pixbuf width");
    fuzzCheckEqual(gdk_pixbuf_get_height(pixbuf), std::min(load->wantHeight, load->imageHeight),
                   "pixbuf height");
    fuzzCheck(gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB &&
                  gdk_pixbuf_get_n_channels(pixbuf) == 3 && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8,
              "not 8-bit RGB");
    load->pixbuf = GDK_PIXBUF(g_object_ref(pixbuf));
    load->rowsSeen.assign(size_t(gdk_pixbuf_get_height(pixbuf)), 0);
}

void updatedFunc(GdkPixbuf* pixbuf, int x, int y, int width, int height, gpointer user)
{
    Load* load = static_cast<Load*>(user);
    fuzzCheck(pixbuf == load->pixbuf, "updated another pixbuf");
    fuzzCheck(x >= 0 && y >= 0 && width > 0 && height > 0 && x + width <= gdk_pixbuf_get_width(pixbuf) &&
                  y + height <= gdk_pixbuf_get_height(pixbuf),
              "updated an area outside the pixbuf");
    for (int row = y; row < y + height; row++) load->rowsSeen[size_t(row)]++;
}

// Full size: black or white; scaled: grey. Every pixel's three bytes alike.
void checkPixels(const Load& load)
{
    const GdkPixbuf* pixbuf = load.pixbuf;
    const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    const bool full = width == load.imageWidth && height == load.imageHeight;
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    const size_t stride = size_t(gdk_pixbuf_get_rowstride(pixbuf));
    for (int y = 0; y < height; y++) {
        fuzzCheckEqual(load.rowsSeen[size_t(y)], 1, "times a row was updated");
        const guint8* row = pixels + size_t(y) * stride;
        for (int x = 0; x < width; x++) {
            const guint8* p = row + 3 * size_t(x);
            fuzzCheck(p[0] == p[1] && p[1] == p[2], "a pixel not grey");
            fuzzCheck(!full || p[0] == 0 || p[0] == 255, "a full-size pixel not black or white");
        }
    }
}

// Loads `file` in pieces; the pixbuf of a success (referenced), else NULL.
GdkPixbuf* loadPieces(const uint8_t* file, size_t size, const uint8_t* controls)
{
    Load load;
    load.sizeMode = controls[PC_SIZE_MODE];
    load.sizeA = controls[PC_SIZE_A];
    load.sizeB = controls[PC_SIZE_B];
    GError* error = nullptr;
    gpointer context = module().begin_load(sizeFunc, preparedFunc, updatedFunc, &load, &error);
    checkOutcome(context != nullptr, &error, "begin_load");
    if (!context) return nullptr;
    gboolean ok = TRUE;
    for (size_t at = 0, piece = 0; ok && at < size; piece++) {
        // One control byte a piece, in turn: 1 to 128 bytes, or up to 64 KiB in steps of 509.
        const uint8_t c = controls[PC_PIECES + piece % PIXBUF_PIECE_BYTES];
        const size_t length = std::min(size - at, c & 0x80 ? size_t(c & 0x7f) * 509 + 1 : size_t(c) + 1);
        ok = module().load_increment(context, file + at, guint(length), &error);
        checkOutcome(ok, &error, "load_increment");
        at += length;
    }
    const gboolean stopped = module().stop_load(context, &error);
    fuzzCheck(ok || !stopped, "stop_load succeeded after a failed increment");
    checkOutcome(stopped, &error, "stop_load");
    if (stopped) {
        fuzzCheck(load.pixbuf != nullptr, "a load succeeded without a pixbuf");
        fuzzCheck(load.sizeMode % 4 != PIXBUF_SIZE_NONE &&
                      int64_t(load.imageWidth) * load.imageHeight <= MOST_PIXELS,
                  "a load asked for its size alone gave an image");
        checkPixels(load);
        return load.pixbuf;
    }
    if (load.pixbuf) g_object_unref(load.pixbuf);
    return nullptr;
}

// A pixbuf from the input's bytes, repeated: black and white by bit, or the bytes as they come.
GdkPixbuf* pixbufFrom(const uint8_t* data, size_t size, const uint8_t* controls, bool bilevel)
{
    const int width = 1 + controls[PC_SAVE_WIDTH] % SAVE_SIDE,
              height = 1 + controls[PC_SAVE_HEIGHT] % SAVE_SIDE;
    const bool alpha = controls[PC_SAVE_OPTIONS] & PIXBUF_SAVE_ALPHA;
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height);
    fuzzCheck(pixbuf != nullptr, "no pixbuf to save");
    const int channels = alpha ? 4 : 3;
    guint8* pixels = gdk_pixbuf_get_pixels(pixbuf);
    const size_t stride = size_t(gdk_pixbuf_get_rowstride(pixbuf));
    size_t at = 0;
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++, at++) {
            guint8* p = pixels + size_t(y) * stride + size_t(x) * size_t(channels);
            for (int c = 0; c < channels; c++) {
                const size_t i = at * size_t(channels) + size_t(c);
                const uint8_t byte = size ? data[(bilevel ? i / 8 : i) % size] : 0;
                p[c] = bilevel ? ((byte >> (i % 8)) & 1 ? 255 : 0) : byte;
            }
            if (bilevel) {
                p[1] = p[2] = p[0];
                if (alpha) p[3] = 255;
            }
        }
    }
    return pixbuf;
}

void checkSameBilevel(GdkPixbuf* saved, GdkPixbuf* loaded)
{
    const int width = gdk_pixbuf_get_width(saved), height = gdk_pixbuf_get_height(saved);
    const int channels = gdk_pixbuf_get_n_channels(saved);
    for (int y = 0; y < height; y++) {
        const guint8* in =
            gdk_pixbuf_read_pixels(saved) + size_t(y) * size_t(gdk_pixbuf_get_rowstride(saved));
        const guint8* out =
            gdk_pixbuf_read_pixels(loaded) + size_t(y) * size_t(gdk_pixbuf_get_rowstride(loaded));
        for (int x = 0; x < width; x++)
            fuzzCheckEqual(out[3 * x], in[channels * x], "a black or white pixel saved and loaded back");
    }
}

// Options as a program passes them: a compression, a threshold, a resolution, some of them wrong.
struct SaveOptions {
    std::vector<const char*> keys, values;
    bool wrong = false;
};

SaveOptions saveOptions(uint8_t bits, uint8_t choice)
{
    static const char* const compressions[] = {"run-length", "group4", "lzw", ""};
    static const char* const thresholds[] = {"128", "0", "255", "256", "-1", "12x"};
    static const char* const dpis[] = {"300", "1", "65535", "0", "70000", "2e2"};
    SaveOptions o;
    if (bits & PIXBUF_SAVE_COMPRESSION) {
        const int i = choice % 4;
        o.keys.push_back("compression");
        o.values.push_back(compressions[i]);
        o.wrong |= i >= 2;
    }
    if (bits & PIXBUF_SAVE_THRESHOLD) {
        const int i = (choice >> 2) % 4 + (bits & PIXBUF_SAVE_WRONG ? 2 : 0);
        o.keys.push_back("threshold");
        o.values.push_back(thresholds[i]);
        o.wrong |= i >= 3;
    }
    if (bits & PIXBUF_SAVE_DPI) {
        const int i = (choice >> 4) % 3 + (bits & PIXBUF_SAVE_WRONG ? 3 : 0);
        o.keys.push_back("x-dpi");
        o.values.push_back(dpis[i]);
        o.wrong |= i >= 3;
    }
    o.keys.push_back(nullptr);
    o.values.push_back(nullptr);
    return o;
}

void saveAndLoad(const uint8_t* data, size_t size, const uint8_t* controls)
{
    const uint8_t bits = controls[PC_SAVE_OPTIONS];
    const bool bilevel = bits & PIXBUF_SAVE_BILEVEL;
    GdkPixbuf* pixbuf = pixbufFrom(data, size, controls, bilevel);
    SaveOptions options = saveOptions(bits, controls[PC_SAVE_CHOICE]);
    char* saved = nullptr;
    size_t savedSize = 0;
    FILE* out = open_memstream(&saved, &savedSize);
    fuzzCheck(out != nullptr, "no memory stream");
    GError* error = nullptr;
    const gboolean ok = module().save(out, pixbuf, const_cast<gchar**>(options.keys.data()),
                                      const_cast<gchar**>(options.values.data()), &error);
    fclose(out);
    checkOutcome(ok, &error, "save");
    const bool exact = bilevel && !(bits & PIXBUF_SAVE_THRESHOLD);
    fuzzCheck(!ok || !options.wrong, "a save with a wrong option succeeded");
    fuzzCheck(ok || options.wrong || !exact, "a black and white save failed");
    if (ok) {
        // Loaded back the way the input asks: a valid file loads at every size.
        const uint8_t mode = controls[PC_SIZE_MODE] % 4;
        GdkPixbuf* loaded = loadPieces(reinterpret_cast<const uint8_t*>(saved), savedSize, controls);
        fuzzCheck((loaded != nullptr) == (mode != PIXBUF_SIZE_NONE), "a saved image did not load back");
        if (loaded && (mode == PIXBUF_SIZE_FULL || mode == PIXBUF_SIZE_LARGER)) {
            fuzzCheckEqual(gdk_pixbuf_get_width(loaded), gdk_pixbuf_get_width(pixbuf), "saved width");
            fuzzCheckEqual(gdk_pixbuf_get_height(loaded), gdk_pixbuf_get_height(pixbuf), "saved height");
            if (exact) checkSameBilevel(pixbuf, loaded);
        }
        if (loaded) g_object_unref(loaded);
    }
    free(saved);
    g_object_unref(pixbuf);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    const SplitInput split = splitLeadingControls(input, size, PIXBUF_CONTROLS);
    const uint8_t* controls = split.controls.data();
    if (controls[PC_SAVE_OPTIONS] & PIXBUF_SAVE) {
        saveAndLoad(split.data, split.dataSize, controls);
    } else {
        GdkPixbuf* pixbuf = loadPieces(split.data, split.dataSize, controls);
        if (pixbuf) g_object_unref(pixbuf);
    }
    return 0;
}
