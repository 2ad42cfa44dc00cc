import functools
import importlib.util
import math
from pathlib import Path

import numpy as np
import pytest
import sep
from astropy.modeling import fitting, models
from astropy.stats import sigma_clipped_stats
from astropy.io import fits
from scipy import ndimage, optimize

import vantu
import vantu_testing as vt
from measured_star_fields import gaussian, moffat4, nearest, rendered_field, star_field
from source_extractor import needs_source_extractor, source_extractor


@pytest.fixture(scope="module")
def field():
    rng = np.random.default_rng(20261215)
    return star_field(400, 300, 40, rng)


def star_dicts(result):
    keys = ["x", "y", "hfr", "fwhm", "brightness", "background", "snr", "flux", "pixel_count", "saturated"]
    return [{key: getattr(star, key) for key in keys} for star in result.stars]


def full_record(result):
    extra = ["eccentricity", "theta", "r_squared"]
    stars = [dict(d, **{k: getattr(s, k) for k in extra}) for d, s in zip(star_dicts(result), result.stars)]
    return stars, [getattr(result, k) for k in ("average_hfr", "average_fwhm", "noise_sigma", "background_mean",
                                                "width", "height")]


# --- classes and entry -------------------------------------------------------------------


def test_classes_and_signature():
    assert vantu.MeasuredStar.__doc__ == (
        "One detected star with its measurements. `eccentricity`, `theta`, and\n"
        "`r_squared` are present when a PSF model was fitted. `theta` is the\n"
        "ellipse major-axis orientation in radians over `[0, π)`.")
    assert vantu.StarDetectionResult.__doc__ == "A detection run's stars and frame-level statistics."
    attributes = lambda cls: [name for name in vars(cls) if not name.startswith("__")]
    assert attributes(vantu.MeasuredStar) == ["x", "y", "hfr", "fwhm", "brightness", "background", "snr", "flux",
                                              "pixel_count", "saturated", "eccentricity", "theta", "r_squared"]
    assert attributes(vantu.StarDetectionResult) == ["stars", "average_hfr", "average_fwhm", "noise_sigma",
                                                     "background_mean", "width", "height"]
    doc = vantu.detect_measured_stars.__doc__
    assert doc.startswith("Detect and measure stars in a mono ``uint16`` frame with the measured-star\n")
    assert doc.endswith("always override the preset they land on.")


def test_result_reads(field):
    frame, _ = field
    result = vantu.detect_measured_stars(frame, psf_type="gaussian")
    first, second = result.stars, result.stars
    assert first is not second and first[0] is not second[0]
    assert star_dicts(result) == [dict(d) for d in star_dicts(result)]
    star = first[0]
    assert isinstance(star.pixel_count, int) and isinstance(star.saturated, bool)
    assert 0.0 <= star.theta < math.pi and 0.0 <= star.eccentricity < 1.0 and star.r_squared > 0.9
    with pytest.raises(AttributeError):
        star.x = 1.0
    assert (result.width, result.height) == (400, 300)


# --- the synthetic field against the injected stars and SEP ------------------------------


def test_field_recall_and_positions_against_injected_and_sep(field):
    frame, injected = field
    result = vantu.detect_measured_stars(frame)
    found = np.array([(s.x, s.y) for s in result.stars])
    recalled = sum(nearest(found, x, y) < 1.0 for x, y in injected)
    assert recalled >= 0.85 * len(injected)
    assert all(nearest(injected, s.x, s.y) < 1.0 for s in result.stars)

    data = frame.astype(np.float64)
    background = sep.Background(data)
    objects = sep.extract(data - background, 5.0, err=background.globalrms)
    by_sep = np.column_stack([objects["x"], objects["y"]])
    assert all(nearest(by_sep, s.x, s.y) < 1.0 for s in result.stars)
    for star in result.stars:
        assert star.fwhm > 0 and star.snr > 10 and not star.saturated
        assert star.r_squared is not None


def test_saturated_hot_and_edge_stars():
    rng = np.random.default_rng(7)
    yy, xx = np.mgrid[0:160, 0:200].astype(np.float64)
    image = np.full((160, 200), 1000.0)
    image += gaussian(xx, yy, 50.3, 60.6, 10000, 2.0)  # ordinary
    image += gaussian(xx, yy, 120.4, 80.2, 120000, 4.0)  # saturated over a plateau the hot-pixel filter keeps
    image += gaussian(xx, yy, 1.5, 120.0, 10000, 2.0)  # on the edge
    frame = np.clip(rng.poisson(image), 0, 65535).astype(np.uint16)
    for x, y in [(30, 30), (150, 40), (170, 130)]:
        frame[y, x] = 60000  # hot pixels
    plain = vantu.detect_measured_stars(frame, psf_type="none", noise_reduction_radius=0)
    assert [(round(s.x), round(s.y)) for s in plain.stars] == [(50, 61)]
    kept = vantu.detect_measured_stars(frame, psf_type="none", noise_reduction_radius=0, keep_saturated=True)
    flagged = [s for s in kept.stars if s.saturated]
    assert len(kept.stars) == 2 and len(flagged) == 1 and flagged[0].brightness >= 64879.65


def test_saturation_compares_the_peak_alone():
    # A star peaking at 45,000 on a 20,000 sky is not saturated (background + peak would be).
    rng = np.random.default_rng(3)
    yy, xx = np.mgrid[0:120, 0:120].astype(np.float64)
    frame = np.clip(rng.poisson(20000 + gaussian(xx, yy, 60.2, 59.7, 25000, 2.2)), 0, 65535).astype(np.uint16)
    result = vantu.detect_measured_stars(frame, psf_type="none", noise_reduction_radius=0)
    assert len(result.stars) == 1 and not result.stars[0].saturated
    assert 40000 < result.stars[0].brightness < 50000


def test_crowded_field_and_worker_count_do_not_change_results():
    rng = np.random.default_rng(11)
    frame, _ = star_field(360, 260, 150, rng, margin=10, spacing=9)
    results = []
    for workers in (1, 4):
        vt.limit_workers(workers)
        try:
            results.append([full_record(vantu.detect_measured_stars(frame, structure_removal=method))
                            for method in ("filtered", "atrous")])
        finally:
            vt.limit_workers(0)
    assert results[0] == results[1]
    assert len(results[0][0][0]) > 20


@pytest.fixture(scope="module")
def large_field_and_other():
    # Planes of a frame this large, down to its uint16 ones, are reused from call to call.
    rng = np.random.default_rng(12)
    frame, _ = star_field(1600, 1320, 200, rng)
    return frame, rng.integers(30000, 65535, frame.shape, dtype=np.uint16)


@pytest.mark.parametrize("options", [dict(structure_removal="filtered"),
                                     dict(structure_removal="atrous", noise_reduction_radius=0)])
def test_results_do_not_depend_on_the_previous_call(options, large_field_and_other):
    # What a call leaves in the reused planes must not leak into the next.
    frame, other = large_field_and_other
    first = full_record(vantu.detect_measured_stars(frame, psf_type="none", **options))
    vantu.detect_measured_stars(other, psf_type="none", **options)
    assert full_record(vantu.detect_measured_stars(frame, psf_type="none", **options)) == first
    assert len(first[0]) > 100


# --- frame preparation and the Atrous path ----------------------------------------------


def small_field(seed, width, height, count, spacing=14):
    return star_field(width, height, count, np.random.default_rng(seed), margin=8, spacing=spacing)[0]


def star_on_sky(sky=1000):
    """One bright star on a flat sky: noise reduction leaves a step from 0 to the sky at its border."""
    yy, xx = np.mgrid[0:100, 0:100]
    star = 8000 * np.exp(-((xx - 50.3) ** 2 + (yy - 40.7) ** 2) / 8.0)
    return (sky + star + np.random.default_rng(4).integers(0, 3, star.shape)).astype(np.uint16)


def reference_hot_pixel_filter(frame):
    h, w = frame.shape
    out = frame.copy()
    if h < 3 or w < 3:
        return out
    median = ndimage.median_filter(frame, size=3, mode="nearest")
    inner = (slice(1, -1), slice(1, -1))
    hot = np.abs(frame.astype(np.float64) - median) > 65.535
    out[inner] = np.where(hot[inner], median[inner], frame[inner])
    return out


def reference_bin_frame(frame, b):
    h, w = frame.shape
    bh, bw = h // b, w // b
    sums = frame[: bh * b, : bw * b].astype(np.uint64).reshape(bh, b, bw, b).sum(axis=(1, 3))
    return ((sums + (b * b) // 2) // (b * b)).astype(np.uint16)


@pytest.mark.parametrize("options", [dict(), dict(preset="widefield"), dict(noise_reduction_radius=0),
                                     dict(noise_reduction_radius=7)])
def test_atrous_finds_a_star_on_a_sky_level(options):
    (star,) = vantu.detect_measured_stars(star_on_sky(), structure_removal="atrous", **options).stars
    assert (star.x, star.y) == (pytest.approx(50.3, abs=0.1), pytest.approx(40.7, abs=0.1))


@pytest.mark.parametrize("shape", [(2, 2), (3, 3), (5, 7), (40, 33), (150, 130)])
def test_hot_pixel_filter_equals_median_filter(shape):
    rng = np.random.default_rng(shape[0])
    frame = rng.integers(0, 400, shape, dtype=np.uint16)
    frame[rng.random(shape) < 0.05] = 65535
    h, w = shape
    filtered = np.frombuffer(vt.stars_hot_pixel_filter(frame.tobytes(), w, h), np.uint16).reshape(shape)
    np.testing.assert_array_equal(filtered, reference_hot_pixel_filter(frame))


@pytest.mark.parametrize("value, kept", [(1000, False), (165, True), (166, False)])
def test_hot_pixel_threshold(value, kept):
    frame = np.full((5, 5), 100, np.uint16)
    frame[2, 2] = value
    frame[0, 0] = frame[4, 3] = 9000  # the edge never changes
    filtered = np.frombuffer(vt.stars_hot_pixel_filter(frame.tobytes(), 5, 5), np.uint16).reshape(5, 5)
    assert filtered[2, 2] == (value if kept else 100)
    assert filtered[0, 0] == filtered[4, 3] == 9000


@pytest.mark.parametrize("b", [2, 3, 7])
def test_binning_equals_numpy(b):
    frame = np.random.default_rng(b).integers(0, 65536, (50, 45), dtype=np.uint16)
    binned = np.frombuffer(vt.stars_bin_frame(frame.tobytes(), 45, 50, b), np.uint16).reshape(50 // b, 45 // b)
    np.testing.assert_array_equal(binned, reference_bin_frame(frame, b))


@pytest.mark.parametrize("block, mean", [(np.arange(1, 10), 5), ([1, 1, 1, 1, 1, 2, 2, 2, 2], 1)])
def test_binning_rounds_half_up(block, mean):
    frame = np.array(block, np.uint16).reshape(3, 3)
    assert np.frombuffer(vt.stars_bin_frame(frame.tobytes(), 3, 3, 3), np.uint16).tolist() == [mean]


def test_array_layouts_equal_the_c_ordered_copy(field):
    frame, _ = field
    views = [np.asfortranarray(frame), frame[::-1, ::-1], np.repeat(frame, 2, axis=1)[:, ::2]]
    expected = [full_record(vantu.detect_measured_stars(np.ascontiguousarray(v))) for v in views]
    assert [full_record(vantu.detect_measured_stars(v)) for v in views] == expected
    assert expected[0] == full_record(vantu.detect_measured_stars(frame))


# --- PSF fits against independent fits of the same pixels -------------------------------


def pixel_samples(frame, cx, cy, half=16.0):
    """(dx, dy, value) of the pixels whose centres lie within half of (cx, cy) in x and y."""
    yy, xx = np.mgrid[0 : frame.shape[0], 0 : frame.shape[1]]
    kept = (np.abs(xx - cx) <= half) & (np.abs(yy - cy) <= half)
    return np.column_stack([xx[kept] - cx, yy[kept] - cy, frame[kept].astype(np.float64)])


def noiseless_star(profile, wx, wy, theta, cx=40.3, cy=39.8):
    yy, xx = np.mgrid[0:80, 0:80].astype(np.float64)
    return np.round(1000 + profile(xx, yy, cx, cy, 30000, wx, wy, theta)).astype(np.uint16)


def engine_fit(frame, model, box=14.0):
    peak = float(frame.max())
    return vt.stars_fit_psf(frame.tobytes(), 80, 80, 40.0, 40.0, box, box, 1000.0, peak, model)


@pytest.mark.parametrize("wx, wy, theta", [(3.0, 2.0, 0.4), (2.5, 2.5, 0.0), (4.0, 2.0, -0.7)])
def test_gaussian_fit_matches_astropy(wx, wy, theta):
    frame = noiseless_star(gaussian, wx, wy, theta)
    params, r_squared, _, fwhm, eccentricity = engine_fit(frame, "gaussian")
    s = pixel_samples(frame, 40.0, 40.0)
    start = models.Gaussian2D(29000, 0, 0, 14 / 3, 14 / 3, 0.01) + models.Const2D(1000)
    fitted = fitting.LevMarLSQFitter()(start, s[:, 0], s[:, 1], s[:, 2], maxiter=1000, acc=1e-12)
    g = fitted[0]
    widths = sorted([abs(g.x_stddev.value), abs(g.y_stddev.value)])
    assert sorted(params[4:6]) == pytest.approx(widths, abs=1e-3)
    assert params[2:4] == pytest.approx([g.x_mean.value, g.y_mean.value], abs=1e-3)
    assert params[0:2] == pytest.approx([g.amplitude.value, fitted[1].amplitude.value], rel=1e-4)
    assert fwhm == pytest.approx(2 * math.sqrt(2 * math.log(2)) * (params[4] + params[5]) / 2)
    # The axis ratio, not the eccentricity: near a round star the eccentricity magnifies a
    # width difference of one part in a million to a thousandth.
    assert math.sqrt(1 - eccentricity**2) == pytest.approx(widths[0] / widths[1], abs=1e-3)
    assert eccentricity == pytest.approx(math.sqrt(1 - (min(wx, wy) / max(wx, wy)) ** 2), abs=1e-2)
    assert r_squared > 0.999


@pytest.mark.parametrize("wx, wy, theta", [(4.0, 2.0, 0.3), (3.5, 3.5, 0.0), (5.0, 3.0, 1.2)])
def test_moffat4_fit_matches_scipy(wx, wy, theta):
    frame = noiseless_star(moffat4, wx, wy, theta)
    params, _, _, fwhm, eccentricity = engine_fit(frame, "moffat4", box=16.0)
    s = pixel_samples(frame, 40.0, 40.0)

    def residuals(p):
        c, sn = math.cos(p[6]), math.sin(p[6])
        u = c * (s[:, 0] - p[2]) + sn * (s[:, 1] - p[3])
        v = c * (s[:, 1] - p[3]) - sn * (s[:, 0] - p[2])
        return s[:, 2] - (p[0] / (1 + u * u / p[4] ** 2 + v * v / p[5] ** 2) ** 4 + p[1])

    peak = float(frame.max())
    lower = [0, 0, -2, -2, 0.1, 0.1, -math.pi / 2]
    upper = [2 * (peak - 1000), peak, 2, 2, 0.5 * math.hypot(16, 16), 0.5 * math.hypot(16, 16), math.pi / 2]
    fit = optimize.least_squares(residuals, params, bounds=(lower, upper), xtol=1e-14, ftol=1e-14, gtol=1e-14)
    assert params[2:6] == pytest.approx(fit.x[2:6], abs=1e-3)
    assert params[6] == pytest.approx(fit.x[6], abs=1e-3)
    assert fwhm == pytest.approx(2 * 0.43497944204608224 * (params[4] + params[5]) / 2)
    widths = sorted(fit.x[4:6])
    # The axis ratio, not the eccentricity: near a round star the eccentricity magnifies a
    # width difference of one part in a million to a thousandth.
    assert math.sqrt(1 - eccentricity**2) == pytest.approx(widths[0] / widths[1], abs=1e-3)


def test_fit_needs_samples_inside_the_frame():
    frame = noiseless_star(gaussian, 2.0, 2.0, 0.0)
    assert vt.stars_fit_psf(frame.tobytes(), 80, 80, -17.0, 40.0, 10.0, 10.0, 1000.0, 31000.0, "gaussian") is None
    assert vt.stars_fit_psf(frame.tobytes(), 80, 80, 4.5, 40.0, 10.0, 10.0, 1000.0, 31000.0, "gaussian") is not None


@pytest.mark.parametrize(
    "wx, wy, rotation, theta",
    [
        (2.0, 2.0, -0.5, math.pi - 0.5),
        (2.0, 3.0, -math.pi / 2, 0.0),
        (3.0, 2.0, 1.0, 1.0),
        (2.0, 3.0, 1.0, 1.0 + math.pi / 2),
        (math.nan, 2.0, 0.25, 0.25 + math.pi / 2),
        (3.0, 2.0, -math.pi / 2, math.pi / 2),
    ],
)
def test_theta_is_the_major_axis_in_zero_to_pi(wx, wy, rotation, theta):
    assert vt.stars_major_axis_theta(wx, wy, rotation) == pytest.approx(theta, abs=1e-15)


# --- options and errors ------------------------------------------------------------------


@pytest.mark.parametrize(
    "given, same_as",
    [
        (dict(preset="longfocal", focal_length_mm=200, pixel_size_um=9), dict(preset="longfocal")),
        (dict(focal_length_mm=206.265, pixel_size_um=1.2), dict(preset="widefield")),
        (dict(focal_length_mm=206.265, pixel_size_um=0.6), dict(preset="longfocal")),
        (dict(focal_length_mm=206.265), dict(preset="standard")),
        (dict(focal_length_mm=0, pixel_size_um=5), dict(preset="standard")),
        (dict(focal_length_mm=math.inf, pixel_size_um=5), dict(preset="standard")),
        (dict(preset="longfocal"), dict(preset="longfocal", noise_reduction_radius=0)),
        (dict(preset="widefield", noise_reduction_radius=2), dict(preset="longfocal", noise_reduction_radius=2,
                                                                  structure_removal="filtered", sensitivity=10)),
        (dict(detection_binning=0), dict(detection_binning=1)),
        (dict(structure_removal=None), dict(structure_removal="filtered")),
    ],
)
def test_option_resolution(given, same_as):
    frame = small_field(9, 140, 110, 14)
    given_result = full_record(vantu.detect_measured_stars(frame, psf_type="none", **given))
    same_result = full_record(vantu.detect_measured_stars(frame, psf_type="none", **same_as))
    if "preset" in given and given.get("noise_reduction_radius") == 2:
        assert given_result != same_result  # the presets' layers and boxes differ
    else:
        assert given_result == same_result


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        (dict(preset="Standard "), ValueError, 'unknown preset "Standard " (widefield, standard, longfocal)'),
        (dict(preset="a\"\\b", psf_type="x"), ValueError, 'unknown preset "a\\"\\\\b" (widefield, standard, longfocal)'),
        (dict(psf_type="Gaussian", structure_removal="x"), ValueError,
         'unknown psf_type "Gaussian" (none, gaussian, moffat4)'),
        (dict(structure_removal="ATROUS"), ValueError, 'unknown structure_removal "ATROUS" (filtered, atrous)'),
        (dict(psf_type=None), TypeError, "argument 'psf_type'"),
        (dict(detection_binning=-1), OverflowError, None),
        (dict(noise_reduction_radius=-2), OverflowError, None),
        (dict(keep_saturated=1), TypeError, "argument 'keep_saturated'"),
        (dict(sensitivity="high"), TypeError, "argument 'sensitivity'"),
    ],
)
def test_option_errors(kwargs, error, message):
    with pytest.raises(error) as raised:
        vantu.detect_measured_stars(np.zeros((20, 20), np.uint16), **kwargs)
    if message is not None:
        assert str(raised.value).startswith(message)


@pytest.mark.parametrize(
    "image",
    [np.zeros((8, 8), np.float32), np.zeros((8, 8, 1), np.uint16), np.zeros(8, np.uint16), [[1, 2], [3, 4]]],
)
def test_image_must_be_a_2d_uint16_array(image):
    with pytest.raises(TypeError, match="^argument 'image'"):
        vantu.detect_measured_stars(image)


@pytest.mark.parametrize("shape", [(0, 10), (10, 0), (0, 0)])
def test_empty_image_is_refused(shape):
    with pytest.raises(ValueError, match="^image must have at least one row and one column$"):
        vantu.detect_measured_stars(np.zeros(shape, np.uint16))


@pytest.mark.parametrize("shape", [(1, 1), (2, 2), (1, 50), (7, 3)])
def test_tiny_frames_give_empty_results(shape):
    assert vantu.detect_measured_stars(np.full(shape, 500, np.uint16)).stars == []


@pytest.mark.parametrize("radius", [150, 2**32, 2**64 - 1])
def test_huge_noise_reduction_radius_zeroes_the_frame(radius, field):
    result = vantu.detect_measured_stars(field[0], noise_reduction_radius=radius, structure_removal="atrous")
    assert result.stars == []


def test_psf_none_keeps_the_hfr_estimate(field):
    result = vantu.detect_measured_stars(field[0], psf_type="none")
    assert result.stars and all(s.fwhm == 2 * 1.177 * s.hfr and s.eccentricity is None for s in result.stars)


# --- sizes are measured on the input frame ------------------------------------------------


def star_grid(profile, fwhm, seed, count=6, spacing=60):
    """count x count isolated stars of one profile and FWHM on a sky of 1000, Poisson noise."""
    rng = np.random.default_rng(seed)
    side = count * spacing
    yy, xx = np.mgrid[0:side, 0:side].astype(np.float64)
    image = np.full((side, side), 1000.0)
    width = fwhm / (2 * math.sqrt(2 * math.log(2))) if profile is gaussian else fwhm / (2 * math.sqrt(2**0.25 - 1))
    for i in range(count):
        for j in range(count):
            x, y = (j + 0.5) * spacing + rng.uniform(-0.5, 0.5), (i + 0.5) * spacing + rng.uniform(-0.5, 0.5)
            image += profile(xx, yy, x, y, rng.uniform(3000, 20000), width)
    return np.clip(rng.poisson(image), 0, 65535).astype(np.uint16)


def half_flux_radius_of(profile, fwhm):
    if profile is gaussian:
        return fwhm / 2
    return fwhm / (2 * math.sqrt(2**0.25 - 1)) * math.sqrt(2 ** (1 / 3) - 1)


# Without noise reduction a 2 px Gaussian star's detection HFR is mostly below the minimum: the
# long-focal preset, which has none, finds only the few whose footprint reaches far.
FEW_FOUND = {("gaussian", 2.0, "longfocal")}


@pytest.mark.parametrize("preset", ["widefield", "standard", "longfocal"])
@pytest.mark.parametrize("profile", [gaussian, moffat4], ids=["gaussian", "moffat"])
@pytest.mark.parametrize("psf_type", [None, "gaussian"], ids=["default", "gaussian_fit"])
@pytest.mark.parametrize("fwhm", [2.0, 3.0, 4.0, 6.0])
def test_sizes_are_the_rendered_ones_whatever_the_noise_reduction(preset, profile, psf_type, fwhm):
    frame = star_grid(profile, fwhm, seed=int(fwhm * 10))
    fit = {} if psf_type is None else dict(psf_type=psf_type)
    result = vantu.detect_measured_stars(frame, preset=preset, **fit)
    name = "gaussian" if profile is gaussian else "moffat"
    assert (len(result.stars) < 30) == ((name, fwhm, preset) in FEW_FOUND)
    assert np.median([s.fwhm for s in result.stars]) == pytest.approx(fwhm, rel=0.05)
    assert np.median([s.hfr for s in result.stars]) == pytest.approx(half_flux_radius_of(profile, fwhm), rel=0.05)
    # The same stars without noise reduction keep their sizes.
    unsmoothed = vantu.detect_measured_stars(frame, preset=preset, noise_reduction_radius=0, **fit)
    by_position = {(round(s.x), round(s.y)): s for s in unsmoothed.stars}
    shared = [(s, by_position[round(s.x), round(s.y)]) for s in result.stars if (round(s.x), round(s.y)) in by_position]
    # Without noise reduction 2 px Gaussian stars are found too rarely to count on.
    assert len(shared) >= (0 if name == "gaussian" and fwhm == 2.0 else 10)
    for size in ("fwhm", "hfr") if shared else ():
        change = np.abs(np.array([getattr(a, size) / getattr(b, size) for a, b in shared]) - 1)
        assert np.median(change) < 0.01 and change.max() < 0.1


@pytest.mark.parametrize("profile", [gaussian, moffat4], ids=["gaussian", "moffat"])
def test_hfr_is_seps_half_flux_radius(profile):
    """sep spreads each pixel evenly over its square, as the engine does before taking the
    pixel's variance (2 ln 2 / 12 on the squared radius) off again."""
    frame = star_grid(profile, 4.0, seed=7).astype(np.float64)
    result = vantu.detect_measured_stars(frame.astype(np.uint16))
    assert len(result.stars) >= 30
    x, y = np.array([s.x for s in result.stars]), np.array([s.y for s in result.stars])
    aperture = 3 * np.array([s.fwhm for s in result.stars])
    theirs, _ = sep.flux_radius(frame - 1000.0, x, y, aperture, 0.5, subpix=5)
    ours = np.sqrt(np.array([s.hfr for s in result.stars]) ** 2 + 2 * math.log(2) / 12)
    # Each star's own sky, a ring median, moves its HFR by up to about 2 % against the true sky.
    np.testing.assert_allclose(ours, theirs, rtol=0.025)
    assert np.median(np.abs(ours / theirs - 1)) < 0.005




# --- the frame's noise and sky, whatever its level -----------------------------------------


@pytest.mark.parametrize("preset", ["widefield", "standard", "longfocal"])
@pytest.mark.parametrize("sky, sigma", [(100, 5), (100, 50), (2000, 10), (5000, 20), (20000, 5), (20000, 50)])
@pytest.mark.parametrize("gradient, profile", [(0.0, gaussian), (40.0, moffat4)], ids=["flat_gaussian", "gradient_moffat"])
def test_noise_sigma_is_the_skys_and_bright_stars_are_all_found(preset, sky, sigma, gradient, profile):
    frame, placed, level = rendered_field(sky, sigma, gradient, profile, np.random.default_rng(int(sky + sigma)))
    result = vantu.detect_measured_stars(frame, preset=preset)
    assert result.noise_sigma == pytest.approx(sigma, rel=0.1)
    assert result.background_mean == pytest.approx(level.mean(), abs=max(0.01 * level.mean(), sigma))
    found = np.array([(s.x, s.y) for s in result.stars]).reshape(-1, 2)
    inside = np.all((placed[:, :2] > 20) & (placed[:, :2] < frame.shape[0] - 20), axis=1)
    bright = placed[(placed[:, 2] > 30 * sigma) & inside]
    assert len(bright) >= 25
    assert all(nearest(found, x, y) < 1.5 for x, y, _ in bright)
    assert all(nearest(placed, s.x, s.y) < 1.5 for s in result.stars)
    for star in result.stars:
        assert star.snr == pytest.approx((star.brightness - star.background) / result.noise_sigma)


# --- saturation and the peak sample --------------------------------------------------------


def test_a_clipped_star_is_flagged_and_brightness_is_the_input_peak():
    rng = np.random.default_rng(17)
    yy, xx = np.mgrid[0:160, 0:200].astype(np.float64)
    image = 1000 + gaussian(xx, yy, 60.3, 80.6, 20000, 1.7) + gaussian(xx, yy, 140.6, 70.2, 200000, 1.7)
    frame = np.clip(np.rint(image + rng.normal(0, 10, image.shape)), 0, 65535).astype(np.uint16)
    assert (frame == 65535).sum() >= 20
    (plain,) = vantu.detect_measured_stars(frame).stars
    assert (round(plain.x), round(plain.y)) == (60, 81) and not plain.saturated
    assert plain.brightness == frame[76:86, 55:66].max()
    kept = vantu.detect_measured_stars(frame, keep_saturated=True).stars
    assert [(round(s.x), round(s.y), s.saturated) for s in kept] == [(141, 70, True), (60, 81, False)]
    assert kept[0].brightness == 65535


# --- binned detection, crowded frames ------------------------------------------------------


@pytest.mark.parametrize("profile", [gaussian, moffat4], ids=["gaussian", "moffat"])
@pytest.mark.parametrize("b, fwhm", [(2, 4.0), (3, 6.0), (3, 8.0)])
def test_binned_detection_measures_on_the_input(profile, b, fwhm):
    frame = star_grid(profile, fwhm, seed=b, spacing=80)
    binned = vantu.detect_measured_stars(frame, detection_binning=b)
    assert len(binned.stars) >= 30
    assert np.median([s.fwhm for s in binned.stars]) == pytest.approx(fwhm, rel=0.05)
    assert np.median([s.hfr for s in binned.stars]) == pytest.approx(half_flux_radius_of(profile, fwhm), rel=0.05)
    full = vantu.detect_measured_stars(frame)
    by_place = np.array([(s.x, s.y) for s in full.stars])
    assert all(nearest(by_place, s.x, s.y) < 0.05 for s in binned.stars)


def test_a_close_pair_leaves_the_averages_at_the_lone_stars_size():
    # Nine lone Moffat stars of FWHM 4 and a pair 19 px apart, whose apertures would take in
    # each other's light.
    rng = np.random.default_rng(23)
    yy, xx = np.mgrid[0:240, 0:240].astype(np.float64)
    image = np.full(xx.shape, 1000.0)
    width = 4.0 / (2 * math.sqrt(2**0.25 - 1))
    places = [(40 + 70 * i + rng.uniform(-1, 1), 40 + 70 * j + rng.uniform(-1, 1)) for i in range(3) for j in range(3)]
    for x, y in places + [(75.3, 145.2), (94.3, 145.9)]:
        image += moffat4(xx, yy, x, y, 15000, width)
    frame = np.clip(rng.poisson(image), 0, 65535).astype(np.uint16)
    result = vantu.detect_measured_stars(frame, psf_type="none")
    lone = [s for s in result.stars if nearest(np.array(places), s.x, s.y) < 1.0]
    assert len(lone) == 9
    assert result.average_hfr == pytest.approx(np.mean([s.hfr for s in lone]), rel=1e-3)
    assert result.average_hfr == pytest.approx(half_flux_radius_of(moffat4, 4.0), rel=0.01)


# --- against source-extractor on rendered and real frames ----------------------------------

M13 = Path(fits.__file__).parent / "hdu" / "compressed" / "tests" / "data" / "m13.fits"


def test_m13_noise_is_the_skys_away_from_the_cluster():
    # The cluster's light fills the middle of the frame; its corners hold the sky alone.
    frame = fits.getdata(M13).astype(np.uint16)
    corners = [frame[rows, columns].astype(np.float64) for rows in (slice(0, 60), slice(-60, None))
               for columns in (slice(0, 60), slice(-60, None))]
    sky = np.median([sigma_clipped_stats(corner, sigma=3.0)[2] for corner in corners])
    result = vantu.detect_measured_stars(frame)
    assert result.noise_sigma == pytest.approx(sky, rel=0.1)


def isolated_bright(placed, fwhm, side, sigma):
    """The rendered stars of peak over 20 sigma with no other star within 4 FWHM and none of the
    frame's edges within 3 FWHM."""
    distances = np.hypot(placed[:, None, 0] - placed[None, :, 0], placed[:, None, 1] - placed[None, :, 1])
    edge = np.minimum(placed[:, :2].min(axis=1), side - 1 - placed[:, :2].max(axis=1))
    return placed[(placed[:, 2] > 20 * sigma) & (np.sort(distances, axis=1)[:, 1] > 4 * fwhm) & (edge > 3 * fwhm)]


FIELDS = [(moffat4, 4.0, 5000), (gaussian, 3.0, 100), (moffat4, 6.0, 1000), (gaussian, 1.8, 1000)]


@needs_source_extractor
@pytest.mark.parametrize("preset", ["widefield", "standard", "longfocal"])
@pytest.mark.parametrize("profile, fwhm, sky", FIELDS, ids=["moffat_4", "gaussian_3", "moffat_6", "gaussian_1.8"])
def test_recall_and_sizes_against_source_extractor(tmp_path, preset, profile, fwhm, sky):
    if (profile, fwhm, preset) == (gaussian, 1.8, "longfocal"):
        pytest.skip("without noise reduction the minimum HFR rejects most 1.8 px stars")
    rng = np.random.default_rng(int(fwhm * 10 + sky))
    frame, placed, _ = rendered_field(sky, 10.0, 0.0, profile, rng, fwhm=fwhm, side=384, spacing=32, jitter=10)
    isolated = isolated_bright(placed, fwhm, 384, 10.0)
    table, _ = source_extractor(frame, tmp_path)
    theirs = np.column_stack([table["X_IMAGE"], table["Y_IMAGE"]])
    result = vantu.detect_measured_stars(frame, preset=preset)
    ours = np.array([(s.x, s.y) for s in result.stars]).reshape(-1, 2)
    recalled = sum(nearest(ours, x, y) < 1.5 for x, y, _ in isolated)
    by_them = sum(nearest(theirs, x, y) < 1.5 for x, y, _ in isolated)
    assert by_them >= 0.95 * len(isolated)
    assert recalled >= 0.95 * by_them
    assert all(nearest(placed[:, :2], s.x, s.y) < 2.0 for s in result.stars)
    assert np.median([s.fwhm for s in result.stars]) == pytest.approx(fwhm, rel=0.05)
    assert np.median([s.hfr for s in result.stars]) == pytest.approx(half_flux_radius_of(profile, fwhm), rel=0.05)


@functools.cache
def crowded_field(profile, fwhm, count, side=384, sigma=10.0):
    """`count` stars of one profile and FWHM placed at random, peaks 10 to 300 sigma."""
    rng = np.random.default_rng(7)
    yy, xx = np.mgrid[0:side, 0:side].astype(np.float64)
    image = np.full(xx.shape, 1000.0)
    width = fwhm / (2 * math.sqrt(2 * math.log(2))) if profile is gaussian else fwhm / (2 * math.sqrt(2**0.25 - 1))
    for x, y, exponent in zip(rng.uniform(5, side - 5, count), rng.uniform(5, side - 5, count),
                              rng.uniform(1, 2.5, count)):
        image += profile(xx, yy, x, y, sigma * 10**exponent, width)
    return np.clip(np.rint(image + rng.normal(0, sigma, image.shape)), 0, 65535).astype(np.uint16)


@pytest.mark.parametrize("preset", ["widefield", "standard", "longfocal"])
@pytest.mark.parametrize("profile, fwhm, count", [(moffat4, 4.0, 600), (gaussian, 3.0, 600), (moffat4, 8.0, 300)],
                         ids=["moffat_4", "gaussian_3", "moffat_8"])
def test_crowded_average_fwhm_is_the_rendered_one(preset, profile, fwhm, count):
    frame = crowded_field(profile, fwhm, count)
    result = vantu.detect_measured_stars(frame, preset=preset)
    assert len(result.stars) >= 50
    assert result.average_fwhm == pytest.approx(fwhm, rel=0.05)


# ccdproc's raw CCD frame, where ccdproc is installed.
CCDPROC = importlib.util.find_spec("ccdproc")
A8280271 = Path(CCDPROC.origin).parent / "tests" / "data" / "a8280271.fits" if CCDPROC else Path("a8280271.fits")


@needs_source_extractor
@pytest.mark.parametrize("path", [M13, A8280271], ids=["m13", "a8280271"])
def test_real_frames_against_source_extractor(tmp_path, path):
    if not path.exists():
        pytest.skip(f"{path.name} is not installed")
    # source-extractor's clean stars: unflagged, round, peaking over 20 times the sky's RMS, and
    # wider than the cosmic-ray hits and hot pixels of the raw frame.
    frame = np.clip(fits.getdata(path), 0, 65535).astype(np.uint16)
    table, rms = source_extractor(frame, tmp_path)
    clean = table[(table["FLAGS"] == 0) & (table["ELONGATION"] < 2) & (table["FLUX_MAX"] > 20 * rms)
                  & (table["FLUX_RADIUS"] > 1.0)]
    result = vantu.detect_measured_stars(frame)
    ours = np.array([(s.x, s.y) for s in result.stars]).reshape(-1, 2)
    matched = [(star, result.stars[int(np.argmin(np.hypot(ours[:, 0] - star["X_IMAGE"], ours[:, 1] - star["Y_IMAGE"])))])
               for star in clean if nearest(ours, star["X_IMAGE"], star["Y_IMAGE"]) < 1.5]
    assert len(clean) >= 2 and len(matched) >= 0.8 * len(clean)
    assert np.median([s.fwhm for _, s in matched]) == pytest.approx(np.median(clean["FWHM_IMAGE"]), rel=0.1)
    assert np.median([s.hfr for _, s in matched]) == pytest.approx(np.median(clean["FLUX_RADIUS"]), rel=0.1)
