"""Bad input: every case gives rlfilter.Error, never another exception or
a crash, naming the file, and the page and row where the library knows
them; opened from a path, bytes and a file object alike."""
import io
import os
import subprocess
import sys

import pytest

import rlfilter
from conftest import PAGE_A


def cut(data, size):
    return data[:size]


def damage_runs(data):
    """The format's run-length data past the header overwritten with runs too long for a row."""
    return data[:600] + b"\xff\x7f" * ((len(data) - 600) // 2)


def damage_g4(data):
    """Group 4 data past the header replaced by zeros: no code starts with more than eleven."""
    return data[:600] + b"\x00" * (len(data) - 600)


# (what, sample type, how the bytes are spoilt, open options, expected: status, row (from 0) or None, words)
BAD = [
    ("0 bytes", "rl", lambda d: b"", {}, -5, None, "empty file"),
    ("not an image", "rl", lambda d: b"hello, world\n" * 50, {}, -5, None, ""),
    ("rl cut in the header", "rl", lambda d: cut(d, 300), {}, -5, None, "shorter than the format's header"),
    ("rl cut in the rows", "rl", lambda d: cut(d, len(d) - 40), {}, -6, "row", "damaged data in row"),
    ("rl damaged runs", "rl", damage_runs, {}, -6, "row", "damaged data in row"),
    ("rl-g4 cut", "rl-g4", lambda d: cut(d, len(d) - 30), {}, -6, "row", "row"),
    ("rl-g4 damaged", "rl-g4", damage_g4, {}, -6, "row", "row"),
    # The header "P4\n150 23\n" is 10 bytes, each row 19: 10 rows whole, the 11th cut.
    ("pbm cut", "pbm", lambda d: cut(d, 200), {}, -6, 10, "the file ends early, in row 11 of 23"),
    ("png cut", "png", lambda d: cut(d, len(d) // 2), {}, None, None, ""),
    ("tiff cut", "tiff", lambda d: cut(d, 40), {}, None, None, ""),
    ("no such page", "tiff", lambda d: d, {"page": 2}, -9, None, "no page 3"),
    ("threshold out of range", "pbm", lambda d: d, {"threshold": 300}, None, None, "threshold"),
    ("negative page", "pbm", lambda d: d, {"page": -1}, None, None, "page"),
]


def as_source(how, path, data):
    return {"path": path, "bytes": data, "file": io.BytesIO(data)}[how]


@pytest.mark.parametrize("how", ["path", "bytes", "file"])
@pytest.mark.parametrize("what,kind,spoil,options,status,row,says", BAD, ids=[c[0] for c in BAD])
def test_bad_input(samples, tmp_path, how, what, kind, spoil, options, status, row, says):
    data = spoil(samples[kind].read_bytes())
    path = tmp_path / ("bad." + samples[kind].suffix)
    path.write_bytes(data)
    with pytest.raises(rlfilter.Error) as caught:
        with rlfilter.open(as_source(how, path, data), **options) as image:
            image.read()
    error = caught.value
    assert says in str(error)
    if status is not None:
        assert error.status == status
    if how == "path" and error.status is not None:
        assert error.path == str(path) and str(error).startswith(str(path) + ": ")
    if row == "row":
        assert error.row is not None and 0 <= error.row < PAGE_A.shape[0]
        assert "row %d of" % (error.row + 1) in str(error)
    elif row is not None:
        assert error.row == row
    if what == "no such page":
        assert error.page == 2


@pytest.mark.parametrize("form", ["bool", "packed", "gray"])
def test_a_damaged_page_fails_in_every_form_and_stays_failed(samples, form):
    data = damage_runs(samples["rl"].read_bytes())
    image = rlfilter.open(data)
    for _ in range(2):
        with pytest.raises(rlfilter.Error, match="damaged data in row"):
            image.read(form)
    with pytest.raises(rlfilter.Error, match="damaged data in row"):
        image.read_scaled(10)
    image.close()


class Failing(io.RawIOBase):
    """A file object whose read fails after some bytes."""

    def __init__(self, data):
        self.data = data

    def readable(self):
        return True

    def readinto(self, buffer):
        if not self.data:
            raise OSError("the disk went away")
        n = min(len(buffer), len(self.data), 100)
        buffer[:n], self.data = self.data[:n], self.data[n:]
        return n


NOT_INPUTS = [
    ("a folder", lambda tmp: tmp, "Is a directory"),
    ("a missing file", lambda tmp: tmp / "missing.rl", "No such file"),
    ("a number", lambda tmp: 42, "not a path"),
    ("None", lambda tmp: None, "not a path"),
    ("a failing stream", lambda tmp: Failing(b"P4\n8 8\n"), "the disk went away"),
    ("a text stream", lambda tmp: io.StringIO("P4\n1 1\n\x00"), ""),
]


@pytest.mark.parametrize("what,source,says", NOT_INPUTS, ids=[c[0] for c in NOT_INPUTS])
def test_what_is_no_input(tmp_path, what, source, says):
    with pytest.raises(rlfilter.Error) as caught:
        rlfilter.open(source(tmp_path))
    assert says in str(caught.value)


BAD_CALLS = [
    ("read form", lambda s: rlfilter.open(s["rl"]).read("rgb"), "'rgb'"),
    ("scaled size 0", lambda s: rlfilter.open(s["rl"]).read_scaled(0), "size"),
    ("read after close", lambda s: (lambda i: (i.close(), i.read()))(rlfilter.open(s["rl"])), "closed"),
    ("convert option", lambda s: rlfilter.convert(s["rl"], s["rl"].with_suffix(".x.pbm"), colour=1), "colour"),
    ("convert to", lambda s: rlfilter.convert(s["rl"], s["rl"].with_suffix(".x.pbm"), to="jpeg"), "'jpeg'"),
    ("convert page", lambda s: rlfilter.convert(s["rl"], s["rl"].with_suffix(".x.pbm"), page=-1), "page"),
    ("convert resolution", lambda s: rlfilter.convert(s["rl"], s["rl"].with_suffix(".x.pbm"), resolution=(1, 2, 3)),
     "resolution"),
    ("convert no input", lambda s: rlfilter.convert([], s["rl"].with_suffix(".x.pbm")), "no input"),
    ("convert missing page", lambda s: rlfilter.convert(s["rl"], s["rl"].with_suffix(".x.pbm"), page=4), "page 5"),
    ("convert a folder", lambda s: rlfilter.convert(s["rl"].parent, s["rl"].with_suffix(".x.pbm")), "directory"),
    ("convert damaged", lambda s: rlfilter.convert(s["bad-rl"], s["rl"].with_suffix(".x.pbm")), "damaged data in row"),
]


@pytest.mark.parametrize("what,call,says", BAD_CALLS, ids=[c[0] for c in BAD_CALLS])
def test_bad_calls(samples, tmp_path, what, call, says):
    bad = tmp_path / "bad.rl"
    bad.write_bytes(damage_runs(samples["rl"].read_bytes()))
    with pytest.raises(rlfilter.Error) as caught:
        call({**samples, "bad-rl": bad})
    assert says in str(caught.value)
    assert not samples["rl"].with_suffix(".x.pbm").exists()
    if what == "convert damaged":
        assert caught.value.path == str(bad) and caught.value.row is not None


def test_page_and_row_come_from_the_message_counting_from_0():
    error = rlfilter.Error.from_message("a.tif: page 3: damaged data in row 7 of 9", "a.tif", -6)
    assert (error.path, error.page, error.row, error.status) == ("a.tif", 2, 6, -6)
    assert str(error) == "a.tif: page 3: damaged data in row 7 of 9"
    plain = rlfilter.Error.from_message("<bytes>: empty file", None, -5, "<bytes>")
    assert (plain.path, plain.page, plain.row) == (None, None, None)


def python_with(env_changes, code):
    env = {k: v for k, v in os.environ.items() if k != "RLIMAGE_LIBRARY"}
    env.update(env_changes)
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env)


def test_a_library_that_is_not_there_is_an_error_not_a_crash(tmp_path):
    run = python_with({"RLIMAGE_LIBRARY": str(tmp_path / "librlimage.so.1")}, """
import rlfilter
try:
    rlfilter.open(b"P4 1 1 x")
except rlfilter.Error as e:
    print("Error:", e)
""")
    assert run.returncode == 0 and run.stdout.startswith("Error: librlimage not found"), run.stderr


def test_the_library_by_its_soname_on_the_search_path(samples):
    """Without RLIMAGE_LIBRARY (and outside an installed prefix) the soname is looked up as dlopen does."""
    folder = os.path.dirname(os.environ["RLIMAGE_LIBRARY"])
    run = python_with({"LD_LIBRARY_PATH": folder, "SAMPLE": str(samples["rl"])},
                      "import os, rlfilter, rlfilter._capi as c; "
                      "print(c.library()._name, rlfilter.open(os.environ['SAMPLE']).type)")
    assert run.stdout.split() == ["librlimage.so.1", "rl"], run.stderr
