"""stretch: each curve kind against a NumPy statement of its arithmetic and against astropy,
planning from the strided analysis, the three colour strategies and the error order."""

import math

import numpy as np
import pytest

import vantu
import vantu_testing
import stretch_reference as ref

F32 = np.float32
EPS = 2.0**-23

SAMPLES = np.array([np.nan, np.inf, -np.inf, -7.0, -0.5, -0.0, 0.0, 1e-9, 0.05, 0.1, 0.2126, 0.25, 0.3,
                    0.4999, 0.5, 0.7, 0.9, 0.99, 1.0, 1.5, 7.0, 3e38], dtype=F32)
SWEEP = np.concatenate([SAMPLES, np.linspace(-0.2, 1.2, 701, dtype=F32)]).reshape(1, -1)


def ulps(a, b):
    ia, ib = (np.asarray(v, F32).view(np.int32).astype(np.int64) for v in (a, b))
    return np.abs(ia - ib)


def assert_close_ulps(actual, expected, limit):
    assert actual.shape == expected.shape
    assert ulps(actual, expected).max() <= limit


# Curve kinds ---------------------------------------------------------------------------------

# The engine's asinh is within one ulp of the reference's, so its quotient may differ by two.
FIXED_CURVES = [
    ({"model": "identity"}, ("identity",), 0),
    ({"model": "linear", "black": 0.0, "white": 0.5}, ("linear", 0.0, 0.5), 0),
    ({"model": "linear", "black": -0.3, "white": 1.7}, ("linear", -0.3, 1.7), 0),
    ({"model": "asinh", "black": 0.1, "white": 0.9, "strength": 10.0}, ("asinh", 0.1, 0.9, 10.0), 2),
    ({"model": "asinh", "black": 0.0, "white": 1.0, "strength": 1e-3}, ("asinh", 0.0, 1.0, 1e-3), 2),
    ({"model": "asinh", "black": -1.0, "white": 0.5, "strength": 500.0}, ("asinh", -1.0, 0.5, 500.0), 2),
    ({"model": "mtf", "shadows": 0.0, "midtone": 0.5, "highlights": 1.0}, ("mtf", 0.0, 1.0, 0.5), 0),
    ({"model": "mtf", "shadows": 0.05, "midtone": 0.1, "highlights": 0.95}, ("mtf", 0.05, 0.95, 0.1), 0),
    ({"model": "mtf", "shadows": 0.0, "midtone": 0.0, "highlights": 1.0}, ("mtf", 0.0, 1.0, 0.0), 0),
    ({"model": "ghs"}, ref.ghs_curve(1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 1.0), 2),
    ({"model": "ghs", "stretch_factor": 0.0, "black": 0.1, "white": 0.8}, ("linear", 0.1, 0.8), 0),
]


@pytest.mark.parametrize("keywords, curve, limit", FIXED_CURVES)
def test_fixed_curves_match_the_reference(keywords, curve, limit):
    out = vantu.stretch(SWEEP, **keywords)
    assert out.dtype == F32 and out.shape == SWEEP.shape
    assert_close_ulps(out, ref.evaluate(curve, SWEEP), limit)
    assert np.all(out[0, :3] == 0.0)  # NaN and both infinities
    assert out.min() >= 0.0 and out.max() <= 1.0


@pytest.mark.parametrize("black, white, strength", [(0.0, 1.0, 10.0), (0.02, 0.6, 3.0), (-0.1, 2.0, 100.0)])
def test_asinh_matches_numpy_arcsinh(black, white, strength):
    # The stretch's asinh is up to 2 ulp from NumPy's float32 arcsinh (1 ulp at 10), so the
    # quotient may differ by 3.
    out = vantu.stretch(SWEEP, model="asinh", black=black, white=white, strength=strength)
    assert_close_ulps(out, ref.evaluate(("asinh", black, white, strength), SWEEP, asinh=np.arcsinh), 3)


@pytest.mark.parametrize("black, white, strength", [(0.0, 1.0, 10.0), (0.02, 0.6, 3.0), (-0.1, 2.0, 100.0)])
def test_asinh_matches_astropy(black, white, strength):
    from astropy.visualization import AsinhStretch, ManualInterval

    x = np.linspace(black - 0.2, white + 0.2, 4001, dtype=F32).reshape(1, -1)
    expected = AsinhStretch(a=1.0 / strength)(ManualInterval(black, white)(x.astype(np.float64)))
    out = vantu.stretch(x, model="asinh", black=black, white=white, strength=strength)
    np.testing.assert_allclose(out, expected, rtol=0, atol=3e-7)


def test_asinh_end_points():
    x = np.array([[0.05, 0.1, 0.9, 0.95]], F32)
    out = vantu.stretch(x, model="asinh", black=0.1, white=0.9)
    assert out.tolist() == [[0.0, 0.0, 1.0, 1.0]]


def test_mtf_shifts_without_rescaling():
    # 0.3 enters as 0.3 - 0.1 + (1 - 0.9), not as (0.3 - 0.1) / 0.8.
    m = 0.25
    out = vantu.stretch(np.array([[0.3]], F32), model="mtf", shadows=0.1, midtone=m, highlights=0.9)
    f = float(F32(F32(0.3) - F32(0.1))) + (1.0 - float(F32(0.9)))
    assert out[0, 0] == F32((m - 1) * f / ((2 * m - 1) * f - m))
    assert abs(f - 0.3) < 1e-7


def published_ghs(s, b, sp, lp, hp, g):
    """The published generalized hyperbolic stretch written out by region, in float64."""
    d = math.exp(s) - 1.0

    def t(u):
        if abs(b + 1) < 1e-8:
            return math.log(1 + d * u)
        if b < 0:
            return (1 - (1 - b * d * u) ** ((b + 1) / b)) / (d * (b + 1))
        if abs(b) < 1e-8:
            return 1 - math.exp(-d * u)
        if abs(b - 1) < 1e-8:
            return 1 - 1 / (1 + d * u)
        return 1 - (1 + b * d * u) ** (-1 / b)

    def slope(u, h=1e-7):
        return (t(u + h) - t(u)) / h if u == 0 else (t(u + h) - t(u - h)) / (2 * h)

    def raw(x):
        if x < lp:
            return -t(sp - lp) - (lp - x) * slope(sp - lp)
        if x < sp:
            return -t(sp - x)
        if x < hp:
            return t(x - sp)
        return t(hp - sp) + (x - hp) * slope(hp - sp)

    return (raw(g) - raw(0.0)) / (raw(1.0) - raw(0.0))


GHS_CASES = [
    (1.0, 0.0, 0.0, 0.0, 1.0),
    (3.0, 2.5, 0.2, 0.1, 0.8),
    (5.0, -1.0, 0.3, 0.05, 0.9),
    (5.0, -1.0 + 5e-9, 0.3, 0.05, 0.9),
    (2.0, -0.5, 0.25, 0.0, 1.0),
    (4.0, 1.0, 0.1, 0.1, 0.7),
    (8.0, 12.0, 0.05, 0.02, 0.5),
    (0.7, -4.0, 0.6, 0.3, 0.95),
]


@pytest.mark.parametrize("s, b, sp, lp, hp", GHS_CASES)
def test_ghs_follows_the_published_formulas(s, b, sp, lp, hp):
    black, white = -0.1, 1.3
    g = np.linspace(0.0, 1.0, 1001)
    x = (black + g * (white - black)).astype(F32)
    out = vantu.stretch(x.reshape(1, -1), model="ghs", stretch_factor=s, local_intensity=b, symmetry_point=sp,
                        protect_shadows=lp, protect_highlights=hp, black=black, white=white)[0]
    gx = (x.astype(np.float64) - black) / (white - black)
    expected = np.clip([published_ghs(s, b, sp, lp, hp, min(max(v, 0.0), 1.0)) for v in gx], 0, 1)
    np.testing.assert_allclose(out, expected, rtol=0, atol=2e-6)
    ends = vantu.stretch(np.array([[black, white]], F32), model="ghs", stretch_factor=s, local_intensity=b,
                         symmetry_point=sp, protect_shadows=lp, protect_highlights=hp, black=black, white=white)
    assert abs(ends[0, 0]) <= 1e-6 and abs(ends[0, 1] - 1.0) <= 1e-6
    assert np.all(np.diff(out) >= 0)


@pytest.mark.parametrize("s, b, sp, lp, hp", [(1.0, 0.0, 0.4, 0.2, 0.7), (2.0, 1.0, 0.3, 0.1, 0.8),
                                              (1.5, -1.0, 0.5, 0.25, 0.75), (2.5, 3.0, 0.45, 0.3, 0.6)])
def test_ghs_value_and_slope_are_continuous_at_the_joins(s, b, sp, lp, hp):
    h = 2e-3
    for join in (lp, sp, hp):
        x = np.array([join + k * h for k in (-2, -1, 0, 1, 2)], F32).reshape(1, -1)
        f = vantu.stretch(x, model="ghs", stretch_factor=s, local_intensity=b, symmetry_point=sp,
                          protect_shadows=lp, protect_highlights=hp)[0].astype(np.float64)
        left = (3 * f[2] - 4 * f[1] + f[0]) / (2 * h)
        right = (-3 * f[2] + 4 * f[3] - f[4]) / (2 * h)
        assert abs(left - right) <= 0.02 * max(1.0, abs(left))
        assert abs(f[3] - f[1]) <= 2 * h * max(abs(left), abs(right)) * 1.1


@pytest.mark.parametrize("b, form", [(-1.0, "log"), (-1.0 + 5e-9, "log"), (-1e-9, "integral"), (0.0, "exp"),
                                     (1.0, "harmonic")])
def test_ghs_forms_by_local_intensity(b, form):
    d = math.e - 1.0
    u = 0.5
    values = {
        "log": lambda: math.log1p(d * u) / math.log1p(d),
        "integral": lambda: (1 - (1 - b * d * u) ** ((1 + b) / b)) / (1 - (1 - b * d) ** ((1 + b) / b)),
        "exp": lambda: (1 - math.exp(-d * u)) / (1 - math.exp(-d)),
        "harmonic": lambda: (1 - 1 / (d * u + 1)) / (1 - 1 / (d + 1)),
    }
    out = vantu.stretch(np.array([[0.5]], F32), model="ghs", local_intensity=b)
    assert abs(float(out[0, 0]) - values[form]()) <= 1e-7


def test_ghs_with_equal_protection_points_is_linear():
    x = np.linspace(0.2, 0.6, 101, dtype=F32).reshape(1, -1)
    out = vantu.stretch(x, model="ghs", stretch_factor=4.0, local_intensity=2.0, symmetry_point=0.4,
                        protect_shadows=0.4, protect_highlights=0.4, black=0.2, white=0.6)
    np.testing.assert_allclose(out, (x - 0.2) / 0.4, atol=2e-6)


# Planning ------------------------------------------------------------------------------------

def test_stride_of_a_megapixel_image():
    rng = np.random.default_rng(5)
    image = np.where(rng.random((1000, 1000)) < 0.5, F32(-50.0), F32(50.0)).astype(F32)
    flat = image.ravel()
    flat[::5] = rng.uniform(0.2, 0.3, flat[::5].size).astype(F32)
    out = vantu.stretch(image, black_percentile=0.0, white_percentile=1.0)
    curves = ref.plan(image, ("percentile-asinh", 0.0, 1.0, 10.0), "linked")
    assert 0.2 <= curves[0][1] and curves[0][2] <= 0.3
    assert_close_ulps(out, ref.evaluate(curves[0], image), 2)


def test_tiny_analysis_limit_reads_pixel_zero_only():
    image = np.arange(30, dtype=F32).reshape(2, 5, 3) / 30
    out = vantu.stretch(image, max_analysis_samples=4, black_percentile=0.0, white_percentile=1.0)
    curve = ("asinh", image[0, 0, 0], image[0, 0, 2], 10.0)
    assert_close_ulps(out, ref.evaluate(curve, image), 2)
    assert np.all(out.reshape(-1, 3)[1:] == 1.0)


@pytest.mark.parametrize("max_samples, error", [(2, "max_analysis_samples must accommodate one complete pixel"),
                                                (3, None)])
def test_analysis_limit_against_the_channel_count(max_samples, error):
    image = np.ones((2, 2, 3), F32) * np.arange(3, dtype=F32)
    if error:
        with pytest.raises(vantu.EngineError, match=error):
            vantu.stretch(image, max_analysis_samples=max_samples)
    else:
        vantu.stretch(image, max_analysis_samples=max_samples)


@pytest.mark.parametrize("white_percentile", [0.995, 1.0])
def test_percentile_indices(white_percentile):
    image = np.arange(1, 11, dtype=F32).reshape(2, 5)
    out = vantu.stretch(image, white_percentile=white_percentile)
    assert_close_ulps(out, ref.evaluate(("asinh", 1.0, 10.0, 10.0), image), 2)
    assert out[0, 0] == 0.0 and out[1, 4] == 1.0


@pytest.mark.parametrize("level", [0.25, 4.0, -4.0])
def test_percentile_asinh_on_a_constant_image_stays_increasing(level):
    # Only pixel 0 is analysed; the others probe the step around black.
    level = F32(level)
    probes = [level, np.nextafter(level, F32(np.inf)), np.nextafter(level, F32(-np.inf)), level + F32(0.5),
              level - F32(0.5), F32(level + F32(EPS) / 2)]
    image = np.array([probes], F32)
    out = vantu.stretch(image, max_analysis_samples=1)
    assert np.all(np.isfinite(out)) and out.min() >= 0.0 and out.max() <= 1.0
    s = np.array([level], F32)
    assert_close_ulps(out, ref.evaluate(ref.percentile_asinh(s, 0.01, 0.995, 10.0), image), 2)
    assert out[0, 0] == 0.0 and out[0, 2] == 0.0 and out[0, 3] == 1.0 and out[0, 4] == 0.0
    if abs(level) >= 2:
        assert out[0, 1] == 1.0  # the step: everything above black is white


def test_auto_mtf_example():
    sigma = F32(0.01)
    mad = F32(sigma / F32(1.4826))
    image = np.array([[0.1 - mad, 0.1, 0.1 + mad]], F32)
    median, found_mad = ref.summary(image.ravel())[1:]
    curve = ref.auto_mtf(median, found_mad, 0.25, -2.8)
    assert curve[0] == "mtf" and curve[2] == 1.0
    out = vantu.stretch(image, model="auto-mtf", target_median=0.25)
    assert_close_ulps(out, ref.evaluate(curve, image), 0)
    assert abs(out[0, 1] - 0.25) < 1e-5  # the median lands on the target


@pytest.mark.parametrize("values, expected_kind", [
    ([0.3, 0.3, 0.3, 0.3, 0.9], "identity"),            # zero MAD
    ([0.6, 0.7, 0.8, 0.75, 0.72], "mtf"),               # median above one half
    ([0.01, 0.02, 0.05, 0.03, 0.04], "mtf"),
])
def test_auto_mtf_matches_the_reference(values, expected_kind):
    image = np.array([values], F32)
    s, median, mad = ref.summary(image.ravel())
    curve = ref.auto_mtf(median, mad, 0.2, -2.8)
    assert curve[0] == expected_kind
    out = vantu.stretch(image, model="auto-mtf")
    assert_close_ulps(out, ref.evaluate(curve, image), 0)


def test_auto_mtf_without_clip_gives_midtone_zero():
    image = np.array([[0.1, 0.12, 0.14, 0.11, 0.13]], F32)
    out = vantu.stretch(image, model="auto-mtf", shadows_clip=0.0)
    # shadows = median, F = 0, midtone 0: above the median 1, else 0.
    assert out.tolist() == [[0.0, 0.0, 1.0, 0.0, 1.0]]


@pytest.mark.parametrize("model", [("percentile-asinh", 0.01, 0.995, 10.0), ("auto-mtf", 0.2, -2.8)])
@pytest.mark.parametrize("strategy", ["linked", "unlinked", "luminance-preserving"])
def test_data_driven_strategies_match_the_reference(model, strategy):
    rng = np.random.default_rng(11)
    image = (rng.gamma(2.0, 0.05, (40, 30, 3)) * np.array([1.0, 0.7, 1.4])).astype(F32)
    image[3, 4, 1] = np.nan
    keywords = {"model": model[0], "color_strategy": strategy}
    if model[0] == "auto-mtf":
        keywords.update(target_median=model[1], shadows_clip=model[2])
    out = vantu.stretch(image, **keywords)
    curves = ref.plan(image, model, strategy)
    assert_close_ulps(out, ref.apply(curves, image, strategy), 2)


def test_all_nan_blue_channel():
    image = np.random.default_rng(2).random((8, 8, 3), dtype=F32)
    image[..., 2] = np.nan
    with pytest.raises(vantu.EngineError, match="^channel 2 contains no finite samples$"):
        vantu.stretch(image, color_strategy="unlinked")
    out = vantu.stretch(image, color_strategy="linked")
    assert np.all(out[..., 2] == 0.0)
    with pytest.raises(vantu.EngineError, match="^luminance-preserving stretch requires exactly three channels$"):
        vantu.stretch(image, color_strategy="luminance-preserving")


def test_unlinked_fixed_model_uses_one_curve_per_channel():
    image = np.random.default_rng(3).random((5, 7, 3), dtype=F32)
    out = vantu.stretch(image, model="asinh", color_strategy="unlinked")
    assert np.array_equal(out, vantu.stretch(image, model="asinh"))


# Application ---------------------------------------------------------------------------------

@pytest.mark.parametrize("pixel, keywords, expected", [
    ((0.2, 0.4, 0.1), {"model": "identity"}, (0.2, 0.4, 0.1)),
    ((1.0, 0.0, 0.0), {"model": "linear", "black": 0.0, "white": 0.2126 / 0.6}, (1.0, 0.0, 0.0)),
    ((np.nan, 0.5, 0.5), {"model": "identity"}, (0.0, 0.0, 0.0)),
    ((0.5, np.inf, 0.5), {"model": "identity"}, (0.0, 0.0, 0.0)),
])
def test_luminance_preserving_pixels(pixel, keywords, expected):
    image = np.array([[pixel]], F32)
    out = vantu.stretch(image, color_strategy="luminance-preserving", **keywords)
    assert out[0, 0].tolist() == list(np.array(expected, F32))


def test_luminance_preserving_dark_pixel_turns_grey():
    image = np.array([[[1e-9, 1e-9, 1e-9], [2e-9, -1.0, 3.0]]], F32)
    out = vantu.stretch(image, model="linear", black=-1e-6, white=1e-6, color_strategy="luminance-preserving")
    curve = ("linear", -1e-6, 1e-6)
    for p in range(2):
        grey = ref.evaluate(curve, ref.luminance(image[0, p]))
        assert np.all(out[0, p] == grey)
    assert_close_ulps(out, ref.apply([curve], image, "luminance-preserving"), 0)


@pytest.mark.parametrize("keywords", [
    {"model": "asinh", "black": 0.05, "white": 0.8},
    {"model": "ghs", "stretch_factor": 3.0, "local_intensity": 1.5, "symmetry_point": 0.2},
    {"model": "mtf", "midtone": 0.2, "color_strategy": "unlinked"},
    {"model": "linear", "black": 0.0, "white": 0.7, "color_strategy": "luminance-preserving"},
])
def test_chunked_result_equals_rows_alone(keywords):
    rng = np.random.default_rng(4)
    image = rng.uniform(-0.1, 1.1, (170, 210, 3)).astype(F32)  # 35700 pixels, three chunks
    image[rng.random(image.shape) < 0.01] = np.nan
    rows = np.stack([vantu.stretch(np.ascontiguousarray(image[r:r + 1]), **keywords)[0]
                     for r in range(image.shape[0])])
    vantu_testing.limit_workers(1)
    try:
        assert np.array_equal(vantu.stretch(image, **keywords), rows)
    finally:
        vantu_testing.limit_workers(0)
    assert np.array_equal(vantu.stretch(image, **keywords), rows)


def test_result_is_new_and_input_untouched():
    image = np.random.default_rng(6).random((9, 11), dtype=F32)
    before = image.copy()
    out = vantu.stretch(image)
    assert np.array_equal(image, before)
    assert out.shape == image.shape and out.dtype == F32 and not np.shares_memory(out, image)


def test_defaults_and_name_folding():
    image = np.random.default_rng(7).random((30, 40, 3), dtype=F32)
    explicit = vantu.stretch(image, model="percentile-asinh", color_strategy="linked", max_analysis_samples=200000,
                             black_percentile=0.01, white_percentile=0.995, strength=10.0)
    assert np.array_equal(vantu.stretch(image), explicit)
    assert np.array_equal(vantu.stretch(image, model="Auto-MTF", color_strategy="LINKED"),
                          vantu.stretch(image, model="auto-mtf"))
    # Keywords the model does not use are ignored.
    vantu.stretch(image, model="mtf", black=0.2, white=0.1)


@pytest.mark.parametrize("model, expected", [("identity", "zeros"), ("percentile-asinh", "image")])
def test_all_nan_image(model, expected):
    image = np.full((4, 4), np.nan, F32)
    if expected == "zeros":
        assert np.all(vantu.stretch(image, model=model) == 0.0)
    else:
        with pytest.raises(vantu.EngineError, match="^image contains no finite samples$"):
            vantu.stretch(image, model=model)


def test_empty_image():
    image = np.zeros((0, 5, 3), F32)
    assert vantu.stretch(image, model="linear").shape == (0, 5, 3)
    with pytest.raises(vantu.EngineError, match="complete interleaved pixels"):
        vantu.stretch(image)


# Errors, in the order they are checked -------------------------------------------------------

GOOD = np.zeros((2, 3), F32)
RGB = np.zeros((2, 3, 3), F32)

ERRORS = [
    # Conversion, in signature order: the image, then every keyword, before any name check.
    ((np.zeros((2, 3)),), {}, TypeError, "image"),
    ((GOOD,), {"model": 1, "black": "x"}, TypeError, "model"),
    ((GOOD,), {"model": "bogus", "color_strategy": None}, TypeError, "color_strategy"),
    ((GOOD,), {"max_analysis_samples": -1}, OverflowError, None),
    ((GOOD,), {"max_analysis_samples": 2**64}, OverflowError, None),
    ((GOOD,), {"model": "bogus", "shadows_clip": "x"}, TypeError, "shadows_clip"),
    ((GOOD,), {"model": "bogus", "strength": None}, TypeError, "strength"),
    ((), {}, TypeError, None),
    ((GOOD,), {"modle": "mtf"}, TypeError, None),
    ((GOOD, "linear"), {}, TypeError, None),
    # Names, then the array.
    ((GOOD,), {"model": "auto_mtf", "color_strategy": "bogus"},
     ValueError, "model must be identity, linear, asinh, percentile-asinh, mtf, ghs, or auto-mtf"),
    ((GOOD,), {"model": " mtf"}, ValueError, "model must be identity"),
    ((np.zeros((2, 3, 4), F32),), {"color_strategy": "luminance"},
     ValueError, "color_strategy must be linked, unlinked, or luminance-preserving"),
    ((np.zeros((2, 3, 4), F32),), {"model": "linear", "black": 2.0},
     ValueError, r"image arrays must have shape \(height, width\) or \(height, width, 3\)"),
    ((np.zeros(6, F32),), {}, ValueError, "image arrays must have shape"),
    ((np.zeros((3, 2), F32).T,), {"model": "linear", "black": 2.0}, ValueError, "image arrays must be C-contiguous"),
    # The engine's texts.
    ((GOOD,), {"model": "linear", "black": 0.2, "white": 0.1},
     vantu.EngineError, "stretch black and white points must be finite and increasing"),
    ((GOOD,), {"model": "asinh", "white": np.inf}, ValueError, "^argument 'white': must be a finite number, got inf$"),
    ((GOOD,), {"model": "asinh", "black": 0.1, "white": 0.1 + 1e-12},
     vantu.EngineError, "stretch black and white points must remain finite and increasing at f32 precision"),
    ((GOOD,), {"model": "asinh", "strength": 1e-46}, vantu.EngineError,
     "asinh strength must be finite and greater than zero"),
    ((GOOD,), {"model": "asinh", "strength": 1e300}, vantu.EngineError, "asinh strength must be finite"),
    ((GOOD,), {"model": "mtf", "midtone": 1.0}, vantu.EngineError,
     "MTF shadows, midtone, and highlights must form a finite valid curve"),
    ((GOOD,), {"model": "mtf", "midtone": -0.1}, vantu.EngineError, "MTF shadows"),
    ((GOOD,), {"model": "mtf", "shadows": 0.5, "highlights": 0.5}, vantu.EngineError, "MTF shadows"),
    ((GOOD,), {"model": "ghs", "stretch_factor": 25.0}, vantu.EngineError,
     r"GHS parameters must satisfy stretch_factor in \[0, 20\], local_intensity in \[-5, 15\], and "
     r"0 <= protect_shadows <= symmetry_point <= protect_highlights <= 1"),
    ((GOOD,), {"model": "ghs", "local_intensity": 16.0}, vantu.EngineError, "GHS parameters must satisfy"),
    ((GOOD,), {"model": "ghs", "protect_shadows": 0.5, "symmetry_point": 0.4}, vantu.EngineError,
     "GHS parameters must satisfy"),
    ((GOOD,), {"model": "ghs", "protect_highlights": 1.5}, vantu.EngineError, "GHS parameters must satisfy"),
    ((GOOD,), {"model": "ghs", "stretch_factor": 25.0, "black": 1.0}, vantu.EngineError,
     "stretch black and white points must be finite and increasing"),
    ((GOOD,), {"model": "ghs", "local_intensity": -1e-300}, vantu.EngineError, "GHS parameters do not produce a finite increasing curve"),
    ((np.zeros(9, F32).reshape(3, 3),), {"max_analysis_samples": 0}, vantu.EngineError,
     "max_analysis_samples must accommodate one complete pixel"),
    ((np.full((2, 2), np.nan, F32),), {"black_percentile": 2.0}, vantu.EngineError,
     "^image contains no finite samples$"),
    ((GOOD,), {"black_percentile": 0.5, "white_percentile": 0.5}, vantu.EngineError,
     "black_percentile and white_percentile must be finite, within zero and one, and increasing"),
    ((GOOD,), {"white_percentile": np.nan}, ValueError, "^argument 'white_percentile': must be a finite number"),
    ((GOOD,), {"strength": 0.0}, vantu.EngineError, "asinh strength must be finite and greater than zero"),
    ((GOOD,), {"model": "auto-mtf", "target_median": 1.0}, vantu.EngineError,
     "target_median must be finite and between zero and one"),
    ((GOOD,), {"model": "auto-mtf", "shadows_clip": 0.5}, vantu.EngineError,
     "shadows_clip must be finite and non-positive"),
    ((GOOD,), {"model": "auto-mtf", "shadows_clip": -1e300}, vantu.EngineError, "shadows_clip"),
    ((GOOD,), {"color_strategy": "luminance-preserving"}, vantu.EngineError,
     "^luminance-preserving stretch requires exactly three channels$"),
    ((GOOD,), {"model": "linear", "color_strategy": "luminance-preserving"}, vantu.EngineError,
     "^resolved curves do not match the requested channel strategy$"),
    ((RGB,), {"model": "auto-mtf", "target_median": -1.0, "color_strategy": "luminance-preserving"},
     vantu.EngineError, "target_median"),
]


@pytest.mark.parametrize("args, keywords, error, text", ERRORS)
def test_errors_in_their_order(args, keywords, error, text):
    with pytest.raises(error, match=text):
        vantu.stretch(*args, **keywords)
