"""Calibration masters written by astropy: loading, validation, the checks a light must pass,
and the calibrated samples against NumPy float32 arithmetic in the same order."""

import numpy as np
import pytest
from astropy.io import fits

import vantu_testing as vt

SHAPE = (6, 8)
RNG = np.random.default_rng(25)


def write(path, data, **cards):
    header = fits.Header()
    for key, value in cards.items():
        header[key] = value
    fits.PrimaryHDU(np.asarray(data, dtype=np.float32), header=header).writeto(path)
    return str(path)


def frame(level, spread=0.0):
    return (level + spread * RNG.standard_normal(SHAPE)).astype(np.float32)


@pytest.fixture
def files(tmp_path):
    """Writes one named frame per call: files("dark.fits", data, EXPTIME=60)."""
    def make(name, data=None, **cards):
        return write(tmp_path / name, frame(100.0, 3.0) if data is None else data, **cards)
    return make


def test_set_holds_bias_free_dark_and_normalized_flat(files):
    bias, dark, flat = frame(100, 2), frame(130, 5), frame(4000, 50)
    loaded = vt.load_calibration_masters(
        bias=files("bias.fits", bias, IMAGETYP="Bias"), dark=files("dark.fits", dark, EXPTIME=60.0),
        flat=files("flat.fits", flat, IMAGETYP="Flat", INSTRUME="cam"))
    np.testing.assert_array_equal(loaded["bias"], bias)
    np.testing.assert_array_equal(loaded["dark_signal"], dark - bias)
    flat_signal = flat - bias
    np.testing.assert_array_equal(loaded["flat_response"], flat_signal / np.median(flat_signal))
    assert loaded["dark_scaling_safe"] and loaded["dark_exposure_seconds"] == 60.0
    assert loaded["dark_bayer"] == (None, 0, 0) and loaded["flat_bayer"] == (None, 0, 0)
    assert loaded["dark_signature"].exposure_seconds == 60.0
    assert loaded["flat_signature"].camera == "cam" and loaded["flat_signature"].width == SHAPE[1]


@pytest.mark.parametrize("masters, checks", [
    # only a flat: no dark layout pattern, nothing to scale
    ({"flat": ("flat.fits", None, {})},
     {"bias": None, "dark_signal": None, "dark_scaling_safe": False, "dark_bayer": (None, 0, 0)}),
    # a dark without exposure or bias: kept as it is, unscaled
    ({"dark": ("dark.fits", np.full(SHAPE, 7.0), {})},
     {"dark_signal": np.full(SHAPE, 7.0), "dark_scaling_safe": False, "dark_exposure_seconds": None}),
    # a dark that declares its bias removed is not subtracted again, and may be scaled
    ({"bias": ("bias.fits", np.full(SHAPE, 5.0), {}), "dark": ("dark.fits", np.full(SHAPE, 9.0), {"BIASSUB": True, "EXPTIME": 30.0})},
     {"dark_signal": np.full(SHAPE, 9.0), "dark_scaling_safe": True, "dark_exposure_seconds": 30.0}),
    # a flat that declares itself calibrated keeps its bias but is still normalized
    ({"bias": ("bias.fits", np.full(SHAPE, 5.0), {}), "flat": ("flat.fits", np.full(SHAPE, 8.0), {"FLATNORM": True})},
     {"flat_response": np.ones(SHAPE)}),
    ({"flat": ("flat.fits", np.array([[1.0, 2.0], [3.0, 4.0]]), {})},
     {"flat_response": np.array([[0.4, 0.8], [1.2, 1.6]], dtype=np.float32)}),
    ({"flat": ("flat.fits", np.array([[0.0, np.nan, -1.0], [4.0, np.inf, 6.0]]), {})},
     {"flat_response": np.array([[0.0, np.nan, -0.2], [0.8, np.inf, 1.2]], dtype=np.float32)}),
    ({"dark": ("dark.fits", np.full(SHAPE, 2.0), {"VANTUMST": "dark"})}, {"dark_signal": np.full(SHAPE, 2.0)}),
    ({"dark": ("dark.fits", np.full(SHAPE, 3.0), {"EXPTIME": 10.0, "BAYERPAT": "GRBG", "XBAYROFF": 1})},
     {"dark_bayer": ("GRBG", 1, 0), "flat_bayer": (None, 0, 0)}),
])
def test_set_contents(files, masters, checks):
    paths = {kind: files(name, data, **cards) for kind, (name, data, cards) in masters.items()}
    loaded = vt.load_calibration_masters(**paths)
    for key, expected in checks.items():
        if isinstance(expected, np.ndarray):
            np.testing.assert_array_equal(loaded[key], expected.astype(np.float32))
        else:
            assert loaded[key] == expected, key


def test_dark_exposure_override_replaces_the_file_exposure(files):
    loaded = vt.load_calibration_masters(bias=files("bias.fits"), dark=files("dark.fits", EXPTIME=60.0),
                                         dark_exposure_seconds=120.0)
    assert loaded["dark_exposure_seconds"] == 120.0 and loaded["dark_signature"].exposure_seconds == 120.0


class Apply:
    def __init__(self, shape, exposure=None, bayer=None):
        self.shape, self.exposure, self.bayer = shape, exposure, bayer


LIGHT = {"EXPTIME": 300.0, "INSTRUME": "cam", "CCD-TEMP": -10.0, "IMAGETYP": "Light"}
DARK = {"EXPTIME": 300.0, "INSTRUME": "cam", "CCD-TEMP": -10.0, "IMAGETYP": "Dark"}


@pytest.mark.parametrize("masters, light, message", [
    # loading
    ({"bias": {"VANTUMST": "dark"}}, None, "expected a BIAS master but {bias} declares dark in VANTUMST"),
    ({"dark": {"VANTUMST": "DARKS"}}, None, "expected a DARK master but {dark} declares DARKS in VANTUMST"),
    ({"flat": {"IMAGETYP": "Light"}}, None, "expected a FLAT master but the frame metadata of {flat} declares light"),
    ({"bias": {"IMAGETYP": "Flat"}}, None, "expected a BIAS master but the frame metadata of {bias} declares flat"),
    ({"dark": {"BIASSUB": True}}, None,
     "a bias-subtracted master dark requires a master bias to remove the light frame's bias pedestal"),
    ({"dark": {}, "dark_exposure_seconds": 0.0}, None, "master-dark exposure must be a positive finite number"),
    ({"dark": {}, "dark_exposure_seconds": float("nan")}, None, "master-dark exposure must be a positive finite number"),
    ({"bias": {}, "flat": {"NAXIS1": 4}}, None, "bias, dark, and flat masters must have matching dimensions and channels"),
    ({"dark": {"BAYERPAT": "RGGB"}, "flat": {"BAYERPAT": "RGGB", "XBAYROFF": 1}}, None,
     "master dark and flat have different Bayer layouts"),
    ({"flat": {"zeros": True}}, None, "flat master channel 0 has no positive finite response"),
    ({"bias": {"GAIN": 100}, "flat": {"GAIN": 200}}, None,
     "master bias and master flat have incompatible sensor or readout metadata: gain bias=100 flat=200"),
    ({"bias": {"BAYERPAT": "RGGB"}, "flat": {"BAYERPAT": "BGGR"}}, None,
     "master bias and master flat have incompatible sensor or readout metadata: Bayer pattern bias=\"RGGB\" flat=\"BGGR\""),
    # the light's checks
    ({"bias": {}}, {"IMAGETYP": "Dark"}, "a dark frame cannot be used as a light while masters are active"),
    ({"bias": {}}, {"VANTUMST": "FLAT"}, "a calibration master cannot be used as a light while masters are active"),
    ({"bias": {}}, {"BIASSUB": True, "FLATNORM": True},
     "light frame already declares bias subtraction, flat normalization; applying masters again would double-calibrate it"),
    ({"bias": {"GAIN": 100}}, {"GAIN": 200},
     "master bias does not match the light frame's sensor or readout mode: gain light=200 master=100"),
    ({"dark": DARK | {"CCD-TEMP": -13.5}}, LIGHT,
     "master dark temperature does not match the light frame: temperature light=-10C master=-13.5C"),
    ({"dark": DARK}, LIGHT | {"EXPTIME": 301.0},
     "unscaled master dark exposure does not match the light frame: exposure light=301s master=300s"),
    ({"dark": DARK}, {k: v for k, v in LIGHT.items() if k != "EXPTIME"},
     "unscaled master dark requires known positive light and master exposures"),
    ({"flat": {"FILTER": "Ha"}}, {"FILTER": "OIII"}, "master flat does not match the light frame's optical configuration: "),
    # application: (image shape, exposure, Bayer layout of the light)
    ({"bias": {"NAXIS1": 4}}, Apply((6, 4, 3)), "light frame is 4x6x3 but calibration master is 4x6x1"),
    ({"dark": {"BAYERPAT": "RGGB", "EXPTIME": 60.0}, "bias": {}}, Apply(SHAPE, 60.0, ("RGGB", 1, 0)),
     "master dark Bayer layout does not match the light frame"),
    ({"flat": {"BAYERPAT": "RGGB"}}, Apply(SHAPE), "master flat Bayer layout does not match the light frame"),
    ({"dark": {"EXPTIME": 60.0}, "bias": {}}, Apply(SHAPE), "light exposure is required when scaling a master dark"),
    ({}, Apply(SHAPE, float("nan")), "light exposure must be a positive finite number"),
])
def test_refusals(files, masters, light, message):
    masters = dict(masters)
    kwargs = {}
    if "dark_exposure_seconds" in masters:
        kwargs["dark_exposure_seconds"] = masters.pop("dark_exposure_seconds")
    for kind, cards in masters.items():
        cards = dict(cards)
        data = frame(50.0, 1.0)
        if cards.pop("zeros", False):
            data = np.where(np.arange(data.size).reshape(SHAPE) % 2 == 0, 0.0, np.nan)
        if "NAXIS1" in cards:
            data = data[:, :cards.pop("NAXIS1")]
        kwargs[kind] = files(f"{kind}.fits", data, **cards)
    message = message.format(**kwargs)  # a refusal about a master names its file
    if light is None:
        with pytest.raises(ValueError) as raised:
            vt.load_calibration_masters(**kwargs)
    elif isinstance(light, Apply):
        image = np.ones(light.shape, dtype=np.float32)
        refusal = vt.apply_calibration_masters(image, exposure_seconds=light.exposure, bayer=light.bayer, **kwargs)[1]
        assert refusal == "calibration error: " + message
        return
    else:
        with pytest.raises(ValueError) as raised:
            vt.calibrate_light(files("light.fits", frame(500.0, 5.0), **light), **kwargs)
    assert str(raised.value).startswith("calibration error: " + message)


def reference_calibration(light, bias, dark, flat, scale):
    """The engine's order in float32: bias, scaled dark (product rounded first), flat with NaN
    where the response is not finite or not above 1e-6."""
    out = light - bias
    out = out - dark * np.float32(scale)
    usable = np.isfinite(flat) & (flat > np.float32(1e-6))
    with np.errstate(divide="ignore", invalid="ignore"):
        return np.where(usable, out / np.where(usable, flat, 1), np.float32(np.nan))


@pytest.mark.parametrize("light_exposure, dark_exposure", [(120.0, 60.0), (7.0, 3.0), (60.0, 60.0)])
def test_calibrated_light_equals_float32_arithmetic(files, light_exposure, dark_exposure):
    bias, dark, flat, light = frame(100, 2), frame(140, 9), frame(3000, 400), frame(900, 60)
    # FLATNORM keeps the bias in the flat, so these become responses of 0, 1e-7, < 0, NaN, inf, 2e-6
    flat.flat[:6] = [0.0, 3e-4, -0.5, np.nan, np.inf, 6e-3]
    light.flat[7] = np.nan
    masters = dict(bias=files("bias.fits", bias), dark=files("dark.fits", dark, EXPTIME=dark_exposure),
                   flat=files("flat.fits", flat, FLATNORM=True))
    loaded = vt.load_calibration_masters(**masters)
    calibrated = vt.calibrate_light(files("light.fits", light, EXPTIME=light_exposure), **masters)
    expected = reference_calibration(light, loaded["bias"], loaded["dark_signal"], loaded["flat_response"],
                                     np.float32(light_exposure / dark_exposure))
    np.testing.assert_array_equal(calibrated.view(np.uint32)[np.isfinite(expected)],
                                  expected.view(np.uint32)[np.isfinite(expected)])
    assert np.array_equal(np.isnan(calibrated), np.isnan(expected))
    assert np.isnan(calibrated.flat[:5]).all() and np.isfinite(calibrated.flat[5])


def test_unscaled_dark_is_subtracted_once(files):
    dark, light = frame(40, 3), frame(900, 60)
    masters = dict(dark=files("dark.fits", dark, EXPTIME=300.0))
    calibrated = vt.calibrate_light(files("light.fits", light, EXPTIME=300.2), **masters)
    np.testing.assert_array_equal(calibrated, light - dark)


@pytest.mark.parametrize("exposure, error", [
    (None, "calibration error: light exposure is required when scaling a master dark"),
    (-1.0, "calibration error: light exposure must be a positive finite number"),
    (float("inf"), "calibration error: light exposure must be a positive finite number"),
])
def test_refused_apply_leaves_the_image_untouched(files, exposure, error):
    light = frame(900, 60)
    image, refusal = vt.apply_calibration_masters(
        light, bias=files("bias.fits"), dark=files("dark.fits", EXPTIME=60.0), exposure_seconds=exposure)
    assert refusal == error
    np.testing.assert_array_equal(image, light)


def test_empty_set_only_checks_the_exposure(files):
    light = frame(900, 60)
    assert vt.apply_calibration_masters(light, exposure_seconds=0.0)[1] == (
        "calibration error: light exposure must be a positive finite number")
    image, refusal = vt.apply_calibration_masters(light)
    assert refusal is None and np.array_equal(image, light)


def test_calibration_is_the_same_with_one_and_many_workers(files):
    big = (3000 + 50 * RNG.standard_normal((300, 500))).astype(np.float32)
    masters = dict(bias=files("bias.fits", big * 0.01), dark=files("dark.fits", big * 0.02, EXPTIME=30.0),
                   flat=files("flat.fits", big))
    light = files("light.fits", big * 1.5, EXPTIME=45.0)
    results = []
    for workers in (1, 4):
        vt.limit_workers(workers)
        results.append(vt.calibrate_light(light, **masters))
    vt.limit_workers(0)
    np.testing.assert_array_equal(results[0], results[1])


@pytest.mark.parametrize("light, master, unit, text", [
    (30.0, 60.0, "s", "exposure light=30s master=60s"),
    (0.5, None, "s", "exposure light=0.5s, master did not record one"),
    (None, 1e20, "s", "exposure master=100000000000000000000s, light did not record one"),
    (None, None, "s", "neither frame recorded exposure"),
    (-10.0, -13.5, "C", "exposure light=-10C master=-13.5C"),
])
def test_format_field_mismatch(light, master, unit, text):
    assert vt.format_field_mismatch("exposure", light, master, unit) == text
