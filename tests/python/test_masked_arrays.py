"""numpy.ma.MaskedArray arguments (astropy's sigma_clip returns them) are refused by every entry
with a TypeError that names the argument: read as plain arrays they would lose their mask."""

import numpy as np
import pytest

import vantu
from array_entries import ENTRIES, colour, field  # noqa: F401 (fixtures)

REFUSAL = r"^argument '{}': numpy\.ma\.MaskedArray is not accepted, as its mask would be ignored: pass \.filled\(value\)"


def masked(array):
    """The array masked where it holds its first value, as a clipping step leaves it."""
    return np.ma.masked_array(array, mask=array == array.flat[0])


# The argument each entry's call first passes an array in.
FIRST_ARRAY = {"combine_rgb": "red", "combine_lrgb": "luminance", "combine_narrowband": "ha", "crop_report": "channels",
               "fit_flat_pedestal": "light", "dt_filter": "guide", "contour_area": "contour",
               "LiveStacker.from_array": "reference"}


@pytest.mark.parametrize("name, run", ENTRIES, ids=[name for name, _ in ENTRIES])
def test_masked_arrays_are_refused_naming_the_argument(field, colour, name, run):
    with pytest.raises(TypeError, match=REFUSAL.format(FIRST_ARRAY.get(name, "image"))):
        run(field, colour, masked)


def test_a_masked_array_given_by_keyword_or_as_a_later_argument_is_named_and_only_masked_arrays_are_refused():
    image = np.ones((8, 8), np.float32)
    with pytest.raises(TypeError, match=REFUSAL.format("src")):
        vantu.dt_filter(image, masked(image), 2.0, 0.1)
    with pytest.raises(TypeError, match=REFUSAL.format("image")):
        vantu.gaussian_blur(sigma=1.0, image=masked(image))
    with pytest.raises(TypeError, match=REFUSAL.format("starless")):
        wcs = vantu.Wcs.from_center_scale_rotation((83.8, -5.4), (4, 4), 2.0)
        vantu.ParallaxVideo(masked(np.ones((8, 8, 3), np.float32)), image, wcs, distance_pc=500, online=False)
    # Filled arrays and other ndarray subclasses are read.
    image = np.linspace(0.0, 1.0, 64, dtype=np.float32).reshape(8, 8)
    clipped = np.ma.masked_greater(image, 0.9)
    assert np.array_equal(vantu.stretch(clipped.filled(0.9)), vantu.stretch(np.minimum(image, np.float32(0.9))))

    class Frame(np.ndarray):
        pass

    assert np.array_equal(vantu.gaussian_blur(image.view(Frame), 1.0), vantu.gaussian_blur(image, 1.0))
