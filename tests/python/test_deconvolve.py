"""deconvolve: bit for bit against a NumPy float32 statement of the restoration, its
properties on a blurred star, masked data, and the error order."""

import math

import numpy as np
import pytest

import vantu
import vantu_testing
import deconvolution_reference as ref

F32 = np.float32


@pytest.mark.parametrize("fwhm, radius", [(0.25, 1), (1.0, 2), (2.0, 3), (100.0, 128)])
def test_taps_follow_the_formula(fwhm, radius):
    taps = np.array(vantu_testing.deconvolution_taps(fwhm), F32)
    assert taps.size == 2 * radius + 1
    # The exponent is formed in float32 as the engine forms it: at fwhm 0.25 it is about -44, so
    # its rounding alone moves the side taps by tens of ulp.
    sigma = F32(fwhm) * F32(0.4246609)
    t = [F32(F32(i) / sigma) for i in range(-radius, radius + 1)]
    raw = np.array([math.exp(float(F32(F32(v * v) * F32(-0.5)))) for v in t], F32)
    total = F32(-0.0)
    for tap in raw:  # the normalizing sum is sequential float32 too
        total = F32(total + tap)
    expected = (raw / total).astype(F32)
    ulps = np.abs(taps.view(np.int32).astype(np.int64) - expected.view(np.int32).astype(np.int64))
    assert ulps.max() <= 1


def star_field(shape, seed=3):
    rng = np.random.default_rng(seed)
    image = rng.normal(0.1, 0.01, shape).astype(F32)
    yy, xx = np.mgrid[: shape[0], : shape[1]]
    for _ in range(3):
        cy, cx = rng.uniform(0, shape[0]), rng.uniform(0, shape[1])
        star = 0.8 * np.exp(-((yy - cy) ** 2 + (xx - cx) ** 2) / (2 * 1.5**2))
        image += (star[..., None] if image.ndim == 3 else star).astype(F32)
    return image


@pytest.mark.parametrize("shape", [(9, 11), (7, 5), (13, 1), (1, 9), (6, 4, 3)])
@pytest.mark.parametrize("iterations", [1, 4])
@pytest.mark.parametrize("masked", [False, True])
def test_matches_the_reference_bit_for_bit(shape, iterations, masked):
    image = star_field(shape)
    if masked:
        image.reshape(-1)[[0, 5]] = [np.nan, np.inf]
    fwhm = 2.5  # radius 4: every shape here is at most 2r wide on some axis
    taps = vantu_testing.deconvolution_taps(fwhm)
    out = vantu.deconvolve(image, psf_fwhm=fwhm, iterations=iterations, masked=masked)
    expected = ref.deconvolve(image, taps, iterations=iterations, masked=masked)
    assert out.dtype == F32 and out.shape == image.shape
    assert np.array_equal(out.view(np.int32), expected.view(np.int32))


def test_wide_image_with_interior_columns_matches_the_reference():
    image = star_field((20, 37))
    taps = vantu_testing.deconvolution_taps(1.5)
    out = vantu.deconvolve(image, psf_fwhm=1.5, noise_fraction=0.0, amount=1.0)
    assert np.array_equal(out, ref.deconvolve(image, taps, noise_fraction=0.0, amount=1.0))


@pytest.mark.parametrize("build", ["baseline", "avx2"])
def test_kernel_builds_and_worker_counts_agree(build):
    image = star_field((90, 70, 3))
    expected = vantu.deconvolve(image, psf_fwhm=3.0)
    try:
        vantu_testing.force_deconvolution_kernels(build)
    except RuntimeError:
        pytest.skip(f"no {build} build on this processor")
    try:
        vantu_testing.limit_workers(1)
        single = vantu.deconvolve(image, psf_fwhm=3.0)
        vantu_testing.limit_workers(0)
        pooled = vantu.deconvolve(image, psf_fwhm=3.0)
    finally:
        vantu_testing.limit_workers(0)
        vantu_testing.force_deconvolution_kernels(None)
    assert np.array_equal(single, expected) and np.array_equal(pooled, expected)


def test_blurred_star_gets_narrower_and_keeps_its_flux():
    from astropy.modeling import fitting, models

    yy, xx = np.mgrid[:41, :41]
    star = (0.05 + np.exp(-((yy - 20.3) ** 2 + (xx - 19.8) ** 2) / (2 * 2.5**2))).astype(F32)
    out = vantu.deconvolve(star, psf_fwhm=2.5 * 2.3548, iterations=10, amount=1.0)
    fitter = fitting.LevMarLSQFitter()

    def width(image):
        model = models.Gaussian2D(1.0, 20, 20, 2, 2) + models.Const2D(0.05)
        fit = fitter(model, xx, yy, image)
        return math.hypot(fit.x_stddev_0.value, fit.y_stddev_0.value)

    assert width(out) < 0.95 * width(star)
    assert abs(out.astype(np.float64).sum() / star.astype(np.float64).sum() - 1) < 1e-4


@pytest.mark.parametrize("image, keywords", [
    (np.full((8, 9), 0.3, F32), {}),
    (np.full((8, 9, 3), -2.0, F32), {"masked": True}),
    (star_field((8, 9)), {"amount": 0.0}),
])
def test_unchanged_bit_for_bit(image, keywords):
    out = vantu.deconvolve(image, psf_fwhm=2.0, **keywords)
    assert np.array_equal(out.view(np.int32), image.view(np.int32))


def test_masked_samples_stay_and_do_not_darken_neighbours():
    image = np.full((30, 30), 0.5, F32)
    image[10, 10] = 0.9
    image[:, :3] = np.nan
    image[20, 20], image[21, 5] = np.inf, -np.inf
    out = vantu.deconvolve(image, psf_fwhm=3.0, masked=True)
    missing = ~np.isfinite(image)
    assert np.array_equal(out[missing].view(np.int32), image[missing].view(np.int32))
    # The column beside the NaN border keeps the flat level.
    assert np.all(np.abs(out[:8, 3] - 0.5) < 1e-4)


def test_masked_without_missing_samples_equals_unmasked():
    image = star_field((25, 19, 3))
    assert np.array_equal(vantu.deconvolve(image, psf_fwhm=2.0, masked=True), vantu.deconvolve(image, psf_fwhm=2.0))


def test_negative_minimum_is_shifted_and_restored():
    image = star_field((15, 16)) - F32(5.1)
    assert image.min() < -5
    taps = vantu_testing.deconvolution_taps(2.0)
    out = vantu.deconvolve(image, psf_fwhm=2.0)
    assert np.array_equal(out, ref.deconvolve(image, taps))
    assert abs(out.mean() - image.mean()) < 1e-3


def test_three_channels_equal_each_channel_alone():
    image = star_field((21, 17, 3))
    image[..., 1] *= 3
    out = vantu.deconvolve(image, psf_fwhm=2.2, iterations=3)
    for c in range(3):
        alone = vantu.deconvolve(np.ascontiguousarray(image[..., c]), psf_fwhm=2.2, iterations=3)
        assert np.array_equal(out[..., c], alone)


PREFIX = "^invalid deconvolution request: "
GOOD = np.ones((4, 4), F32) * np.arange(4, dtype=F32)

ERRORS = [
    ((np.zeros((4, 4)),), {"psf_fwhm": 2.0}, TypeError, "image"),
    ((GOOD,), {}, TypeError, "psf_fwhm"),
    ((GOOD,), {"psf_fwhm": "2"}, TypeError, "psf_fwhm"),
    ((GOOD,), {"psf_fwhm": 2.0, "iterations": -1}, OverflowError, None),
    ((GOOD,), {"psf_fwhm": 2.0, "iterations": 1.5}, TypeError, "iterations"),
    ((GOOD,), {"psf_fwhm": 2.0, "max_correction": None}, TypeError, "max_correction"),
    ((GOOD,), {"psf_fwhm": 2.0, "masked": 1}, TypeError, "masked"),
    ((np.zeros((4, 4, 4), F32),), {"psf_fwhm": 0.0},
     ValueError, r"image arrays must have shape \(height, width\) or \(height, width, 3\)"),
    ((np.zeros((4, 4, 1), F32),), {"psf_fwhm": 2.0}, ValueError, "image arrays must have shape"),
    ((np.zeros((4, 3), F32).T,), {"psf_fwhm": 2.0}, ValueError, "image arrays must be C-contiguous"),
    ((GOOD,), {"psf_fwhm": 0.24, "iterations": 0}, vantu.EngineError,
     PREFIX + r"psf_fwhm must be finite and in \[0.25, 100\] pixels$"),
    ((GOOD,), {"psf_fwhm": 100.5}, vantu.EngineError, PREFIX + "psf_fwhm "),
    ((GOOD,), {"psf_fwhm": math.nan}, ValueError, "^argument 'psf_fwhm': must be a finite number, got NaN$"),
    ((GOOD,), {"psf_fwhm": 2.0, "iterations": 0, "amount": 2.0}, vantu.EngineError,
     PREFIX + "iterations must be in 1..=50$"),
    ((GOOD,), {"psf_fwhm": 2.0, "iterations": 51}, vantu.EngineError, PREFIX + "iterations"),
    ((GOOD,), {"psf_fwhm": 2.0, "amount": 1.5}, vantu.EngineError, PREFIX + r"amount must be finite and in \[0, 1\]$"),
    ((GOOD,), {"psf_fwhm": 2.0, "noise_fraction": 0.3}, vantu.EngineError,
     PREFIX + r"noise_fraction must be finite and in \[0, 0.25\]$"),
    ((GOOD,), {"psf_fwhm": 2.0, "max_correction": 0.5}, vantu.EngineError,
     PREFIX + r"max_correction must be finite and in \[1, 100\]$"),
    ((np.zeros((0, 4), F32),), {"psf_fwhm": 2.0}, vantu.EngineError,
     PREFIX + "dimensions must be non-zero and channel count must be 1 or 3$"),
    ((np.where(GOOD > 1, np.nan, GOOD).astype(F32),), {"psf_fwhm": 2.0}, vantu.EngineError,
     PREFIX + "all input samples must be finite$"),
    ((np.full((4, 4), np.nan, F32),), {"psf_fwhm": 2.0, "masked": True}, vantu.EngineError,
     PREFIX + "at least one input sample must be finite$"),
]


@pytest.mark.parametrize("args, keywords, error, text", ERRORS)
def test_errors_in_their_order(args, keywords, error, text):
    with pytest.raises(error, match=text):
        vantu.deconvolve(*args, **keywords)


def test_psf_fwhm_narrowing_to_one_hundred_passes():
    vantu.deconvolve(GOOD, psf_fwhm=100.000001)
    vantu.deconvolve(GOOD, psf_fwhm=np.float32(100.0), masked=np.bool_(True))
