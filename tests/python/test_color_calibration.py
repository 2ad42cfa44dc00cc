"""calibrate_color, ColorCalibration and SOLAR_BP_RP on synthetic colour fields."""
import math
import re
import warnings

import numpy as np
import pytest
from astropy import units as u
from astropy.coordinates import SkyCoord
from astropy.time import Time
from photutils.aperture import ApertureStats, CircularAnnulus, CircularAperture, aperture_photometry

import vantu
import vantu_testing as vt
import sep
from color_fields import BLUE_LINE, RED_LINE, WHITE, ColourField, true_gain

PREFIX = "color composition error: "


@pytest.fixture(scope="module")
def field():
    return ColourField(clip_level=30000.0)


@pytest.fixture(scope="module")
def calibration(field):
    return vantu.calibrate_color(field.image, field.wcs, field.rows)


def test_recovers_the_colour_lines_and_gains(field, calibration):
    for fit, (intercept, slope) in ((calibration.red_fit, RED_LINE), (calibration.blue_fit, BLUE_LINE)):
        assert list(fit) == ["intercept", "slope", "scatter", "stars"]
        assert fit["intercept"] == pytest.approx(intercept, abs=0.02)
        assert fit["slope"] == pytest.approx(slope, abs=0.02)
        assert fit["stars"] >= 20
    red, green, blue = calibration.gains
    assert green == 1.0
    assert red == pytest.approx(true_gain(RED_LINE), rel=0.01)
    assert blue == pytest.approx(true_gain(BLUE_LINE), rel=0.01)
    assert calibration.offsets[1] == 0.0 and calibration.aperture_correction[1] == 1.0
    # Every row inside the image is offered, the two outside are not.
    assert calibration.stars_offered == len(field.x)
    assert 20 <= calibration.stars_measured < calibration.stars_offered
    assert calibration.aperture_radius == pytest.approx(6.0, rel=0.1)  # twice the 3 px FWHM
    assert calibration.white_bp_rp == WHITE
    assert np.allclose(calibration.background, [140.0, 100.0, 70.0], atol=0.5)


def test_apply_neutralizes_white_stars_and_the_sky(field, calibration):
    before = field.image.copy()
    calibrated = calibration.apply(field.image)
    assert np.array_equal(field.image, before)
    assert calibrated.shape == field.image.shape and calibrated.dtype == np.float32
    # White stars with no other star within 20 px.
    separation = np.hypot(field.x[:, None] - field.x[None, :], field.y[:, None] - field.y[None, :])
    np.fill_diagonal(separation, np.inf)
    alone = field.white & (separation.min(axis=1) > 20.0)
    assert alone.sum() >= 5
    positions = np.column_stack([field.x[alone], field.y[alone]])
    fluxes = []
    for c in range(3):
        plane = calibrated[:, :, c].astype(np.float64)
        sky = ApertureStats(plane, CircularAnnulus(positions, 10.0, 16.0)).median
        total = aperture_photometry(plane, CircularAperture(positions, 7.0))["aperture_sum"]
        fluxes.append(np.asarray(total) - sky * math.pi * 49.0)
    red, green, blue = fluxes
    assert np.allclose(red / green, 1.0, rtol=0.01) and np.allclose(blue / green, 1.0, rtol=0.01)
    medians = np.median(calibrated.reshape(-1, 3), axis=0)
    assert np.allclose(medians, medians[1], rtol=1e-3)


def test_results_do_not_depend_on_the_worker_count(field, calibration):
    vt.limit_workers(1)
    try:
        single = vantu.calibrate_color(field.image, field.wcs, field.rows)
    finally:
        vt.limit_workers(0)
    for name in ("red_fit", "blue_fit", "gains", "offsets", "background", "aperture_radius", "aperture_correction",
                 "stars_offered", "stars_measured"):
        assert getattr(single, name) == getattr(calibration, name), name
    assert np.array_equal(single.apply(field.image).view(np.uint32), calibration.apply(field.image).view(np.uint32))


def ulp_distance(a, b):
    def key(x):
        bits = x.view(np.int32).astype(np.int64)
        return np.where(bits < 0, -(bits & 0x7FFFFFFF), bits)
    return np.abs(key(a) - key(b))


def test_apply_is_a_single_precision_fma_on_finite_samples(calibration):
    rng = np.random.default_rng(2)
    image = (rng.normal(0.0, 1.0, (61, 67, 3)) * 10.0 ** rng.uniform(-3, 4, (61, 67, 3))).astype(np.float32)
    image[3, 4, 0], image[5, 6, 1], image[7, 8, 2] = np.nan, np.inf, -np.inf
    image[9, 10, 0] = np.float32(-np.nan)
    before = image.copy()
    out = calibration.apply(image)
    assert np.array_equal(before.view(np.uint32), image.view(np.uint32))
    gains = np.array(calibration.gains, dtype=np.float64)
    offsets = np.array(calibration.offsets, dtype=np.float64)
    expected = (image.astype(np.float64) * gains + offsets).astype(np.float32)
    finite = np.isfinite(image)
    assert ulp_distance(out[finite], expected[finite]).max() <= 1
    assert np.array_equal(out[~finite].view(np.uint32), image[~finite].view(np.uint32))


def test_fixed_texts(calibration):
    assert vantu.SOLAR_BP_RP == 0.8199999928474426
    red, green, blue = calibration.gains
    stars = min(calibration.red_fit["stars"], calibration.blue_fit["stars"])
    assert repr(calibration) == f"ColorCalibration(gains=({red:.4f}, {green:.4f}, {blue:.4f}), stars={stars}, white_bp_rp=0.82)"
    with pytest.raises(TypeError):
        vantu.ColorCalibration()
    assert vantu.ColorCalibration.gains.__doc__ == "Multipliers for R, G, B; green's is 1."


def test_options_that_change_the_result(field, calibration):
    plain = vantu.calibrate_color(field.image, field.wcs, field.rows, neutralize_background=np.bool_(False))
    assert plain.offsets == (0.0, 0.0, 0.0) and plain.gains == calibration.gains
    dated = vantu.calibrate_color(field.image, field.wcs, field.rows, epoch=2016.0)
    assert (dated.gains, dated.red_fit, dated.blue_fit) == (calibration.gains, calibration.red_fit, calibration.blue_fit)
    blue_white = vantu.calibrate_color(field.image, field.wcs, field.rows, white_bp_rp=0.3, aperture_radius=1.0)
    assert blue_white.white_bp_rp == float(np.float32(0.3)) and blue_white.aperture_radius == 2.0
    # A bluer white needs more red and less blue.
    assert blue_white.gains[0] > calibration.gains[0] and blue_white.gains[2] < calibration.gains[2]


def small_image(shape=(40, 40, 3)):
    return np.full(shape, 10.0, dtype=np.float32)


WCS = vantu.Wcs.from_center_scale_rotation((10.0, 20.0), (20.0, 20.0), 2.0)
ROW = {"ra": 10.0, "dec": 20.0, "g": 12.0, "bp_rp": 0.5}


def arguments(**changes):
    call = {"image": small_image(), "wcs": WCS, "gaia": [ROW]}
    call.update(changes)
    return call


ENTRY_CASES = [
    ("two-dimensional image after the rows", arguments(image=small_image((40, 40))), ValueError,
     PREFIX + "colour calibration needs a three-channel image"),
    ("channel check before the options", arguments(image=small_image((40, 40)), gaia=[], aperture_radius=-1.0),
     ValueError, PREFIX + "colour calibration needs a three-channel image"),
    ("bad row before the channel check", arguments(image=small_image((40, 40)), gaia=[{"ra": 1.0, "dec": 2.0}]),
     ValueError, "every Gaia row needs a g value"),
    ("four channels", arguments(image=small_image((40, 40, 4))), ValueError,
     "image arrays must have shape (height, width) or (height, width, 3)"),
    ("not contiguous", arguments(image=np.zeros((40, 80, 3), np.float32)[:, ::2]), ValueError,
     "image arrays must be C-contiguous"),
    ("empty image", arguments(image=np.zeros((0, 40, 3), np.float32)), ValueError,
     "invalid image: dimensions must be non-zero and channels must be 1 or 3"),
    ("float64 image", arguments(image=np.zeros((40, 40, 3))), TypeError, "image"),
    ("wcs of another class", arguments(wcs="wcs"), TypeError, "wcs"),
    ("gaia as a str", arguments(gaia="rows"), TypeError, "gaia"),
    ("gaia item not a dict", arguments(gaia=[ROW, (1, 2)]), TypeError, "gaia"),
    ("missing ra", arguments(gaia=[{"dec": 1.0, "g": 3.0}]), ValueError, "every Gaia row needs a ra value"),
    ("dec None", arguments(gaia=[{"ra": 1.0, "dec": None, "g": 3.0}]), ValueError, "every Gaia row needs a dec value"),
    ("a value float() refuses", arguments(gaia=[dict(ROW, ruwe="high")]), TypeError, "must be real number"),
    ("white None", arguments(white_bp_rp=None), TypeError, "white_bp_rp"),
    ("neutralize None", arguments(neutralize_background=None), TypeError, "neutralize_background"),
    ("epoch text", arguments(epoch="2020"), TypeError, "epoch"),
    ("white NaN", arguments(white_bp_rp=math.nan), ValueError, "argument 'white_bp_rp': must be a finite number, got NaN"),
    ("white infinite", arguments(white_bp_rp=math.inf), ValueError,
     "argument 'white_bp_rp': must be a finite number, got inf"),
    ("aperture 0.5", arguments(aperture_radius=0.5), ValueError, PREFIX + "invalid colour calibration options"),
    ("aperture 0.999", arguments(aperture_radius=0.999), ValueError, PREFIX + "invalid colour calibration options"),
    ("aperture NaN", arguments(aperture_radius=math.nan), ValueError,
     "argument 'aperture_radius': must be a finite number, got NaN"),
    ("no rows", arguments(gaia=[]), ValueError, PREFIX + "none of the Gaia list's stars lies in the image (0 rows given)"),
    ("no rows, aperture given", arguments(gaia=[], aperture_radius=1.0), ValueError,
     PREFIX + "none of the Gaia list's stars lies in the image (0 rows given)"),
    ("a row of another field", arguments(gaia=[dict(ROW, ra=40.0)]), ValueError,
     PREFIX + "none of the Gaia list's stars lies in the image (1 row given)"),
]


@pytest.mark.parametrize("name,call,error,text", ENTRY_CASES, ids=[c[0] for c in ENTRY_CASES])
def test_entry_and_run_refusals(name, call, error, text):
    with pytest.raises(error) as raised:
        vantu.calibrate_color(**call)
    if error is ValueError:
        assert str(raised.value) == text
    else:
        assert text in str(raised.value)


@pytest.mark.parametrize("image,error,text", [
    (small_image((40, 40)), ValueError, PREFIX + "colour calibration needs a three-channel image"),
    (small_image((40, 40, 2)), ValueError, "image arrays must have shape (height, width) or (height, width, 3)"),
    (np.zeros((4, 4, 3), np.float64), TypeError, "image"),
])
def test_apply_refusals(calibration, image, error, text):
    before = image.copy()
    with pytest.raises(error) as raised:
        calibration.apply(image)
    assert text in str(raised.value)
    assert np.array_equal(image, before)


def test_rows_colour_keys(field):
    """bp_rp alone decides when present; bp - rp otherwise; RUWE 1.4 is not usable."""
    image = field.image
    base = field.rows[:len(field.x)]
    reference = vantu.calibrate_color(image, field.wcs, base)
    # A None bp_rp hides bp and rp: every star loses its colour, so no fit is possible.
    hidden = [{**row, "bp_rp": None, "bp": 12.0, "rp": 11.0} for row in base]
    with pytest.raises(ValueError, match="only 0 catalogue stars measured cleanly"):
        vantu.calibrate_color(image, field.wcs, hidden)
    # The same colours given as bp and rp give the same fit.
    split = []
    for row in base:
        row = dict(row)
        colour = row.pop("bp_rp", None)
        if colour is not None:
            row["bp"], row["rp"] = 10.0 + colour, 10.0
        split.append(row)
    assert vantu.calibrate_color(image, field.wcs, split).red_fit == pytest.approx(reference.red_fit, rel=1e-5)
    # Only bp: no colour; such rows still count as offered.
    only_bp = [{"ra": r["ra"], "dec": r["dec"], "g": r["g"], "bp": 11.0} for r in base]
    with pytest.raises(ValueError, match="only 0 catalogue"):
        vantu.calibrate_color(image, field.wcs, only_bp)
    tight = [{**row, "ruwe": 1.4} for row in base]
    with pytest.raises(ValueError, match="only 0 catalogue"):
        vantu.calibrate_color(image, field.wcs, tight)
    loose = [{**row, "ruwe": 1.39} for row in base]
    assert vantu.calibrate_color(image, field.wcs, loose).stars_measured >= reference.stars_measured


def test_rows_of_another_field_are_refused_with_their_count(field):
    """A WCS off by a whole field puts every row outside the image."""
    moved = [{**row, "dec": row["dec"] + 2.0} for row in field.rows]
    with pytest.raises(ValueError, match=rf"^{PREFIX}none of the Gaia list's stars lies in the image "
                                         rf"\({len(moved)} rows given\)$"):
        vantu.calibrate_color(field.image, field.wcs, moved, aperture_radius=6.0)


def test_non_finite_g_is_neither_the_faint_limit_nor_a_measured_star(field, calibration):
    rows = field.rows[:len(field.x)]
    # An infinitely faint row in empty sky would lift the faint limit to infinity.
    blank = {"ra": rows[0]["ra"], "dec": rows[0]["dec"] + 0.02, "g": math.inf, "bp_rp": 0.8}
    faint = vantu.calibrate_color(field.image, field.wcs, rows + [blank])
    assert faint.stars_offered == calibration.stars_offered + 1
    assert (faint.stars_measured, faint.gains) == (calibration.stars_measured, calibration.gains)
    # An infinitely bright row on a measured white star hides that star and is not measured.
    separation = np.hypot(field.x[:, None] - field.x[None, :], field.y[:, None] - field.y[None, :])
    np.fill_diagonal(separation, np.inf)
    star = int(np.flatnonzero(field.white & (separation.min(axis=1) > 40.0))[0])
    bright = vantu.calibrate_color(field.image, field.wcs, rows + [{**rows[star], "g": -math.inf}])
    assert bright.stars_measured == calibration.stars_measured - 1


def test_a_white_outside_the_fitted_colours_is_refused(field, calibration):
    pattern = (rf"^{PREFIX}white_bp_rp (\S+) lies outside the BP - RP range (\S+) to (\S+) "
               r"of the stars the colour fits kept$")
    ranges = set()
    for white in (10.0, -5.0, 0.1, 1.7):
        with pytest.raises(ValueError) as raised:
            vantu.calibrate_color(field.image, field.wcs, field.rows, white_bp_rp=white)
        text, low, high = re.match(pattern, str(raised.value)).groups()
        assert np.float32(text) == np.float32(white)
        ranges.add((float(low), float(high)))
    (low, high), = ranges
    # The field's colours run from 0.2 to 1.6; the fits keep nearly all of that range.
    assert 0.2 <= low < 0.3 and 1.5 < high <= 1.6
    for white in (low, high):  # the ends are inside
        inside = vantu.calibrate_color(field.image, field.wcs, field.rows, white_bp_rp=white)
        assert inside.white_bp_rp == float(np.float32(white))


# ---- the default aperture ----

def sep_fwhm(field, fwhm):
    """Twice SEP's half-light radius (the FWHM of a Gaussian) of the bright stars that stand
    alone, on the green plane less its sky."""
    separation = np.hypot(field.x[:, None] - field.x[None, :], field.y[:, None] - field.y[None, :])
    np.fill_diagonal(separation, np.inf)
    alone = (separation.min(axis=1) > 8.0 * fwhm) & (field.g < 11.5)
    green = np.ascontiguousarray(field.image[:, :, 1], dtype=np.float64)
    green -= np.median(green)
    radius, _ = sep.flux_radius(green, field.x[alone], field.y[alone], np.full(alone.sum(), 3.0 * fwhm), 0.5,
                                subpix=5)
    return 2.0 * float(np.median(radius))


# A normalised stack: sky near 0.04, the brightest stars clipped at 1.0, noise per sample.
@pytest.mark.parametrize("fwhm,noise", [(3.0, 3e-4), (3.0, 1e-3), (4.0, 3e-4), (5.0, 1e-4), (5.0, 1e-3)])
def test_the_default_aperture_follows_the_stars_not_the_noise(fwhm, noise):
    field = ColourField(fwhm=fwhm, sky=(0.05, 0.04, 0.03), noise=(noise,) * 3, zero_point=10.75, clip_level=1.0,
                        seed=int(fwhm * 10))
    fixed = vantu.calibrate_color(field.image, field.wcs, field.rows, aperture_radius=2.0 * fwhm)
    found = vantu.calibrate_color(field.image, field.wcs, field.rows)
    assert found.aperture_radius == pytest.approx(2.0 * sep_fwhm(field, fwhm), rel=0.03)
    for gain, fixed_gain, line in zip(found.gains[::2], fixed.gains[::2], (RED_LINE, BLUE_LINE)):
        assert gain == pytest.approx(fixed_gain, rel=0.005)
        assert gain == pytest.approx(true_gain(line), rel=0.015)


# ---- placement ----

def test_proper_motion_matches_astropy():
    rng = np.random.default_rng(4)
    for ra, dec in zip(rng.uniform(0, 360, 20), rng.uniform(-85, 85, 20)):
        pm_ra, pm_dec = rng.uniform(-100, 100, 2)
        ours = vt.propagate_proper_motion((ra, dec, pm_ra, pm_dec, 10.0, None, None), 25.0)
        star = SkyCoord(ra=ra * u.deg, dec=dec * u.deg, pm_ra_cosdec=pm_ra * u.mas / u.yr,
                        pm_dec=pm_dec * u.mas / u.yr, obstime=Time(2016.0, format="jyear"))
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            moved = star.apply_space_motion(new_obstime=Time(2041.0, format="jyear"))
        assert SkyCoord(ours[0] * u.deg, ours[1] * u.deg).separation(moved).to_value(u.mas) < 1.0
    ra, dec = vt.propagate_proper_motion((359.9999999, -10.0, None, None, 10.0, None, None), 0.0)
    assert ra == pytest.approx(359.9999999, abs=1e-9) and dec == pytest.approx(-10.0, abs=1e-12)
    assert 0.0 <= vt.propagate_proper_motion((0.0, 0.0, -100.0, None, 10.0, None, None), 25.0)[0] < 360.0


def row(ra, dec, bp_rp=0.5, ruwe=None, g=10.0):
    return (ra, dec, None, None, g, bp_rp, ruwe)


CD = [-0.001, 0.0, 0.0, 0.001]


# The projection of crval lands on crpix to about 1e-11 px.
@pytest.mark.parametrize("crpix_x,kept", [(99.5, True), (100.0 - 1e-9, True), (100.0 + 1e-9, False), (1e-9, True),
                                          (-1e-9, False)])
def test_the_image_edges(crpix_x, kept):
    placed = vt.project_calibration_stars([row(50.0, 10.0)], (50.0, 10.0), (crpix_x, 5.0), CD, 100, 50, 0.0)
    assert (len(placed) == 1) == kept
    if kept:
        assert placed[0][0] == pytest.approx(crpix_x, abs=1e-10)


@pytest.mark.parametrize("bp_rp,ruwe,usable", [
    (0.5, None, True), (0.5, 1.39, True), (0.5, 1.4, False), (0.5, math.nan, False), (None, None, False),
    (math.nan, None, False), (math.inf, 1.0, False)])
def test_colour_usability(bp_rp, ruwe, usable):
    placed = vt.project_calibration_stars([row(50.0, 10.0, bp_rp, ruwe)], (50.0, 10.0), (5.0, 5.0), CD, 100, 50, 0.0)
    assert placed[0][2] == usable


def test_far_side_rows_are_dropped():
    rows = [row(50.0, 10.0), row(230.0, -10.0), row(50.0, 10.0 + 0.001)]
    placed = vt.project_calibration_stars(rows, (50.0, 10.0), (5.0, 5.0), CD, 100, 50, 0.0)
    assert [p[1] for p in placed] == pytest.approx([5.0, 6.0])


@pytest.mark.parametrize("stars,radius,isolated", [
    ([(10.0, 10.0, 10.0), (11.0, 10.0, 13.0)], 5.0, [0]),  # 3 magnitudes fainter never disturbs
    ([(10.0, 10.0, 10.0), (11.0, 10.0, 12.99)], 5.0, []),
    ([(10.0, 10.0, 10.0), (15.0, 10.0, 10.0)], 5.0, [0, 1]),  # exactly the radius apart
    ([(10.0, 10.0, 10.0), (14.9, 10.0, 10.0)], 5.0, []),
    ([(0.5, 0.5, 10.0), (0.9, 0.2, 10.0), (500.0, 500.0, 9.0)], 0.1, [0, 1, 2]),  # cells of 1 px
    ([(math.nan, 3.0, 10.0), (0.2, 3.0, 10.0)], 1.0, [0, 1]),
])
def test_isolation(stars, radius, isolated):
    assert vt.select_isolated_stars(stars, radius) == isolated


# ---- colour-line fits ----

def line_stars(count, intercept, slope, rng, outliers=0, noise=0.01):
    colours = np.linspace(0.1, 1.7, count)
    stars = [(float(c), 1000.0 * 10 ** (-0.4 * (intercept + slope * c)) * (1 + rng.normal(0, noise)), 1000.0, 1.0)
             for c in colours]
    for i in range(outliers):
        j = 3 + 8 * i
        stars[j] = (stars[j][0], stars[j][1] * 1.5, 1000.0, 1.0)
    return stars


def numpy_fit(stars, channel):
    """The clipped fit written out with numpy.polyfit."""
    column = 1 if channel == "red" else 3
    pts = [(np.float32(s[0]), -2.5 * math.log10(s[column] / s[2])) for s in stars if 0.0 <= np.float32(s[0]) <= np.float32(1.8)]
    x = np.array([p[0] for p in pts], dtype=np.float64)
    y = np.array([p[1] for p in pts])
    for _ in range(10):
        slope, intercept = np.polyfit(x, y, 1)
        r = (y - intercept - x * slope).astype(np.float32)
        sigma = np.float32(1.4826) * np.float32(np.median(np.abs(r - np.float32(np.median(r)))))
        keep = np.abs(y - intercept - x * slope) <= 3.0 * max(float(sigma), 1e-4)
        if keep.all() or keep.sum() < 3:
            break
        x, y = x[keep], y[keep]
    return intercept, slope, float(sigma), len(x)


# Clipping is about the line itself, so outliers must not shift it by more than the clip.
@pytest.mark.parametrize("outliers", [0, 2])
def test_fit_matches_numpy(outliers):
    stars = line_stars(40, 0.3, -0.45, np.random.default_rng(outliers), outliers)
    intercept, slope, scatter, kept, flags = vt.fit_color_line(stars, "red", 20)
    ref = numpy_fit(stars, "red")
    assert (intercept, slope) == pytest.approx(ref[:2], abs=1e-9)
    assert scatter == pytest.approx(ref[2], rel=1e-5) and kept == ref[3] == sum(flags)
    assert not any(flags[3 + 8 * i] for i in range(outliers))
    assert kept >= 36 - outliers


def test_fit_edges():
    same_colour = [(0.5, 900.0 + i, 1000.0, 1.0) for i in range(25)]
    intercept, slope, _, kept, _ = vt.fit_color_line(same_colour, "red", 20)
    assert slope == 0.0 and kept == 25
    assert intercept == pytest.approx(np.mean([-2.5 * math.log10((900.0 + i) / 1000.0) for i in range(25)]))
    nineteen = line_stars(19, 0.1, 0.2, np.random.default_rng(1))
    with pytest.raises(ValueError, match=r"^color composition error: only 19 stars survived the blue colour fit; "
                                         r"at least 20 are needed$"):
        vt.fit_color_line([(c, 1.0, g, r) for c, r, g, _ in nineteen], "blue", 20)
    # Out of range or non-finite colours count as measured stars but not as points.
    with pytest.raises(ValueError, match=r"only 3 catalogue stars measured cleanly"):
        vt.fit_color_line([(0.5, 1.0, 1.0, 1.0), (0.6, -1.0, 1.0, 1.0), (1.8, 0.0, 1.0, 1.0), (1.9, 1.0, 1.0, 1.0)],
                          "red", 3)


# ---- against a NumPy reference ----

def test_small_field_matches_the_numpy_reference():
    from color_calibration_reference import reference_calibration
    field = ColourField(width=512, height=420, count=240, seed=21, clip_level=30000.0, white_stars=4)
    rows = field.rows[:len(field.x)]
    ours = vantu.calibrate_color(field.image, field.wcs, rows)
    crval = tuple(field.astropy_wcs.wcs.crval)
    crpix = tuple(field.astropy_wcs.wcs.crpix - 1.0)
    cd = field.astropy_wcs.wcs.cd.ravel().tolist()
    tuples = [(r["ra"], r["dec"], None, None, r["g"], r.get("bp_rp", (r.get("bp") or 0) - (r.get("rp") or 0)),
               r.get("ruwe")) for r in rows]
    placed = vt.project_calibration_stars(tuples, crval, crpix, cd, field.width, field.height, 0.0)
    assert len(placed) == len(rows) == ours.stars_offered
    stars = [{"x": x, "y": y, "usable": usable, "g": np.float32(g),
              "bp_rp": np.float32(t[5] if t[5] is not None else 0.0)}
             for (x, y, usable, g), t in zip(placed, tuples)]
    ref = reference_calibration(field.image, stars)
    assert ours.stars_measured == ref["stars_measured"]
    # The FWHM window settles to 1e-6, and sums in another order may settle a round apart.
    assert ours.aperture_radius == pytest.approx(ref["aperture_radius"], rel=1e-6)
    assert ours.aperture_correction == pytest.approx(ref["aperture_correction"], rel=1e-6)
    for name in ("red_fit", "blue_fit"):
        got, want = getattr(ours, name), ref[name]
        assert got["stars"] == want["stars"]
        assert got["intercept"] == pytest.approx(want["intercept"], abs=1e-6)
        assert got["slope"] == pytest.approx(want["slope"], abs=1e-6)
        assert got["scatter"] == pytest.approx(want["scatter"], rel=1e-3, abs=1e-7)


# ---- aperture photometry of one star ----

def star_image(peak_share=0.5, size=41, plateau=False):
    """A Gaussian star on a flat sky with a little noise; a brighter reference pixel far off
    sets each channel's maximum to 10000."""
    rng = np.random.default_rng(8)
    yy, xx = np.mgrid[0:size, 0:size]
    profile = np.exp(-((xx - 20.0) ** 2 + (yy - 20.0) ** 2) / (2 * 1.3 ** 2))
    if plateau:
        profile = np.minimum(profile * 3.0, 1.0)
    image = 100.0 + rng.normal(0, 1.0, (size, size, 3)) + (peak_share * 10000.0 - 100.0) * profile[:, :, None]
    image[0, 0, :] = 10000.0
    return image.astype(np.float32)


SPEC = (5.0, 8.0, 13.0, 1.3)


def test_aperture_photometry_tests():
    flux = vt.measure_aperture_photometry(star_image(), 20.0, 20.0, SPEC)
    assert flux is not None and np.allclose(flux, flux[1], rtol=1e-3)
    image = star_image()
    image[20, 20, 1] = np.float32(0.85) * np.float32(10000.0)  # at the saturation share
    assert vt.measure_aperture_photometry(image, 20.0, 20.0, SPEC) is None
    image[20, 20, 1] = np.nextafter(np.float32(8500.0), np.float32(0))
    assert vt.measure_aperture_photometry(image, 20.0, 20.0, SPEC) is not None
    assert vt.measure_aperture_photometry(star_image(plateau=True), 20.0, 20.0, SPEC) is None
    image = star_image()
    image[20, 22, 2] = np.nan  # a missing aperture sample
    assert vt.measure_aperture_photometry(image, 20.0, 20.0, SPEC) is None
    # Boxes past the edge: floor(7 - 13) < 0, ceil(27.5 + 13) + 1 > 41.
    assert vt.measure_aperture_photometry(star_image(), 7.0, 20.0, SPEC) is None
    assert vt.measure_aperture_photometry(star_image(), 20.0, 27.5, SPEC) is None
    assert vt.measure_aperture_photometry(star_image(), 20.0, 27.0, SPEC) is not None
    # 19 finite sky samples in one channel are too few, 20 enough.
    yy, xx = np.mgrid[0:41, 0:41]
    distance = np.hypot(xx - 20.0, yy - 20.0).ravel()
    ring = np.flatnonzero((distance >= 8.0) & (distance <= 13.0))
    for finite, measured in ((19, False), (20, True)):
        image = star_image()
        red = image[:, :, 0].ravel()
        red[ring[finite:]] = np.nan
        image[:, :, 0] = red.reshape(41, 41)
        assert (vt.measure_aperture_photometry(image, 20.0, 20.0, SPEC) is not None) == measured
