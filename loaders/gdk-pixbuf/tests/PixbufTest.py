"""The GdkPixbuf module through GdkPixbuf's own clients, held against filterhost.

    PixbufTest.py Loading|Saving|Damaged|Thumbnailer|Environment|Memory|Valgrind

The environment (set by CTest) points GdkPixbuf at this build's loaders
cache and MIME database; RLF_FILTERHOST is the build's filterhost, whose PBM
output is the expected picture, and librlimage beside it gives the expected
scaled rows. Inputs are made from the bundled sample in a scratch folder.
Each suite runs a table of cases, reports every failing case, and exits 1
when any failed.
"""
import ctypes
import os
import random
import subprocess
import sys
import tempfile
import threading

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, GLib  # noqa: E402

FILTERHOST = os.environ["RLF_FILTERHOST"]
SAMPLE = os.environ["RLF_SAMPLE"]
LIBRLIMAGE = os.path.join(os.path.dirname(os.path.dirname(FILTERHOST)), "lib", "librlimage.so.1")
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)
    return condition


def filterhost(*args, ok=True):
    run = subprocess.run([FILTERHOST, *args], capture_output=True, text=True)
    if ok and run.returncode != 0:
        raise RuntimeError("filterhost %s: %s" % (" ".join(args), run.stderr))
    return run


def read_pbm(path):
    """(width, height, rows of 0/1 with 1 black) of a P4 file as filterhost writes it."""
    data = open(path, "rb").read()
    fields, at = [], 2
    assert data[:2] == b"P4"
    while len(fields) < 2:
        while data[at:at + 1].isspace():
            at += 1
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(int(data[at:end]))
        at = end
    at += 1
    w, h = fields
    stride = (w + 7) // 8
    rows = []
    for y in range(h):
        row = data[at + y * stride:at + (y + 1) * stride]
        rows.append(bytes((row[x >> 3] >> (7 - (x & 7))) & 1 for x in range(w)))
    return w, h, rows


def expected_bits(path, work):
    out = os.path.join(work, "expected.pbm")
    filterhost("convert", "--to", "pbm", path, out)
    return read_pbm(out)


def pixbuf_channel_rows(pixbuf, channel):
    w, h, n, stride = pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_n_channels(), pixbuf.get_rowstride()
    data = pixbuf.get_pixels()
    return [bytes(data[y * stride + channel:y * stride + w * n:n]) for y in range(h)]


def pixbuf_grey_rows(pixbuf):
    """The rows' grey when red, green and blue agree everywhere; None otherwise."""
    red = pixbuf_channel_rows(pixbuf, 0)
    if red != pixbuf_channel_rows(pixbuf, 1) or red != pixbuf_channel_rows(pixbuf, 2):
        return None
    return red


def bits_as_grey(rows):
    return [bytes(0 if b else 255 for b in row) for row in rows]


class Library:
    """librlimage's own scaled rows: what a shrunk load must show."""

    def __init__(self):
        lib = ctypes.CDLL(LIBRLIMAGE)
        lib.rlimage_context_new.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_void_p), ctypes.c_char_p,
                                            ctypes.c_size_t]
        lib.rlimage_open_path.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p,
                                          ctypes.POINTER(ctypes.c_void_p), ctypes.c_char_p, ctypes.c_size_t]
        lib.rlimage_scale.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32]
        lib.rlimage_read_scaled.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t]
        lib.rlimage_image_free.argtypes = [ctypes.c_void_p]
        lib.rlimage_context_free.argtypes = [ctypes.c_void_p]
        self.lib = lib
        self.context = ctypes.c_void_p()
        assert lib.rlimage_context_new(None, ctypes.byref(self.context), None, 0) == 0

    def scaled(self, path, w, h):
        image = ctypes.c_void_p()
        assert self.lib.rlimage_open_path(self.context, path.encode(), None, ctypes.byref(image), None, 0) == 0
        try:
            assert self.lib.rlimage_scale(image, w, h) == 0
            rows = []
            for _ in range(h):
                row = ctypes.create_string_buffer(w)
                assert self.lib.rlimage_read_scaled(image, row, w) == 0
                rows.append(row.raw)
            return rows
        finally:
            self.lib.rlimage_image_free(image)


def make_inputs(work):
    """{name: path}: the sample as run lengths and as Group 4."""
    inputs = {}
    for name, kind in (("runs.rl", "rl"), ("group4.rl", "rl-g4")):
        path = os.path.join(work, name)
        filterhost("convert", "--to", kind, SAMPLE, path)
        inputs[name] = path
    return inputs


def resolution(path):
    info = filterhost("info", "--verbose", path).stdout
    return {line.split(":")[0]: line.split(":", 1)[1].strip() for line in info.splitlines() if ":" in line}


class Feed:
    """A PixbufLoader fed in pieces, recording its signals in order."""

    def __init__(self, data, pieces, loader=None):
        self.events = []
        self.rows = set()
        loader = loader or GdkPixbuf.PixbufLoader()
        loader.connect("size-prepared", lambda _l, w, h: self.events.append(("size", w, h)))
        loader.connect("area-prepared", lambda _l: self.events.append(("prepared",)))
        loader.connect("area-updated", self.updated)
        self.error = None
        at = 0
        try:
            for size in pieces:
                if at >= len(data):
                    break
                loader.write(data[at:at + size])
                at += size
            if at < len(data):
                loader.write(data[at:])
            loader.close()
        except GLib.Error as error:
            self.error = error
        self.pixbuf = loader.get_pixbuf()

    def updated(self, _loader, x, y, w, h):
        self.events.append(("updated",))
        self.rows.update(range(y, y + h))


def piece_tables(size):
    rng = random.Random(20270102)
    return {
        "a byte at a time": [1] * size,
        "41 bytes at a time": [41] * (size // 41 + 1),
        "43 bytes at a time": [43] * (size // 43 + 1),
        "random pieces of 1..4096": [rng.randint(1, 4096) for _ in range(size)],
        "random pieces of 1..64": [rng.randint(1, 64) for _ in range(size)],
        "the whole file at once": [size],
    }


def test_loading(work):
    inputs = make_inputs(work)
    library = Library()
    threaded_loads(inputs, {name: bits_as_grey(expected_bits(path, work)[2]) for name, path in inputs.items()})
    for name, path in inputs.items():
        w, h, bits = expected_bits(path, work)
        want = bits_as_grey(bits)
        info = resolution(path)
        dpi = (info["resolution x"].split()[0], info["resolution y"].split()[0])

        pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
        check((pixbuf.get_width(), pixbuf.get_height()) == (w, h), "%s: size %dx%d" % (name, pixbuf.get_width(), pixbuf.get_height()))
        check(not pixbuf.get_has_alpha() and pixbuf.get_bits_per_sample() == 8 and pixbuf.get_n_channels() == 3,
              "%s: not 8-bit RGB without alpha" % name)
        check(pixbuf_grey_rows(pixbuf) == want, "%s: new_from_file's pixels differ from filterhost's" % name)
        options = pixbuf.get_options()
        check((options.get("x-dpi"), options.get("y-dpi")) == dpi, "%s: options %r, filterhost says %r" % (name, options, dpi))
        check(options.get("pages") == "1" and "multipage" not in options, "%s: page options %r" % (name, options))
        fmt, fw, fh = GdkPixbuf.Pixbuf.get_file_info(path)
        check(fmt is not None and fmt.get_name() == "rlfilter" and (fw, fh) == (w, h),
              "%s: get_file_info gave %r %d x %d" % (name, fmt and fmt.get_name(), fw, fh))
        check(fmt is not None and fmt.is_writable() and "image/x-rlfilter" in fmt.get_mime_types()
              and fmt.get_extensions() == ["rl"], "%s: the format's description" % name)

        data = open(path, "rb").read()
        for how, pieces in piece_tables(len(data)).items():
            feed = Feed(data, pieces)
            what = "%s fed %s" % (name, how)
            check(feed.error is None, "%s: %s" % (what, feed.error and feed.error.message))
            kinds = [e[0] for e in feed.events]
            check(feed.events[:1] == [("size", w, h)] and kinds.count("size") == 1,
                  "%s: size-prepared %r" % (what, feed.events[:2]))
            check(kinds.count("prepared") == 1 and kinds.index("prepared") < kinds.index("updated"),
                  "%s: area-prepared not once before the updates" % what)
            check(feed.rows == set(range(h)), "%s: updated rows missing" % what)
            check(feed.pixbuf is not None and pixbuf_grey_rows(feed.pixbuf) == want, "%s: pixels differ" % what)
        # Named by type, as a program that knows what it holds would.
        feed = Feed(data, [1000], GdkPixbuf.PixbufLoader.new_with_type("rlfilter"))
        check(feed.error is None and pixbuf_grey_rows(feed.pixbuf) == want, "%s: new_with_type" % name)
        feed = Feed(data, [1000], GdkPixbuf.PixbufLoader.new_with_mime_type("image/x-rlfilter"))
        check(feed.error is None and pixbuf_grey_rows(feed.pixbuf) == want, "%s: new_with_mime_type" % name)

        full = GdkPixbuf.Pixbuf.new_from_file(path)
        # (asked width, height, keep proportions) -> the size the library is asked for, the size shown
        sizes = [
            ((100, 100, True), (100, 67), (100, 67)),
            ((36, 24, True), (36, 24), (36, 24)),
            ((1, 1, True), (1, 1), (1, 1)),
            ((w, h, True), (w, h), (w, h)),
            ((200, 50, False), (200, 50), (200, 50)),
            ((1000, 1000, True), (w, h), (1000, 667)),
            ((200, 300, False), (200, h), (200, 300)),
        ]
        for (aw, ah, keep), (lw, lh), (sw, sh) in sizes:
            what = "%s at %dx%d%s" % (name, aw, ah, "" if keep else " (any proportions)")
            pixbuf = GdkPixbuf.Pixbuf.new_from_file_at_scale(path, aw, ah, keep)
            check((pixbuf.get_width(), pixbuf.get_height()) == (sw, sh),
                  "%s: %dx%d shown" % (what, pixbuf.get_width(), pixbuf.get_height()))
            if (lw, lh) == (w, h):
                source = full
            else:
                rows = library.scaled(path, lw, lh)
                if (lw, lh) == (sw, sh):
                    check(pixbuf_grey_rows(pixbuf) == rows, "%s: pixels differ from the library's scaled rows" % what)
                    continue
                source = GdkPixbuf.Pixbuf.new_from_bytes(
                    GLib.Bytes.new(b"".join(bytes(g for g in row for _ in range(3)) for row in rows)),
                    GdkPixbuf.Colorspace.RGB, False, 8, lw, lh, lw * 3)
            if (lw, lh) == (sw, sh):
                check(pixbuf_grey_rows(pixbuf) == want, "%s: pixels differ from filterhost's" % what)
            else:
                # GdkPixbuf itself enlarges what the library gave, bilinearly.
                expect = source.scale_simple(sw, sh, GdkPixbuf.InterpType.BILINEAR)
                check(pixbuf.get_pixels() == expect.get_pixels(), "%s: not GdkPixbuf's enlargement of the library's rows" % what)


# Run in a child whose address space is limited: a 20000 x 20000 page (1.2 GB
# as a full-size pixbuf) loads at a small size within the limit, and at full
# size fails cleanly.
LIMITED_LOAD = """
import resource, sys, gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, GLib
resource.setrlimit(resource.RLIMIT_AS, (500 << 20, 500 << 20))
path, size = sys.argv[1], int(sys.argv[2])
try:
    p = GdkPixbuf.Pixbuf.new_from_file_at_size(path, size, size) if size else GdkPixbuf.Pixbuf.new_from_file(path)
    sys.stdout.buffer.write(b"%d %d\\n" % (p.get_width(), p.get_height()) + bytes(p.get_pixels()))
except GLib.Error as e:
    sys.stdout.buffer.write(b"error %d\\n" % e.code)
"""


def test_memory(work):
    w = h = 20000
    pbm = os.path.join(work, "big.pbm")
    with open(pbm, "wb") as f:
        f.write(b"P4\n%d %d\n" % (w, h))
        blank, ruled = bytes((w + 7) // 8), b"\xff" * ((w + 7) // 8)
        for y in range(h):
            f.write(ruled if y % 100 == 0 else blank)
    path = os.path.join(work, "big.rl")
    filterhost("convert", "--to", "rl", pbm, path)
    os.remove(pbm)
    library = Library()
    for size, want in ((128, "128 128"), (1000, "1000 1000"), (0, "error %d" % GdkPixbuf.PixbufError.INSUFFICIENT_MEMORY)):
        run = subprocess.run([sys.executable, "-c", LIMITED_LOAD, path, str(size)], capture_output=True)
        head, _, pixels = run.stdout.partition(b"\n")
        check(run.returncode == 0 and head.decode() == want,
              "20000 x 20000 at %d within 500 MiB: status %d, %r %s" % (size, run.returncode, head, run.stderr[-500:]))
        if size and head.decode() == want:
            stride = len(pixels) // size
            rows = [pixels[y * stride:y * stride + 3 * size:3] for y in range(size)]
            check(rows == library.scaled(path, size, size), "20000 x 20000 at %d: pixels differ from the library's" % size)


def threaded_loads(inputs, want):
    """Loads at once on several threads (the module says it is thread-safe): each sees its own pixels."""
    results = []

    def load(path, name):
        for _ in range(5):
            results.append((name, pixbuf_grey_rows(GdkPixbuf.Pixbuf.new_from_file(path))))

    threads = [threading.Thread(target=load, args=(path, name)) for name, path in inputs.items() for _ in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    check(len(results) == 5 * len(threads), "threads: %d of %d loads" % (len(results), 5 * len(threads)))
    for name, rows in results:
        check(rows == want[name], "threads: %s read other pixels" % name)


def grey_pixbuf(w, h, alpha):
    """A picture whose pixels are neither black nor white: grey (x * 7 + y * 3) % 256."""
    n = 4 if alpha else 3
    data = bytearray()
    for y in range(h):
        for x in range(w):
            g = (x * 7 + y * 3) % 256
            data += bytes((g, g, g) + ((255,) if alpha else ()))
    return GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(bytes(data)), GdkPixbuf.Colorspace.RGB, alpha, 8, w, h, w * n)


def test_saving(work):
    inputs = make_inputs(work)
    path = inputs["runs.rl"]
    w, h, bits = expected_bits(path, work)
    loaded = GdkPixbuf.Pixbuf.new_from_file(path)
    with_alpha = loaded.add_alpha(False, 0, 0, 0)
    # (what, pixbuf, keys, values, filterhost's type, its resolution)
    cases = [
        ("default", loaded, [], [], "rl", "126"),
        ("run-length", loaded, ["compression"], ["run-length"], "rl", "126"),
        ("group4", loaded, ["compression"], ["group4"], "rl-g4", "126"),
        ("with alpha, group4", with_alpha, ["compression"], ["group4"], "rl-g4", "126"),
        ("x-dpi and y-dpi", loaded, ["x-dpi", "y-dpi"], ["300", "300"], "rl", "300"),
        ("x-dpi alone", loaded, ["x-dpi"], ["200"], "rl", "200"),
        ("y-dpi alone, group4", loaded, ["y-dpi", "compression"], ["600", "group4"], "rl-g4", "600"),
        ("threshold 128 on black and white", loaded, ["threshold"], ["128"], "rl", "126"),
    ]
    for what, pixbuf, keys, values, kind, dpi in cases:
        out = os.path.join(work, "saved.rl")
        if os.path.exists(out):
            os.remove(out)
        try:
            pixbuf.savev(out, "rlfilter", keys, values)
        except GLib.Error as error:
            check(False, "save %s: %s" % (what, error.message))
            continue
        info = resolution(out)
        want_dpi = dpi if isinstance(dpi, tuple) else (dpi, dpi)
        check(info.get("type") == kind, "save %s: filterhost says type %s" % (what, info.get("type")))
        check((info["resolution x"].split()[0], info["resolution y"].split()[0]) == want_dpi,
              "save %s: resolution %s x %s" % (what, info["resolution x"], info["resolution y"]))
        check(expected_bits(out, work) == (w, h, bits), "save %s: filterhost reads other pixels" % what)
    # The buffer path goes through GdkPixbuf's own temporary file: the same bytes.
    loaded.savev(os.path.join(work, "file.rl"), "rlfilter", ["compression"], ["group4"])
    ok, buffer = loaded.save_to_bufferv("rlfilter", ["compression"], ["group4"])
    check(ok and bytes(buffer) == open(os.path.join(work, "file.rl"), "rb").read(), "save_to_bufferv differs from savev")

    default_dpi = os.path.join(work, "default.rl")
    filterhost("convert", "--to", "rl", SAMPLE, default_dpi)
    # Grey: refused without a threshold, as filterhost refuses it; with one, grey below it is black.
    for alpha in (False, True):
        grey = grey_pixbuf(37, 11, alpha)
        out = os.path.join(work, "grey.rl")
        try:
            grey.savev(out, "rlfilter", [], [])
            check(False, "grey (alpha %s) saved without a threshold" % alpha)
        except GLib.Error as error:
            check(error.matches(GdkPixbuf.pixbuf_error_quark(), GdkPixbuf.PixbufError.UNSUPPORTED_OPERATION)
                  and error.message, "grey without a threshold: %s %s" % (error.code, error.message))
        for threshold in (0, 1, 100, 255):
            grey.savev(out, "rlfilter", ["threshold"], [str(threshold)])
            want = [bytes(1 if (x * 7 + y * 3) % 256 < threshold else 0 for x in range(37)) for y in range(11)]
            check(expected_bits(out, work) == (37, 11, want), "grey (alpha %s) at threshold %d" % (alpha, threshold))
            # No resolution anywhere: the type's default, as filterhost gives a PBM without one.
            check(resolution(out)["resolution x"] == resolution(default_dpi)["resolution x"],
                  "grey saved without a resolution: %s" % resolution(out)["resolution x"])

    bad = [
        (["compression"], ["lzw"]),
        (["compression"], ["Group4"]),
        (["threshold"], ["256"]),
        (["threshold"], ["-1"]),
        (["threshold"], ["12x"]),
        (["x-dpi"], ["0"]),
        (["y-dpi"], ["300.5"]),
        (["quality"], ["90"]),
        (["x-dpi", "y-dpi"], ["300", "200"]),
    ]
    for keys, values in bad:
        out = os.path.join(work, "bad.rl")
        try:
            loaded.savev(out, "rlfilter", keys, values)
            check(False, "saved with %s=%s" % (keys[0], values[0]))
        except GLib.Error as error:
            check(error.matches(GdkPixbuf.pixbuf_error_quark(), GdkPixbuf.PixbufError.BAD_OPTION),
                  "%s=%s: error %d %s" % (keys[0], values[0], error.code, error.message))
    fmt = [f for f in GdkPixbuf.Pixbuf.get_formats() if f.get_name() == "rlfilter"][0]
    for key, supported in (("compression", True), ("threshold", True), ("x-dpi", True), ("quality", False)):
        check(fmt.is_save_option_supported(key) == supported, "is_save_option_supported(%s)" % key)


def header_size(data):
    """The fewest first bytes after which the loader tells the size."""
    for n in range(1, len(data)):
        feed = Feed(data[:n], [n])
        if any(e[0] == "size" for e in feed.events):
            return n
    raise AssertionError("the size was never told")


def damaged(data, at, value):
    data = bytearray(data)
    data[at:at + len(value)] = value
    return bytes(data)


def test_damaged(work):
    inputs = make_inputs(work)
    runs = open(inputs["runs.rl"], "rb").read()
    g4 = open(inputs["group4.rl"], "rb").read()
    header = header_size(runs)
    check(header == header_size(g4), "the two kinds' headers differ in size")
    cases = [
        ("runs cut inside the header", runs[:header - 1]),
        ("runs cut after 4 bytes", runs[:4]),
        ("runs: 0 bytes after the header", runs[:header]),
        ("group4: 0 bytes after the header", g4[:header]),
        ("runs cut at 5000", runs[:5000]),
        ("runs cut 1 byte short", runs[:-1]),
        ("group4 cut in half", g4[:len(g4) // 2]),
        ("group4 cut at 2310", g4[:2310]),
        ("damaged runs at 3000", damaged(runs, 3000, b"\xff\xff\xff\xff")),
        ("damaged runs at 5000", damaged(runs, 5000, b"\xff\xff\xff\xff")),
        ("damaged runs at 10000", damaged(runs, 10000, b"\xff\xff\xff\xff")),
        ("damaged Group 4 at 2000", damaged(g4, 2000, b"\0\0\0\0")),
        ("damaged Group 4 codes everywhere", damaged(g4, header, b"\0" * (len(g4) - header))),
    ]
    corrupt = (GdkPixbuf.pixbuf_error_quark(), GdkPixbuf.PixbufError.CORRUPT_IMAGE)
    for what, data in cases:
        path = os.path.join(work, "damaged.rl")
        open(path, "wb").write(data)
        run = filterhost("convert", "--to", "pbm", path, os.path.join(work, "damaged.pbm"), ok=False)
        if not check(run.returncode == 1, "%s: filterhost took it (%d)" % (what, run.returncode)):
            continue
        reason = run.stderr.strip().split(": ", 2)[-1]
        try:
            GdkPixbuf.Pixbuf.new_from_file(path)
            check(False, "%s: loaded" % what)
        except GLib.Error as error:
            check(error.matches(*corrupt) and reason in error.message,
                  "%s: new_from_file: %d '%s', filterhost says '%s'" % (what, error.code, error.message, reason))
        # GdkPixbuf sniffs a loader without a type from its first bytes, the
        # MIME magic's 8 among them: shorter data are named by type.
        for typed in (False, True) if len(data) >= 8 else (True,):
            for piece in (1, len(data) + 1):
                loader = GdkPixbuf.PixbufLoader.new_with_type("rlfilter") if typed else None
                feed = Feed(data, [piece] * len(data), loader)
                check(feed.error is not None and feed.error.matches(*corrupt) and reason in feed.error.message,
                      "%s fed in pieces of %d%s: %s" % (what, piece, " (typed)" if typed else "",
                                                         feed.error and feed.error.message))
        try:
            GdkPixbuf.Pixbuf.new_from_file_at_size(path, 50, 50)
            check(False, "%s: loaded at 50x50" % what)
        except GLib.Error as error:
            check(error.matches(*corrupt), "%s at 50x50: %d %s" % (what, error.code, error.message))


def test_other_types(work):
    """Bytes of another type given to this module by name: refused as not
    ours at once, the library's readers for that type never run on them."""
    unknown = (GdkPixbuf.pixbuf_error_quark(), GdkPixbuf.PixbufError.UNKNOWN_TYPE)
    png = os.path.join(work, "other.png")
    filterhost("convert", "--to", "png", SAMPLE, png)
    cases = [
        ("png", open(png, "rb").read()),
        ("tiff", b"II*\0" + b"\xff" * 600),
        ("pbm", b"P4\n7 x\n" + b"\0" * 600),
    ]
    for name, data in cases:
        for piece in (1, len(data)):
            feed = Feed(data, [piece] * len(data), GdkPixbuf.PixbufLoader.new_with_type("rlfilter"))
            error = feed.error
            check(error is not None and error.matches(*unknown) and name not in error.message.lower(),
                  "%s named rlfilter, in pieces of %d: %s" % (name, piece, error and error.message))
            check(not any(e[0] == "size" for e in feed.events), "%s: a size told" % name)


def thumbnail(path, size, work):
    out = os.path.join(work, "thumb.png")
    if os.path.exists(out):
        os.remove(out)
    run = subprocess.run([os.environ["RLF_THUMBNAILER"], "-s", str(size), path, out], capture_output=True, text=True)
    if run.returncode != 0 or not os.path.exists(out):
        return None, run.stderr
    return GdkPixbuf.Pixbuf.new_from_file(out), ""


def test_thumbnailer(work):
    if not os.environ.get("RLF_THUMBNAILER"):
        check(False, "gdk-pixbuf-thumbnailer not found")
        return
    inputs = make_inputs(work)
    library = Library()
    for name, path in inputs.items():
        w, h, bits = expected_bits(path, work)
        for size in (16, 64, 128, 359, 360):
            pixbuf, message = thumbnail(path, size, work)
            if not check(pixbuf is not None, "%s thumbnail at %d: %s" % (name, size, message)):
                continue
            tw, th = size, int(0.5 + h * size / w)
            check((pixbuf.get_width(), pixbuf.get_height()) == (tw, th),
                  "%s thumbnail at %d: %dx%d" % (name, size, pixbuf.get_width(), pixbuf.get_height()))
            want = library.scaled(path, tw, th) if (tw, th) != (w, h) else bits_as_grey(bits)
            check(pixbuf_grey_rows(pixbuf) == want, "%s thumbnail at %d: pixels differ from the library's" % (name, size))
        # The thumbnailer takes a damaged file without crashing, and makes no thumbnail.
        cut = os.path.join(work, "cut.rl")
        open(cut, "wb").write(open(path, "rb").read()[:2200])
        pixbuf, message = thumbnail(cut, 64, work)
        check(pixbuf is None and "Traceback" not in message, "%s cut: a thumbnail was made" % name)
        run = subprocess.run([os.environ["RLF_THUMBNAILER"], "-s", "64", cut, os.path.join(work, "x.png")],
                             capture_output=True)
        check(0 < run.returncode < 128, "%s cut: the thumbnailer ended with %d" % (name, run.returncode))


def test_environment(work):
    """The type is found from the content, whatever the name, once the MIME type is known."""
    inputs = make_inputs(work)
    for name, path in inputs.items():
        data = open(path, "rb").read()
        for other in ("noextension", "misnamed.png", "misnamed.pbm"):
            renamed = os.path.join(work, other)
            open(renamed, "wb").write(data)
            fmt, fw, fh = GdkPixbuf.Pixbuf.get_file_info(renamed)
            check(fmt is not None and fmt.get_name() == "rlfilter", "%s as %s: %s" % (name, other, fmt and fmt.get_name()))
            try:
                GdkPixbuf.Pixbuf.new_from_file(renamed)
            except GLib.Error as error:
                check(False, "%s as %s: %s" % (name, other, error.message))
        feed = Feed(data, [64])
        check(feed.error is None and feed.pixbuf is not None, "%s: a PixbufLoader without a type" % name)
    # A PNG still goes to GdkPixbuf's own PNG loader.
    png = os.path.join(work, "sample.png")
    filterhost("convert", "--to", "png", SAMPLE, png)
    fmt, _, _ = GdkPixbuf.Pixbuf.get_file_info(png)
    check(fmt is not None and fmt.get_name() == "png", "a PNG went to %s" % (fmt and fmt.get_name()))


def test_valgrind(work):
    inputs = make_inputs(work)
    args = []
    for name, path in inputs.items():
        args += ["good", path]
    runs = open(inputs["runs.rl"], "rb").read()
    g4 = open(inputs["group4.rl"], "rb").read()
    for what, data in (("cut.rl", runs[:5000]), ("runs.rl", damaged(runs, 3000, b"\xff\xff\xff\xff")),
                       ("g4.rl", g4[:2200]), ("header.rl", runs[:header_size(runs)])):
        path = os.path.join(work, "damaged-" + what)
        open(path, "wb").write(data)
        args += ["damaged", path]
    run = subprocess.run([os.environ["RLF_VALGRIND"], "-q", "--error-exitcode=99", "--leak-check=full",
                          "--errors-for-leak-kinds=definite", "--show-leak-kinds=definite",
                          "--suppressions=" + os.path.join(os.path.dirname(os.path.abspath(__file__)), "valgrind.supp"),
                          os.environ["RLF_LEAK_CHECK"], *args], capture_output=True, text=True)
    check(run.returncode == 0, "under valgrind: status %d\n%s" % (run.returncode, run.stderr[-6000:]))


SUITES = {
    "Memory": test_memory,
    "Valgrind": test_valgrind,
    "Loading": test_loading,
    "Saving": test_saving,
    "Damaged": test_damaged,
    "OtherTypes": test_other_types,
    "Thumbnailer": test_thumbnailer,
    "Environment": test_environment,
}

if __name__ == "__main__":
    with tempfile.TemporaryDirectory(prefix="pixbuftest-") as scratch:
        SUITES[sys.argv[1]](scratch)
    if failures:
        print("%d failed" % len(failures), file=sys.stderr)
        sys.exit(1)
    print("ok")
