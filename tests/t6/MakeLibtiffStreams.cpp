// Writes T6LibtiffStreams.cpp to standard output: libtiff's Group 4 codings
// of a few small test images. Run it again if the images change:
//   build/native/bin/t6_make_libtiff_streams > tests/t6/T6LibtiffStreams.cpp
#include <stdio.h>

#include "tests/support/LibtiffPeer.h"
#include "tests/support/TestImages.h"

namespace {

struct Source {
    ImageKind kind;
    const char* kindName;
    int32_t width;
    int32_t height;
    uint32_t seed;
};

const Source SOURCES[] = {
    {ImageKind::Drawing, "Drawing", 200, 150, 3},     {ImageKind::Text, "Text", 300, 90, 5},
    {ImageKind::Noise, "Noise", 33, 20, 9},           {ImageKind::Stripes, "Stripes", 9, 4, 1},
    {ImageKind::NearBlank, "NearBlank", 1728, 40, 2}, {ImageKind::Black, "Black", 2550, 3, 1},
    {ImageKind::White, "White", 10001, 2, 1},
};

}  // namespace

int main()
{
    printf(
        "// Written by t6_make_libtiff_streams (tests/t6/MakeLibtiffStreams.cpp) from\n"
        "// libtiff's Group 4 codings of the test images named; do not edit.\n"
        "// clang-format off\n"
        "#include \"T6LibtiffStreams.h\"\n\nnamespace {\n");
    int index = 0;
    for (const Source& s : SOURCES) {
        TestImage image = makeTestImage(s.kind, s.width, s.height, s.seed);
        std::vector<uint8_t> stream =
            libtiffEncodeG4(image.pixels.data(), image.width, image.height, image.stride);
        if (stream.empty()) {
            fprintf(stderr, "libtiff failed on %s %dx%d\n", s.kindName, s.width, s.height);
            return 1;
        }
        printf("\nconst uint8_t STREAM_%d[] = {", index++);
        for (size_t i = 0; i < stream.size(); i++) {
            printf("%s0x%02x,", i % 12 == 0 ? "\n    " : " ", stream[i]);
        }
        printf("\n};\n");
    }
    printf("\n}  // namespace\n\nconst LibtiffStream LIBTIFF_STREAMS[] = {\n");
    index = 0;
    for (const Source& s : SOURCES) {
        printf("    {ImageKind::%s, %d, %d, %lu, STREAM_%d, sizeof STREAM_%d},\n", s.kindName, s.width,
               s.height, static_cast<unsigned long>(s.seed), index, index);
        index++;
    }
    printf("};\n\nconst size_t LIBTIFF_STREAM_COUNT = sizeof LIBTIFF_STREAMS / sizeof LIBTIFF_STREAMS[0];\n");
    return 0;
}
