"""What every test of the package shares: the command line to hold it
against (RLFILTER_FILTERHOST, which CTest sets to the build's filterhost),
pictures made here, and the files filterhost makes of them in every type.

The pictures are written as PBM by hand; filterhost turns them into the
other types, so the package is checked against the program, never against
itself."""
import os
import subprocess

import numpy
import pytest

FILTERHOST = os.environ.get("RLFILTER_FILTERHOST", "filterhost")


def picture(width, height, seed):
    """A frame on three sides, a diagonal and noise in the lower half: long
    runs, short runs and every mix of black in an averaged block."""
    y, x = numpy.mgrid[0:height, 0:width]
    black = (x == 0) | (y == 0) | (x == width - 1) | ((x + y + seed) % 5 == 0)
    noise = numpy.random.default_rng(seed).random((height, width)) < 0.25
    return black | ((y >= height // 2) & noise)


# Page A is wider than two 64-bit words and not a multiple of 8 wide; page B
# is a second page of another size.
PAGE_A = picture(150, 23, 1)
PAGE_B = picture(20, 9, 2)


def pbm_bytes(pages):
    out = b""
    for page in pages:
        out += b"P4\n%d %d\n" % (page.shape[1], page.shape[0]) + numpy.packbits(page, axis=1).tobytes()
    return out


def read_pbm(path):
    """Every image of a raw PBM (P4) file, as bool arrays; comments skipped."""
    data = open(path, "rb").read()
    pages, at = [], 0
    while at < len(data):
        fields = []
        while len(fields) < 3:
            while data[at:at + 1].isspace() or data[at:at + 1] == b"#":  # Ghostscript writes a comment
                if data[at:at + 1] == b"#":
                    at = data.index(b"\n", at)
                at += 1
            end = at
            while not data[end:end + 1].isspace():
                end += 1
            fields.append(data[at:end])
            at = end
        at += 1
        assert fields[0] == b"P4"
        width, height = int(fields[1]), int(fields[2])
        size = (width + 7) // 8 * height
        rows = numpy.frombuffer(data[at:at + size], numpy.uint8).reshape(height, (width + 7) // 8)
        pages.append(numpy.unpackbits(rows, axis=1, count=width).astype(bool))
        at += size
    return pages


def filterhost(*arguments, check=True):
    return subprocess.run([FILTERHOST, *map(str, arguments)], capture_output=True, text=True, check=check)


def pixels_by_filterhost(path, page=0):
    """Page `page` (from 0) of `path` as filterhost converts it to PBM."""
    out = str(path) + ".%d.check.pbm" % page
    filterhost("convert", "--to", "pbm", "--page", page + 1, path, out)
    (pixels,) = read_pbm(out)
    os.remove(out)
    return pixels


def info_by_filterhost(path):
    """filterhost info --verbose, as one dict per file of its "key: value" lines."""
    out = filterhost("info", "--verbose", path).stdout
    return dict(line.split(": ", 1) for line in out.splitlines() if ": " in line)


# The input types filterhost makes from the two pages, each with the pages it holds.
TYPES = {
    "pbm": [PAGE_A, PAGE_B],
    "rl": [PAGE_A],
    "rl-g4": [PAGE_A],
    "png": [PAGE_A],
    "tiff": [PAGE_A, PAGE_B],
}
EXTENSIONS = {"pbm": "pbm", "rl": "rl", "rl-g4": "rl", "png": "png", "tiff": "tif"}


@pytest.fixture(scope="session")
def samples(tmp_path_factory):
    """One file of each type: {type: path}."""
    folder = tmp_path_factory.mktemp("samples")
    source = folder / "source.pbm"
    source.write_bytes(pbm_bytes([PAGE_A, PAGE_B]))
    made = {}
    for kind, pages in TYPES.items():
        path = folder / ("sample-%s.%s" % (kind, EXTENSIONS[kind]))
        arguments = ["convert", "--to", kind, "--resolution", "300x150"]
        if len(pages) == 1:
            arguments += ["--page", "1"]
        filterhost(*arguments, source, path)
        made[kind] = path
    return made
