"""Peak memory of a Pillow thumbnail of a 1-gigapixel page through
rlfilter.pillow (draft reads the library's scaled rows).

    /usr/bin/python3 bench/python/thumbnail.py make PAGE.rl
    /usr/bin/python3 bench/python/thumbnail.py measure PAGE.rl
Two processes, so that making the page does not count. PYTHONPATH and
RLIMAGE_LIBRARY say where the package and the library are."""
import resource
import sys

import numpy
from PIL import Image

import rlfilter
import rlfilter.pillow  # noqa: F401  (registers the format)

SIDE = 32768


def make(path):
    rows = numpy.zeros((SIDE, SIDE // 8), dtype=numpy.uint8)
    rows[::512, :] = 0xFF  # a grid of lines, mostly white, as drawings are
    rows[:, ::64] |= 0x80
    rlfilter.save(path, rows, kind="rl-g4", form="packed", width=SIDE, dpi=400)


def peak_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def measure(path):
    Image.MAX_IMAGE_PIXELS = None  # a limit the user lifts for pages this large
    before = peak_mb()
    with Image.open(path) as im:
        im.thumbnail((256, 256))
        size, mode = im.size, im.mode
    print("Pillow thumbnail of a %d x %d page: %s %dx%d, process peak %.1f MB (%.1f MB before opening; "
          "the page as 1-bit bytes: %d MB)" % (SIDE, SIDE, mode, size[0], size[1], peak_mb(), before,
                                              SIDE * SIDE // 8 // 2**20))


if __name__ == "__main__":
    {"make": make, "measure": measure}[sys.argv[1]](sys.argv[2])
