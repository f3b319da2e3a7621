// The Qt image plugin of rlfilter: format key "rl", over librlimage's C API.
#ifndef QRLFILTER_H
#define QRLFILTER_H

#include <QByteArray>
#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QSize>

struct rlimage_image;

class RlHandler : public QImageIOHandler {
public:
    RlHandler();
    ~RlHandler() override;

    bool canRead() const override;
    bool read(QImage* image) override;
    bool write(const QImage& image) override;
    QVariant option(ImageOption option) const override;
    void setOption(ImageOption option, const QVariant& value) override;
    bool supportsOption(ImageOption option) const override;
    int imageCount() const override;
    bool jumpToImage(int imageNumber) override;
    bool jumpToNextImage() override;
    int currentImageNumber() const override;

    static bool canRead(QIODevice* device);

private:
    // Opens a page: a random-access device is read again from where the
    // image starts; a sequential one's bytes are taken once, on first use.
    rlimage_image* openPage(int page) const;
    bool describe() const;

    mutable qint64 start_ = -1;  // where the image starts in a random-access device
    mutable QByteArray data_;    // a sequential device's bytes
    mutable bool loaded_ = false;
    mutable bool signature_ = false;  // the first bytes are the header's word
    mutable bool described_ = false;
    mutable QSize size_;
    mutable int pages_ = 0;
    mutable double dpiX_ = 0, dpiY_ = 0;
    mutable bool group4_ = false;
    mutable int describedPage_ = -1;
    // The page describe() opened, kept for read(): each open of a device
    // spools all of it to a temporary file, so it is done once per page.
    mutable rlimage_image* opened_ = nullptr;
    bool advance_ = false;  // the current page has been read: the next read takes the next
    int page_ = 0;
    QSize scaledSize_;
    QByteArray subType_;
};

class RlPlugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QImageIOHandlerFactoryInterface" FILE "rlfilter.json")
public:
    Capabilities capabilities(QIODevice* device, const QByteArray& format) const override;
    QImageIOHandler* create(QIODevice* device, const QByteArray& format = QByteArray()) const override;
};

#endif
