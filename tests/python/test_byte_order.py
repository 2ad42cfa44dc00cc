"""Arrays in the other byte order (FITS readers such as astropy's return big-endian ones): every
array-taking entry reads them through a native copy and gives the native result, bit for bit."""
import struct

import numpy as np
import pytest
from astropy.io import fits

import vantu
from array_entries import ENTRIES, colour, field, star_values  # noqa: F401 (fixtures)
from live_stack_files import write_fits
from rc_astro_fakes import FakeRcAstro

F32 = np.float32


def swapped(array):
    """The same values stored in the other byte order."""
    other = array.astype(array.dtype.newbyteorder("S"))
    assert other.dtype.byteorder != array.dtype.byteorder or array.dtype.itemsize == 1
    return other


def same(array):
    return array


def bits(value):
    """A form of a result that compares equal only when every bit is the same."""
    if isinstance(value, np.ndarray):
        return value.dtype.str, value.shape, value.tobytes()
    if isinstance(value, float):
        return struct.pack("<d", value)
    if isinstance(value, (list, tuple)):
        return [bits(item) for item in value]
    if isinstance(value, dict):
        return {key: bits(item) for key, item in value.items()}
    return value


@pytest.mark.parametrize("name, run", ENTRIES, ids=[name for name, _ in ENTRIES])
def test_swapped_arrays_give_the_native_result(field, colour, name, run):
    assert bits(run(field, colour, swapped)) == bits(run(field, colour, same))


def test_rc_astro_split_stars(tmp_path, monkeypatch):
    fake = FakeRcAstro(tmp_path, monkeypatch)
    fake.plan([{"split": [0.6, 0.4], "stars": "processed-stars.fits"}] * 2)
    image = np.linspace(0.0, 1.0, 5 * 7 * 3, dtype=F32).reshape(5, 7, 3)
    native = vantu.rc_astro_split_stars(image, executable=fake.path)
    assert bits(vantu.rc_astro_split_stars(swapped(image), executable=fake.path)) == bits(native)


def test_parallax_video_images():
    height, width = 36, 48
    yy, xx = np.mgrid[0:height, 0:width]
    stars = np.clip(0.8 * np.exp(-((xx - 20) ** 2 + (yy - 15) ** 2) / 4.0), 0, 1)[..., None].repeat(3, axis=2)
    starless = np.broadcast_to((0.05 + 0.1 * xx / width)[..., None], (height, width, 3))
    images = [np.ascontiguousarray(a, F32) for a in (starless, stars)]
    wcs = vantu.Wcs.from_center_scale_rotation((83.8, -5.4), (width / 2, height / 2), 2.0)
    options = dict(distance_pc=500, online=False, dust=False, size=(32, 18), seconds=1, fps=2)
    native = vantu.ParallaxVideo(*images, wcs, **options).frame(1)
    assert bits(vantu.ParallaxVideo(*map(swapped, images), wcs, **options).frame(1)) == bits(native)


def test_arrays_astropy_reads(field, tmp_path):
    data = fits.getdata(write_fits(tmp_path / "frame.fits", field[2]))
    assert data.dtype.str == ">f4"
    assert star_values(vantu.detect(data)) == star_values(vantu.detect(field[2]))
    assert bits(vantu.stretch(data)) == bits(vantu.stretch(field[2]))
    assert bits(vantu.LiveStacker.from_array(data).snapshot().image) == bits(field[2])


@pytest.mark.parametrize("array, message", [
    (swapped(np.zeros((4, 6), F32)).T, "image arrays must be C-contiguous"),
    (swapped(np.zeros((4, 6, 2), F32)), "image arrays must have shape (height, width) or (height, width, 3)"),
])
def test_swapped_arrays_meet_the_native_layout_checks(array, message):
    with pytest.raises(ValueError) as raised:
        vantu.stretch(array)
    assert str(raised.value) == message


def test_other_element_types_are_still_refused():
    with pytest.raises(TypeError, match=r"^argument 'image': 'ndarray' object cannot be converted to "):
        vantu.stretch(swapped(np.zeros((4, 6), np.float64)))
    with pytest.raises(ValueError, match="^image must be a 2D numpy array of float32 or uint8$"):
        vantu.detect(swapped(np.zeros((4, 6), np.int32)))
