"""The CFA impulse filter against a scipy.ndimage.generic_filter oracle, and its refusals."""

import numpy as np
import pytest
from scipy import ndimage

import vantu_testing as vt


def oracle(image, step, low, high):
    """Same-colour footprint, median and MAD of the finite neighbours, as float32."""
    size = 2 * step + 1
    footprint = np.zeros((size, size), bool)
    footprint[::step, ::step] = True
    footprint[step, step] = False

    def median(values):
        values = np.sort(values.astype(np.float32))
        half = len(values) // 2
        return values[half] if len(values) % 2 else np.float32((values[half - 1] + values[half]) * np.float32(0.5))

    def replacement(values):
        finite = values[np.isfinite(values)].astype(np.float32)
        return np.nan if finite.size < 5 else median(finite)

    def sigma(values):
        finite = values[np.isfinite(values)].astype(np.float32)
        if finite.size < 5:
            return np.nan
        m = median(finite)
        return max(np.float32(median(np.abs(finite - m)) * np.float32(1.4826)), np.float32(2.0 ** -126))

    planes = image[..., None] if image.ndim == 2 else image
    out = planes.copy()
    count = 0
    for k in range(planes.shape[2]):
        plane = planes[..., k].astype(np.float64)
        m = ndimage.generic_filter(plane, replacement, footprint=footprint, mode="constant", cval=np.nan).astype(np.float32)
        s = ndimage.generic_filter(plane, sigma, footprint=footprint, mode="constant", cval=np.nan).astype(np.float32)
        c = planes[..., k]
        d = c - m
        hit = np.isfinite(c) & np.isfinite(m) & ((d > np.float32(high) * s) | (-d > np.float32(low) * s))
        out[..., k][hit] = m[hit]
        count += int(hit.sum())
    return out.reshape(image.shape), count


def fixture(seed, shape):
    rng = np.random.default_rng(seed)
    image = rng.normal(1000, 20, shape).astype(np.float32)
    flat = image.reshape(-1)
    flat[rng.integers(0, flat.size, 12)] = 30000     # hot
    flat[rng.integers(0, flat.size, 12)] = 10        # cold
    flat[rng.integers(0, flat.size, 6)] = np.nan
    image[0, 3] = 40000                               # on an edge
    image[-1, -1] = 40000                             # in a corner
    return image


@pytest.mark.parametrize("seed, shape, pattern, low, high", [
    (1, (24, 30), "RGGB", 5.0, 5.0),
    (2, (17, 23), "GBRG", 3.0, 8.0),
    (3, (20, 21), None, 4.0, 4.0),
    (4, (12, 14, 3), None, 3.0, 3.0),
])
def test_matches_the_scipy_oracle(seed, shape, pattern, low, high):
    image = fixture(seed, shape)
    filtered, count = vt.filter_cfa_impulses(image, pattern, low, high)
    want, want_count = oracle(image, 2 if pattern else 1, low, high)
    np.testing.assert_array_equal(filtered, want)
    assert count == want_count > 0


def test_hot_photosite_and_constant_frames():
    frame = np.full((10, 10), 100, np.float32)
    frame[5, 5] = 1000
    for pattern in ("RGGB", None):
        filtered, count = vt.filter_cfa_impulses(frame, pattern, 1e-30, 1e-30)
        assert count == 1 and np.all(filtered == 100)
    assert vt.filter_cfa_impulses(np.full((10, 10), 7, np.float32), "RGGB", 0.1, 0.1)[1] == 0
    assert vt.filter_cfa_impulses(frame[:4], "RGGB", 3, 3) [1] == 0
    assert vt.filter_cfa_impulses(np.full((3, 3), 1, np.float32), None, 3, 3)[1] == 0


def test_adjacent_hot_pixels_of_a_mono_frame():
    frame = np.full((9, 9), 100, np.float32)
    frame[4, 4] = frame[4, 5] = 5000
    filtered, count = vt.filter_cfa_impulses(frame, None, 5, 5)
    assert count == 2 and np.all(filtered == 100)


@pytest.mark.parametrize("image, pattern, low, high, message", [
    (np.zeros((8, 8), np.float32), None, 0.0, 3.0, "impulse filter sigmas must be positive finite numbers"),
    (np.zeros((8, 8), np.float32), None, 3.0, float("inf"), "impulse filter sigmas must be positive finite numbers"),
    (np.zeros((8, 8), np.float32), None, float("nan"), 3.0, "impulse filter sigmas must be positive finite numbers"),
    (np.zeros((8, 8, 3), np.float32), "RGGB", 3.0, 3.0, "a CFA impulse filter needs a one-channel image"),
])
def test_refusals(image, pattern, low, high, message):
    with pytest.raises(ValueError, match=f"^calibration error: {message}$"):
        vt.filter_cfa_impulses(image, pattern, low, high)
