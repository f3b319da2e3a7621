// make_drawing KIND WIDTH HEIGHT SEED OUT.pbm: one of the test pictures as a
// P4 file, for the committed sample and the benchmarks' inputs. Rows are
// written as they are made, so large pictures need little memory.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tests/support/TestImages.h"

namespace {

const ImageKind KINDS[] = {ImageKind::White,   ImageKind::Black, ImageKind::Stripes,  ImageKind::Noise,
                           ImageKind::Drawing, ImageKind::Text,  ImageKind::NearBlank};

bool kindNamed(const char* name, ImageKind* kind)
{
    for (ImageKind k : KINDS) {
        if (strcmp(imageKindName(k), name) == 0) {
            *kind = k;
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    ImageKind kind;
    long width = argc == 6 ? strtol(argv[2], nullptr, 10) : 0;
    long height = argc == 6 ? strtol(argv[3], nullptr, 10) : 0;
    if (argc != 6 || !kindNamed(argv[1], &kind) || width < 1 || height < 1 || width > (1L << 24) ||
        height > (1L << 30)) {
        fprintf(stderr,
                "usage: make_drawing KIND WIDTH HEIGHT SEED OUT.pbm\n"
                "kinds: white black stripes noise drawing text near-blank\n");
        return 2;
    }
    TestImage image =
        makeTestImage(kind, int32_t(width), int32_t(height), uint32_t(strtoul(argv[4], nullptr, 10)));
    FILE* out = fopen(argv[5], "wb");
    if (!out) {
        perror(argv[5]);
        return 1;
    }
    fprintf(out, "P4\n%ld %ld\n", width, height);
    bool written = fwrite(image.pixels.data(), 1, image.pixels.size(), out) == image.pixels.size();
    if (fclose(out) != 0 || !written) {
        perror(argv[5]);
        return 1;
    }
    return 0;
}
