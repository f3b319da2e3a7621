// qt<N>_scaled_read FILE SIZE: reads FILE through QImageReader scaled to fit
// SIZE x SIZE (setScaledSize), as a Qt program makes a thumbnail, and prints
// the size read; 1 with Qt's message when the read fails. A whole process,
// so bench/loaders/memory.sh can take its peak memory with GNU time.
#include <stdio.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QImage>
#include <QImageReader>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int side = argc == 3 ? atoi(argv[2]) : 0;
    if (side < 1) {
        fprintf(stderr, "usage: %s FILE SIZE\n", argv[0]);
        return 2;
    }
    QImageReader reader(QString::fromLocal8Bit(argv[1]));
    QSize size = reader.size();
    if (!size.isValid()) {
        fprintf(stderr, "%s: %s\n", argv[1], qPrintable(reader.errorString()));
        return 1;
    }
    size.scale(side, side, Qt::KeepAspectRatio);
    reader.setScaledSize(size);
    const QImage image = reader.read();
    if (image.isNull()) {
        fprintf(stderr, "%s: %s\n", argv[1], qPrintable(reader.errorString()));
        return 1;
    }
    printf("%d x %d\n", image.width(), image.height());
    return 0;
}
