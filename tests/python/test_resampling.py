"""Resampling onto the reference grid (through vantu_testing): bilinear against SciPy's
map_coordinates on the same inverse-mapped positions, Lanczos-3 against its own definition,
photosite sampling, the border rule and the refusals."""
import math

import numpy as np
import pytest
from scipy import ndimage

import vantu_testing as vt

NAN = np.float32("nan")


def inverse_similarity(similarity, xs, ys):
    """The resampler's reference -> source mapping, in float64 as it computes it."""
    scale, rotation, tx, ty = similarity
    c, d = math.cos(rotation) / scale, math.sin(rotation) / scale
    dx, dy = xs - tx, ys - ty
    return c * dx + d * dy, c * dy - d * dx


def apply_warp(warp, xs, ys):
    order, xc, yc, cx, cy, scale = warp
    u, v = (xs - cx) / scale, (ys - cy) / scale
    basis = [np.ones_like(u), u, v, u * u, u * v, v * v][: 3 if order == 1 else 6]
    return sum(k * b for k, b in zip(xc, basis)), sum(k * b for k, b in zip(yc, basis))


def reference_positions(region):
    x, y, width, height = region
    return np.meshgrid(np.arange(x, x + width, dtype=np.float64), np.arange(y, y + height, dtype=np.float64))


def scipy_bilinear(image, sx, sy):
    """map_coordinates(order=1, mode='nearest') on the positions, NaN outside the border rule."""
    height, width = image.shape[:2]
    inside = (sx >= -1e-9) & (sx <= width - 1 + 1e-9) & (sy >= -1e-9) & (sy <= height - 1 + 1e-9)
    px, py = np.clip(sx, 0, width - 1), np.clip(sy, 0, height - 1)
    planes = image[..., None] if image.ndim == 2 else image
    out = np.stack([ndimage.map_coordinates(planes[..., c].astype(np.float64), [py, px], order=1, mode="nearest")
                    for c in range(planes.shape[2])], axis=-1)
    out[~inside] = np.nan
    return out.reshape(sx.shape + image.shape[2:])


def textured(height, width, channels, seed, nan_fraction=0.0):
    rng = np.random.default_rng(seed)
    shape = (height, width) if channels == 1 else (height, width, channels)
    image = (100 + 50 * rng.random(shape)).astype(np.float32)
    if nan_fraction:
        image[rng.random(shape) < nan_fraction] = NAN
    return image


@pytest.mark.parametrize("channels", [1, 3])
@pytest.mark.parametrize("transform", [
    {"similarity": (1.0, 0.0, 0.0, 0.0)},
    {"similarity": (1.03, 0.21, 3.7, -2.2)},
    {"similarity": (0.97, -1.3, 20.5, 31.25)},
    {"warp": (1, [18.0, 18.5, 0.4], [15.0, -0.3, 19.0], 18.5, 14.5, 18.5)},
    {"warp": (2, [18.0, 18.5, 0.4, 0.6, -0.2, 0.1], [15.0, -0.3, 19.0, 0.05, 0.3, -0.4], 18.5, 14.5, 18.5)},
])
@pytest.mark.parametrize("region", [(0, 0, 37, 29), (5, 3, 20, 17)])
@pytest.mark.parametrize("nan_fraction", [0.0, 0.02])
def test_bilinear_matches_scipy(channels, transform, region, nan_fraction):
    image = textured(29, 37, channels, seed=channels, nan_fraction=nan_fraction)
    xs, ys = reference_positions(region)
    if "similarity" in transform:
        sx, sy = inverse_similarity(transform["similarity"], xs, ys)
    else:
        sx, sy = apply_warp(transform["warp"], xs, ys)
    ours = vt.resample(image, 37, 29, region, mode="bilinear", **transform)
    expected = scipy_bilinear(image, sx, sy)
    assert ours.shape == expected.shape
    np.testing.assert_array_equal(np.isnan(ours), np.isnan(expected))
    np.testing.assert_allclose(ours, expected, rtol=1e-6, equal_nan=True)


@pytest.mark.parametrize("channels", [1, 3])
def test_lanczos_reproduces_integer_shifts(channels):
    image = textured(40, 50, channels, seed=3)
    ours = vt.resample(image, 50, 40, (0, 0, 50, 40), similarity=(1.0, 0.0, 3.0, -2.0), mode="lanczos3")
    expected = np.full_like(image, NAN)
    expected[0:38, 3:50] = image[2:40, 0:47]
    np.testing.assert_allclose(ours, expected, rtol=1e-6, equal_nan=True)


def test_lanczos_beats_bilinear_on_a_band_limited_signal():
    xs = np.arange(96)
    image = np.tile(10 + np.sin(2 * np.pi * 0.21 * xs) + np.cos(2 * np.pi * 0.13 * xs), (24, 1)).astype(np.float32)
    shift = 0.37
    truth = 10 + np.sin(2 * np.pi * 0.21 * (xs - shift)) + np.cos(2 * np.pi * 0.13 * (xs - shift))
    errors = {}
    for mode in ("bilinear", "lanczos3"):
        out = vt.resample(image, 96, 24, (0, 0, 96, 24), similarity=(1.0, 0.0, shift, 0.0), mode=mode)
        errors[mode] = np.abs(out[10, 8:88] - truth[8:88]).max()
    assert errors["lanczos3"] < errors["bilinear"] / 4


def lanczos_table():
    g = np.arange(1025, dtype=np.float64)[:, None] / 1024
    x = np.abs(np.arange(-2, 4)[None, :] - g)
    px = np.pi * np.where(x < 1e-12, 1.0, x)
    weights = np.where(x < 1e-12, 1.0, np.where(x < 3, 3 * np.sin(px) * np.sin(px / 3) / (px * px), 0.0))
    return (weights / weights.sum(axis=1, keepdims=True)).astype(np.float32)


def guarded_pass(w, taps, tripped):
    positive = ((w[0] * taps[0] + w[2] * taps[2]) + w[3] * taps[3]) + w[5] * taps[5]
    negative = w[4] * taps[4] + w[1] * taps[1]
    if abs(negative) > np.float32(0.3) * abs(positive):
        tripped.append(True)
        return positive / (((w[0] + w[2]) + w[3]) + w[5])
    return positive + negative


def test_lanczos_guard_beside_a_bright_star():
    image = np.full((16, 40), 1.0, dtype=np.float32)
    image[7:10, 20] = [200.0, 5000.0, 300.0]
    tx, ty = 0.41, 0.23
    out = vt.resample(image, 40, 16, (0, 0, 40, 16), similarity=(1.0, 0.0, tx, ty), mode="lanczos3")
    table = lanczos_table()
    row, tripped = 8, []
    for x in range(4, 36):
        sx, sy = x - tx, row - ty
        kx, ky = math.floor(sx), math.floor(sy)
        wx = table[min(int(np.float32(sx - kx) * np.float32(1024) + np.float32(0.5)), 1024)]
        wy = table[min(int(np.float32(sy - ky) * np.float32(1024) + np.float32(0.5)), 1024)]
        rows = [guarded_pass(wx, image[ky - 2 + r, kx - 2:kx + 4], tripped) for r in range(6)]
        np.testing.assert_allclose(out[row, x], guarded_pass(wy, rows, tripped), rtol=1e-6)
    assert tripped  # the star does pull the negative lobes past the guard


def photosite_expectation(image, pattern, x_offset, y_offset):
    table = {"RGGB": (0, 1, 1, 2), "BGGR": (2, 1, 1, 0), "GRBG": (1, 0, 2, 1), "GBRG": (1, 2, 0, 1)}[pattern]
    expected = np.full_like(image, NAN)
    for y in range(image.shape[0]):
        for x in range(image.shape[1]):
            c = table[((y + y_offset) % 2) * 2 + (x + x_offset) % 2]
            expected[y, x, c] = image[y, x, c]
    return expected


@pytest.mark.parametrize("case", [
    # (mode options, similarity, what to compare)
    ({"mode": "photosite", "bayer": "RGGB"}, (1.0, 0.0, 0.0, 0.0), "photosites"),
    ({"mode": "photosite", "bayer": "GBRG", "x_offset": 1, "y_offset": 4}, (1.0, 0.0, 0.0, 0.0), "photosites"),
    ({"mode": "photosite", "bayer": "BGGR", "x_offset": 3}, (1.0, 0.0, 0.0, 0.0), "photosites"),
    # last column at (W - 1) + 5e-10: inside the tolerance, clamped onto the edge pixel
    ({"mode": "bilinear"}, (1.0, 0.0, -5e-10, 0.0), "identity"),
    ({"mode": "lanczos3"}, (1.0, 0.0, -5e-10, 0.0), "identity"),
    # first column at -2e-9: outside, so NaN
    ({"mode": "bilinear"}, (1.0, 0.0, 2e-9, 0.0), "first column NaN"),
])
def test_photosites_and_border_tolerance(case):
    options, similarity, check = case
    image = textured(6, 8, 3, seed=5)
    out = vt.resample(image, 8, 6, (0, 0, 8, 6), similarity=similarity, **options)
    if check == "photosites":
        expected = photosite_expectation(image, options["bayer"], options.get("x_offset", 0), options.get("y_offset", 0))
        np.testing.assert_array_equal(out, expected)
    elif check == "identity":
        np.testing.assert_array_equal(out, image)
    else:
        assert np.isnan(out[:, 0]).all()
        assert np.isfinite(out[:, 1:]).all()


def test_photosite_copies_non_finite_samples():
    image = textured(4, 4, 3, seed=6)
    image[0, 0, 0] = np.inf
    out = vt.resample(image, 4, 4, (0, 0, 4, 4), similarity=(1.0, 0.0, 0.0, 0.0), mode="photosite")
    assert out[0, 0, 0] == np.inf


def test_identity_bilinear_is_nan_only_beside_non_finite_neighbours():
    image = textured(5, 6, 1, seed=7)
    image[2, 3] = NAN
    out = vt.resample(image, 6, 5, (0, 0, 6, 5), similarity=(1.0, 0.0, 0.0, 0.0))
    # (3, 2) itself and the pixels whose right, lower or lower-right neighbour it is
    nan_pixels = {(2, 3), (2, 2), (1, 3), (1, 2)}
    for y in range(5):
        for x in range(6):
            if (y, x) in nan_pixels:
                assert np.isnan(out[y, x])
            else:
                assert out[y, x] == image[y, x]


def test_results_do_not_depend_on_the_worker_count():
    image = textured(300, 211, 3, seed=8, nan_fraction=0.001)
    call = lambda: vt.resample(image, 211, 300, (0, 0, 211, 300), similarity=(1.01, 0.01, 1.5, -2.5), mode="lanczos3")
    vt.limit_workers(1)
    try:
        single = call()
    finally:
        vt.limit_workers(0)
    np.testing.assert_array_equal(single, call())
    held = vt.hold_image(image)  # the benchmarks' uncopied source
    np.testing.assert_array_equal(
        single, vt.resample(held, 211, 300, (0, 0, 211, 300), similarity=(1.01, 0.01, 1.5, -2.5), mode="lanczos3"))


HUGE = 2**63
BAD_WARP = (2, [0.0, 1.0, 0.0], [0.0, 0.0, 1.0], 0.0, 0.0, 1.0)


@pytest.mark.parametrize("image_channels, arguments, message", [
    (1, dict(similarity=(0.0, 0, 0, 0), mode="photosite"), "photosite sampling needs a debayered three-channel source"),
    (1, dict(similarity=(0.0, 0, 0, 0)), "resampling transform must be finite with a positive scale"),
    (1, dict(similarity=(1.0, float("nan"), 0, 0)), "resampling transform must be finite with a positive scale"),
    (1, dict(warp=BAD_WARP), "polynomial warp must be order 1 or 2 with finite coefficients"),
    (3, dict(reference_width=0), "resampling reference dimensions must be non-zero"),
    (1, dict(region=(0, 0, 4, 0)), "resampling region dimensions must be non-zero"),
    (1, dict(region=(HUGE, 0, HUGE, 1)), "resampling region dimensions overflow"),
    (1, dict(region=(1, 0, 8, 6)), "resampling region exceeds the reference grid"),
    (1, dict(region=(0, 6, 8, 1)), "resampling region exceeds the reference grid"),
    (3, dict(reference_width=HUGE, reference_height=8, region=(0, 0, HUGE, 4)), "resampling output dimensions overflow"),
])
def test_refusals(image_channels, arguments, message):
    call = dict(reference_width=8, reference_height=6, region=(0, 0, 8, 6))
    call.update(arguments)
    if "warp" not in call and "similarity" not in call:
        call["similarity"] = (1.0, 0.0, 0.0, 0.0)
    with pytest.raises(ValueError) as error:
        vt.resample(textured(6, 8, image_channels, seed=9), **call)
    assert str(error.value) == "registration failed: " + message


@pytest.mark.parametrize("order", [1, 2])
def test_identity_warps_map_every_pixel_to_itself(order):
    image = textured(9, 11, 3, seed=10)
    zeros = [0.0] * (3 if order == 2 else 0)
    warp = (order, [5.5, 5.5, 0.0] + zeros, [4.5, 0.0, 5.5] + zeros, 5.5, 4.5, 5.5)
    for mode in ("bilinear", "lanczos3"):
        np.testing.assert_array_equal(vt.resample(image, 11, 9, (0, 0, 11, 9), warp=warp, mode=mode), image)
