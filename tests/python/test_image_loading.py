"""Image kinds by name, the stacking side's reader, and loading files as float RGB images."""

import io
import os
import struct
import zlib

import cv2
import numpy as np
import pytest
from PIL import Image, ImageOps

import fits_builder
import vantu_testing as vt


@pytest.mark.parametrize(
    "name, kind",
    [
        ("M31.FITS", "Fits"), ("m31.Fts", "Fits"), ("m31.fit", "Fits"), ("dir.d/frame.XISF", "Xisf"),
        ("unit.xish", "Xisf"), ("shot.JPEG", "Jpeg"), ("shot.jpg", "Jpeg"), ("scan.tif", "Tiff"),
        ("scan.TIFF", "Tiff"), ("a.b.png", "Png"), (".fits", None), ("fits", None), ("image.", None),
        ("image.fits.gz", None), ("shot.jpe", None), ("x.fz", None), ("dir/..", None), ("dir.fits/", "Fits"), ("/", None),
        (os.fsdecode(b"bad\xff.fits"), "Fits"), (os.fsdecode(b"image.\xff\xfe"), None),
    ],
)
def test_image_kind_from_name(name, kind):
    assert vt.image_kind(name) == kind


def load(path):
    raw, width, height = vt.load_image_file(str(path))
    return np.frombuffer(raw, np.float32).reshape(height, width, 3)


def test_read_astro_image_keeps_stored_samples(tmp_path):
    path = tmp_path / "light"  # no extension: read as FITS all the same
    fits_builder.image_file(path, np.arange(6, dtype=np.int16).reshape(2, 3), 16, "BZERO   =                32768")
    assert vt.read_astro_image(str(path)) == ("Fits", "U16", 3, 2, 1, False)


def test_read_astro_image_errors(tmp_path):
    png = tmp_path / "frame.png"
    Image.new("L", (2, 2)).save(png)
    with pytest.raises(ValueError, match="^not a FITS file$"):
        vt.read_astro_image(str(png))
    with pytest.raises(ValueError, match="^io error: No such file or directory$"):
        vt.read_astro_image(str(tmp_path / "light.fits"))
    with pytest.raises(ValueError, match="^I/O error: "):
        vt.read_astro_image(str(tmp_path / "light.xisf"))
    fits_named_xisf = tmp_path / "frame.xisf"
    fits_builder.image_file(fits_named_xisf, np.zeros((2, 2), np.float32), -32)
    with pytest.raises(ValueError, match="^not an XISF 1.0 file$"):
        vt.read_astro_image(str(fits_named_xisf))


@pytest.mark.parametrize("channels", [1, 3])
def test_xisf_files_read_and_load(tmp_path, channels):
    pixels = np.arange(2 * 3 * channels, dtype=np.float32).reshape(2, 3, channels) / 10
    path = tmp_path / "frame.xisf"
    vt.save_image(str(path), 3, 2, channels, pixels.tobytes(), [], "xisf")
    assert vt.read_astro_image(str(path)) == ("Xisf", "F32", 3, 2, channels, True)
    expected = np.repeat(pixels, 3, axis=2) if channels == 1 else pixels
    np.testing.assert_array_equal(load(path), expected)


@pytest.mark.parametrize(
    "bitpix, stored, extra, expected",
    [
        (8, [[0, 255]], [], [[0.0, 1.0]]),
        (16, [[-32768, 32767]], ["BZERO   =                32768"], [[0.0, 1.0]]),
        (16, [[0, 1000]], [], [[0.0, 1000 / 65535]]),  # no negative sample: still the unsigned form
        (16, [[-5, 7]], [], [[-5.0, 7.0]]),
        (-32, [[1.5, -2.0]], ["BSCALE  =                    2"], [[3.0, -4.0]]),
        (32, [[7, -1]], ["BLANK   =                   -1"], [[7.0, np.nan]]),
    ],
)
def test_load_fits_scaling(tmp_path, bitpix, stored, extra, expected):
    path = tmp_path / "image.fits"
    fits_builder.image_file(path, np.array(stored), bitpix, *extra)
    image = load(path)
    np.testing.assert_array_equal(image, np.repeat(np.array(expected, np.float32)[..., None], 3, axis=2))


def test_load_fits_three_planes_interleave(tmp_path):
    planes = np.arange(12, dtype=np.float32).reshape(3, 2, 2)
    path = tmp_path / "rgb.fits"
    fits_builder.image_file(path, planes, -32)
    np.testing.assert_array_equal(load(path), planes.transpose(1, 2, 0))


def test_load_fits_refuses_two_planes(tmp_path):
    path = tmp_path / "cube.fits"
    fits_builder.image_file(path, np.zeros((2, 2, 2), np.float32), -32)
    with pytest.raises(ValueError) as error:
        load(path)
    assert str(error.value) == f"failed to open {path}: it has 2 planes; gray and RGB images have 1 or 3"


def test_load_errors_name_the_path(tmp_path):
    missing = tmp_path / "missing.fits"
    with pytest.raises(ValueError, match=f"^failed to open {missing}: io error: No such file or directory$"):
        load(missing)
    bmp = tmp_path / "picture.bmp"
    Image.new("RGB", (3, 2)).save(bmp)
    with pytest.raises(ValueError, match=f"^failed to open {bmp}: image error: "):
        load(bmp)
    with pytest.raises(ValueError, match=f"^failed to open {tmp_path / 'x.xisf'}: I/O error: "):
        load(tmp_path / "x.xisf")


def pillow_reference(path):
    """What Pillow shows, upright, as float RGB on 0..1."""
    with Image.open(path) as image:
        upright = ImageOps.exif_transpose(image)
        if upright.mode in ("I;16", "I;16B", "I"):
            values = np.asarray(upright, np.float32) / 65535.0
            return np.repeat(values[..., None], 3, axis=2)
        if upright.mode == "F":
            return np.repeat(np.asarray(upright, np.float32)[..., None], 3, axis=2)
        return np.asarray(upright.convert("RGB"), np.float32) / 255.0


def random_image(mode, size=(7, 5), seed=3):
    rng = np.random.default_rng(seed)
    width, height = size
    if mode == "I;16":
        return Image.fromarray(rng.integers(0, 65536, (height, width), dtype=np.uint16))
    if mode == "F":
        return Image.fromarray(rng.normal(size=(height, width)).astype(np.float32))
    bands = len(mode) if mode not in ("P", "1") else 1
    pixels = rng.integers(0, 256, (height, width, bands), dtype=np.uint8)
    if mode == "P":
        return Image.fromarray(pixels[..., 0], "L").convert("RGB").quantize(colors=17)
    if mode == "1":
        return Image.fromarray(pixels[..., 0]).convert("1")
    return Image.fromarray(pixels[..., 0] if bands == 1 else pixels, mode)


@pytest.mark.parametrize("mode", ["L", "LA", "RGB", "RGBA", "I;16", "P", "1"])
def test_png_layouts_match_pillow(tmp_path, mode):
    path = tmp_path / "image.png"
    random_image(mode).save(path)
    np.testing.assert_array_equal(load(path), pillow_reference(path))


def test_png_16_bit_rgb_with_alpha(tmp_path):
    rng = np.random.default_rng(5)
    bgra = rng.integers(0, 65536, (4, 6, 4), dtype=np.uint16)
    bgra[0, 0, :3] = 65535
    path = tmp_path / "deep.png"
    assert cv2.imwrite(str(path), bgra)
    image = load(path)
    np.testing.assert_array_equal(image, bgra[..., 2::-1].astype(np.float32) / np.float32(65535))
    assert image[0, 0].tolist() == [1.0, 1.0, 1.0]


@pytest.mark.parametrize("mode", ["L", "I;16", "F", "RGB", "RGBA", "P", "1"])
@pytest.mark.parametrize("compression", [None, "tiff_lzw", "tiff_adobe_deflate"])
def test_tiff_layouts_match_pillow(tmp_path, mode, compression):
    path = tmp_path / "image.tif"
    random_image(mode).save(path, compression=compression)
    np.testing.assert_array_equal(load(path), pillow_reference(path))


def with_orientation(image, path, orientation, **options):
    exif = Image.Exif()
    exif[0x0112] = orientation
    image.save(path, exif=exif, **options)


@pytest.mark.parametrize("orientation", range(1, 9))
@pytest.mark.parametrize("suffix", ["jpg", "png", "tif"])
def test_orientation_matches_exif_transpose(tmp_path, orientation, suffix):
    path = tmp_path / f"oriented.{suffix}"
    options = {"quality": 95} if suffix == "jpg" else {}
    with_orientation(random_image("RGB", size=(9, 4)), path, orientation, **options)
    image = load(path)
    expected = pillow_reference(path)
    assert image.shape == expected.shape
    np.testing.assert_array_equal(image, expected)


def test_jpeg_orientation_6_turns_the_stored_first_column_into_the_first_row(tmp_path):
    path = tmp_path / "portrait.jpg"
    with_orientation(random_image("L", size=(60, 40)), path, 6)
    image = load(path)
    assert image.shape == (60, 40, 3)
    with Image.open(path) as stored:
        column = np.asarray(stored, np.float32)[:, 0] / 255.0
    np.testing.assert_array_equal(image[0, :, 0], column[::-1])


@pytest.mark.parametrize("mode", ["L", "RGB"])
def test_jpeg_matches_pillow(tmp_path, mode):
    path = tmp_path / "photo.jpeg"
    random_image(mode, size=(33, 17)).save(path, quality=90)
    np.testing.assert_array_equal(load(path), pillow_reference(path))


@pytest.mark.parametrize("name", ["shot.jpg", "picture", "frame.tif"])
def test_signature_picks_the_decoder(tmp_path, name):
    path = tmp_path / name
    random_image("RGB").save(path, format="PNG")
    np.testing.assert_array_equal(load(path), pillow_reference(path))


@pytest.mark.parametrize("fmt", ["PNG", "JPEG", "TIFF"])
def test_truncated_files_fail_with_the_codec_error(tmp_path, fmt):
    buffer = io.BytesIO()
    random_image("RGB", size=(64, 64)).save(buffer, format=fmt)
    path = tmp_path / f"cut.{fmt.lower()}"
    path.write_bytes(buffer.getvalue()[: len(buffer.getvalue()) // 2])
    with pytest.raises(ValueError, match=f"^failed to open {path}: image error: .+"):
        load(path)


def png_chunk(kind, payload):
    return struct.pack(">I", len(payload)) + kind + payload + struct.pack(">I", zlib.crc32(kind + payload))


def test_dimensions_implausible_for_the_file_size_are_refused(tmp_path):
    # A 100-byte file that claims 100,000 × 100,000 RGB pixels (30 GB).
    header = struct.pack(">IIBBBBB", 100_000, 100_000, 8, 2, 0, 0, 0)
    path = tmp_path / "claims.png"
    path.write_bytes(
        b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", zlib.compress(b"\0" * 64)) + png_chunk(b"IEND", b"")
    )
    with pytest.raises(ValueError) as error:
        load(path)
    assert str(error.value) == f"failed to open {path}: image error: image dimensions are implausible for the file size"


def test_cmyk_jpeg_is_refused(tmp_path):
    path = tmp_path / "print.jpg"
    Image.new("CMYK", (4, 4)).save(path)
    with pytest.raises(ValueError, match=f"^failed to open {path}: image error: CMYK JPEG images are not supported$"):
        load(path)
