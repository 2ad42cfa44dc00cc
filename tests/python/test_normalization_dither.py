"""Normalization of dithered frames: one star field under one sky, shifted by whole, quarter and
half pixels and rotated, keeps gain 1 whatever the sub-pixel phase the resampler meets, and its
stack keeps the reference's units and large-scale flatness."""
import functools
import math

import numpy as np
import pytest

import vantu
import vantu_testing as vt
from registration_fields import frame_points_for, render, similarity_matrix, star_positions

WIDTH, HEIGHT = 1024, 768
SKY, READ_NOISE = 600.0, 5.0
PSF_SIGMA = 1.6

# frame -> reference similarities (scale, rotation, tx, ty)
DITHERS = {
    "whole": (1.0, 0.0, 5.0, 3.0),
    "quarter": (1.0, 0.0, 0.25, 0.0),
    "half": (1.0, 0.0, 0.5, 0.5),
    "whole and half": (1.0, 0.0, 5.5, -2.5),
    "rotated": (1.0, math.radians(0.4), 4.3, -3.2),
}
INTERPOLATIONS = ["bilinear", "lanczos3"]


def expected_counts(points, fluxes, level=1.0):
    """Sky plus point-sampled Gaussian stars, in photo-electrons."""
    return render(points, fluxes * level, WIDTH, HEIGHT, sigma=PSF_SIGMA, sky=SKY * level).astype(np.float64)


def exposed(counts, rng):
    """Shot noise of the counts and read noise."""
    return (rng.poisson(counts) + rng.normal(0.0, READ_NOISE, counts.shape)).astype(np.float32)


@pytest.fixture(scope="module")
def field():
    rng = np.random.default_rng(84)
    points, fluxes = star_positions(260, WIDTH, HEIGHT, rng, margin=20, spacing=14)
    truth = expected_counts(points, fluxes)
    reference = exposed(truth, rng)
    frames = {name: exposed(expected_counts(frame_points_for(points, similarity_matrix(*dither)), fluxes), rng)
              for name, dither in DITHERS.items()}
    return points, fluxes, truth, reference, vt.reference_model(reference), frames


@pytest.fixture(scope="module")
def registered(field):
    """Registration results of every dithered frame, by (interpolation, options)."""
    _, _, _, reference, _, frames = field

    @functools.cache
    def results(interpolation, **options):
        chosen = dict(options, interpolation=interpolation)
        model = vt.reference_model(reference, chosen)
        out = {name: vt.register_frame(reference, model, frame, options=chosen) for name, frame in frames.items()}
        for name, result in out.items():
            assert "rejected" not in result, (name, result)
        return out

    return results


def map_gains(map_tuple):
    return np.array(map_tuple[7])


# "local-background" with fewer reference stars than star photometry needs takes its gain from
# the whole-frame fit.
MODES = {
    "global": dict(normalization="global"),
    "local": dict(normalization="local"),
    "local-background fallback": dict(normalization="local-background", maximum_stars=10),
}


@pytest.mark.parametrize("interpolation", INTERPOLATIONS)
# The robust gain on the ~20000 samples of a whole-frame fit scatters by about 1 % (one sigma).
@pytest.mark.parametrize("mode, tolerance", [("global", 0.02), ("local", 0.05), ("local-background fallback", 0.03)])
def test_gains_do_not_follow_the_dither(registered, interpolation, mode, tolerance):
    for name, result in registered(interpolation, **MODES[mode]).items():
        assert np.abs(map_gains(result["map"]) - 1.0).max() < tolerance, (name, map_gains(result["map"]))


@pytest.mark.parametrize("model", ["similarity", "affine"])
def test_gain_where_the_dispersion_holds_signal(field, model):
    """A sky gradient twice the noise dominates the dispersion; resampling leaves it whole,
    so scaling the resampled dispersion by the kernel's noise factor would halve this gain."""
    points, fluxes, _, _, _, _ = field
    rng = np.random.default_rng(11)
    yy, xx = np.mgrid[0:HEIGHT, 0:WIDTH]
    gradient = 150.0 * (xx / WIDTH - 0.5) + 75.0 * (yy / HEIGHT - 0.5)
    reference = exposed(expected_counts(points, fluxes) + gradient, rng)
    options = dict(model=model)
    moved = frame_points_for(points, similarity_matrix(*DITHERS["half"]))
    shifted_gradient = 150.0 * ((xx + 0.5) / WIDTH - 0.5) + 75.0 * ((yy + 0.5) / HEIGHT - 0.5)
    frame = exposed(expected_counts(moved, fluxes) + shifted_gradient, rng)
    result = vt.register_frame(reference, vt.reference_model(reference, options), frame, options=options)
    assert (result["warp"] is not None) == (model == "affine")
    assert abs(result["mean_gain"] - 1.0) < 0.02, result["mean_gain"]


def stack_of(field, results):
    """The equal-weight mean of the reference and the registered frames, as integrated without rejection."""
    reference = field[3]
    return np.nanmean(np.stack([reference] + [result["image"] for result in results.values()]), axis=0)


def aperture_sums(image, points, radius=5.0):
    yy, xx = np.mgrid[0:HEIGHT, 0:WIDTH]
    sums = []
    for x, y in points:
        x0, y0 = int(x) - 6, int(y) - 6
        window = image[y0:y0 + 14, x0:x0 + 14]
        inside = (xx[y0:y0 + 14, x0:x0 + 14] - x) ** 2 + (yy[y0:y0 + 14, x0:x0 + 14] - y) ** 2 <= radius**2
        sums.append(float(np.sum(window[inside] - SKY)))
    return np.array(sums)


@pytest.mark.parametrize("interpolation", INTERPOLATIONS)
def test_stack_keeps_the_reference_star_fluxes(field, registered, interpolation):
    points, fluxes, truth = field[:3]
    bright = fluxes > 1e4
    stack = stack_of(field, registered(interpolation, normalization="global"))
    ratios = aperture_sums(stack, points[bright]) / aperture_sums(truth, points[bright])
    assert abs(np.median(ratios) - 1.0) < 0.02, np.median(ratios)


def block_mean_spread(image, block=64):
    """Spread of the block means over the part every frame covers."""
    inner = image[block:HEIGHT - block, block:WIDTH - block]
    rows, columns = inner.shape[0] // block, inner.shape[1] // block
    means = inner[:rows * block, :columns * block].reshape(rows, block, columns, block).mean(axis=(1, 3))
    return float(means.std())


@pytest.mark.parametrize("interpolation", INTERPOLATIONS)
def test_local_adds_no_block_pattern(field, registered, interpolation):
    truth = field[2]
    spreads = {mode: block_mean_spread(stack_of(field, registered(interpolation, normalization=mode)) - truth)
               for mode in ("none", "local")}
    assert spreads["local"] < 1.5 * spreads["none"], spreads


@pytest.mark.parametrize("interpolation", INTERPOLATIONS)
def test_a_fainter_frame_keeps_the_gain_of_its_own_statistics(field, interpolation):
    """Transparency scales signal and sky alike; the gain is what the frame's undisturbed statistics give."""
    points, fluxes, _, reference, model, _ = field
    rng = np.random.default_rng(7)
    moved = frame_points_for(points, similarity_matrix(*DITHERS["half"]))
    fainter = exposed(expected_counts(moved, fluxes, level=0.7), rng)
    unresampled = map_gains(vt.fit_normalization(reference, fainter, "global"))
    result = vt.register_frame(reference, model, fainter, options=dict(interpolation=interpolation))
    assert unresampled[0] > 1.15  # the fit sees the fainter frame
    assert abs(result["mean_gain"] / unresampled[0] - 1.0) < 0.02, (result["mean_gain"], unresampled)


def test_live_stack_of_dithered_frames_stays_in_reference_units(field):
    points, fluxes, truth, reference, _, frames = field
    stacker = vantu.LiveStacker.from_array(reference, options=vantu.StackOptions(rejection="none"))
    for name, frame in frames.items():
        disposition = stacker.push(frame)
        assert disposition.accepted and abs(disposition.normalization_mean_gain - 1.0) < 0.02, name
    stack = stacker.snapshot().image
    bright = fluxes > 1e4
    ratios = aperture_sums(stack, points[bright]) / aperture_sums(truth, points[bright])
    assert abs(np.median(ratios) - 1.0) < 0.02, np.median(ratios)
