"""Demosaicing against OpenCV (bilinear), colour-demosaicing (Malvar 2004) and a NumPy
transcription of VNG, and the properties every method keeps."""

import sys
import warnings
from unittest import mock

import cv2
import numpy as np
import pytest

import vantu_testing as vt
import vng_reference

# Importing colour also switches NumPy's printing to its 1.13 legacy mode, which changes
# str() of NumPy scalars for every later test; keep the options as they were.
with warnings.catch_warnings(), np.printoptions():
    warnings.simplefilter("ignore")
    import colour_demosaicing

# Without matplotlib, colour leaves mock modules in its place, which break astropy's later
# test for matplotlib.
for name in [name for name, module in sys.modules.items() if isinstance(module, mock.Mock)]:
    del sys.modules[name]

RNG = np.random.default_rng(106)
METHODS = ["vng", "mhc", "bilinear"]
PATTERNS = ["RGGB", "BGGR", "GRBG", "GBRG"]


def colours(shape, pattern, x_offset=0, y_offset=0):
    colour = vng_reference.colour_map(pattern, x_offset, y_offset)
    return np.array([[colour(x, y) for x in range(shape[1])] for y in range(shape[0])])


def balanced_mosaic(shape, low=500, high=4000):
    """Integer-valued samples whose grid of every 7th row and column holds one value, so the
    colour medians agree and the gains are 1."""
    mosaic = RNG.integers(low, high, shape).astype(np.float32)
    mosaic[::7, ::7] = (low + high) // 2
    return mosaic


def debayer(mosaic, layout, method):
    return vt.debayer_frame(np.ascontiguousarray(mosaic, dtype=np.float32), layout, method)


def test_frames_without_pattern_come_back_unchanged():
    for image in (RNG.random((5, 6), dtype=np.float32), RNG.random((5, 6, 3), dtype=np.float32)):
        out, layout = debayer(image, (None, 1, 0), "vng")
        np.testing.assert_array_equal(out, image)
        assert layout == (None, 1, 0)
    with pytest.raises(ValueError, match="^invalid image: only a one-channel CFA image can be debayered$"):
        debayer(RNG.random((5, 6, 3), dtype=np.float32), ("RGGB", 0, 0), "vng")


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("case", ["constant", "red doubled", "own colour kept", "border is bilinear",
                                  "small is bilinear", "offset is a pattern", "no balance"])
def test_properties(method, case):
    shape = (23, 30)
    if case == "constant":
        out, layout = debayer(np.ones(shape), ("RGGB", 0, 0), method)
        assert layout == ("RGGB", 0, 0) and out.shape == shape + (3,)
        np.testing.assert_array_equal(out, 1.0)
        assert vt.cfa_balance_gains(np.ones(shape, np.float32), ("RGGB", 0, 0)) == (1.0, 1.0, 1.0)
    elif case == "red doubled":
        mosaic = np.where(colours(shape, "RGGB") == 0, 2.0, 1.0).astype(np.float32)
        assert vt.cfa_balance_gains(mosaic, ("RGGB", 0, 0)) == (0.5, 1.0, 1.0)
        out, _ = debayer(mosaic, ("RGGB", 0, 0), method)
        np.testing.assert_array_equal(out, np.broadcast_to([2.0, 1.0, 1.0], out.shape))
    elif case == "own colour kept":
        mosaic = (RNG.random(shape) * 1000).astype(np.float32)
        mosaic[3, 4] = np.nan
        out, _ = debayer(mosaic, ("GBRG", 1, 0), method)
        own = np.take_along_axis(out, colours(shape, "GBRG", 1, 0)[..., None], axis=2)[..., 0]
        np.testing.assert_array_equal(own.view(np.uint32), mosaic.view(np.uint32))
    elif case == "border is bilinear":
        mosaic = (RNG.random(shape) * 1000).astype(np.float32)
        out, _ = debayer(mosaic, ("BGGR", 0, 1), method)
        bilinear, _ = debayer(mosaic, ("BGGR", 0, 1), "bilinear")
        frame = np.ones(shape, bool)
        frame[2:-2, 2:-2] = False
        np.testing.assert_array_equal(out[frame], bilinear[frame])
    elif case == "small is bilinear":
        mosaic = (RNG.random((4, 10)) * 1000).astype(np.float32)
        np.testing.assert_array_equal(debayer(mosaic, ("RGGB", 0, 0), method)[0],
                                      debayer(mosaic, ("RGGB", 0, 0), "bilinear")[0])
    elif case == "offset is a pattern":
        mosaic = (RNG.random(shape) * 1000).astype(np.float32)
        np.testing.assert_array_equal(debayer(mosaic, ("RGGB", 1, 0), method)[0],
                                      debayer(mosaic, ("GRBG", 0, 0), method)[0])
    elif case == "no balance":
        mosaic = (RNG.random(shape) * 1000 + 1).astype(np.float32)
        blue = colours(shape, "RGGB") == 2
        for spoiled in (np.where(blue, 0.0, mosaic), np.where(blue, -5.0, mosaic), np.where(blue, np.nan, mosaic)):
            assert vt.cfa_balance_gains(spoiled.astype(np.float32), ("RGGB", 0, 0)) == (1.0, 1.0, 1.0)


OPENCV_CODES = {"RGGB": cv2.COLOR_BayerBG2RGB, "BGGR": cv2.COLOR_BayerRG2RGB,
                "GRBG": cv2.COLOR_BayerGB2RGB, "GBRG": cv2.COLOR_BayerGR2RGB}


@pytest.mark.parametrize("pattern", PATTERNS)
def test_bilinear_interior_matches_opencv(pattern):
    mosaic = balanced_mosaic((40, 52))
    out, _ = debayer(mosaic, (pattern, 0, 0), "bilinear")
    expected = cv2.cvtColor(mosaic.astype(np.uint16), OPENCV_CODES[pattern]).astype(np.float32)
    np.testing.assert_allclose(out[1:-1, 1:-1], expected[1:-1, 1:-1], rtol=0, atol=1.0)


@pytest.mark.parametrize("pattern", PATTERNS)
def test_mhc_interior_matches_malvar_2004(pattern):
    mosaic = balanced_mosaic((40, 52))
    assert vt.cfa_balance_gains(mosaic, (pattern, 0, 0)) == (1.0, 1.0, 1.0)
    out, _ = debayer(mosaic, (pattern, 0, 0), "mhc")
    expected = colour_demosaicing.demosaicing_CFA_Bayer_Malvar2004(mosaic.astype(np.float64), pattern)
    np.testing.assert_allclose(out[2:-2, 2:-2], expected[2:-2, 2:-2], rtol=1e-5, atol=0)


def builds():
    return [build for build in ("baseline", "avx2", "avx512")
            if vt.vng_demosaic_rows(build, np.ones((5, 5), np.float32), ("RGGB", 0, 0), 0, 5) is not None]


@pytest.mark.parametrize("pattern, x_offset, y_offset, shape", [
    ("RGGB", 0, 0, (9, 11)), ("BGGR", 1, 0, (8, 13)), ("GRBG", 0, 1, (7, 10)), ("GBRG", 1, 1, (10, 9)),
])
def test_vng_matches_the_numpy_transcription(pattern, x_offset, y_offset, shape):
    mosaic = (RNG.random(shape) * 1000).astype(np.float32)
    mosaic[4, 5] = np.nan
    layout = (pattern, x_offset, y_offset)
    expected = vng_reference.vng(mosaic, pattern, x_offset, y_offset)
    own = colours(shape, pattern, x_offset, y_offset)
    missing = np.ones(shape + (3,), bool)
    np.put_along_axis(missing, own[..., None], False, axis=2)
    interior = np.zeros(shape, bool)
    interior[2:-2, 2:-2] = True
    missing &= interior[..., None]
    for build in builds():
        out = vt.vng_demosaic_rows(build, mosaic, layout, 0, shape[0])
        np.testing.assert_array_equal(out[missing], expected[missing])
        own_samples = np.take_along_axis(out, own[..., None], axis=2)[..., 0]
        np.testing.assert_array_equal(own_samples[interior], mosaic[interior])
        assert not out[~interior].any()


def test_vng_builds_agree_on_every_width_and_start():
    available = builds()
    for width in range(5, 34):
        mosaic = (RNG.random((12, width)) * 1000).astype(np.float32)
        mosaic[RNG.random(mosaic.shape) < 0.02] = np.nan
        for first_row, rows in ((0, 12), (1, 5), (3, 9), (7, 1)):
            outs = [vt.vng_demosaic_rows(build, mosaic, ("GRBG", width % 2, 1), first_row, rows) for build in available]
            for out in outs[1:]:
                np.testing.assert_array_equal(out.view(np.uint32), outs[0].view(np.uint32))


def test_demosaic_is_the_same_with_one_and_many_workers():
    mosaic = (RNG.random((150, 97)) * 1000).astype(np.float32)
    for method in METHODS:
        results = []
        for workers in (1, 4):
            vt.limit_workers(workers)
            results.append(debayer(mosaic, ("RGGB", 0, 0), method)[0])
        vt.limit_workers(0)
        np.testing.assert_array_equal(results[0], results[1])
