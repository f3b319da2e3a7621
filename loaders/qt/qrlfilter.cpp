// The Qt image plugin of rlfilter: reads and writes the format (run-length
// and Group 4 data) through librlimage's C API only. It runs inside other
// programs, so every failure is a false return, never an exception or abort.
#include "qrlfilter.h"

#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QImage>
#include <QTemporaryDir>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "rlimage.h"

namespace {

// One context for the process: it loads the filter, which is costly, and a
// context may be shared by every handler on every thread.
rlimage_context* context()
{
    static std::once_flag once;
    static rlimage_context* shared = nullptr;
    std::call_once(once, [] {
        char message[256];
        if (rlimage_context_new(nullptr, &shared, message, sizeof message) != RLIMAGE_OK) shared = nullptr;
    });
    return shared;
}

// The library's read callback over a device: the bytes it gave, 0 at its end, -1 for a failure.
int64_t readDevice(void* user, void* buffer, size_t size)
{
    const qint64 most = static_cast<qint64>(std::min<size_t>(size, size_t(1) << 20));
    const qint64 got = static_cast<QIODevice*>(user)->read(static_cast<char*>(buffer), most);
    return got < 0 ? -1 : got;
}

bool isOurs(rlimage_type type)
{
    return type == RLIMAGE_TYPE_RL || type == RLIMAGE_TYPE_RL_G4;
}

// The header's first word, 0x0908, little-endian.
bool hasSignature(const QByteArray& head)
{
    return head.size() >= 2 && static_cast<unsigned char>(head[0]) == 0x08 &&
           static_cast<unsigned char>(head[1]) == 0x09;
}

struct ImageHandle {
    rlimage_image* image;
    explicit ImageHandle(rlimage_image* i) : image(i) {}
    ~ImageHandle() { rlimage_image_free(image); }
    ImageHandle(const ImageHandle&) = delete;
    ImageHandle& operator=(const ImageHandle&) = delete;
};

struct WriterHandle {
    rlimage_writer* writer = nullptr;
    ~WriterHandle() { rlimage_writer_free(writer); }
};

// Qt 6 holds a reader's images to its allocation limit (QImageReader::allocationLimit).
bool allocate(const QSize& size, QImage::Format format, QImage* image)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return QImageIOHandler::allocateImage(size, format, image);
#else
    *image = QImage(size, format);
    return !image->isNull();
#endif
}

int dotsPerMeter(double dpi)
{
    return dpi > 0 ? static_cast<int>(std::lround(dpi / 0.0254)) : 0;
}

// Alpha over white paper, as librlimage makes bilevel of every other input.
QImage overWhite(const QImage& image)
{
    QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    QImage out(argb.size(), QImage::Format_RGB32);
    if (argb.isNull() || out.isNull()) return QImage();
    for (int y = 0; y < argb.height(); ++y) {
        const QRgb* in = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        QRgb* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            const int a = qAlpha(in[x]);
            auto blend = [a](int c) { return (c * a + 255 * (255 - a) + 127) / 255; };
            row[x] = qRgb(blend(qRed(in[x])), blend(qGreen(in[x])), blend(qBlue(in[x])));
        }
    }
    out.setDotsPerMeterX(image.dotsPerMeterX());
    out.setDotsPerMeterY(image.dotsPerMeterY());
    return out;
}

}  // namespace

RlHandler::RlHandler() = default;
RlHandler::~RlHandler()
{
    rlimage_image_free(opened_);
}

bool RlHandler::canRead(QIODevice* device)
{
    return device && hasSignature(device->peek(2));
}

bool RlHandler::canRead() const
{
    if (loaded_) {
        if (!signature_) return false;
        // Past the last page once it has been read.
        if (advance_ && described_ && page_ + 1 >= pages_) return false;
    } else if (!canRead(device())) {
        return false;
    }
    setFormat("rl");
    return true;
}

rlimage_image* RlHandler::openPage(int page) const
{
    QIODevice* in = device();
    if (!loaded_) {
        loaded_ = true;
        if (in && !in->isSequential())
            start_ = in->pos();
        else if (in)
            data_ = in->readAll();
        signature_ = start_ >= 0 ? hasSignature(in->peek(2)) : hasSignature(data_);
    }
    rlimage_context* shared = context();
    if (!shared || page < 0) return nullptr;
    rlimage_open_options options = {page, -1};
    rlimage_image* image = nullptr;
    rlimage_status status;
    if (start_ >= 0) {
        // Read from the device on every open: the library spools it to a
        // temporary file, so memory follows the size asked, not the file's.
        if (!in->seek(start_)) return nullptr;
        rlimage_stream stream = {in, readDevice};
        status = rlimage_open_stream(shared, &stream, "image", &options, &image, nullptr, 0);
    } else {
        if (data_.isEmpty()) return nullptr;
        status = rlimage_open_memory(shared, data_.constData(), static_cast<size_t>(data_.size()), "image",
                                     &options, &image, nullptr, 0);
    }
    if (status != RLIMAGE_OK) {
        rlimage_image_free(image);
        return nullptr;
    }
    return image;
}

bool RlHandler::describe() const
{
    if (described_ && describedPage_ == page_) return true;
    rlimage_image_free(opened_);
    opened_ = openPage(page_);
    rlimage_info info;
    if (!opened_ || rlimage_describe(opened_, &info) != RLIMAGE_OK || !isOurs(info.type) || info.width <= 0 ||
        info.height <= 0) {
        rlimage_image_free(opened_);
        opened_ = nullptr;
        return false;
    }
    size_ = QSize(info.width, info.height);
    pages_ = info.pages;
    dpiX_ = info.dpi_x;
    dpiY_ = info.dpi_y;
    group4_ = info.type == RLIMAGE_TYPE_RL_G4;
    described_ = true;
    describedPage_ = page_;
    return true;
}

bool RlHandler::read(QImage* out)
{
    if (!out) return false;
    if (advance_) {
        if (!describe() || page_ + 1 >= pages_) return false;
        ++page_;
        advance_ = false;
    }
    if (!describe()) return false;
    // The page describe() opened (always describedPage_), if no read has taken it yet.
    ImageHandle handle(opened_ ? opened_ : openPage(page_));
    opened_ = nullptr;
    if (!handle.image) return false;
    const int width = size_.width(), height = size_.height();
    QSize want = scaledSize_.isValid() && !scaledSize_.isEmpty() ? scaledSize_ : size_;
    const bool shrink = want != size_ && want.width() <= width && want.height() <= height;

    QImage image;
    if (shrink) {
        // The library's exact area averages, in memory that follows the asked size.
        if (!allocate(want, QImage::Format_Grayscale8, &image) ||
            rlimage_scale(handle.image, want.width(), want.height()) != RLIMAGE_OK)
            return false;
        for (int y = 0; y < want.height(); ++y) {
            if (rlimage_read_scaled(handle.image, image.scanLine(y), static_cast<size_t>(want.width())) !=
                RLIMAGE_OK) {
                return false;
            }
        }
    } else {
        if (!allocate(size_, QImage::Format_Mono, &image)) return false;
        // The library's rows: 1 is black, first pixel in the high bit, as Format_Mono.
        image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
        const size_t bytes = (static_cast<size_t>(width) + 7) / 8;
        for (int y = 0; y < height; ++y) {
            if (rlimage_read_packed(handle.image, image.scanLine(y), bytes) != RLIMAGE_OK) return false;
        }
        if (want != size_) {
            // Qt takes a claimed scaled size as it is: enlarge to exactly what was asked.
            image = image.convertToFormat(QImage::Format_Grayscale8)
                        .scaled(want, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            if (image.isNull() || image.size() != want) return false;
            if (image.format() != QImage::Format_Grayscale8)
                image = image.convertToFormat(QImage::Format_Grayscale8);
        }
    }
    image.setDotsPerMeterX(dotsPerMeter(dpiX_));
    image.setDotsPerMeterY(dotsPerMeter(dpiY_));
    *out = image;
    advance_ = true;
    return true;
}

// The kind of data is chosen by the subtype ("rl", the default, or "group4"),
// as Qt's DDS plugin names its encodings; TIFF's plugin uses the
// compression number instead, which says nothing about which coder it means.
bool RlHandler::write(const QImage& source)
{
    if (source.isNull() || !device()) return false;
    rlimage_type type;
    if (subType_.isEmpty() || subType_ == "rl")
        type = RLIMAGE_TYPE_RL;
    else if (subType_ == "group4")
        type = RLIMAGE_TYPE_RL_G4;
    else
        return false;
    rlimage_context* shared = context();
    if (!shared) return false;

    // Grey and colour become bilevel by Qt's own Mono conversion with a 50%
    // threshold (no dither: a dither pattern would not compress as runs).
    QImage flat = source.hasAlphaChannel() ? overWhite(source) : source;
    QImage mono = flat.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
    if (mono.isNull()) return false;
    auto isBlack = [&mono](int index) { return index < mono.colorCount() && qGray(mono.color(index)) < 128; };
    const bool black0 = isBlack(0), black1 = isBlack(1);

    QTemporaryDir dir;
    if (!dir.isValid()) return false;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("image.rl")));
    const int width = mono.width(), height = mono.height();
    rlimage_writer_options options = {type, 1, nullptr};
    // The format holds one resolution: the library keeps the horizontal one.
    rlimage_page page = {width, height, source.dotsPerMeterX() * 0.0254, source.dotsPerMeterY() * 0.0254};
    WriterHandle writer;
    if (rlimage_writer_new(shared, path.constData(), &options, &page, &writer.writer, nullptr, 0) !=
        RLIMAGE_OK)
        return false;
    const size_t bytes = (static_cast<size_t>(width) + 7) / 8;
    std::vector<uint8_t> row(bytes);
    const uint8_t last = static_cast<uint8_t>(0xff << ((8 - width % 8) % 8));
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = mono.constScanLine(y);
        for (size_t i = 0; i < bytes; ++i) {
            const uint8_t ones = in[i];
            row[i] = static_cast<uint8_t>((black1 ? ones : 0) | (black0 ? ~ones : 0));
        }
        row[bytes - 1] &= last;
        if (rlimage_write_row(writer.writer, row.data(), bytes) != RLIMAGE_OK) return false;
    }
    if (rlimage_writer_finish(writer.writer) != RLIMAGE_OK) return false;
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray written = file.readAll();
    return !written.isEmpty() && device()->write(written) == written.size();
}

bool RlHandler::supportsOption(ImageOption option) const
{
    return option == Size || option == ScaledSize || option == ImageFormat || option == SubType ||
           option == SupportedSubTypes;
}

QVariant RlHandler::option(ImageOption option) const
{
    switch (option) {
        case Size:
            return describe() ? QVariant(size_) : QVariant();
        case ScaledSize:
            return scaledSize_;
        case ImageFormat:
            if (!describe()) return QVariant();
            return scaledSize_.isValid() && !scaledSize_.isEmpty() && scaledSize_ != size_
                       ? QImage::Format_Grayscale8
                       : QImage::Format_Mono;
        case SubType:
            if (!subType_.isEmpty()) return subType_;
            if (device() && device()->isReadable() && describe())
                return QByteArray(group4_ ? "group4" : "rl");
            return QByteArray("rl");
        case SupportedSubTypes:
            return QVariant::fromValue(QList<QByteArray>{"rl", "group4"});
        default:
            return QVariant();
    }
}

void RlHandler::setOption(ImageOption option, const QVariant& value)
{
    if (option == ScaledSize)
        scaledSize_ = value.toSize();
    else if (option == SubType)
        subType_ = value.toByteArray().toLower();
}

int RlHandler::imageCount() const
{
    return describe() ? pages_ : 0;
}

bool RlHandler::jumpToImage(int imageNumber)
{
    if (imageNumber < 0 || !describe() || imageNumber >= pages_) return false;
    page_ = imageNumber;
    advance_ = false;
    return true;
}

bool RlHandler::jumpToNextImage()
{
    return jumpToImage(page_ + 1);
}

int RlHandler::currentImageNumber() const
{
    return page_;
}

QImageIOPlugin::Capabilities RlPlugin::capabilities(QIODevice* device, const QByteArray& format) const
{
    if (format == "rl") return CanRead | CanWrite;
    if (!format.isEmpty() || !device || !device->isOpen()) return {};
    Capabilities result;
    if (device->isReadable() && RlHandler::canRead(device)) result |= CanRead;
    if (device->isWritable()) result |= CanWrite;
    return result;
}

QImageIOHandler* RlPlugin::create(QIODevice* device, const QByteArray& format) const
{
    auto* handler = new RlHandler;
    handler->setDevice(device);
    handler->setFormat(format.isEmpty() ? QByteArray("rl") : format);
    return handler;
}
