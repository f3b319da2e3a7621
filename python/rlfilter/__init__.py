"""Bilevel raster images of the format (run-length or Group 4 data), PBM,
PNG and TIFF as NumPy arrays, through librlimage; JBIG2 and PDF written too.

    with rlfilter.open("drawing.rl") as image:     # a path, bytes or a binary file
        pixels = image.read()                      # (height, width) bool, True = black
    rlfilter.save("copy.rl", pixels, kind="rl-g4", dpi=300)
    rlfilter.convert("scan.tif", "scan.pdf", resolution=(200, 100))
    rlfilter.convert("scan.tif", "small.pdf", compress="jbig2")   # lossless, smaller

Pages count from 0 here (the command line counts from 1). Every failure on
bad input is an rlfilter.Error carrying the library's message.
"""
import ctypes
import os
import re
import threading

import numpy

from . import _capi

__all__ = ["Error", "Image", "open", "save", "convert", "set_threads", "version"]

# Rows unpacked or checked at a time: memory beyond the result stays small.
_BLOCK_ROWS = 256


class Error(Exception):
    """A failure the library (or this package, for what it checks first)
    reports. str(e) is the library's message, which names the file and,
    where it knows them, the page and row counting from 1 as its messages
    do; .path is the file, .page and .row count from 0 as Python does, each
    None where the message does not say; .status is the library's status
    code (a negative int, or None)."""

    def __init__(self, message, path=None, page=None, row=None, status=None):
        super().__init__(message)
        self.path = path
        self.page = page
        self.row = row
        self.status = status

    @classmethod
    def from_message(cls, message, path=None, status=None, name=None):
        """Takes page and row out of "NAME: page N: ... row R ..." words
        (`name`: what the message calls an input that has no path)."""
        rest = message
        for prefix in (path, name):
            if prefix is not None and rest.startswith(prefix + ": "):
                rest = rest[len(prefix) + 2:]
                break
        page = re.search(r"\bpage (\d+)\b", rest)
        row = re.search(r"\brow (\d+)\b", rest)
        return cls(message, path=path, page=int(page.group(1)) - 1 if page else None,
                   row=int(row.group(1)) - 1 if row else None, status=status)


def version():
    """librlimage's version ("1.0.0")."""
    return _capi.text(_lib().rlimage_version())


def _lib():
    try:
        return _capi.library()
    except _capi.LibraryMissing as e:
        raise Error(str(e)) from None


def _context():
    try:
        return _capi.context()
    except _capi.LibraryMissing as e:
        raise Error(str(e)) from None


def _type_of(name, what):
    if name is None:
        return _capi.TYPE_NONE
    if not isinstance(name, str) or name not in _capi.TYPE_NAMES:
        raise Error("%s: %r is not one of %s" % (what, name, ", ".join(_capi.TYPE_NAMES)))
    return _lib().rlimage_type_from_name(name.encode())


def _dpi_pair(value, what):
    """None -> (0, 0) (the library's "not given"); a number or a pair -> floats."""
    if value is None:
        return 0.0, 0.0
    try:
        pair = (value, value) if isinstance(value, (int, float)) else tuple(value)
        x, y = (float(v) for v in pair)
    except (TypeError, ValueError):
        raise Error("%s: %r is not a number nor a pair of numbers" % (what, value)) from None
    if not (0 < x < 1e7 and 0 < y < 1e7):
        raise Error("%s: %r is not a resolution above 0" % (what, value))
    return x, y


def _threshold(value):
    if value is None:
        return -1
    if isinstance(value, bool) or not isinstance(value, int) or not 0 <= value <= 255:
        raise Error("threshold: %r is not a whole number from 0 to 255" % (value,))
    return value


def _page_number(value):
    if isinstance(value, bool) or not isinstance(value, int) or value < 0:
        raise Error("page: %r is not a page number from 0" % (value,))
    return value


def _path_text(path):
    try:
        return os.fspath(path) if not isinstance(path, bytes) else os.fsdecode(path)
    except TypeError:
        raise Error("%r is not a path" % (path,)) from None


# ---- reading ----

class _StreamReader:
    """The read callback over a binary file object; an exception inside it
    becomes the library's read failure, kept to say why."""

    def __init__(self, file):
        self.file = file
        self.problem = None
        self.callback = _capi.StreamRead(self._read)

    def _read(self, _user, buffer, size):
        try:
            view = (ctypes.c_char * size).from_address(buffer)
            readinto = getattr(self.file, "readinto", None)
            if readinto is not None:
                got = readinto(memoryview(view).cast("B"))
                return 0 if got is None else got
            data = self.file.read(size)
            if not isinstance(data, (bytes, bytearray)):
                raise TypeError("the file gave %s, not bytes" % type(data).__name__)
            ctypes.memmove(buffer, data, len(data))
            return len(data)
        except BaseException as e:  # nothing may cross back into C
            self.problem = e
            return -1


class Image:
    """One page of an input, as rlfilter.open gives it. Attributes: width,
    height, dpi ((x, y) floats, or None when the file gives none), pages
    (in the file), page (this one, from 0), type ("rl", "rl-g4", "pbm",
    "png", "tiff"), compression (as the file names it). A context manager;
    close() frees the library's handle. Each read reads the page afresh."""

    def __init__(self, source, page=0, threshold=None):
        self._page = _page_number(page)
        self._threshold = _threshold(threshold)
        self._handle = None
        self._lock = threading.Lock()
        self._source = source
        self._read_once = False
        self._start = None
        if isinstance(source, (bytes, bytearray, memoryview)):
            self._kind, self.name = "memory", "<bytes>"
            self._source = bytes(source)
        elif isinstance(source, (str, os.PathLike)):
            self._kind, self.name = "path", _path_text(source)
        elif hasattr(source, "read"):
            self._kind = "stream"
            name = getattr(source, "name", None)
            self.name = name if isinstance(name, str) else "<stream>"
            try:
                self._start = source.tell() if source.seekable() else None
            except (OSError, AttributeError, ValueError):
                self._start = None
        else:
            raise Error("%r is not a path, bytes nor a binary file" % (type(source).__name__,))
        self.path = self.name if self._kind == "path" else None
        self._handle = self._open()
        info = _capi.Info()
        status = _lib().rlimage_describe(self._handle, ctypes.byref(info))
        if status != _capi.OK:
            self._fail(status)
        self.width, self.height = info.width, info.height
        self.dpi = (info.dpi_x, info.dpi_y) if info.dpi_x > 0 and info.dpi_y > 0 else None
        self.pages, self.page = info.pages, info.page
        self.type = _capi.text(_lib().rlimage_type_name(info.type))
        self.compression = _capi.text(info.compression)
        self.pixels = _capi.text(info.pixels)
        self.bilevel = bool(info.bilevel)

    def _open(self):
        lib, context = _lib(), _context()
        handle = ctypes.c_void_p()
        message = ctypes.create_string_buffer(_capi.MESSAGE_SIZE)
        options = _capi.OpenOptions(self._page, self._threshold)
        name = self.name.encode("utf-8", "surrogateescape")
        reader = None
        if self._kind == "path":
            status = lib.rlimage_open_path(context, _capi.path_bytes(self._source), ctypes.byref(options),
                                           ctypes.byref(handle), message, _capi.MESSAGE_SIZE)
        elif self._kind == "memory":
            data = self._source
            status = lib.rlimage_open_memory(context, data, len(data), name, ctypes.byref(options),
                                             ctypes.byref(handle), message, _capi.MESSAGE_SIZE)
        else:
            if self._read_once:
                if self._start is None:
                    raise Error("%s: the stream was read already and cannot go back" % self.name,
                                path=self.path)
                try:
                    self._source.seek(self._start)
                except (OSError, ValueError) as e:
                    raise Error("%s: cannot go back to the start: %s" % (self.name, e)) from None
            reader = _StreamReader(self._source)
            stream = _capi.Stream(None, reader.callback)
            status = lib.rlimage_open_stream(context, ctypes.byref(stream), name, ctypes.byref(options),
                                             ctypes.byref(handle), message, _capi.MESSAGE_SIZE)
        self._read_once = True
        if status != _capi.OK:
            words = _capi.text(message.value) or _capi.text(lib.rlimage_strerror(status))
            if reader is not None and reader.problem is not None:
                words += " (%s: %s)" % (type(reader.problem).__name__, reader.problem)
            raise Error.from_message(words, self.path, status, self.name)
        return handle

    def _fail(self, status):
        words = _capi.text(_lib().rlimage_image_message(self._handle)) or _capi.text(_lib().rlimage_strerror(status))
        raise Error.from_message(words, self.path, status, self.name)

    def _fresh(self):
        """A handle whose rows have not been read yet (each read reads all)."""
        if self._handle is None:
            raise Error("%s: the image is closed" % self.name, path=self.path)
        if getattr(self, "_used", False):
            _lib().rlimage_image_free(self._handle)
            self._handle = None
            self._handle = self._open()
        self._used = True
        return self._handle

    def _rows(self, function, array, row_bytes):
        handle = self._fresh()
        base = array.ctypes.data
        stride = array.strides[0]
        for y in range(array.shape[0]):
            status = function(handle, base + y * stride, row_bytes)
            if status != _capi.OK:
                self._fail(status)

    def _empty(self, shape, dtype):
        try:
            return numpy.empty(shape, dtype)
        except (MemoryError, ValueError):
            raise Error("%s: %d x %d pixels are too many to hold in memory" % (self.name, self.width, self.height),
                        path=self.path, status=_capi.TOO_LARGE) from None

    def read(self, form="bool"):
        """The page as a (height, width) array: form "bool" (True = black),
        "gray" (uint8, 0 black, 255 white), or "packed" (uint8, 1 = black,
        the most significant bit first, each row padded to whole bytes:
        shape (height, (width + 7) // 8))."""
        with self._lock:
            lib = _lib()
            packed_bytes = (self.width + 7) // 8
            if form == "packed":
                out = self._empty((self.height, packed_bytes), numpy.uint8)
                self._rows(lib.rlimage_read_packed, out, packed_bytes)
                return out
            if form in ("gray", "grey"):
                out = self._empty((self.height, self.width), numpy.uint8)
                self._rows(lib.rlimage_read_grey, out, self.width)
                return out
            if form != "bool":
                raise Error("form: %r is not \"bool\", \"packed\" nor \"gray\"" % (form,))
            out = self._empty((self.height, self.width), numpy.bool_)
            block = self._empty((min(self.height, _BLOCK_ROWS), packed_bytes), numpy.uint8)
            handle = self._fresh()
            for top in range(0, self.height, _BLOCK_ROWS):
                rows = min(_BLOCK_ROWS, self.height - top)
                for y in range(rows):
                    status = lib.rlimage_read_packed(handle, block.ctypes.data + y * packed_bytes, packed_bytes)
                    if status != _capi.OK:
                        self._fail(status)
                out[top:top + rows] = numpy.unpackbits(block[:rows], axis=1, count=self.width).view(numpy.bool_)
            return out

    def scaled_size(self, size):
        """The (width, height) read_scaled(size) gives."""
        if isinstance(size, bool) or not isinstance(size, int) or size < 1:
            raise Error("size: %r is not a whole number above 0" % (size,))
        w, h = ctypes.c_int32(), ctypes.c_int32()
        _lib().rlimage_fit_within(self.width, self.height, min(size, 2**31 - 1), ctypes.byref(w), ctypes.byref(h))
        return w.value, h.value

    def read_scaled(self, size):
        """The page in grey (uint8, 0 black, 255 white) shrunk to at most
        `size` pixels on its longer side, each pixel the exact area average
        of the pixels it covers; memory follows the result's size."""
        with self._lock:
            w, h = self.scaled_size(size)
            lib = _lib()
            out = self._empty((h, w), numpy.uint8)
            handle = self._fresh()
            if h > 0 and w > 0:
                status = lib.rlimage_scale(handle, w, h)
                if status != _capi.OK:
                    self._fail(status)
                base = out.ctypes.data
                for y in range(h):
                    status = lib.rlimage_read_scaled(handle, base + y * w, w)
                    if status != _capi.OK:
                        self._fail(status)
            return out

    def close(self):
        with self._lock:
            if self._handle is not None:
                _lib().rlimage_image_free(self._handle)
                self._handle = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        if getattr(self, "_handle", None) is not None and _capi._lib is not None:
            _capi._lib.rlimage_image_free(self._handle)
            self._handle = None

    def __repr__(self):
        return "<rlfilter.Image %s %s %dx%d page %d of %d>" % (self.name, self.type, self.width, self.height,
                                                               self.page, self.pages)


def open(source, page=0, threshold=None):
    """Opens page `page` (from 0) of an image: `source` is a path (str or
    os.PathLike), bytes, or a binary file object (read from its current
    position to its end). `threshold` (0..255) makes grey below it black;
    without one a grey or colour input must be pure black and white."""
    return Image(source, page=page, threshold=threshold)


# ---- writing ----

def _packed_rows(array, form, width, threshold, path):
    """The rule for what an array holds, then its rows packed, a block at a time:
    bool dtype: True = black; uint8 with form "gray" (the default for uint8):
    0 black, 255 white, others refused unless a threshold makes grey below
    it black; uint8 with form "packed": rows of packed bits, 1 = black, most
    significant bit first, `width` pixels (default 8 a byte)."""
    if not isinstance(array, numpy.ndarray):
        try:
            array = numpy.asarray(array)
        except Exception as e:
            raise Error("%s: not an array: %s" % (path, e), path=path) from None
    if array.ndim != 2:
        raise Error("%s: the array has %d dimensions, not 2 (height, width)" % (path, array.ndim), path=path)
    if form is None:
        form = "bool" if array.dtype == numpy.bool_ else "gray"
    if form == "bool":
        if array.dtype != numpy.bool_:
            raise Error("%s: form \"bool\" takes a bool array, not %s" % (path, array.dtype), path=path)
        width = array.shape[1]
    elif form in ("gray", "grey", "packed"):
        if array.dtype != numpy.uint8:
            raise Error("%s: form %r takes a uint8 array, not %s" % (path, form, array.dtype), path=path)
        if form == "packed":
            width = array.shape[1] * 8 if width is None else width
            if isinstance(width, bool) or not isinstance(width, int) or not 8 * array.shape[1] - 8 < width <= 8 * array.shape[1]:
                raise Error("%s: width %r does not fit packed rows of %d bytes" % (path, width, array.shape[1]),
                            path=path)
        else:
            width = array.shape[1]
    else:
        raise Error("form: %r is not \"bool\", \"packed\" nor \"gray\"" % (form,))
    if threshold is not None and form != "gray" and form != "grey":
        raise Error("%s: a threshold is for grey arrays only" % path, path=path)
    limit = _threshold(threshold)
    height = array.shape[0]

    def rows():
        padding = (-width) % 8
        for top in range(0, height, _BLOCK_ROWS):
            block = array[top:top + _BLOCK_ROWS]
            if form == "packed":
                block = numpy.ascontiguousarray(block)
                if padding:
                    block = block.copy()
                    block[:, -1] &= (0xFF << padding) & 0xFF  # bits past the width are 0
                packed = block
            elif form == "bool":
                packed = numpy.packbits(block, axis=1)
            else:
                if limit < 0:
                    odd = (block != 0) & (block != 255)
                    if odd.any():
                        y, x = (int(v[0]) for v in numpy.nonzero(odd))
                        raise Error("%s: not a bilevel image (8-bit grey): the pixel in column %d of %d, row %d of "
                                    "%d, is %d, neither black nor white; give a threshold (grey below it becomes "
                                    "black)" % (path, x + 1, width, top + y + 1, height, block[y, x]),
                                    path=path, row=top + y, status=_capi.NOT_BILEVEL)
                    packed = numpy.packbits(block == 0, axis=1)
                else:
                    packed = numpy.packbits(block < limit, axis=1)
            for row in packed:
                yield row

    return width, height, rows()


def save(path, array, kind=None, dpi=None, threshold=None, form=None, width=None, title=None):
    """Writes a 2-D array as one image to `path`. kind: "rl", "rl-g4", "pbm",
    "png", "tiff", "pdf" or "jbig2" (a JBIG2 file of one page, written
    only); None takes it from the name's extension.

    What the array holds follows one rule: a bool array is pixels, True =
    black; a uint8 array is grey (0 black, 255 white) unless form="packed"
    says it holds packed rows (1 = black, most significant bit first; then
    `width` gives the pixels a row, by default 8 a byte). Grey must be pure
    black and white unless `threshold` (0..255) makes grey below it black.
    Any other dtype or shape is an Error. dpi: a number, an (x, y) pair or
    None (the type's default). title: the PDF's title. The file appears
    under its name only once complete."""
    out = _path_text(path)
    to = _type_of(kind, "kind")
    dpi_x, dpi_y = _dpi_pair(dpi, "dpi")
    width, height, rows = _packed_rows(array, form, width, threshold, out)
    lib, context = _lib(), _context()
    options = _capi.WriterOptions(to, 1, title.encode("utf-8") if title else None)
    page = _capi.Page(width, height, dpi_x, dpi_y)
    writer = ctypes.c_void_p()
    message = ctypes.create_string_buffer(_capi.MESSAGE_SIZE)
    status = lib.rlimage_writer_new(context, _capi.path_bytes(out), ctypes.byref(options), ctypes.byref(page),
                                    ctypes.byref(writer), message, _capi.MESSAGE_SIZE)
    try:
        if status != _capi.OK:
            words = _capi.text(message.value) or (writer and _capi.text(lib.rlimage_writer_message(writer)))
            raise Error.from_message(words or "%s: %s" % (out, _capi.text(lib.rlimage_strerror(status))), out, status)
        size = (width + 7) // 8
        for row in rows:
            status = lib.rlimage_write_row(writer, row.ctypes.data, size)
            if status != _capi.OK:
                break
        if status == _capi.OK:
            status = lib.rlimage_writer_finish(writer)
        if status != _capi.OK:
            words = _capi.text(lib.rlimage_writer_message(writer)) or "%s: %s" % (
                out, _capi.text(lib.rlimage_strerror(status)))
            raise Error.from_message(words, out, status)
    finally:
        lib.rlimage_writer_free(writer)  # aborts what did not finish: nothing is left


# ---- whole conversions ----

_CONVERT_OPTIONS = ("to", "page", "resolution", "threshold", "title", "compress", "check")


class Warnings(list):
    """What convert returns: the library's warnings, (file, message) pairs;
    .notes, in the same form, what the job chose (a page left in Group 4
    where JBIG2 would have been larger)."""

    def __init__(self):
        super().__init__()
        self.notes = []


class _Failures:
    """The reporter's failure, warning and note callbacks: what file, what words."""

    def __init__(self):
        self.failures = []
        self.warnings = Warnings()
        self.reporter = _capi.Reporter(None, _capi.ReportFn(self._warning), _capi.ReportFn(self._failure))
        self.note = _capi.NoteFn(self._note)

    def _failure(self, _user, file, message):
        self.failures.append((_capi.text(file), _capi.text(message)))

    def _warning(self, _user, file, message):
        self.warnings.append((_capi.text(file), _capi.text(message)))

    def _note(self, _user, file, message):
        self.warnings.notes.append((_capi.text(file), _capi.text(message)))


def _compression(compress, check, to, out):
    """compress and check as the library's numbers; either refused for an
    output the type or extension of which is not PDF (stricter than the
    command line, which lets --compress group4 pass)."""
    if compress is not None and compress not in _capi.COMPRESSION_NAMES:
        raise Error("compress: %r is not one of %s" % (compress, ", ".join(_capi.COMPRESSION_NAMES)))
    if not isinstance(check, bool):
        raise Error("check: %r is not True nor False" % (check,))
    if check and compress != "jbig2":
        raise Error("check is for compress=\"jbig2\"")
    lib = _lib()
    kind = to if to != _capi.TYPE_NONE else lib.rlimage_type_from_file_name(_capi.path_bytes(out))
    if compress is not None and kind not in (_capi.TYPE_NONE, lib.rlimage_type_from_name(b"pdf")):
        raise Error("compress is for PDF output, not %s" % _capi.text(lib.rlimage_type_name(kind)), path=out or None)
    return _capi.COMPRESSION_NAMES.index(compress or "group4"), int(check)


def convert(src, dst, **options):
    """Converts as `filterhost convert` does: src is a path or a list of
    paths (several make one PDF or TIFF, or one file per page with %d in
    dst). Options: to (a type name; default from dst's extension), page
    (from 0: that page of each input; default every page), resolution (a
    number or an (x, y) pair), threshold (0..255), title (PDF), compress
    (PDF: "group4", the default, Group 4 data as they stand; or "jbig2",
    every page re-coded in lossless JBIG2, or left in Group 4 where that is
    smaller) and check (with "jbig2": each page decoded again and compared
    before it is written; slower). Returns the library's warnings, a list
    of (file, message), with .notes: what the job chose, in the same form."""
    unknown = sorted(set(options) - set(_CONVERT_OPTIONS))
    if unknown:
        raise Error("convert: no option %s (options: %s)" % (", ".join(unknown), ", ".join(_CONVERT_OPTIONS)))
    sources = [src] if isinstance(src, (str, bytes, os.PathLike)) else list(src) if src is not None else []
    if not sources:
        raise Error("convert: no input given")
    inputs = [_path_text(s) for s in sources]
    out = _path_text(dst)
    settings = _capi.ConvertOptions()
    lib = _lib()
    lib.rlimage_convert_options_init(ctypes.byref(settings))
    settings.to = _type_of(options.get("to"), "to")
    settings.threshold = _threshold(options.get("threshold"))
    settings.dpi_x, settings.dpi_y = _dpi_pair(options.get("resolution"), "resolution")
    page = options.get("page")
    settings.page = 0 if page is None else _page_number(page) + 1
    title = options.get("title")
    if title is not None and not isinstance(title, str):
        raise Error("title: %r is not text" % (title,))
    settings.title = title.encode("utf-8") if title else None
    more = _capi.ConvertMore()
    lib.rlimage_convert_more_init(ctypes.byref(more))
    more.compression, more.check = _compression(options.get("compress"), options.get("check", False), settings.to,
                                                out)
    if any(i == "-" for i in inputs) or out == "-":
        raise Error("convert: \"-\" (standard input or output) is for the command line; give a path")
    names = (ctypes.c_char_p * len(inputs))(*[_capi.path_bytes(i) for i in inputs])
    report = _Failures()
    more.note = report.note
    status = lib.rlimage_convert_with(_context(), names, len(inputs), _capi.path_bytes(out), ctypes.byref(settings),
                                      ctypes.byref(more), ctypes.byref(report.reporter))
    if status != _capi.OK:
        file, words = report.failures[-1] if report.failures else (out, _capi.text(lib.rlimage_strerror(status)))
        message = words if words.startswith(file + ": ") else "%s: %s" % (file, words)
        raise Error.from_message(message, file, status)
    return report.warnings


def set_threads(count):
    """The threads a conversion may start to check a document's Group 4
    pages: 0, the default, one per core; 1, none but the caller's (for a
    caller that runs several conversions at once). The output is the same
    on any number. Only before the library's first use in the process (the
    first open, save or convert), as every thread shares its one context."""
    if isinstance(count, bool) or not isinstance(count, int) or not 0 <= count < 2**31:
        raise Error("threads: %r is not a whole number from 0" % (count,))
    _lib()
    if not _capi.set_threads(count):
        raise Error("threads: set before the first open, save or convert of the process")


def type_extension(kind):
    """The extension (no dot) outputs of a type get: "rl" for both of the format's types, "jbig2" for JBIG2."""
    return _capi.text(_lib().rlimage_type_extension(_type_of(kind, "to")))


def type_holds_pages(kind):
    """True for the types one file of which holds several pages (pbm, tiff, pdf)."""
    return bool(_lib().rlimage_type_holds_pages(_type_of(kind, "to")))
