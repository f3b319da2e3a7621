// The Qt image plugin as a Qt program meets it (its source is linked in as
// a static plugin): QImageReader with format "rl" over a random-access
// QBuffer or a sequential device, every page by jumpToImage, each read at
// full size and at a scaled size; and a QImageWriter round trip of a small
// image made from the input.
//
// What a program relies on: a read gives the size asked for (the image's,
// or the scaled size), Format_Mono at full size and Format_Grayscale8
// scaled, or a null image with words in errorString; pages past the count
// are refused; a failed read is InvalidDataError. A write of subtype rl or
// group4 succeeds and reads back, from either kind of device, at the same
// size (black and white pixels exactly) and at a scaled size; any other
// subtype fails.
// ASan's leak checker finds what a path leaves.
//
// Input: QT_CONTROLS bytes in front, then the file or the pixels.
#include <algorithm>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QtPlugin>

#include "fuzz/FuzzControls.h"
#include "fuzz/FuzzSupport.h"
#include "loaders/qt/tests/SequentialDevice.h"

Q_IMPORT_PLUGIN(RlPlugin)

// Qt converts and scales large images on its pool's threads, and GLib keeps
// memory for each of them that the leak checker finds at exit with no frame
// past g_malloc0 (GLib is built without frame pointers). Neither the plugin
// nor the library calls GLib, so every GLib block here is Qt's.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libglib-2.0.so\n";
}

namespace {

// Larger images are only described: a few bytes can describe gigapixels.
const qint64 MOST_PIXELS = qint64(1) << 22;
// Pages read at most: each costs a decode or two.
const int MOST_PAGES = 4;
const int WRITE_SIDE = 64;

// Damaged data is Qt's InvalidDataError, with Qt's words.
void checkFailed(const QImageReader& reader)
{
    fuzzCheck(reader.error() == QImageReader::InvalidDataError, "a failed read not InvalidDataError");
    fuzzCheck(!reader.errorString().isEmpty(), "a failed read without words");
}

QSize scaledSize(QSize full, const uint8_t* controls)
{
    return QSize(std::max(1, int(qint64(full.width()) * (controls[QC_SCALED_WIDTH] + 1) / 128)),
                 std::max(1, int(qint64(full.height()) * (controls[QC_SCALED_HEIGHT] + 1) / 128)));
}

// A device of its own for each reader, random-access or not.
struct Input {
    QByteArray bytes;
    bool sequential;
};

struct Device {
    QBuffer buffer;
    SequentialDevice stream;
    QIODevice* device;
    explicit Device(const Input& in) : stream(in.bytes)
    {
        buffer.setData(in.bytes);
        buffer.open(QIODevice::ReadOnly);
        stream.open(QIODevice::ReadOnly);
        device = in.sequential ? static_cast<QIODevice*>(&stream) : &buffer;
    }
};

// Reads one page at `want` (invalid: full size).
void readPage(const Input& in, int page, QSize want, QSize full)
{
    Device device(in);
    QImageReader reader(device.device, "rl");
    reader.setAutoDetectImageFormat(false);
    fuzzCheck(page == 0 || reader.jumpToImage(page), "a counted page refused");
    if (want.isValid()) reader.setScaledSize(want);
    const QImage image = reader.read();
    if (image.isNull()) {
        checkFailed(reader);
        return;
    }
    const QSize got = want.isValid() ? want : full;
    fuzzCheckEqual(image.width(), got.width(), "read width");
    fuzzCheckEqual(image.height(), got.height(), "read height");
    const bool scaled = got != full;
    fuzzCheck(image.format() == (scaled ? QImage::Format_Grayscale8 : QImage::Format_Mono), "read format");
}

void readAll(const Input& in, const uint8_t* controls)
{
    Device device(in);
    QImageReader reader(device.device, "rl");
    reader.setAutoDetectImageFormat(false);
    const int pages = reader.imageCount();
    const QSize full = reader.size();
    if (pages <= 0) {
        fuzzCheck(!full.isValid(), "a size without pages");
        fuzzCheck(reader.read().isNull(), "an image without pages");
        checkFailed(reader);
        return;
    }
    fuzzCheck(full.width() > 0 && full.height() > 0, "pages without a size");
    fuzzCheck(!reader.jumpToImage(pages) && !reader.jumpToImage(-1), "a page past the count taken");
    if (qint64(full.width()) * full.height() > MOST_PIXELS) return;
    const QSize scaled = scaledSize(full, controls);
    const bool scale = qint64(scaled.width()) * scaled.height() <= MOST_PIXELS;
    for (int page = 0; page < std::min(pages, MOST_PAGES); page++) {
        readPage(in, page, QSize(), full);
        if (scale) readPage(in, page, scaled, full);
    }
}

// An image of the input's bytes in one of Qt's formats: black and white by bit, or the bytes as they come.
QImage imageFrom(const uint8_t* data, size_t size, const uint8_t* controls, bool bilevel)
{
    static const QImage::Format formats[] = {QImage::Format_Mono,   QImage::Format_Grayscale8,
                                             QImage::Format_RGB32,  QImage::Format_ARGB32,
                                             QImage::Format_RGB888, QImage::Format_Indexed8};
    const int width = 1 + controls[QC_WRITE_WIDTH] % WRITE_SIDE,
              height = 1 + controls[QC_WRITE_HEIGHT] % WRITE_SIDE;
    QImage argb(width, height, QImage::Format_ARGB32);
    fuzzCheck(!argb.isNull(), "no image to write");
    size_t at = 0;
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++, at++) {
            QRgb pixel;
            if (bilevel) {
                const bool black = size && (data[(at / 8) % size] >> (at % 8)) & 1;
                pixel = black ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
            } else {
                auto byte = [&](size_t i) { return size ? data[(4 * at + i) % size] : 0; };
                pixel = qRgba(byte(0), byte(1), byte(2), byte(3));
            }
            argb.setPixel(x, y, pixel);
        }
    }
    const QImage::Format format = formats[controls[QC_WRITE_FORMAT] % (sizeof formats / sizeof formats[0])];
    QImage image = argb.convertToFormat(format, Qt::ThresholdDither);
    fuzzCheck(!image.isNull(), "no image to write");
    image.setDotsPerMeterX(controls[QC_WRITE_DPI] * 100);
    image.setDotsPerMeterY(controls[QC_WRITE_DPI] * 100);
    return image;
}

void writeAndRead(const uint8_t* data, size_t size, const uint8_t* controls)
{
    static const char* const subTypes[] = {"", "rl", "group4", "GROUP4", "lzw"};
    const char* subType = subTypes[controls[QC_WRITE_SUBTYPE] % 5];
    const bool known = controls[QC_WRITE_SUBTYPE] % 5 < 4;
    const bool bilevel = controls[QC_MODE] & QT_BILEVEL;
    const QImage image = imageFrom(data, size, controls, bilevel);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QImageWriter writer(&out, "rl");
    if (subType[0]) writer.setSubType(subType);
    const bool wrote = writer.write(image);
    fuzzCheck(wrote == known, known ? "a write failed" : "a write of no known subtype succeeded");
    out.close();
    if (!wrote) return;

    // Read back from a device of the kind the input asks; a valid file reads at a scaled size too.
    const Input written = {out.data(), (controls[QC_MODE] & QT_SEQUENTIAL) != 0};
    Device fullDevice(written);
    QImageReader reader(fullDevice.device, "rl");
    reader.setAutoDetectImageFormat(false);
    const QImage back = reader.read();
    fuzzCheck(!back.isNull(), "a written image did not read back");
    fuzzCheck(back.size() == image.size(), "a written image read back at another size");
    Device scaledDevice(written);
    QImageReader scaledReader(scaledDevice.device, "rl");
    scaledReader.setAutoDetectImageFormat(false);
    const QSize scaled = scaledSize(image.size(), controls);
    scaledReader.setScaledSize(scaled);
    fuzzCheck(scaledReader.read().size() == scaled, "a written image did not read back scaled");
    if (!bilevel) return;
    for (int y = 0; y < image.height(); y++) {
        for (int x = 0; x < image.width(); x++)
            fuzzCheck((qGray(image.pixel(x, y)) < 128) == (qGray(back.pixel(x, y)) < 128),
                      "a black or white pixel written and read back");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    const SplitInput split = splitLeadingControls(input, size, QT_CONTROLS);
    const uint8_t* controls = split.controls.data();
    const uint8_t* data = split.data;
    const size_t dataSize = split.dataSize;
    if (controls[QC_MODE] & QT_WRITE) {
        writeAndRead(data, dataSize, controls);
        return 0;
    }
    const Input in = {QByteArray(reinterpret_cast<const char*>(data), int(dataSize)),
                      (controls[QC_MODE] & QT_SEQUENTIAL) != 0};
    readAll(in, controls);
    return 0;
}
