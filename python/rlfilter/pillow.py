"""The format in Pillow: `import rlfilter.pillow`, then

    im = Image.open("drawing.rl")      # mode "1", info["dpi"], n_frames, seek
    im.save("copy.rl")                 # run-length data
    im.save("copy.rl", compression="group4")
    im.thumbnail((256, 256))           # grey, read scaled: memory follows the thumbnail

Only the format's own files are claimed (the header word 0x0908); PBM, PNG
and TIFF stay with Pillow's own plugins.
"""
import os

import numpy
from PIL import Image, ImageFile

import rlfilter

FORMAT = "RLFILTER"
MIME = "image/x-rlfilter"
# The header's first word, as the file stores it.
_MAGIC = b"\x08\x09"


def _accept(prefix):
    return prefix[:2] == _MAGIC


class RlImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "bilevel run-length raster (rlfilter)"

    def _open(self):
        self._source = self.filename if isinstance(self.filename, str) and self.filename else None
        if self._source is None:
            # A file object without a name: its bytes, once (each page reopens them).
            self.fp.seek(0)
            self._source = self.fp.read()
        self._page = 0
        self._scaled = None
        self._describe(0)

    def _describe(self, page):
        try:
            image = rlfilter.open(self._source, page=page)
        except rlfilter.Error as e:
            raise SyntaxError(str(e)) from None
        with image:
            self._frames = image.pages
            self._size = (image.width, image.height)
            self.mode = "1"
            self.info["compression"] = image.compression
            if image.dpi is not None:
                self.info["dpi"] = image.dpi
            else:
                self.info.pop("dpi", None)
        self._page = page
        self._scaled = None
        # The pixels come from load(), not from a Pillow decoder.
        self.tile = [("raw", (0, 0) + self._size, 0, ("1", 0, 1))]

    @property
    def n_frames(self):
        return self._frames

    @property
    def is_animated(self):
        return self._frames > 1

    def seek(self, frame):
        if not self._seek_check(frame):
            return
        self._describe(frame)
        self.im = None

    def tell(self):
        return self._page

    def draft(self, mode, size):
        """Pillow's thumbnail asks for at least `size` (floats in 9.4): read
        the page scaled by exact area averages to the smallest size within
        the format's factor that still covers it, in grey (mode "L")."""
        if size is None or self.im is not None:
            return None
        width, height = self.size
        want_w, want_h = max(1, int(numpy.ceil(size[0]))), max(1, int(numpy.ceil(size[1])))
        if want_w >= width or want_h >= height:
            return None
        longer = max(width, height)
        # The longer side that makes both sides at least as large as asked.
        limit = int(numpy.ceil(max(want_w * longer / width, want_h * longer / height)))
        with rlfilter.open(self._source, page=self._page) as image:
            scaled_size = image.scaled_size(limit)
            while (scaled_size[0] < want_w or scaled_size[1] < want_h) and limit < longer:
                limit += 1
                scaled_size = image.scaled_size(limit)
        self._scaled = limit
        self.mode = "L"
        self._size = scaled_size
        self.tile = [("raw", (0, 0) + scaled_size, 0, ("L", 0, 1))]
        # The scaled page covers the whole page: the box is all of it.
        return self.mode, (0, 0) + scaled_size

    def load(self):
        if self.im is not None and self.tile == []:
            return Image.Image.load(self)
        try:
            with rlfilter.open(self._source, page=self._page) as image:
                if self._scaled is not None:
                    pixels = image.read_scaled(self._scaled)
                    self.im = Image.core.new("L", self.size)
                    self.frombytes(pixels.tobytes(), "raw", "L")
                else:
                    # Pillow's "1" raw rows are 1 = white, most significant bit first.
                    packed = numpy.bitwise_not(image.read("packed"))
                    self.im = Image.core.new("1", self.size)
                    self.frombytes(packed.tobytes(), "raw", "1")
        except rlfilter.Error as e:
            raise OSError(str(e)) from e
        self.tile = []
        self.readonly = 0
        return Image.Image.load(self)


def _save(im, fp, filename, save_all=False):
    compression = im.encoderinfo.get("compression", "runlength")
    kinds = {"runlength": "rl", "rl": "rl", "group4": "rl-g4", "rl-g4": "rl-g4"}
    if compression not in kinds:
        raise ValueError("compression %r: the format takes \"runlength\" or \"group4\"" % (compression,))
    if im.mode == "1":
        pixels = numpy.asarray(im) == 0
    elif im.mode == "L":
        threshold = im.encoderinfo.get("threshold")
        grey = numpy.asarray(im)
        pixels = grey < (threshold if threshold is not None else 128)
    else:
        raise OSError("cannot write mode %s as the format (convert to \"1\" first)" % im.mode)
    dpi = im.encoderinfo.get("dpi", im.info.get("dpi"))
    # The library places the output itself (complete or not at all): write
    # to the named file when there is one, else through a scratch file.
    target = filename if isinstance(filename, str) and filename and hasattr(fp, "name") and fp.name == filename else None
    try:
        if target is not None:
            fp.flush()
            rlfilter.save(target, pixels, kind=kinds[compression], dpi=dpi)
            fp.seek(0, os.SEEK_END)
        else:
            import tempfile
            with tempfile.TemporaryDirectory() as folder:
                scratch = os.path.join(folder, "out.rl")
                rlfilter.save(scratch, pixels, kind=kinds[compression], dpi=dpi)
                with open(scratch, "rb") as made:
                    fp.write(made.read())
    except rlfilter.Error as e:
        raise OSError(str(e)) from e


Image.register_open(FORMAT, RlImageFile, _accept)
Image.register_save(FORMAT, _save)
Image.register_extension(FORMAT, ".rl")
Image.register_mime(FORMAT, MIME)
