"""Reading: every input type from a path, bytes and a file object, in every
form, held against filterhost's own conversion to PBM and its info."""
import io
import pathlib
import subprocess
import sys

import numpy
import pytest

import rlfilter
from conftest import TYPES, filterhost, info_by_filterhost, pixels_by_filterhost

SOURCES = {
    "str": lambda path: str(path),
    "pathlike": lambda path: pathlib.Path(path),
    "bytes": lambda path: path.read_bytes(),
    "file": lambda path: open(path, "rb"),
    # Not seekable and read in small pieces, as a socket or pipe gives them.
    "unseekable": lambda path: Trickle(path.read_bytes()),
}


class Trickle(io.RawIOBase):
    """A stream that cannot seek and gives at most 7 bytes a read."""

    def __init__(self, data):
        self.data = data

    def readable(self):
        return True

    def readinto(self, buffer):
        n = min(len(buffer), len(self.data), 7)
        buffer[:n], self.data = self.data[:n], self.data[n:]
        return n

CASES = [(kind, page) for kind, pages in TYPES.items() for page in range(len(pages))]


def as_bool(form, array, width):
    """Any read form's array as bool pixels, True = black."""
    if form == "bool":
        return array
    if form == "gray":
        assert set(numpy.unique(array)) <= {0, 255}
        return array == 0
    return numpy.unpackbits(array, axis=1, count=width).astype(bool)


@pytest.mark.parametrize("source", SOURCES)
@pytest.mark.parametrize("kind,page", CASES)
@pytest.mark.parametrize("form", ["bool", "packed", "gray"])
def test_pixels_match_filterhost(samples, kind, page, source, form):
    expected = pixels_by_filterhost(samples[kind], page)
    with rlfilter.open(SOURCES[source](samples[kind]), page=page) as image:
        array = image.read(form)
    height, width = expected.shape
    shapes = {"bool": (height, width), "gray": (height, width), "packed": (height, (width + 7) // 8)}
    dtypes = {"bool": numpy.bool_, "gray": numpy.uint8, "packed": numpy.uint8}
    assert array.shape == shapes[form] and array.dtype == dtypes[form]
    if form == "packed" and width % 8:
        assert not (array[:, -1] & (0xFF >> (width % 8))).any(), "bits past the width must be 0"
    numpy.testing.assert_array_equal(as_bool(form, array, width), expected)


@pytest.mark.parametrize("kind,page", CASES)
def test_description_matches_filterhost_info(samples, kind, page):
    told = info_by_filterhost(samples[kind])
    with rlfilter.open(samples[kind], page=page) as image:
        assert image.type == told["type"] == kind
        assert image.pages == int(told["pages"]) == len(TYPES[kind])
        assert image.page == page
        assert image.compression == told["compression"]
        expected = pixels_by_filterhost(samples[kind], page)
        assert (image.height, image.width) == expected.shape
        if told["resolution x"] == "not given":
            assert image.dpi is None
        else:
            # info prints a few decimals of what may be a fraction (PNG holds dots per metre).
            told_dpi = (float(told["resolution x"].split()[0]), float(told["resolution y"].split()[0]))
            assert image.dpi == pytest.approx(told_dpi, abs=0.0001)


def test_pbm_holds_no_resolution_and_says_none(samples):
    assert rlfilter.open(samples["pbm"]).dpi is None
    assert info_by_filterhost(samples["pbm"])["resolution x"] == "not given"


def test_every_read_reads_the_page_afresh(samples):
    with rlfilter.open(samples["rl-g4"]) as image:
        first = image.read()
        numpy.testing.assert_array_equal(image.read("gray") == 0, first)
        numpy.testing.assert_array_equal(image.read(), first)


def test_an_unseekable_stream_is_read_once(samples):
    with rlfilter.open(Trickle(samples["rl"].read_bytes())) as image:
        numpy.testing.assert_array_equal(image.read(), pixels_by_filterhost(samples["rl"]))
        with pytest.raises(rlfilter.Error, match="read already"):
            image.read()


def test_threads_share_one_context(samples):
    """Many threads at once, each its own image, from a process that has not
    made its context yet: the same pixels for all, one context."""
    code = """
import sys, threading, numpy, rlfilter, rlfilter._capi as capi
paths = sys.argv[1:]
results, contexts = {}, set()
def work(i):
    with rlfilter.open(paths[i % len(paths)]) as image:
        results[i] = image.read()
    contexts.add(capi.context().value)
threads = [threading.Thread(target=work, args=(i,)) for i in range(16)]
for t in threads: t.start()
for t in threads: t.join()
assert len(contexts) == 1 and len(results) == 16, (contexts, len(results))
for i in range(16):
    assert (results[i] == results[i % len(paths)]).all()
print("ok")
"""
    paths = [str(samples[k]) for k in ("rl", "rl-g4", "png", "tiff")]
    run = subprocess.run([sys.executable, "-c", code, *paths], capture_output=True, text=True)
    assert run.stdout.strip() == "ok", run.stderr
    for path in paths:
        numpy.testing.assert_array_equal(rlfilter.open(path).read(), pixels_by_filterhost(path))


def test_a_file_object_is_read_from_its_position(samples, tmp_path):
    data = samples["rl"].read_bytes()
    stream = io.BytesIO(b"junk before" + data)
    stream.seek(len(b"junk before"))
    numpy.testing.assert_array_equal(rlfilter.open(stream).read(), pixels_by_filterhost(samples["rl"]))


def area_average(pixels, w, h):
    """255 - round(255 * black / covered) over output pixel (i, j)'s block:
    columns floor(i*W/w) to floor((i+1)*W/w), rows likewise, pixel by pixel."""
    height, width = pixels.shape
    out = numpy.empty((h, w), numpy.uint8)
    for j in range(h):
        for i in range(w):
            block = pixels[j * height // h:(j + 1) * height // h, i * width // w:(i + 1) * width // w]
            black, covered = int(block.sum()), block.size
            out[j, i] = 255 - (2 * 255 * black + covered) // (2 * covered)
    return out


@pytest.mark.parametrize("kind", ["rl", "rl-g4", "tiff", "png"])
@pytest.mark.parametrize("size", [1, 7, 40, 149, 150, 1000])
def test_read_scaled_is_the_exact_area_average(samples, kind, size):
    expected_pixels = pixels_by_filterhost(samples[kind])
    with rlfilter.open(samples[kind]) as image:
        w, h = image.scaled_size(size)
        scaled = image.read_scaled(size)
    height, width = expected_pixels.shape
    assert max(w, h) == min(size, max(width, height)) and scaled.shape == (h, w) and scaled.dtype == numpy.uint8
    # The proportions kept to the nearest pixel.
    assert abs(h - w * height / width) <= 1
    numpy.testing.assert_array_equal(scaled, area_average(expected_pixels, w, h))


def test_grey_input_with_a_threshold(tmp_path):
    grey = numpy.tile(numpy.arange(0, 250, 10, dtype=numpy.uint8), (3, 1))
    path = tmp_path / "ramp.pgm"
    path.write_bytes(b"P5\n%d %d\n255\n" % (grey.shape[1], grey.shape[0]) + grey.tobytes())
    out = tmp_path / "ramp.pbm"
    filterhost("convert", "--threshold", 101, path, out)
    with rlfilter.open(path, threshold=101) as image:
        assert not image.bilevel
        numpy.testing.assert_array_equal(image.read(), pixels_by_filterhost(out))
        numpy.testing.assert_array_equal(image.read(), grey < 101)
