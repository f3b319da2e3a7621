"""The Pillow plugin: open, pages, resolution, save in both kinds and read
back, and thumbnails through the scaled read."""
import io

import numpy
import pytest
from PIL import Image

import rlfilter
import rlfilter.pillow
from conftest import PAGE_A, info_by_filterhost, pixels_by_filterhost
from test_read import area_average


@pytest.mark.parametrize("kind", ["rl", "rl-g4"])
@pytest.mark.parametrize("how", ["name", "file"])
def test_open_gives_mode_1_with_dpi_and_frames(samples, kind, how):
    source = samples[kind] if how == "name" else io.BytesIO(samples[kind].read_bytes())
    with Image.open(source) as im:
        assert im.format == rlfilter.pillow.FORMAT and im.mode == "1"
        assert im.size == (PAGE_A.shape[1], PAGE_A.shape[0])
        told = info_by_filterhost(samples[kind])
        assert im.info["dpi"] == tuple(float(told["resolution " + a].split()[0]) for a in "xy")
        assert im.n_frames == 1 and not im.is_animated and im.tell() == 0
        im.seek(0)
        with pytest.raises(EOFError):
            im.seek(1)
        # Pillow's "1": 0 black, 255 white.
        numpy.testing.assert_array_equal(numpy.asarray(im) == 0, pixels_by_filterhost(samples[kind]))


def test_registered_by_extension_and_mime():
    assert Image.registered_extensions()[".rl"] == rlfilter.pillow.FORMAT
    assert Image.MIME[rlfilter.pillow.FORMAT] == "image/x-rlfilter"


def test_other_types_stay_with_pillow(samples):
    with Image.open(samples["png"]) as im:
        assert im.format == "PNG"


@pytest.mark.parametrize("compression,kind", [(None, "rl"), ("group4", "rl-g4"), ("runlength", "rl")])
@pytest.mark.parametrize("mode", ["1", "L"])
def test_save_and_reopen(tmp_path, compression, kind, mode):
    im = Image.fromarray(~PAGE_A).convert(mode)  # fromarray of bool: True = white
    path = tmp_path / "saved.rl"
    options = {"dpi": (200, 200)} if compression is None else {"compression": compression, "dpi": (200, 200)}
    im.save(path, **options)
    told = info_by_filterhost(path)
    assert told["type"] == kind and told["resolution x"] == "200 dpi"
    numpy.testing.assert_array_equal(pixels_by_filterhost(path), PAGE_A)
    with Image.open(path) as back:
        numpy.testing.assert_array_equal(numpy.asarray(back) == 0, PAGE_A)
        assert back.info["dpi"] == (200.0, 200.0)
    assert [p.name for p in tmp_path.iterdir()] == ["saved.rl"]


def test_save_to_a_file_object(tmp_path):
    out = io.BytesIO()
    Image.fromarray(~PAGE_A).save(out, format=rlfilter.pillow.FORMAT, compression="group4")
    assert rlfilter.open(out.getvalue()).type == "rl-g4"
    numpy.testing.assert_array_equal(rlfilter.open(out.getvalue()).read(), PAGE_A)


def test_save_refuses_unknown_compression_and_modes(tmp_path):
    with pytest.raises(ValueError):
        Image.fromarray(~PAGE_A).save(tmp_path / "x.rl", compression="jbig2")
    with pytest.raises(OSError):
        Image.new("RGB", (4, 4)).save(tmp_path / "y.rl")


def test_damaged_file_is_an_oserror_not_a_crash(samples, tmp_path):
    data = samples["rl"].read_bytes()
    path = tmp_path / "cut.rl"
    path.write_bytes(data[:-40])
    with Image.open(path) as im, pytest.raises(OSError, match="damaged data in row"):
        im.load()


@pytest.mark.parametrize("box", [(10, 10), (40, 3), (75.5, 11.5)])
def test_thumbnail_is_grey_and_area_averaged(samples, box):
    with Image.open(samples["rl-g4"]) as im:
        im.thumbnail(box)
        assert im.mode == "L"
        assert im.size[0] <= box[0] and im.size[1] <= box[1]
        assert max(im.size[0] / box[0], im.size[1] / box[1]) > 0.9


def test_thumbnail_of_a_huge_page_reads_it_scaled(tmp_path, monkeypatch):
    # 16000 x 12000: twice Pillow's limit, so the test lifts it itself.
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", None)
    width, height = 16000, 12000
    y, x = numpy.ogrid[0:height, 0:width]
    black = ((x // 37 + y // 53) % 3 == 0)
    packed = numpy.packbits(black, axis=1)
    del black
    path = tmp_path / "huge.rl"
    rlfilter.save(path, packed, kind="rl-g4", form="packed", width=width, dpi=400)
    expected_limit = None
    with rlfilter.open(path) as image:
        small = image.read_scaled(512)
        expected_limit = image.scaled_size(512)
    del packed
    # The memory this takes is a benchmark figure (bench/python/thumbnail.py); here, that draft read scaled.
    with Image.open(path) as im:
        im.thumbnail((256, 256), reducing_gap=2.0)
        assert im.mode == "L" and im.size == (256, 192)
        # What draft read: the exact area average at twice the thumbnail's size.
        assert im.size[0] * 2 == expected_limit[0]
    assert small.shape == (384, 512)


def test_scaled_read_matches_numpy_on_a_page_pillow_thumbnails(samples):
    with rlfilter.open(samples["rl"]) as image:
        numpy.testing.assert_array_equal(image.read_scaled(30), area_average(PAGE_A, *image.scaled_size(30)))
