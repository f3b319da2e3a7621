"""JBIG2: files written by save and convert, and PDF pages coded in JBIG2,
held against independent decoders (jbig2dec, Ghostscript, poppler's
pdfimages); the options refused before anything is written; the threads
setting of the process's context."""
import ctypes
import os
import subprocess
import sys

import numpy
import pytest

import rlfilter
from rlfilter import _capi
from conftest import PAGE_A, PAGE_B, pbm_bytes, picture, read_pbm

# A page JBIG2 codes smaller than Group 4, and one so small that Group 4 wins.
LARGE = picture(600, 400, 4)
TINY = numpy.zeros((40, 40), bool)  # above PDF's smallest page, 3 units, at 300 dpi


def run(*arguments):
    return subprocess.run([str(a) for a in arguments], capture_output=True, text=True, check=True)


def jbig2dec(path, embedded=False):
    out = str(path) + ".jbig2dec.pbm"
    run("jbig2dec", "-q", *(["-e"] if embedded else []), "-o", out, path)
    (pixels,) = read_pbm(out)
    return pixels


@pytest.mark.parametrize("page", [PAGE_A, PAGE_B, LARGE, TINY], ids=["150x23", "20x9", "600x400", "blank"])
def test_jbig2_files_decode_with_jbig2dec(tmp_path, page):
    source = tmp_path / "in.pbm"
    source.write_bytes(pbm_bytes([page]))
    warnings = rlfilter.convert(source, tmp_path / "converted.jb2")
    assert warnings == [] and warnings.notes == []
    rlfilter.save(tmp_path / "saved.out", page, kind="jbig2", dpi=300)
    for name in ("converted.jb2", "saved.out"):
        numpy.testing.assert_array_equal(jbig2dec(tmp_path / name), page, err_msg=name)


def test_jbig2_names():
    assert rlfilter.type_extension("jbig2") == "jbig2"
    assert not rlfilter.type_holds_pages("jbig2")
    assert rlfilter.type_holds_pages("pdf")


def test_jbig2_holds_one_page(tmp_path):
    source = tmp_path / "two.pbm"
    source.write_bytes(pbm_bytes([PAGE_A, PAGE_B]))
    with pytest.raises(rlfilter.Error, match="jbig2"):
        rlfilter.convert(source, tmp_path / "two.jbig2")
    rlfilter.convert(source, tmp_path / "page-%d.jbig2")
    for number, page in enumerate([PAGE_A, PAGE_B], 1):
        numpy.testing.assert_array_equal(jbig2dec(tmp_path / ("page-%d.jbig2" % number)), page)


def pdf_streams(path):
    data = path.read_bytes()
    return data.count(b"/JBIG2Decode"), data.count(b"/CCITTFaxDecode")


@pytest.mark.parametrize("check", [False, True])
def test_pdf_pages_in_jbig2_render_as_the_input(tmp_path, check):
    source = tmp_path / "pages.pbm"
    source.write_bytes(pbm_bytes([LARGE, TINY, PAGE_A]))
    pdf = tmp_path / "out.pdf"
    warnings = rlfilter.convert(source, pdf, compress="jbig2", check=check, resolution=300)
    assert warnings == []
    (file, words), = warnings.notes
    assert file == str(pdf) and words.startswith("page 2: Group 4")
    assert pdf_streams(pdf) == (2, 1)
    run("gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pbmraw", "-r300",
        "-sOutputFile=%s" % (tmp_path / "gs-%d.pbm"), pdf)
    run("pdfimages", pdf, tmp_path / "poppler")
    run("pdfimages", "-all", pdf, tmp_path / "raw")
    for number, page in enumerate([LARGE, TINY, PAGE_A]):
        (rendered,) = read_pbm(tmp_path / ("gs-%d.pbm" % (number + 1)))
        numpy.testing.assert_array_equal(rendered, page, err_msg="Ghostscript, page %d" % (number + 1))
        (extracted,) = read_pbm(tmp_path / ("poppler-%03d.pbm" % number))
        numpy.testing.assert_array_equal(extracted, page, err_msg="pdfimages, page %d" % (number + 1))
    for number in (0, 2):  # the JBIG2 streams, as jbig2dec -e reads them
        stream = tmp_path / ("raw-%03d.jb2e" % number)
        numpy.testing.assert_array_equal(jbig2dec(stream, embedded=True), [LARGE, TINY, PAGE_A][number])


def test_group4_is_the_default(tmp_path):
    source = tmp_path / "large.pbm"
    source.write_bytes(pbm_bytes([LARGE]))
    for options in ({}, {"compress": "group4"}):
        warnings = rlfilter.convert(source, tmp_path / "out.pdf", **options)
        assert warnings.notes == [] and pdf_streams(tmp_path / "out.pdf") == (0, 1)


# Options refused before anything is written: (options, output name, what the message says).
REFUSED = [
    ({"compress": "lzw"}, "out.pdf", "'lzw'"),
    ({"compress": "JBIG2"}, "out.pdf", "'JBIG2'"),
    ({"compress": "jbig2"}, "out.tif", "for PDF output, not tiff"),
    ({"compress": "group4", "to": "png"}, "out.pdf", "for PDF output, not png"),
    ({"compress": "jbig2"}, "out.jbig2", "for PDF output, not jbig2"),
    ({"check": True}, "out.pdf", "check is for"),
    ({"check": True, "compress": "group4"}, "out.pdf", "check is for"),
    ({"check": "yes", "compress": "jbig2"}, "out.pdf", "'yes'"),
    ({"to": "jbig2b"}, "out.pdf", "'jbig2b'"),
]


@pytest.mark.parametrize("options,name,says", REFUSED)
def test_refused_options(tmp_path, options, name, says):
    source = tmp_path / "in.pbm"
    source.write_bytes(pbm_bytes([PAGE_B]))
    with pytest.raises(rlfilter.Error, match=says):
        rlfilter.convert(source, tmp_path / name, **options)
    assert [p.name for p in tmp_path.iterdir()] == ["in.pbm"]


def test_the_record_is_the_librarys_size():
    """The library's init sets `size` to its own sizeof: any member the
    declaration here lacks or mistypes shows as another size."""
    more = _capi.ConvertMore()
    _capi.library().rlimage_convert_more_init(ctypes.byref(more))
    assert more.size == ctypes.sizeof(_capi.ConvertMore)
    assert (more.compression, more.check, bool(more.note)) == (0, 0, False)


# Each in a fresh process, as the process's context is made once: the
# setting, a conversion while another thread counts the process's threads
# (ctypes lets it run meanwhile), then the setting again, too late.
THREADS = """
import os, sys, threading, rlfilter
setting = sys.argv[1]
try:
    rlfilter.set_threads(int(setting) if setting.lstrip("-").isdigit() else setting)
except rlfilter.Error as e:
    print("refused:", e)
counts, done = [], threading.Event()
def count():
    while not done.is_set():
        counts.append(len(os.listdir("/proc/self/task")))
counter = threading.Thread(target=count)
before = len(os.listdir("/proc/self/task"))
counter.start()
rlfilter.convert(sys.argv[2], sys.argv[3])
done.set()
counter.join()
print("started:", max(counts) - before - 1)
try:
    rlfilter.set_threads(2)
except rlfilter.Error as e:
    print("later:", e)
"""


def test_threads_are_the_ones_set_and_give_the_same_output(tmp_path):
    # Group 4 pages, which the threads check ahead of the PDF's writer.
    pages = tmp_path / "in.pbm"
    pages.write_bytes(pbm_bytes([numpy.roll(LARGE, 7 * i, axis=0) for i in range(8)]))
    source = tmp_path / "in.tif"
    rlfilter.convert(pages, source)
    made = {}
    for setting, started in (("1", [0]), ("3", [1, 2, 3]), ("-1", None), ("many", None)):
        out = tmp_path / ("t%s.pdf" % setting)
        said = subprocess.run([sys.executable, "-c", THREADS, setting, source, out], capture_output=True,
                              text=True, env=dict(os.environ, SOURCE_DATE_EPOCH="1700000000"), check=True).stdout
        lines = dict(line.split(": ", 1) for line in said.splitlines())
        assert lines["later"].startswith("threads: set before the first")
        if started is None:
            assert lines["refused"].startswith("threads: ")
        else:
            assert "refused" not in lines and int(lines["started"]) in started, said
        made[setting] = out.read_bytes()
    assert len(set(made.values())) == 1
