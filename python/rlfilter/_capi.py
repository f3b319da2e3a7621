"""librlimage's C API through ctypes: the declarations of rlimage.h, the
library found once, and one context per process.

ctypes rather than a compiled extension, so one package serves every
Python 3 and nothing is built at install time. ctypes releases the GIL
around every call, so threads convert at once.
"""
import ctypes
import os
import threading

SONAME = "librlimage.so.1"

OK = 0
BAD_REQUEST = -1
NO_MEMORY = -2
INPUT_UNREADABLE = -4
INPUT_DAMAGED = -6
NOT_BILEVEL = -8
NO_SUCH_PAGE = -9
TOO_LARGE = -10

TYPE_NONE = 0
# In rlimage_type's order, from 1; "jbig2" is written only.
TYPE_NAMES = ("rl", "rl-g4", "pbm", "png", "tiff", "pdf", "jbig2")
# In rlimage_compression's order, from 0.
COMPRESSION_NAMES = ("group4", "jbig2")
MESSAGE_SIZE = 4096


class OpenOptions(ctypes.Structure):
    _fields_ = [("page", ctypes.c_int32), ("threshold", ctypes.c_int32)]


StreamRead = ctypes.CFUNCTYPE(ctypes.c_int64, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)


class Stream(ctypes.Structure):
    _fields_ = [("user", ctypes.c_void_p), ("read", StreamRead)]


class Info(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
        ("dpi_x", ctypes.c_double),
        ("dpi_y", ctypes.c_double),
        ("pages", ctypes.c_int32),
        ("page", ctypes.c_int32),
        ("bilevel", ctypes.c_int),
        ("group4_copyable", ctypes.c_int),
        ("format_id", ctypes.c_int32),
        ("bits_per_pixel", ctypes.c_uint32),
        ("image_size", ctypes.c_uint32),
        ("compression", ctypes.c_char_p),
        ("pixels", ctypes.c_char_p),
    ]


class Page(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
        ("dpi_x", ctypes.c_double),
        ("dpi_y", ctypes.c_double),
    ]


class WriterOptions(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("pages", ctypes.c_int32), ("title", ctypes.c_char_p)]


ReportFn = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p)


class Reporter(ctypes.Structure):
    _fields_ = [("user", ctypes.c_void_p), ("warning", ReportFn), ("failure", ReportFn)]


NoteFn = ReportFn


class ConvertMore(ctypes.Structure):
    """rlimage_convert_more; its size member is set by the library's init."""
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("compression", ctypes.c_int),
        ("check", ctypes.c_int32),
        ("note", NoteFn),
        ("user", ctypes.c_void_p),
    ]


class ConvertOptions(ctypes.Structure):
    _fields_ = [
        ("to", ctypes.c_int),
        ("threshold", ctypes.c_int32),
        ("dpi_x", ctypes.c_double),
        ("dpi_y", ctypes.c_double),
        ("page", ctypes.c_int32),
        ("title", ctypes.c_char_p),
        ("standard_input", ctypes.c_void_p),
        ("standard_output", ctypes.c_void_p),
    ]


P = ctypes.POINTER
_c = ctypes
# name: (result, arguments)
_DECLARATIONS = {
    "rlimage_version": (_c.c_char_p, []),
    "rlimage_strerror": (_c.c_char_p, [_c.c_int]),
    "rlimage_type_name": (_c.c_char_p, [_c.c_int]),
    "rlimage_type_from_name": (_c.c_int, [_c.c_char_p]),
    "rlimage_type_from_file_name": (_c.c_int, [_c.c_char_p]),
    "rlimage_type_extension": (_c.c_char_p, [_c.c_int]),
    "rlimage_type_available": (_c.c_int, [_c.c_int]),
    "rlimage_type_holds_pages": (_c.c_int, [_c.c_int]),
    "rlimage_context_new": (_c.c_int, [_c.c_char_p, P(_c.c_void_p), _c.c_char_p, _c.c_size_t]),
    "rlimage_context_free": (None, [_c.c_void_p]),
    "rlimage_context_set_threads": (_c.c_int, [_c.c_void_p, _c.c_int32]),
    "rlimage_default_filter_path": (_c.c_char_p, []),
    "rlimage_open_path": (_c.c_int, [_c.c_void_p, _c.c_char_p, P(OpenOptions), P(_c.c_void_p), _c.c_char_p,
                                     _c.c_size_t]),
    "rlimage_open_memory": (_c.c_int, [_c.c_void_p, _c.c_void_p, _c.c_size_t, _c.c_char_p, P(OpenOptions),
                                       P(_c.c_void_p), _c.c_char_p, _c.c_size_t]),
    "rlimage_open_stream": (_c.c_int, [_c.c_void_p, P(Stream), _c.c_char_p, P(OpenOptions), P(_c.c_void_p),
                                       _c.c_char_p, _c.c_size_t]),
    "rlimage_image_free": (None, [_c.c_void_p]),
    "rlimage_describe": (_c.c_int, [_c.c_void_p, P(Info)]),
    "rlimage_read_packed": (_c.c_int, [_c.c_void_p, _c.c_void_p, _c.c_size_t]),
    "rlimage_read_grey": (_c.c_int, [_c.c_void_p, _c.c_void_p, _c.c_size_t]),
    "rlimage_scale": (_c.c_int, [_c.c_void_p, _c.c_int32, _c.c_int32]),
    "rlimage_read_scaled": (_c.c_int, [_c.c_void_p, _c.c_void_p, _c.c_size_t]),
    "rlimage_fit_within": (None, [_c.c_int32, _c.c_int32, _c.c_int32, P(_c.c_int32), P(_c.c_int32)]),
    "rlimage_image_message": (_c.c_char_p, [_c.c_void_p]),
    "rlimage_writer_new": (_c.c_int, [_c.c_void_p, _c.c_char_p, P(WriterOptions), P(Page), P(_c.c_void_p),
                                      _c.c_char_p, _c.c_size_t]),
    "rlimage_write_row": (_c.c_int, [_c.c_void_p, _c.c_void_p, _c.c_size_t]),
    "rlimage_writer_add_page": (_c.c_int, [_c.c_void_p, P(Page)]),
    "rlimage_writer_finish": (_c.c_int, [_c.c_void_p]),
    "rlimage_writer_free": (None, [_c.c_void_p]),
    "rlimage_writer_message": (_c.c_char_p, [_c.c_void_p]),
    "rlimage_convert_options_init": (None, [P(ConvertOptions)]),
    "rlimage_convert": (_c.c_int, [_c.c_void_p, P(_c.c_char_p), _c.c_size_t, _c.c_char_p, P(ConvertOptions),
                                   P(Reporter)]),
    "rlimage_convert_more_init": (None, [P(ConvertMore)]),
    "rlimage_convert_with": (_c.c_int, [_c.c_void_p, P(_c.c_char_p), _c.c_size_t, _c.c_char_p, P(ConvertOptions),
                                        P(ConvertMore), P(Reporter)]),
}


def _candidates():
    """Where librlimage may be, best first: the variable tests set, the copy
    installed under this package's own prefix (<prefix>/lib/python3/
    dist-packages/rlfilter -> <prefix>/lib), then the soname through the
    system's search (dlopen's, which also honours LD_LIBRARY_PATH)."""
    named = os.environ.get("RLIMAGE_LIBRARY")
    if named:
        return [named]
    here = os.path.dirname(os.path.abspath(__file__))
    beside = os.path.normpath(os.path.join(here, "..", "..", "..", SONAME))
    return ([beside] if os.path.exists(beside) else []) + [SONAME]


class LibraryMissing(OSError):
    pass


_lock = threading.Lock()
_lib = None
_context = None
# rlimage_context_set_threads for the context to be made (None: the library's default).
_threads = None


def library():
    global _lib
    with _lock:
        if _lib is None:
            _lib = _load()
        return _lib


def _load():
    reasons = []
    candidates = _candidates()
    for path in candidates:
        try:
            lib = ctypes.CDLL(path)
        except OSError as e:
            reasons.append(str(e))
            continue
        for name, (result, arguments) in _DECLARATIONS.items():
            function = getattr(lib, name)
            function.restype = result
            function.argtypes = arguments
        return lib
    raise LibraryMissing("librlimage not found: " + "; ".join(reasons))


def context():
    """The process's one context, made on first use (it loads the filter)."""
    global _context
    lib = library()
    with _lock:
        if _context is None:
            made = ctypes.c_void_p()
            message = ctypes.create_string_buffer(MESSAGE_SIZE)
            status = lib.rlimage_context_new(None, ctypes.byref(made), message, MESSAGE_SIZE)
            if status != OK:
                raise LibraryMissing(text(message.value) or text(lib.rlimage_strerror(status)))
            if _threads is not None and lib.rlimage_context_set_threads(made, _threads) != OK:
                lib.rlimage_context_free(made)
                raise LibraryMissing("the context refused %d threads" % _threads)
            _context = made
        return _context


def set_threads(count):
    """The threads of the context to come; False once it is made, as the
    library takes the number only before the context is shared."""
    global _threads
    with _lock:
        if _context is not None:
            return False
        _threads = count
        return True


def text(raw):
    return raw.decode("utf-8", "surrogateescape") if raw else ""


def path_bytes(path):
    """A path as the library takes it: the system's bytes (UTF-8 here)."""
    return os.fsencode(path)
