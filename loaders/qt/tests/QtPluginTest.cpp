// The Qt image plugin as Qt's programs meet it: QImageReader and
// QImageWriter find it through QT_PLUGIN_PATH. filterhost makes every input
// from a generated PBM and judges every output; the library's own C API
// gives the scaled rows the plugin must return.
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QProcess>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "SequentialDevice.h"
#include "rlimage.h"

namespace {

// Both counters feed the exit status in main, which is 0 only when at least one check ran and none
// failed, so a run that checks nothing does not count as a pass.
int failures = 0;
int checks = 0;

// Counts and reports, but never stops the run: code after a failed check still executes and must
// cope with null images and empty strings.
void check(bool ok, const QString& what)
{
    ++checks;
    if (!ok) {
        ++failures;
        std::fprintf(stderr, "FAIL: %s\n", what.toLocal8Bit().constData());
    }
}

// Set once in main from RLF_TEST_DIR and RLF_FILTERHOST, before any helper uses them. Inputs,
// outputs and the PBMs made from them all go into this directory.
QString dir;
QString filterhost;

QString file(const QString& name)
{
    return dir + QLatin1Char('/') + name;
}

// Runs filterhost; its standard output, or a null string when it failed.
QString run(const QStringList& arguments)
{
    QProcess process;
    process.start(filterhost, arguments);
    // -1 waits without a time limit. The exit status is tested before the exit code because the
    // code means nothing after a crash; a program that could not be started fails the first test.
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        std::fprintf(stderr, "filterhost %s: %s\n",
                     arguments.join(QLatin1Char(' ')).toLocal8Bit().constData(),
                     process.readAllStandardError().constData());
        // Null is the failure signal: callers test isNull(), not isEmpty(), since a successful
        // convert may print nothing.
        return QString();
    }
    // Never null on success, even when nothing was printed.
    return QString::fromLocal8Bit(process.readAllStandardOutput()).append(QLatin1String(""));
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened gives an empty array, which parsePbm then refuses because it
    // finds no P4.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A binary PBM: its size and packed rows (1 black, high bit first).
struct Bilevel {
    // Sizes are in pixels, and each row takes (width + 7) / 8 bytes. At width 203 that is 26
    // bytes, or 208 bits, so the last 5 bits of every row are padding.
    int width = 0, height = 0;
    std::vector<uint8_t> bits;
    // There is no range check, so x and y must lie inside the picture. For x = 10 the byte is 1
    // within the row and the mask is 0x80 >> 2 = 0x20.
    bool black(int x, int y) const { return bits[size_t(y) * ((width + 7) / 8) + x / 8] & (0x80 >> (x % 8)); }
};

bool parsePbm(const QByteArray& data, Bilevel* out)
{
    // P4, then width and height, then one white-space byte: no comments in what filterhost writes.
    int w = 0, h = 0, used = 0;
    // %n stores how many characters were consumed and is not counted in sscanf's result, so 2
    // means both numbers were found. For "P4\n203 71\n" used becomes 9, the offset of the
    // white-space byte after the height, and the rows begin at 10.
    if (std::sscanf(data.constData(), "P4 %d %d%n", &w, &h, &used) != 2 || w <= 0 || h <= 0) return false;
    const size_t bytes = size_t((w + 7) / 8) * h;
    // The 1 stands for that single white-space byte. Short data is refused before out is touched;
    // extra bytes after the last row are ignored.
    if (size_t(data.size()) < size_t(used) + 1 + bytes) return false;
    out->width = w;
    out->height = h;
    out->bits.assign(data.constData() + used + 1, data.constData() + used + 1 + bytes);
    return true;
}

// Fixed shapes and fixed-seed noise, at a width that is not whole bytes.
Bilevel makePicture(int width, int height)
{
    Bilevel p;
    p.width = width;
    p.height = height;
    // Everything starts white, and the padding bits stay 0 because only real pixels are set below.
    // The tests compare bits byte for byte with what filterhost gives back, so padding counts
    // there.
    p.bits.assign(size_t((width + 7) / 8) * height, 0);
    uint32_t seed = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on every run. It
            // advances for every pixel, used or not, which ties the noise to the position rather
            // than to the shapes.
            seed = seed * 1103515245u + 12345u;
            // Blocks of 9 by 7 pixels form diagonal bands that do not line up with bytes. The top
            // row is one solid run, the last column is black right beside the padding bits, and
            // the lower right quarter gets noise on about one pixel in five, which makes short
            // runs.
            bool black = (x / 9 + y / 7) % 3 == 0 || x == width - 1 || y == 0 ||
                         (x > width / 2 && y > height / 2 && (seed >> 16) % 5 == 0);
            if (black) p.bits[size_t(y) * ((width + 7) / 8) + x / 8] |= 0x80 >> (x % 8);
        }
    return p;
}

bool writePbm(const Bilevel& p, const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(QByteArray("P4\n") + QByteArray::number(p.width) + ' ' + QByteArray::number(p.height) + '\n');
    f.write(reinterpret_cast<const char*>(p.bits.data()), qint64(p.bits.size()));
    return f.error() == QFile::NoError;
}

// Every pixel of a Mono (or any) QImage against the PBM, black meaning dark.
bool samePixels(const QImage& image, const Bilevel& p, QString* where)
{
    // A null image has size 0x0 and fails here, so callers can pass the result of a failed read
    // directly.
    if (image.width() != p.width || image.height() != p.height) {
        *where = QStringLiteral("size %1x%2").arg(image.width()).arg(image.height());
        return false;
    }
    // Goes through pixel(), which applies the colour table, so it does not matter whether index 0
    // or index 1 is the black one. A grey value of 127 is dark and 128 is light. The first
    // mismatch ends the search and is reported.
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if ((qGray(image.pixel(x, y)) < 128) != p.black(x, y)) {
                *where = QStringLiteral("pixel %1,%2").arg(x).arg(y);
                return false;
            }
    return true;
}

QImage toQImage(const Bilevel& p)
{
    QImage image(p.width, p.height, QImage::Format_Mono);
    // Index 1 is black, as in a PBM, and Format_Mono also puts the leftmost pixel in the high bit,
    // so the packed rows can be copied unchanged.
    image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    // Copied row by row because QImage aligns each scan line to 4 bytes: a 26-byte row occupies 28
    // in the image.
    for (int y = 0; y < p.height; ++y)
        std::memcpy(image.scanLine(y), p.bits.data() + size_t(y) * ((p.width + 7) / 8),
                    size_t((p.width + 7) / 8));
    return image;
}

// Created in main before the first test and freed after the last one; the library helpers and
// testDamaged all use it.
rlimage_context* context = nullptr;

// The library's own scaled rows of a file, straight from the C API.
QImage libraryScaled(const QString& path, int width, int height)
{
    rlimage_image* image = nullptr;
    QImage out(width, height, QImage::Format_Grayscale8);
    bool ok = rlimage_open_path(context, QFile::encodeName(path).constData(), nullptr, &image, nullptr, 0) ==
                  RLIMAGE_OK &&
              rlimage_scale(image, width, height) == RLIMAGE_OK;
    // Rows come in order, one per call, at one byte per pixel. The first failure ends the loop
    // through ok, and the caller then gets a null image instead of a partly filled one.
    for (int y = 0; ok && y < height; ++y)
        ok = rlimage_read_scaled(image, out.scanLine(y), size_t(width)) == RLIMAGE_OK;
    rlimage_image_free(image);
    return ok ? out : QImage();
}

// 1 when the library itself reads every row of the bytes: a damaged case must not be.
bool libraryReadsWhole(const QByteArray& data)
{
    rlimage_image* image = nullptr;
    rlimage_info info;
    bool ok = rlimage_open_memory(context, data.constData(), size_t(data.size()), "case", nullptr, &image,
                                  nullptr, 0) == RLIMAGE_OK &&
              rlimage_describe(image, &info) == RLIMAGE_OK;
    // info is filled in only when the describe succeeded, so its width may be used only if ok is
    // true. Otherwise the buffer stays empty and the loop below does not run.
    std::vector<uint8_t> row(ok ? size_t(info.width + 7) / 8 : 0);
    for (int y = 0; ok && y < info.height; ++y)
        ok = rlimage_read_packed(image, row.data(), row.size()) == RLIMAGE_OK;
    rlimage_image_free(image);
    return ok;
}

bool sameGrey(const QImage& a, const QImage& b)
{
    // A null image has an invalid format, so two failed reads do not compare as equal: the plugin
    // and the library cannot both fail and still pass the check.
    if (a.size() != b.size() || a.format() != QImage::Format_Grayscale8 ||
        b.format() != QImage::Format_Grayscale8)
        return false;
    // Only the first width bytes of a row are compared, since the rest is alignment padding with
    // no defined content. At width 97 a row occupies 100 bytes.
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.constScanLine(y), b.constScanLine(y), size_t(a.width())) != 0) return false;
    return true;
}

void testRegistered()
{
    check(QImageReader::supportedImageFormats().contains("rl"), QStringLiteral("readers list rl"));
    check(QImageWriter::supportedImageFormats().contains("rl"), QStringLiteral("writers list rl"));
    check(QImageReader::supportedMimeTypes().contains("image/x-rlfilter"),
          QStringLiteral("reader MIME type"));
    // No device is set: the subtypes are asked for by format alone.
    QImageWriter writer;
    writer.setFormat("rl");
    check(writer.supportedSubTypes().contains("group4") && writer.supportedSubTypes().contains("rl"),
          QStringLiteral("subtypes rl and group4"));
}

void testRead(const Bilevel& picture, const QStringList& files)
{
    for (const QString& name : files) {
        // No format is passed, so Qt has to find the plugin by itself. The size, format, page
        // count and subtype are all asked for before read(), so they must be available without
        // decoding the pixels first.
        QImageReader reader(file(name));
        check(reader.canRead(), name + QStringLiteral(": canRead"));
        check(reader.format() == "rl",
              name + QStringLiteral(": format ") + QString::fromLatin1(reader.format()));
        check(reader.size() == QSize(picture.width, picture.height),
              name + QStringLiteral(": size before reading"));
        check(reader.imageFormat() == QImage::Format_Mono, name + QStringLiteral(": image format"));
        check(reader.imageCount() == 1, name + QStringLiteral(": one page"));
        // The expected subtype comes from the file's name, so the names chosen in main must
        // contain "g4" for Group 4 files and must not for the others.
        const QByteArray kind = name.contains(QLatin1String("g4")) ? "group4" : "rl";
        check(reader.subType() == kind,
              name + QStringLiteral(": subtype ") + QString::fromLatin1(reader.subType()));
        QImage image = reader.read();
        check(image.format() == QImage::Format_Mono,
              name + QStringLiteral(": read Mono: ") + reader.errorString());
        QString where;
        check(samePixels(image, picture, &where), name + QStringLiteral(": pixels: ") + where);
        // The same bytes through a device that is not a file.
        QByteArray bytes = readAll(file(name));
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        // A buffer has no file name and no format is given, so Qt can choose the plugin only by
        // the content.
        QImageReader fromBuffer(&buffer);
        image = fromBuffer.read();
        check(samePixels(image, picture, &where), name + QStringLiteral(": pixels from a buffer: ") + where);
        // One page: nothing after it.
        check(!fromBuffer.canRead() && fromBuffer.read().isNull() && !fromBuffer.jumpToImage(1),
              name + QStringLiteral(": no second page"));
        // A device that cannot go back: its bytes are taken once, yet size and pixels both come.
        SequentialDevice pipe(bytes);
        pipe.open(QIODevice::ReadOnly);
        QImageReader fromPipe(&pipe, "rl");
        check(fromPipe.size() == QSize(picture.width, picture.height) &&
                  samePixels(fromPipe.read(), picture, &where),
              name + QStringLiteral(": pixels from a sequential device: ") + where);
        // An image that starts inside a device, after other bytes: every open reads from there.
        QByteArray padded = QByteArray(13, 'x') + bytes;
        QBuffer inside(&padded);
        inside.open(QIODevice::ReadOnly);
        // The reader starts at the device's current position. A handler that went back to 0
        // between size() and read() would meet the 13 filler bytes instead of the image.
        inside.seek(13);
        QImageReader fromInside(&inside);
        check(fromInside.size() == QSize(picture.width, picture.height) &&
                  samePixels(fromInside.read(), picture, &where),
              name + QStringLiteral(": pixels from inside a device: ") + where);
    }
}

void testScaled(const Bilevel& picture, const QStringList& files)
{
    // The reference for enlargements is made from the generated picture, not from anything the
    // plugin read.
    const QImage full = toQImage(picture).convertToFormat(QImage::Format_Grayscale8);
    struct Case {
        int w, h;
    };
    // For the 203 x 71 picture, 101x35, 97x33 and 202x71 only shrink, 406x142 and 204x71 only
    // enlarge, and the last two, 304x50 and 40x81, enlarge one side while shrinking the other.
    const Case cases[] = {{1, 1},
                          {picture.width, 1},
                          {1, picture.height},
                          {picture.width / 2, picture.height / 2},
                          {97, 33},
                          {picture.width - 1, picture.height},
                          {picture.width * 2, picture.height * 2},
                          {picture.width + 1, picture.height},
                          {picture.width * 3 / 2, 50},
                          {40, picture.height + 10}};
    for (const QString& name : files) {
        for (const Case& c : cases) {
            const QSize want(c.w, c.h);
            const QString label = QStringLiteral("%1 scaled to %2x%3").arg(name).arg(c.w).arg(c.h);
            QImageReader reader(file(name));
            reader.setScaledSize(want);
            QImage image = reader.read();
            check(image.size() == want, label + QStringLiteral(": size ") + reader.errorString());
            check(image.format() == QImage::Format_Grayscale8, label + QStringLiteral(": grey"));
            // The library's rows are expected only when neither side grows. If even one side does,
            // as in 304x50, the whole result must equal Qt's smooth scaling of the full-size
            // image.
            if (c.w <= picture.width && c.h <= picture.height) {
                check(sameGrey(image, libraryScaled(file(name), c.w, c.h)),
                      label + QStringLiteral(": library's rows"));
            } else {
                // Smooth scaling may return another format, and sameGrey accepts nothing but
                // Grayscale8, hence the second conversion.
                QImage expected = full.scaled(want, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                      .convertToFormat(QImage::Format_Grayscale8);
                check(sameGrey(image, expected), label + QStringLiteral(": smooth enlargement"));
            }
        }
        // Asking for the image's own size is the full-size read.
        QImageReader reader(file(name));
        reader.setScaledSize(QSize(picture.width, picture.height));
        check(reader.read().format() == QImage::Format_Mono, name + QStringLiteral(": own size stays Mono"));
    }
}

QString infoLine(const QString& path, const QString& key);

void testResolution(const QString& pbm)
{
    struct Case {
        const char* resolution;
        // Expected dots per meter, dpi / 0.0254 rounded: 72 / 0.0254 = 2834.6 gives 2835. -1 means
        // the value is not known beforehand and is worked out from filterhost's info.
        int dpm;
    };
    // What Qt gives a fresh image. It is the expected value when the info names no resolution in
    // dpi.
    const int unset = QImage(1, 1, QImage::Format_Mono).dotsPerMeterX();
    // Without --resolution the file gets what filterhost's writer puts there: held to what its info says.
    const Case cases[] = {{"300", 11811}, {"200", 7874}, {"72", 2835}, {nullptr, -1}};
    for (const Case& c : cases)
        for (const char* type : {"rl", "rl-g4"}) {
            const QString out =
                file(QStringLiteral("dpi-%1-%2.rl").arg(c.resolution ? c.resolution : "none", type));
            QStringList args = {QStringLiteral("convert"), QStringLiteral("--to"), QString::fromLatin1(type)};
            if (c.resolution) args << QStringLiteral("--resolution") << QString::fromLatin1(c.resolution);
            check(!run(args << pbm << out).isNull(), out + QStringLiteral(": made"));
            int dpm = c.dpm;
            if (dpm < 0) {
                // For "300 dpi", chopped(4) removes " dpi" and leaves 300, which becomes 11811. A
                // missing line comes back as a null string, fails the endsWith test and selects
                // unset.
                const QString said = infoLine(out, QStringLiteral("resolution x"));
                dpm = said.endsWith(QLatin1String(" dpi"))
                          ? int(std::lround(said.chopped(4).toDouble() / 0.0254))
                          : unset;
            }
            QImage image(out, "rl");
            check(image.dotsPerMeterX() == dpm && image.dotsPerMeterY() == dpm,
                  out + QStringLiteral(": dots per meter %1 %2")
                            .arg(image.dotsPerMeterX())
                            .arg(image.dotsPerMeterY()));
            QImageReader reader(out);
            reader.setScaledSize(QSize(10, 10));
            image = reader.read();
            check(image.dotsPerMeterX() == dpm, out + QStringLiteral(": scaled keeps dots per meter"));
        }
}

QString infoLine(const QString& path, const QString& key)
{
    // If filterhost fails, run's null string holds no matching line and the result is null too.
    // The key is matched together with ": ", so "type" cannot match a longer key that merely
    // begins with it.
    const QStringList lines =
        run({QStringLiteral("info"), QStringLiteral("--verbose"), path}).split(QLatin1Char('\n'));
    for (const QString& line : lines)
        if (line.startsWith(key + QStringLiteral(": "))) return line.mid(key.size() + 2);
    return QString();
}

// What filterhost reads back from a file the plugin wrote.
bool readBack(const QString& path, Bilevel* out)
{
    // The decoding is done by filterhost, so the plugin's writer is not judged by the plugin's own
    // reader. The PBM lands beside the file, and out is filled only if the conversion succeeded.
    const QString pbm = path + QStringLiteral(".pbm");
    return !run({QStringLiteral("convert"), QStringLiteral("--to"), QStringLiteral("pbm"), path, pbm})
                .isNull() &&
           parsePbm(readAll(pbm), out);
}

void testWrite(const Bilevel& picture)
{
    // Inputs of several forms that all hold the picture.
    QImage mono = toQImage(picture);
    // 11811 dots per meter is 300 dpi, the value the info of every written file must show.
    mono.setDotsPerMeterX(11811);
    mono.setDotsPerMeterY(11811);
    QImage inverted = mono.copy();
    // Flipping the bits and then swapping the colour table leaves the same visible picture with
    // index 0 as black. A writer that copied the raw bits without looking at the table would store
    // a negative.
    inverted.invertPixels();
    inverted.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    QImage grey = mono.convertToFormat(QImage::Format_Grayscale8);
    // Black pixels become 40 to 99 and white ones 170 or more, so any threshold between the two
    // groups restores the picture exactly, while dithering would scatter dots over it.
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x)
            grey.scanLine(y)[x] = picture.black(x, y) ? uchar(40 + x % 60) : uchar(170 + y % 80);
    QImage argb(picture.width, picture.height, QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            // Black shows as black; white as white, and as transparent black over white paper.
            argb.setPixel(x, y,
                          picture.black(x, y)
                              ? qRgba(0, 0, 0, 255)
                              : ((x + y) % 2 ? qRgba(0, 0, 0, 0) : qRgba(255, 255, 255, 255)));
    // This image was built from scratch and still has Qt's default resolution, so the 300 dpi must
    // be set here for the check below to hold.
    argb.setDotsPerMeterX(11811);
    argb.setDotsPerMeterY(11811);
    grey.setDotsPerMeterX(11811);
    grey.setDotsPerMeterY(11811);
    inverted.setDotsPerMeterX(11811);
    inverted.setDotsPerMeterY(11811);

    struct Input {
        const char* name;
        const QImage* image;
    };
    const Input inputs[] = {{"mono", &mono}, {"inverted", &inverted}, {"grey", &grey}, {"argb", &argb}};
    struct Kind {
        const char* subType;
        const char* type;
    };
    // A null subtype leaves the choice to the plugin, whose default must be rl. The second field
    // is the type filterhost's info must report.
    const Kind kinds[] = {{nullptr, "rl"}, {"rl", "rl"}, {"group4", "rl-g4"}};
    for (const Input& in : inputs)
        for (const Kind& kind : kinds) {
            const QString path = file(
                QStringLiteral("written-%1-%2.rl").arg(in.name, kind.subType ? kind.subType : "default"));
            QImageWriter writer(path, "rl");
            if (kind.subType) writer.setSubType(kind.subType);
            // Qt flushes the file at the end of write(), so filterhost can read it while the
            // writer still exists.
            check(writer.write(*in.image), path + QStringLiteral(": written: ") + writer.errorString());
            check(infoLine(path, QStringLiteral("type")) == QLatin1String(kind.type),
                  path + QStringLiteral(": type ") + infoLine(path, QStringLiteral("type")));
            check(infoLine(path, QStringLiteral("resolution x")) == QLatin1String("300 dpi"),
                  path + QStringLiteral(": resolution"));
            Bilevel back;
            check(readBack(path, &back) && back.width == picture.width && back.height == picture.height &&
                      back.bits == picture.bits,
                  path + QStringLiteral(": pixels read back"));
        }

    // A subtype the plugin does not write is refused, and leaves nothing.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "rl");
    // The refusal has to come before the first byte is written, as the check also requires the
    // buffer to stay empty.
    writer.setSubType("jpeg");
    check(!writer.write(mono) && bytes.isEmpty(), QStringLiteral("unknown subtype refused"));
    // A null image is refused.
    QImageWriter nullWriter(&buffer, "rl");
    check(!nullWriter.write(QImage()), QStringLiteral("null image refused"));
}

void testDamaged(const QStringList& files)
{
    for (const QString& name : files) {
        const QByteArray whole = readAll(file(name));
        // The header: the shortest prefix the library can describe.
        int header = 2;
        rlimage_info info;
        // Grows the prefix by one byte as long as the library asks for more. Any other answer ends
        // the loop, and so does the end of the file.
        while (header < whole.size() &&
               rlimage_describe_bytes(context, whole.constData(), size_t(header), &info) == RLIMAGE_NEED_MORE)
            ++header;
        const int n = whole.size();
        struct Case {
            const char* what;
            QByteArray data;
        };
        // Works on a copy of the whole file and overwrites up to count bytes from at, stopping at
        // the end of the data.
        auto patched = [&whole](int at, char value, int count) {
            QByteArray d = whole;
            for (int i = 0; i < count && at + i < d.size(); ++i) d[at + i] = value;
            return d;
        };
        // The header cut keeps at least 3 bytes, so it differs from the bare signature. The
        // patches start midway through the data: with a header of 20 bytes and a file of 220 they
        // would cover bytes 120 to 135, leaving the header intact.
        const Case cases[] = {
            {"signature only", whole.left(2)},
            {"header cut", whole.left(header / 2 > 2 ? header / 2 : 3)},
            {"header only", whole.left(header)},
            {"header and a byte", whole.left(header + 1)},
            {"cut at half", whole.left(n / 2)},
            {"cut one byte short", whole.left(n - 1)},
            {"data of 0xff", patched(header + (n - header) / 2, char(0xff), 16)},
            {"data of zeros", patched(header + (n - header) / 2, char(0x00), 16)},
        };
        for (const Case& c : cases) {
            const QString label = name + QStringLiteral(": ") + QLatin1String(c.what);
            // The library decides what counts as damaged: the plugin is expected to fail only
            // where the library fails as well.
            if (libraryReadsWhole(c.data)) {
                // A cut in the padding after the last row may still read whole: not a damaged case.
                std::fprintf(stderr, "note: %s reads whole, skipped\n", label.toLocal8Bit().constData());
                continue;
            }
            QByteArray data = c.data;
            QBuffer buffer(&data);
            buffer.open(QIODevice::ReadOnly);
            // The format is named so that Qt goes to the plugin even when too little is left to
            // recognise. The failure must then be reported as invalid data, not as an unsupported
            // format.
            QImageReader reader(&buffer, "rl");
            QImage image = reader.read();
            check(image.isNull() && reader.error() == QImageReader::InvalidDataError,
                  label + QStringLiteral(": error %1 %2").arg(int(reader.error())).arg(reader.errorString()));
            // Scaled reads of it fail the same way.
            buffer.seek(0);
            // A new reader on the rewound buffer, so nothing is left over from the first attempt.
            // 20x10 is smaller than the picture, which selects the shrinking path.
            QImageReader scaled(&buffer, "rl");
            scaled.setScaledSize(QSize(20, 10));
            check(scaled.read().isNull() && scaled.error() == QImageReader::InvalidDataError,
                  label + QStringLiteral(": scaled error"));
        }
    }
    // The damaged cases of the run-length and Group 4 data that must fail in the library.
    const QByteArray rl = readAll(file(files[0])), g4 = readAll(file(files[1]));
    // Guards against the skip above hiding everything: one certain failure is required for each
    // kind of data. It relies on files[0] being run-length and files[1] Group 4.
    check(!libraryReadsWhole(rl.left(rl.size() / 2)) && !libraryReadsWhole(g4.left(g4.size() / 2)),
          QStringLiteral("cut files are damaged for the library"));
}

}  // namespace

int main(int argc, char** argv)
{
    // Must exist before Qt looks for image plugins, since it supplies the plugin search paths.
    QCoreApplication app(argc, argv);
    dir = QString::fromLocal8Bit(qgetenv("RLF_TEST_DIR"));
    filterhost = QString::fromLocal8Bit(qgetenv("RLF_FILTERHOST"));
    // mkpath also succeeds when the directory already exists. Exit code 2 marks a setup that could
    // not run, apart from 1 for failed checks.
    if (dir.isEmpty() || filterhost.isEmpty() || !QDir().mkpath(dir)) {
        std::fprintf(stderr, "RLF_TEST_DIR and RLF_FILTERHOST must be set\n");
        return 2;
    }
    char message[256];
    if (rlimage_context_new(nullptr, &context, message, sizeof message) != RLIMAGE_OK) {
        std::fprintf(stderr, "no context: %s\n", message);
        return 2;
    }
    // 203 is not a multiple of 8, so every row ends in a partly used byte.
    const Bilevel picture = makePicture(203, 71);
    const QString pbm = file(QStringLiteral("picture.pbm"));
    check(writePbm(picture, pbm), QStringLiteral("PBM written"));
    // Both order and names matter: testDamaged picks the files by index, and testRead looks for
    // "g4" in the name.
    const QStringList files = {QStringLiteral("picture-rl.rl"), QStringLiteral("picture-g4.rl")};
    check(!run({QStringLiteral("convert"), QStringLiteral("--to"), QStringLiteral("rl"),
                QStringLiteral("--resolution"), QStringLiteral("300"), pbm, file(files[0])})
               .isNull(),
          QStringLiteral("rl made"));
    check(!run({QStringLiteral("convert"), QStringLiteral("--to"), QStringLiteral("rl-g4"),
                QStringLiteral("--resolution"), QStringLiteral("300"), pbm, file(files[1])})
               .isNull(),
          QStringLiteral("rl-g4 made"));
    // filterhost's own reading of them is the reference the plugin is held to.
    for (const QString& name : files) {
        Bilevel back;
        check(readBack(file(name), &back) && back.bits == picture.bits,
              name + QStringLiteral(": filterhost reads it"));
    }
    testRegistered();
    testRead(picture, files);
    testScaled(picture, files);
    testResolution(pbm);
    testWrite(picture);
    testDamaged(files);
    rlimage_context_free(context);
    std::printf("%d checks, %d failed\n", checks, failures);
    return failures == 0 && checks > 0 ? 0 : 1;
}
