"""Composition of mono stacks: combine_rgb, combine_lrgb and combine_narrowband against a NumPy
statement of their formulas on every crop mode, the worked values, the failures in check order,
and crop_report's dicts."""

import numpy as np
import pytest

import composition_reference as ref
import vantu
import vantu_testing as vt

F32 = np.float32
NAN = F32("nan")

STATIC_PALETTES = ["sho", "soh", "hso", "hos", "osh", "ohs", "hoo"]
SII_PALETTES = {"sho", "soh", "hso", "hos", "osh", "ohs", "foraxx-sho"}


def ulps(a, b):
    """Distance in float32 steps; NaN must meet NaN."""
    a, b = np.asarray(a, F32), np.asarray(b, F32)
    assert a.shape == b.shape
    assert np.array_equal(np.isnan(a), np.isnan(b))
    ia, ib = (np.where(np.isnan(v), F32(0), v).view(np.int32).astype(np.int64) for v in (a, b))
    ia, ib = (np.where(i < 0, np.int64(-2**31) - i, i) for i in (ia, ib))  # order negative floats too
    return int(np.abs(ia - ib).max(initial=0))


def stacks(width, height, count, seed):
    """Mono stacks in [0, 1) with scattered NaNs and NaN borders of different widths, as
    registered frames leave them."""
    rng = np.random.default_rng(seed)
    planes = []
    for i in range(count):
        plane = rng.random((height, width), dtype=F32)
        plane[rng.random((height, width)) < 0.02] = NAN
        if i % 2:
            plane[:, 0] = NAN
        else:
            plane[-1, :] = NAN
        planes.append(plane)
    return planes


GRIDS = [(7, 5, 1000000), (100, 80, 997)]
CROPS = ["none", "bounds", "inscribed"]


def region_of(named, crop):
    if crop == "none":
        first = next(iter(named.values()))
        return (0, 0, first.shape[1], first.shape[0])
    return vantu.crop_report(named, crop=crop)["region"]


def cut(plane, region):
    x, y, w, h = region
    return plane[y : y + h, x : x + w]


def channels(planes, region, options):
    return [ref.Channel(cut(p, region), options["normalization"], options["black_percentile"],
                        options["white_percentile"], options["normalization_samples"]) for p in planes]


def options_for(samples, normalization, crop):
    return {"normalization": normalization, "black_percentile": 0.001, "white_percentile": 0.995,
            "normalization_samples": samples, "crop": crop}


RGB_CASES = [
    ("rgb", "native", None),
    ("rgb", "super", None),
    ("lrgb", "replace", 0.0),
    ("lrgb", "replace", 0.3),
    ("lrgb", "replace", 1.0),
    ("lrgb", "super", 1.0),
]


@pytest.mark.parametrize("kind, mode, weight", RGB_CASES)
@pytest.mark.parametrize("normalization", ["percentile", "none"])
@pytest.mark.parametrize("crop", CROPS)
@pytest.mark.parametrize("width, height, samples", GRIDS)
def test_rgb_and_lrgb_match_the_reference(kind, mode, weight, normalization, crop, width, height, samples):
    luminance, red, green, blue = stacks(width, height, 4, seed=width + len(crop))
    options = options_for(samples, normalization, crop)
    named = {"red": red, "green": green, "blue": blue}
    if kind == "lrgb" and weight != 0.0:
        named = {"luminance": luminance, **named}
    region = region_of(named, crop)
    prepared = channels(named.values(), region, options)
    if kind == "rgb":
        out = vantu.combine_rgb(red, green, blue, luminance_mode=mode, **options)
        expected = ref.rgb_native(*prepared) if mode == "native" else ref.rgb_luminance(None, *prepared, "super_rgb")
    else:
        out = vantu.combine_lrgb(luminance, red, green, blue, luminance_weight=weight, luminance_mode=mode, **options)
        expected = ref.rgb_native(*prepared) if weight == 0.0 else ref.rgb_luminance(*prepared, mode, weight)
    assert out.dtype == F32 and out.shape == (region[3], region[2], 3)
    exact = mode == "native" or weight == 0.0  # no fused multiply-add to emulate
    assert ulps(out, expected) <= (0 if exact else 1)


@pytest.mark.parametrize("palette", STATIC_PALETTES + ["foraxx-sho", "foraxx-hoo"])
@pytest.mark.parametrize("normalization", ["percentile", "none"])
@pytest.mark.parametrize("crop", CROPS)
@pytest.mark.parametrize("width, height, samples", GRIDS)
def test_palettes_match_the_reference(palette, normalization, crop, width, height, samples):
    ha, oiii, sii = stacks(width, height, 3, seed=height + len(palette))
    options = options_for(samples, normalization, crop)
    uses_sii = palette in SII_PALETTES
    named = {"H-alpha": ha, "OIII": oiii, **({"SII": sii} if uses_sii else {})}
    region = region_of(named, crop)
    prepared = channels(named.values(), region, options)
    h, o, s = prepared[0], prepared[1], prepared[2] if uses_sii else None
    out = vantu.combine_narrowband(ha, oiii, sii if uses_sii else None, palette=palette,
                                   foraxx_target_median=0.25, foraxx_shadows_clip=-2.0, **options)
    if palette.startswith("foraxx"):
        budget = samples if normalization == "percentile" else 1000000
        expected = ref.foraxx(h, o, s, 0.25, -2.0, budget)
    else:
        expected = ref.static_palette(palette, h, o, s)
    assert out.shape == (region[3], region[2], 3)
    assert ulps(out, expected) <= 1


def constant(value, width=6, height=4):
    return np.full((height, width), value, F32)


WORKED = [
    (lambda: vantu.combine_narrowband(constant(0.5), constant(0.8), constant(0.2), palette="sho",
                                      normalization="none"), (0.2, 0.5, 0.8)),
    (lambda: vantu.combine_narrowband(constant(0.5), constant(0.8), constant(0.2), palette="SOH",
                                      normalization="none"), (0.2, 0.8, 0.5)),
    (lambda: vantu.combine_narrowband(constant(0.5), constant(0.8), palette="hoo", normalization="none"),
     (0.5, 0.8, 0.8)),
    (lambda: vantu.combine_narrowband(constant(1.5), constant(2.0), constant(3.0), normalization="none"),
     (3.0, 1.5, 2.0)),  # static palettes pass samples above one through
    (lambda: vantu.combine_narrowband(constant(1.0), constant(1.0), palette="foraxx-hoo", normalization="none"),
     (1.0, 1.0, 1.0)),
    (lambda: vantu.combine_narrowband(constant(0.7), constant(0.0), palette="foraxx_HOO", normalization="none"),
     (0.7, 0.0, 0.0)),  # o = 0: green follows OIII whatever H-alpha is
    (lambda: vantu.combine_rgb(constant(1.0), constant(1.0), constant(1.0), luminance_mode="super",
                               normalization="none"), (3.0, 3.0, 3.0)),
    (lambda: vantu.combine_lrgb(constant(0.8), constant(0.0), constant(0.0), constant(0.0), luminance_weight=0.5,
                                normalization="none"), (0.4, 0.4, 0.4)),  # black turns grey at weight x L
]


@pytest.mark.parametrize("compose, pixel", WORKED)
def test_worked_values(compose, pixel):
    out = compose()
    assert np.array_equal(out, np.broadcast_to(np.array(pixel, F32), out.shape))


def test_lrgb_at_weight_zero_is_combine_rgb_bit_for_bit():
    luminance, red, green, blue = stacks(40, 30, 4, seed=3)
    for crop in CROPS:
        rgb = vantu.combine_rgb(red, green, blue, crop=crop)
        lrgb = vantu.combine_lrgb(luminance, red, green, blue, luminance_weight=0.0, crop=crop)
        assert rgb.tobytes() == lrgb.tobytes()


def test_replace_with_the_rgb_luminance_keeps_the_pixel():
    rng = np.random.default_rng(5)
    r, g, b = (rng.uniform(0.1, 1.0, (8, 8)).astype(F32) for _ in range(3))
    y = ref.fma(r, ref.LUMA[0], ref.fma(g, ref.LUMA[1], b * ref.LUMA[2]))
    out = vantu.combine_lrgb(y, r, g, b, normalization="none")
    assert ulps(out, np.stack([r, g, b], axis=-1)) <= 1


def test_nan_in_one_oiii_pixel_blanks_that_pixel_under_every_palette():
    ha, oiii, sii = stacks(9, 7, 3, seed=11)
    ha, oiii, sii = (np.nan_to_num(p, nan=0.5) for p in (ha, oiii, sii))
    oiii[3, 4] = NAN
    for palette in STATIC_PALETTES + ["foraxx-sho", "foraxx-hoo"]:
        out = vantu.combine_narrowband(ha, oiii, sii if palette in SII_PALETTES else None, palette=palette)
        assert np.isnan(out[3, 4]).all() and np.isfinite(np.delete(out.reshape(-1, 3), 3 * 9 + 4, axis=0)).all()


def test_levels_come_from_the_kept_region_only():
    ha, oiii = (constant(NAN, 20, 10) for _ in range(2))
    ha[2:8, 3:15] = np.linspace(0.0, 1.0, 72, dtype=F32).reshape(6, 12)
    oiii[2:8, 3:15] = 0.5
    oiii[5, 9] = 0.25
    ha[0, 0] = oiii[0, 0] = 100.0  # outside the common coverage: must not set the white level
    out = vantu.combine_narrowband(ha, oiii, palette="hoo", crop="inscribed", black_percentile=0.0,
                                   white_percentile=1.0)
    assert out.shape == (6, 12, 3)
    assert out[..., 0].min() == 0.0 and out[..., 0].max() == 1.0


# Failures, each in the order the checks meet them --------------------------------------------

GOOD = constant(0.5)
RAMP = np.linspace(0.0, 1.0, 24, dtype=F32).reshape(4, 6)
FORTRAN = np.asfortranarray(RAMP)
ENGINE = vantu.EngineError


def rgb(*arrays, **keywords):
    return lambda: vantu.combine_rgb(*(arrays or (RAMP, RAMP, RAMP)), **keywords)


def lrgb(*arrays, **keywords):
    return lambda: vantu.combine_lrgb(*(arrays or (RAMP, RAMP, RAMP, RAMP)), **keywords)


def narrowband(*arrays, **keywords):
    return lambda: vantu.combine_narrowband(*(arrays or (RAMP, RAMP, RAMP)), **keywords)


PERCENTILES = "normalization percentiles must satisfy 0 <= black_percentile < white_percentile <= 1 and normalization_samples > 0"
UNIT_RANGE = ("Foraxx with normalization disabled requires finite samples in [0, 1]; use percentile "
              "normalization for sensor-unit inputs")
HALF_AND_ONE = np.array([[0.0, 1.0]], F32)

FAILURES = [
    # weight before options, options before inputs
    (lrgb(RAMP, np.zeros((4, 6, 3), F32), RAMP, RAMP, luminance_weight=1.5, black_percentile=0.5,
          white_percentile=0.5), ENGINE, "luminance_weight must be finite and between 0 and 1"),
    (lrgb(luminance_weight=float("nan")), ValueError, "argument 'luminance_weight': must be a finite number, got NaN"),
    (rgb(RAMP, np.zeros((4, 6, 3), F32), RAMP, black_percentile=0.5, white_percentile=0.5), ENGINE, PERCENTILES),
    (rgb(normalization_samples=0), ENGINE, PERCENTILES),
    (rgb(white_percentile=1.5), ENGINE, PERCENTILES),
    (rgb(black_percentile=float("nan")), ValueError, "argument 'black_percentile': must be a finite number, got NaN"),
    # texts: narrowband reads them before copying its arrays, rgb after
    (narrowband(FORTRAN, RAMP, RAMP, normalization="linear"), ValueError,
     "normalization must be 'none' or 'percentile'"),
    (rgb(FORTRAN, RAMP, RAMP, normalization="linear"), ValueError, "image arrays must be C-contiguous"),
    (rgb(luminance_mode="replace"), ValueError, "luminance_mode must be 'native' or 'super'"),
    (lrgb(luminance_mode="native"), ValueError, "luminance_mode must be 'replace' or 'super'"),
    (lrgb(luminance_mode="nope", crop="nope"), ValueError, "luminance_mode must be 'replace' or 'super'"),
    (lrgb(luminance_mode="super", luminance_weight=0.5), ValueError,
     "luminance_weight only applies when luminance_mode='replace'"),
    (lrgb(luminance_mode="super", luminance_weight=float("nan")), ValueError,
     "argument 'luminance_weight': must be a finite number, got NaN"),
    (rgb(normalization="linear", crop="nope"), ValueError, "normalization must be 'none' or 'percentile'"),
    (rgb(crop="bounds "), ValueError, "crop must be 'none', 'bounds', or 'inscribed'"),
    (rgb(luminance_mode=" native"), ValueError, "luminance_mode must be 'native' or 'super'"),
    (narrowband(palette="foraxx sho"), ValueError,
     "palette must be SHO, SOH, HSO, HOS, OSH, OHS, HOO, Foraxx-SHO, or Foraxx-HOO"),
    (narrowband(RAMP, RAMP), ValueError, "SHO requires an SII channel"),
    (narrowband(RAMP, RAMP, None, palette="Foraxx-SHO"), ValueError, "FORAXX-SHO requires an SII channel"),
    (narrowband(palette="foraxx-hoo"), ValueError, "FORAXX-HOO does not use an SII channel"),
    (narrowband(palette="hoo", normalization="nope"), ValueError, "HOO does not use an SII channel"),
    # arrays
    (rgb(RAMP, RAMP, RAMP.astype(np.float64)), TypeError, "blue"),
    (narrowband(RAMP, RAMP, [[0.5]]), TypeError, "sii"),
    (rgb(np.zeros((0, 5), F32), RAMP, RAMP), ValueError,
     "invalid image: dimensions must be non-zero and channels must be 1 or 3"),
    (rgb(np.zeros((4, 6, 2), F32), RAMP, RAMP), ValueError,
     "image arrays must have shape (height, width) or (height, width, 3)"),
    (rgb(np.zeros((4, 6, 3), F32), RAMP, RAMP), ENGINE, "red input must be one-channel"),
    (rgb(constant(0.5, 120, 80), constant(0.5, 100, 80), RAMP), ENGINE, "green dimensions 100x80 do not match 120x80"),
    (narrowband(constant(0.5, 100, 80), constant(0.5, 90, 80), palette="hoo", crop="inscribed"), ENGINE,
     "OIII dimensions 90x80 do not match 100x80"),
    (lrgb(constant(0.5, 5, 4), RAMP, RAMP, RAMP, luminance_weight=0.0), ENGINE,
     "red dimensions 6x4 do not match 5x4"),
    # crop, then levels channel by channel
    (rgb(RAMP, constant(NAN), RAMP, crop="bounds"), ENGINE, "green covers no pixel of the grid"),
    (rgb(np.where(np.arange(6) < 3, RAMP, NAN).astype(F32), np.where(np.arange(6) >= 3, RAMP, NAN).astype(F32),
         RAMP, crop="inscribed"), ENGINE, "no pixel is covered by every channel"),
    (rgb(RAMP, constant(NAN), RAMP), ENGINE, "channel contains no finite samples"),
    (rgb(RAMP, RAMP, constant(0.3)), ENGINE, "channel has no usable range between normalization percentiles"),
    # 0.5 x (2 - 1) rounds half away from zero: both levels are the larger sample
    (rgb(HALF_AND_ONE, HALF_AND_ONE, HALF_AND_ONE, black_percentile=0.5), ENGINE,
     "channel has no usable range between normalization percentiles"),
    # a subnormal gap has no finite reciprocal: a sample at black would come out NaN
    (rgb(np.array([[0.0, 1e-45]], F32), HALF_AND_ONE, HALF_AND_ONE, black_percentile=0.0, white_percentile=1.0), ENGINE,
     "channel has no usable range between normalization percentiles"),
    # Foraxx
    (narrowband(palette="foraxx-hoo", foraxx_target_median=1.0), ValueError, "FORAXX-HOO does not use an SII channel"),
    (narrowband(RAMP, RAMP, palette="foraxx-hoo", foraxx_target_median=1.0), ENGINE,
     "foraxx_target_median must be finite and between zero and one"),
    (narrowband(palette="foraxx-sho", foraxx_target_median=float("nan"), foraxx_shadows_clip=1.0), ValueError,
     "argument 'foraxx_target_median': must be a finite number, got NaN"),
    (narrowband(palette="foraxx-sho", foraxx_shadows_clip=0.1), ENGINE,
     "foraxx_shadows_clip must be finite and zero or negative"),
    (narrowband(palette="foraxx-sho", foraxx_shadows_clip=float("-inf")), ValueError,
     "argument 'foraxx_shadows_clip': must be a finite number, got -inf"),
    (narrowband(RAMP, RAMP * F32(1.5), palette="foraxx-hoo", normalization="none"), ENGINE, UNIT_RANGE),
    (narrowband(RAMP, constant(NAN), palette="foraxx-hoo", normalization="none"), ENGINE,
     "channel contains no samples to stretch"),
]


@pytest.mark.parametrize("call, error, message", FAILURES)
def test_failures(call, error, message):
    with pytest.raises(error) as raised:
        call()
    if error is TypeError:
        assert message in str(raised.value)
    else:
        assert type(raised.value) is error
        assert str(raised.value) == (f"color composition error: {message}" if error is ENGINE else message)


ACCEPTED = [
    rgb(luminance_mode="SUPER", normalization="Percentile", crop="BOUNDS"),
    rgb(luminance_mode="Native", normalization="NONE"),
    rgb(normalization="none", black_percentile=0.9, white_percentile=0.1, normalization_samples=0),
    rgb(black_percentile=0.0, white_percentile=1.0, normalization_samples=2**64 - 1),
    lrgb(luminance_mode="super"),
    narrowband(RAMP, RAMP, palette="FORAXX_hoo", foraxx_target_median=0.0, foraxx_shadows_clip=-0.0),
    narrowband(RAMP, RAMP, palette="foraxxhoo", foraxx_shadows_clip=0.0),
    narrowband(palette="Foraxx_SHO"),
    narrowband(palette="sho", foraxx_target_median=5.0, foraxx_shadows_clip=7.0),
    narrowband(RAMP, np.where(RAMP > 0.5, NAN, RAMP).astype(F32), palette="foraxx-hoo", normalization="none"),
    narrowband(RAMP, RAMP, sii=None, palette="hoo"),
]


@pytest.mark.parametrize("call", ACCEPTED)
def test_accepted_arguments(call):
    assert call().shape == (4, 6, 3)


def test_bound_errors():
    with pytest.raises(OverflowError):
        vantu.combine_rgb(RAMP, RAMP, RAMP, normalization_samples=-1)
    with pytest.raises(TypeError, match="normalization_samples"):
        vantu.combine_rgb(RAMP, RAMP, RAMP, normalization_samples=1.5)
    with pytest.raises(TypeError, match="black_percentile"):
        vantu.combine_rgb(RAMP, RAMP, RAMP, black_percentile="low")
    with pytest.raises(TypeError, match="crop"):
        vantu.combine_narrowband(RAMP, RAMP, RAMP, crop=1)


# Threads and inputs --------------------------------------------------------------------------

CALLS = [
    lambda p: vantu.combine_rgb(p[0], p[1], p[2], luminance_mode="super", crop="inscribed"),
    lambda p: vantu.combine_lrgb(p[3], p[0], p[1], p[2], luminance_weight=0.4, crop="bounds"),
    lambda p: vantu.combine_narrowband(p[0], p[1], p[2], normalization_samples=5000),
    lambda p: vantu.combine_narrowband(p[0], p[1], p[2], palette="foraxx-sho", crop="inscribed"),
    lambda p: vantu.crop_report({"a": p[0], "b": p[1], "c": p[2]}),
]


@pytest.mark.parametrize("call", CALLS)
def test_one_and_many_workers_give_identical_bytes_and_leave_inputs_alone(call):
    planes = stacks(301, 203, 4, seed=21)
    copies = [p.copy() for p in planes]
    many = call(planes)
    vt.limit_workers(1)
    try:
        one = call(planes)
    finally:
        vt.limit_workers(0)
    if isinstance(many, dict):
        assert one == many
    else:
        assert one.tobytes() == many.tobytes()
    for plane, copy in zip(planes, copies):
        assert plane.tobytes() == copy.tobytes()


# crop_report ---------------------------------------------------------------------------------

def finite_columns(width, height, first, last):
    plane = np.full((height, width), NAN, F32)
    plane[:, first : last + 1] = 1.0
    return plane


def channel_entry(name, region, covered, offset=(0.0, 0.0), off_center=False):
    return {"name": name, "region": region, "covered_pixels": covered, "center_offset": offset,
            "center_offset_pixels": float(np.hypot(*offset)), "off_center": off_center}


@pytest.mark.parametrize("crop", CROPS)
def test_report_of_one_full_channel(crop):
    report = vantu.crop_report({"L": constant(1.0, 100, 80)}, crop=crop)
    assert list(report) == ["grid", "region", "retained_fraction", "channels"]
    assert report == {"grid": (100, 80), "region": (0, 0, 100, 80), "retained_fraction": 1.0,
                      "channels": [channel_entry("L", (0, 0, 100, 80), 8000)]}
    assert list(report["channels"][0]) == list(channel_entry("L", (0, 0, 1, 1), 1))


@pytest.mark.parametrize("crop, region, fraction", [
    ("bounds", (20, 0, 60, 80), 0.6), ("inscribed", (20, 0, 60, 80), 0.6), ("none", (0, 0, 100, 80), 1.0)])
def test_report_of_two_overlapping_channels(crop, region, fraction):
    report = vantu.crop_report({"a": finite_columns(100, 80, 0, 79), "b": finite_columns(100, 80, 20, 99)}, crop=crop)
    assert report["region"] == region and report["retained_fraction"] == fraction
    assert report["channels"] == [channel_entry("a", (0, 0, 80, 80), 6400), channel_entry("b", (20, 0, 80, 80), 6400)]


@pytest.mark.parametrize("first, box, offset, off_center", [
    (25, (25, 0, 75, 100), (12.5, 0.0), False), (90, (90, 0, 10, 100), (45.0, 0.0), True)])
def test_report_flags_a_channel_far_off_centre(first, box, offset, off_center):
    full = constant(1.0, 100, 100)
    report = vantu.crop_report({"r": full, "g": full, "b": finite_columns(100, 100, first, 99)}, crop="none")
    assert report["channels"] == [channel_entry("r", (0, 0, 100, 100), 10000),
                                  channel_entry("g", (0, 0, 100, 100), 10000),
                                  channel_entry("b", box, 100 * (100 - first), offset, off_center)]


def test_report_counts_a_three_sample_pixel_only_when_all_are_finite():
    rgb_plane = np.ones((4, 6, 3), F32)
    rgb_plane[0, 0, 2] = NAN
    rgb_plane[3, 5, 0] = NAN
    report = vantu.crop_report({"rgb": rgb_plane, "mono": RAMP}, crop="bounds")
    assert report["channels"][0]["covered_pixels"] == 22
    assert report["region"] == (0, 0, 6, 4)


@pytest.mark.parametrize("channels, crop, error, message", [
    ({}, "inscribed", ENGINE, "^color composition error: at least one channel is required$"),
    ({"ok": RAMP, "dark": constant(NAN)}, "none", ENGINE, "^color composition error: dark covers no pixel of the grid$"),
    ({"a": RAMP, "b": constant(1.0, 7, 4)}, "none", ENGINE,
     "^color composition error: b dimensions 7x4 do not match 6x4$"),
    ({"a": finite_columns(6, 4, 0, 2), "b": finite_columns(6, 4, 3, 5)}, "bounds", ENGINE,
     "^color composition error: no pixel is covered by every channel$"),
    ({"a": RAMP}, "largest", ValueError, "^crop must be 'none', 'bounds', or 'inscribed'$"),
    ({"a": RAMP.astype(np.float64)}, "none", TypeError, None),
    ({1: RAMP}, "none", TypeError, None),
    ({"a": FORTRAN}, "none", ValueError, "^image arrays must be C-contiguous$"),
    ([("a", RAMP)], "none", TypeError, "channels"),
])
def test_report_failures(channels, crop, error, message):
    with pytest.raises(error, match=message):
        vantu.crop_report(channels, crop=crop)


def test_report_takes_a_dict_subclass_in_its_order():
    class Channels(dict):
        pass

    report = vantu.crop_report(Channels(z=RAMP, a=RAMP))
    assert [c["name"] for c in report["channels"]] == ["z", "a"]
