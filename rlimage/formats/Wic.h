// The Windows Imaging Component, as the Windows builds read and write PNG
// and TIFF through it: COM for the calling thread, the factory, files as
// streams, and a frame's pixels turned into our rows in bands.
//
// Files go through our own IStream over openFile, so names are UTF-8 and a
// temporary output (opened for deletion too) is reachable as on every other
// path. A frame's pixels are fetched by CopyPixels of a band of whole rows,
// WIC_BAND_BYTES at a time, so memory stays a band wherever the decoder
// itself decodes on demand. Pixels become black or white by the rule of
// RowIo.h: the formats WIC's decoders give for PNG and TIFF are read as they
// stand (16-bit ones too, so that only 0 and 65535 are pure), anything else
// through WIC's converter to 8-bit BGRA.
#ifndef RLIMAGE_WIC_H
#define RLIMAGE_WIC_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include <wincodec.h>

namespace rlimage {

// A COM interface pointer that releases what it holds.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() { reset(); }
    void reset()
    {
        if (p_) p_->Release();
        p_ = nullptr;
    }
    // For a call that hands out a reference.
    T** out()
    {
        reset();
        return &p_;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// COM on the calling thread for one reader's or writer's life. A thread
// already in another apartment keeps it: WIC works in either.
class ComScope {
public:
    ComScope();
    ~ComScope();
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    bool initialised_ = false;
};

// "WIC: <the system's words> (0x8898500E)".
std::string wicText(HRESULT result);

bool createWicFactory(ComPtr<IWICImagingFactory>* factory, std::string* error);

class FileStream;

// A file as the IStream WIC's decoders and encoders take, opened by
// openFile ("rb" or "wb"). WIC may keep a reference past close(); the file
// is closed then all the same.
class WicFile {
public:
    WicFile() = default;
    WicFile(const WicFile&) = delete;
    WicFile& operator=(const WicFile&) = delete;
    ~WicFile();
    // False with *error set in the system's words.
    bool open(const std::string& path, const char* mode, std::string* error);
    IStream* stream() const;
    // The first failed write in the system's words, or "".
    std::string writeError() const;
    bool close();

private:
    FileStream* stream_ = nullptr;
};

// What each palette entry (0xAARRGGBB) is, over white, as the Linux readers
// judge a palette: of two colours the darker is black and the lighter white;
// two equally light, and larger palettes, go by the threshold or pure black
// and white only. classes[i]: 1 black, 0 white, -1 neither, -2 past the end.
// True when the palette is black and white as it stands (two told apart, or fewer).
bool judgePalette(const WICColor* colours, uint32_t count, int threshold, int8_t classes[256]);

// Decoded pixels held at once while rows are fetched.
const size_t WIC_BAND_BYTES = size_t(4) << 20;

// A frame's rows as ours, any row in any order, fetched in bands.
class WicRows {
public:
    // threshold: see pixelIsBlack, -1 for none; exact: pure black and white
    // only whatever the threshold (1-bit grey, whose transparency is all or
    // nothing). False with *error set when the pixels cannot be had.
    bool begin(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame, int32_t width, int32_t height,
               int threshold, bool exact, std::string* error);
    // A palette of two entries told apart, or fewer: black and white as it stands.
    bool paletteSplits() const { return paletteSplits_; }
    // Stored row y into `row`: 1 done, 0 damaged (*why: WIC's words), -1 a
    // pixel neither black nor white (*x: its column), -2 a palette index past the end.
    int row(int32_t y, uint8_t* row, std::string* why, int32_t* x);

private:
    enum class Kind { BlackWhite, Indexed, Grey8, Grey16, Bgr24, Rgb24, Bgr32, Bgra32, Rgb48, Rgba64 };

    bool choose(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame, std::string* error);
    bool readPalette(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame, std::string* error);
    bool fetch(int32_t y, std::string* why);
    int judge(const uint8_t* pixels, int32_t x) const;

    ComPtr<IWICFormatConverter> converter_;
    IWICBitmapSource* source_ = nullptr;  // the frame, or converter_
    Kind kind_ = Kind::Bgra32;
    uint32_t bits_ = 32;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int cut_ = -1;
    int threshold_ = -1;
    int8_t paletteClass_[256] = {};
    bool paletteSplits_ = false;
    size_t stride_ = 0;
    int32_t bandTop_ = 0;
    int32_t bandRows_ = 0;
    std::vector<uint8_t> band_;
};

}  // namespace rlimage

#endif
