"""Writing: every kind from every array form, read back by filterhost; the
rule that tells an array's form; and whole conversions against filterhost
convert with the same options."""
import shutil
import subprocess

import numpy
import pytest

import rlfilter
from conftest import PAGE_A, PAGE_B, filterhost, info_by_filterhost, pixels_by_filterhost, read_pbm

# The same pixels in each form save takes, with the keywords that say it.
FORMS = {
    "bool": lambda p: (p, {}),
    "bool-strided": lambda p: (numpy.repeat(p, 2, axis=1)[:, ::2], {}),
    "gray": lambda p: (numpy.where(p, 0, 255).astype(numpy.uint8), {}),
    "gray-threshold": lambda p: (numpy.where(p, 90, 200).astype(numpy.uint8), {"threshold": 128}),
    "packed": lambda p: (numpy.packbits(p, axis=1), {"form": "packed", "width": p.shape[1]}),
}
KINDS = {"rl": "rl", "rl-g4": "rl", "pbm": "pbm", "png": "png", "tiff": "tif"}


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("kind", KINDS)
def test_saved_pixels_read_back_by_filterhost(tmp_path, kind, form):
    array, keywords = FORMS[form](PAGE_A)
    path = tmp_path / ("out." + KINDS[kind])
    rlfilter.save(path, array, kind=kind, dpi=(200, 100), **keywords)
    numpy.testing.assert_array_equal(pixels_by_filterhost(path), PAGE_A)
    told = info_by_filterhost(path)
    assert told["type"] == kind
    if kind != "pbm":
        # The format's header holds one resolution: the horizontal one. PNG
        # keeps dots per metre, so a whole dpi comes back within a hundredth.
        expected_y = 200 if kind in ("rl", "rl-g4") else 100
        dpi = tuple(float(told["resolution " + a].split()[0]) for a in "xy")
        assert dpi == pytest.approx((200, expected_y), abs=0.01)
    assert [p.name for p in tmp_path.iterdir()] == [path.name], "nothing beside the output"


def test_kind_from_the_extension(tmp_path):
    rlfilter.save(tmp_path / "x.png", PAGE_B)
    assert info_by_filterhost(tmp_path / "x.png")["type"] == "png"


@pytest.mark.skipif(shutil.which("pdfimages") is None, reason="pdfimages (poppler-utils) not installed")
def test_pdf_holds_the_page(tmp_path):
    path = tmp_path / "out.pdf"
    rlfilter.save(path, PAGE_A, kind="pdf", dpi=150, title="a title")
    assert path.read_bytes().startswith(b"%PDF-")
    listing = subprocess.run(["pdfimages", "-list", path], capture_output=True, text=True, check=True).stdout
    fields = listing.splitlines()[2].split()
    assert (int(fields[3]), int(fields[4])) == (PAGE_A.shape[1], PAGE_A.shape[0])
    subprocess.run(["pdfimages", "-tiff", path, tmp_path / "img"], check=True)
    (extracted,) = tmp_path.glob("img-*")
    numpy.testing.assert_array_equal(rlfilter.open(extracted).read(), PAGE_A)


# The rule for what an array holds: refused arrays, each with what the message says.
REFUSED = [
    ("int16 array", numpy.zeros((2, 8), numpy.int16), {}, "int16"),
    ("3-D array", numpy.zeros((2, 8, 3), numpy.uint8), {}, "3 dimensions"),
    ("1-D array", numpy.zeros(8, bool), {}, "1 dimensions"),
    ("bool form of uint8", numpy.zeros((2, 8), numpy.uint8), {"form": "bool"}, "bool array"),
    ("packed form of bool", numpy.zeros((2, 1), bool), {"form": "packed"}, "uint8 array"),
    ("packed width too wide", numpy.zeros((2, 1), numpy.uint8), {"form": "packed", "width": 9}, "width 9"),
    ("packed width too narrow", numpy.zeros((2, 2), numpy.uint8), {"form": "packed", "width": 8}, "width 8"),
    ("unknown form", numpy.zeros((2, 8), numpy.uint8), {"form": "rgb"}, "'rgb'"),
    ("threshold for bool", numpy.zeros((2, 8), bool), {"threshold": 3}, "threshold"),
    ("threshold 256", numpy.zeros((2, 8), numpy.uint8), {"threshold": 256}, "256"),
    ("grey neither black nor white", numpy.full((3, 8), 255, numpy.uint8), {"row": 2, "value": 128},
     "column 6 of 8, row 3 of 3"),
    ("unknown kind", numpy.zeros((2, 8), bool), {"kind": "gif"}, "'gif'"),
    ("bad dpi", numpy.zeros((2, 8), bool), {"dpi": "high"}, "'high'"),
    ("negative dpi", numpy.zeros((2, 8), bool), {"dpi": -3}, "-3"),
    ("no type from the name", numpy.zeros((2, 8), bool), {"name": "out.xyz"}, "no output type"),
    ("a folder not there", numpy.zeros((2, 8), bool), {"name": "missing/out.pbm"}, "missing/out.pbm"),
    ("a name that is a folder", numpy.zeros((2, 8), bool), {"name": "", "kind": "pbm"}, "is a folder"),
]


@pytest.mark.parametrize("what,array,keywords,says", REFUSED, ids=[c[0] for c in REFUSED])
def test_refused_arrays_and_options(tmp_path, what, array, keywords, says):
    keywords = dict(keywords)
    if "row" in keywords:
        array[keywords.pop("row"), 5] = keywords.pop("value")
    path = tmp_path / keywords.pop("name", "out.pbm")
    with pytest.raises(rlfilter.Error) as caught:
        rlfilter.save(path, array, **keywords)
    assert says in str(caught.value)
    if what.startswith("grey"):
        assert caught.value.row == 2 and caught.value.path == str(path)
    assert list(tmp_path.iterdir()) == [], "a refused save leaves nothing"


def multi_page_source(tmp_path):
    source = tmp_path / "two.pbm"
    from conftest import pbm_bytes
    source.write_bytes(pbm_bytes([PAGE_A, PAGE_B]))
    return source


# convert's options against filterhost convert's flags: (options, flags).
CONVERSIONS = [
    ({"to": "rl", "page": 0}, ["--to", "rl", "--page", "1"], "a.rl"),
    ({"to": "rl-g4", "page": 1}, ["--to", "rl-g4", "--page", "2"], "a.rl"),
    ({"resolution": 240}, ["--resolution", "240"], "a.tif"),
    ({"resolution": (300, 150), "to": "png", "page": 0}, ["--resolution", "300x150", "--to", "png", "--page", "1"],
     "a.out"),
    ({"to": "pbm"}, ["--to", "pbm"], "a.pbm"),
]


@pytest.mark.parametrize("options,flags,name", CONVERSIONS)
def test_convert_matches_filterhost_convert(tmp_path, options, flags, name):
    source = multi_page_source(tmp_path)
    ours, theirs = tmp_path / ("ours-" + name), tmp_path / ("theirs-" + name)
    rlfilter.convert(source, ours, **options)
    filterhost("convert", *flags, source, theirs)
    assert info_by_filterhost(ours) == {**info_by_filterhost(theirs), "file": str(ours)}
    for page in range(int(info_by_filterhost(ours)["pages"])):
        numpy.testing.assert_array_equal(pixels_by_filterhost(ours, page), pixels_by_filterhost(theirs, page))


def test_several_sources_make_one_tiff(tmp_path):
    first, second = tmp_path / "1.rl", tmp_path / "2.pbm"
    rlfilter.save(first, PAGE_B, dpi=100)
    rlfilter.save(second, PAGE_A)
    out = tmp_path / "all.tif"
    rlfilter.convert([first, str(second)], out, resolution=(72, 144))
    with rlfilter.open(out, page=1) as image:
        assert image.pages == 2 and image.dpi == (72.0, 144.0)
    numpy.testing.assert_array_equal(pixels_by_filterhost(out, 0), PAGE_B)
    numpy.testing.assert_array_equal(pixels_by_filterhost(out, 1), PAGE_A)


def test_convert_threshold_and_title(tmp_path):
    grey = numpy.tile(numpy.arange(0, 250, 10, dtype=numpy.uint8), (3, 1))
    source = tmp_path / "ramp.pgm"
    source.write_bytes(b"P5\n%d %d\n255\n" % (grey.shape[1], grey.shape[0]) + grey.tobytes())
    rlfilter.convert(source, tmp_path / "ramp.pbm", threshold=55)
    (pixels,) = read_pbm(tmp_path / "ramp.pbm")
    numpy.testing.assert_array_equal(pixels, grey < 55)
    if shutil.which("pdfinfo"):
        rlfilter.convert([source, source], tmp_path / "ramp.pdf", threshold=55, title="Ramps (two)")
        told = subprocess.run(["pdfinfo", tmp_path / "ramp.pdf"], capture_output=True, text=True, check=True).stdout
        assert "Title:           Ramps (two)" in told and "Pages:           2" in told
