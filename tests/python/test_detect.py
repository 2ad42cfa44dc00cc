import numpy as np
import pytest

import detect_reference
import vantu


def detect(image, **options):
    """vantu.detect as (x, y, flux, peak, area) tuples."""
    return [(s.x, s.y, s.flux, s.peak, s.area) for s in vantu.detect(image, **options)]


def star_field(height=210, width=301, stars=60, seed=5):
    """Gaussian stars on a gradient with noise; positions and brightness vary."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width]
    image = (300.0 + 0.3 * x + 0.2 * y + rng.normal(0.0, 6.0, (height, width))).astype(np.float32)
    for _ in range(stars):
        cx, cy = rng.uniform(0, width), rng.uniform(0, height)
        sigma = rng.uniform(1.0, 2.2)
        image += (rng.uniform(40, 3000) * np.exp(-((x - cx) ** 2 + (y - cy) ** 2) / (2 * sigma**2))).astype(np.float32)
    return image


def to_bytes(image):
    return np.clip((image - 250.0) / 12.0, 0, 255).astype(np.uint8)


def assert_same_stars(got, want):
    assert len(got) == len(want)
    for g, w in zip(got, want):
        assert g[4] == w[4]  # area, exactly
        assert g[3] == w[3]  # peak: a maximum, no rounding
        assert g[:3] == pytest.approx(w[:3], rel=1e-9, abs=1e-9)


@pytest.fixture(scope="module")
def field():
    image = star_field()
    # NaN pixels, a tile that is mostly NaN, and a bright pixel of +inf inside a star.
    image[np.unravel_index(np.argmax(image), image.shape)] = np.inf
    image[5, 7] = np.nan
    image[100:150, 0:40] = np.nan
    return image


@pytest.mark.parametrize(
    "options",
    [
        {},
        {"tile_size": 48},  # does not divide the width: a narrower last tile column
        {"tile_size": 7, "sigma": 3.0},
        {"tile_size": 1000},  # one tile for the whole image
        {"min_area": 1, "max_area": 40, "max_elongation": 1.6},
        {"ignore_border": 20, "max_stars": 17},
    ],
)
@pytest.mark.parametrize("kind", ["float32", "uint8"])
def test_matches_reference(field, kind, options):
    image = field if kind == "float32" else to_bytes(np.nan_to_num(field))
    want = detect_reference.detect(image, **options)
    assert len(want) > 5
    assert_same_stars(detect(image, **options), want)


def blank(value=10.0, shape=(40, 50)):
    return np.full(shape, value, dtype=np.float32)


def with_pixels(image, pixels, value=100.0):
    image = image.copy()
    for y, x in pixels:
        image[y, x] = value
    return image


def block(top, left, rows=3, cols=3):
    return [(top + r, left + c) for r in range(rows) for c in range(cols)]


# (image, options, expected stars as (x, y, area)); every image has a flat background, so the
# tile noise is the floor and any sample above the background is signal.
EDGE_CASES = {
    "flat image": (blank(), {}, []),
    "hot pixel below min_area": (with_pixels(blank(), [(20, 20)]), {}, []),
    "hot pixel with min_area 1": (with_pixels(blank(), [(20, 20)]), {"min_area": 1}, [(20.0, 20.0, 1)]),
    "line of five": (with_pixels(blank(), [(20, x) for x in range(10, 15)]), {}, []),
    "2x2 block": (with_pixels(blank(), block(10, 30, 2, 2)), {}, [(30.5, 10.5, 4)]),
    "corner-touching blobs are one region": (
        with_pixels(blank(), block(10, 10, 2, 2) + block(12, 12, 2, 2)), {"max_elongation": 10},
        [(11.5, 11.5, 8)]),
    "star in column 0": (with_pixels(blank(), block(20, 0, 3, 1) + [(21, 1)]), {}, [(0.25, 21.0, 4)]),
    "border keeps cx = B": (with_pixels(blank(), block(19, 4)), {"ignore_border": 5}, [(5.0, 20.0, 9)]),
    "border refuses cx < B": (with_pixels(blank(), block(19, 3)), {"ignore_border": 5}, []),
    "border refuses cx = W - B": (with_pixels(blank(), block(19, 44)), {"ignore_border": 5}, []),
    "border keeps cx = W - B - 1": (with_pixels(blank(), block(19, 43)), {"ignore_border": 5}, [(44.0, 20.0, 9)]),
    "border wider than half the image": (with_pixels(blank(), block(19, 20)), {"ignore_border": 26}, []),
    "max_stars 0": (with_pixels(blank(), block(5, 5) + block(20, 20)), {"max_stars": 0}, []),
    "max_stars above the count": (with_pixels(blank(), block(5, 5)), {"max_stars": 10**12}, [(6.0, 6.0, 9)]),
    "area above max_area": (with_pixels(blank(), block(5, 5, 4, 4)), {"max_area": 15}, []),
    "equal fluxes keep raster order": (
        with_pixels(blank(), block(30, 5) + block(5, 40) + block(5, 20)), {},
        [(21.0, 6.0, 9), (41.0, 6.0, 9), (6.0, 31.0, 9)]),
    "infinity in a star refuses it": (
        with_pixels(with_pixels(blank(), block(10, 10)), [(11, 11)], np.inf), {}, []),
    "NaN pixels never join a region": (
        with_pixels(with_pixels(blank(), block(10, 10)), [(11, 11)], np.nan), {}, [(11.0, 11.0, 8)]),
    "tile mostly NaN has no signal": (
        with_pixels(with_pixels(blank(), block(10, 10) + block(10, 40)),
                    [(y, x) for y in range(0, 40) for x in range(0, 25) if (y, x) not in block(10, 10)],
                    np.nan),
        {"tile_size": 25}, [(41.0, 11.0, 9)]),
}


def positions(stars):
    return [(x, y, area) for x, y, _, _, area in stars]


@pytest.mark.parametrize("case", EDGE_CASES.values(), ids=EDGE_CASES.keys())
def test_edge_cases(case):
    image, options, expected = case
    got = positions(detect(image, **options))
    assert got == [pytest.approx(e) for e in expected]
    assert got == [pytest.approx(e) for e in positions(detect_reference.detect(image, **options))]


def test_byte_route_counts_in_full_scale_and_uses_the_upper_middle():
    # Half the tile at 10, half at 12: the background is the upper middle, 12, so only
    # samples above 12 are signal; weights are (p - 12) / 255.
    image = np.full((10, 10), 10, dtype=np.uint8)
    image[5:, :] = 12
    image[1:4, 1:4] = 40
    stars = detect(image, tile_size=10, min_area=1)
    assert stars == [pytest.approx((2.0, 2.0, 9 * (28 / np.float32(255)), np.float32(28) / np.float32(255), 9))]


def test_stars_are_star_objects_brightest_first():
    image = with_pixels(with_pixels(blank(), block(5, 5), 50.0), block(20, 30), 200.0)
    stars = vantu.detect(image)
    assert [type(s) for s in stars] == [vantu.Star, vantu.Star]
    assert [(s.x, s.y, s.flux, s.area) for s in stars] == [(31.0, 21.0, 9 * 190.0, 9), (6.0, 6.0, 9 * 40.0, 9)]
    assert isinstance(stars[0].peak, float) and isinstance(stars[0].area, int)
    # A uint8 image reports in units of full scale; peaks are 32-bit values widened.
    (star,) = vantu.detect(with_pixels(np.zeros((20, 20), np.uint8), block(5, 5), 26))
    assert star.peak == float(np.float32(26) / np.float32(255)) and star.flux == pytest.approx(9 * 26 / 255)


@pytest.mark.parametrize(
    "image",
    [np.zeros((0, 5), np.float32), np.zeros((5, 0), np.uint8), np.zeros((0, 0), np.float32)],
)
def test_zero_sized_images_give_no_stars(image):
    assert vantu.detect(image) == []


@pytest.mark.parametrize("shape", [(1, 9), (9, 1)])
@pytest.mark.parametrize("dtype", [np.float32, np.uint8])
def test_single_row_or_column_is_contiguous_in_either_order(shape, dtype):
    assert vantu.detect(np.asfortranarray(np.zeros(shape, dtype))) == []


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: vantu.detect(np.zeros((3, 4), np.float64)), ValueError,
         "image must be a 2D numpy array of float32 or uint8"),
        (lambda: vantu.detect(np.zeros((4, 4, 3), np.uint8)), ValueError,
         "image must be a 2D numpy array of float32 or uint8"),
        (lambda: vantu.detect([[1.0, 2.0]]), ValueError, "image must be a 2D numpy array of float32 or uint8"),
        (lambda: vantu.detect(np.asfortranarray(np.zeros((3, 4), np.float32))), ValueError,
         "image array is not contiguous"),
        (lambda: vantu.detect(np.zeros((4, 6), np.uint8)[:, ::2]), ValueError, "image array is not contiguous"),
        (lambda: vantu.detect(np.zeros((3, 4), np.float32), tile_size=0), ValueError, "tile_size must be at least 1"),
        # Arguments are converted before the image is looked at.
        (lambda: vantu.detect("not an image", sigma=None), TypeError, "argument 'sigma': "),
        (lambda: vantu.detect("not an image", tile_size=0), ValueError, "tile_size must be at least 1"),
        (lambda: vantu.detect(np.zeros((3, 4), np.float32), max_stars=-1), OverflowError, "argument 'max_stars': "),
        (lambda: vantu.detect(np.zeros((3, 4), np.float32), ignore_border=2**32), OverflowError,
         "argument 'ignore_border': "),
        (lambda: vantu.detect(np.zeros((3, 4), np.float32), 4.0), TypeError, "positional"),
    ],
)
def test_refusals(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert type(raised.value) is error
    assert message in str(raised.value)


def test_keywords_take_any_number():
    image = with_pixels(blank(), block(5, 5))
    assert detect(image, sigma=4, max_stars=True, max_elongation=3) == detect(image)
