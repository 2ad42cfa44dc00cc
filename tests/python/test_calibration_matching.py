"""Calibration matching: the rules against a plain transcription, the descriptions, subsets,
proximity order and argument handling."""

import math
import random

import pytest

import vantu
from vantu import FrameSignature, MatchTolerances

FIELDS = ["camera", "telescope", "width", "height", "channels", "binning_x", "binning_y", "gain", "offset",
          "readout_mode", "bayer_pattern", "filter", "focal_length_mm", "rotation_deg", "exposure_seconds",
          "camera_temp_c", "captured_at_unix"]
INTEGERS = ["width", "height", "channels", "binning_x", "binning_y", "gain", "offset", "readout_mode"]
WHITE = " \t\u00a0\u3000"


# A transcription of both rule families, written from their description.
def agree(a, b):
    a, b = a.strip(WHITE), b.strip(WHITE)
    fold = lambda t: "".join(c.lower() if "A" <= c <= "Z" else c for c in t)
    return len(a.encode()) == len(b.encode()) and fold(a) == fold(b)


def usable(v):
    return v is not None and math.isfinite(v)


def gap(a, b):
    r = math.fmod(a - b, 360.0)
    if r < 0:
        r += 360.0
    return min(r, 360.0 - r)


def same_sensor(r, c):
    if r.camera is not None and c.camera is not None and agree(r.camera, c.camera):
        return True
    return None not in (r.width, c.width, r.height, c.height) and r.width == c.width and r.height == c.height


def led_text(r, c):
    return r is None or (c is not None and agree(r, c))


def py_sensor(r, c):
    return (same_sensor(r, c) and led_text(r.camera, c.camera)
            and all(getattr(r, f) is None or getattr(r, f) == getattr(c, f) for f in INTEGERS)
            and led_text(r.bayer_pattern, c.bayer_pattern))


def py_rotation(a, b, tol):
    return not usable(a) or not usable(b) or tol >= gap(a, b)


def py_optics(r, c, t):
    if not led_text(r.filter, c.filter) or not led_text(r.telescope, c.telescope):
        return False
    if usable(r.focal_length_mm) and not (usable(c.focal_length_mm)
                                          and t.focal_length_mm >= abs(r.focal_length_mm - c.focal_length_mm)):
        return False
    return py_rotation(r.rotation_deg, c.rotation_deg, t.rotation_deg)


def py_exposure(r, c, t):
    if not usable(r.exposure_seconds):
        return True
    if not usable(c.exposure_seconds):
        return False
    scaled = t.exposure_fraction * max(abs(r.exposure_seconds), abs(c.exposure_seconds))
    allowance = [v for v in (t.exposure_seconds, scaled) if not math.isnan(v)]
    return bool(allowance) and max(allowance) >= abs(r.exposure_seconds - c.exposure_seconds)


def py_temperature(r, c, t):
    if not usable(r.camera_temp_c):
        return True
    return usable(c.camera_temp_c) and t.dark_temperature_c >= abs(r.camera_temp_c - c.camera_temp_c)


def random_signature(rng):
    def pick(choices):
        return rng.choice([None] + choices)
    cameras = ["ZWO ASI2600MM", " zwo asi2600mm ", "ZWO ASI2600MC", "\u00a0ZWO ASI2600MM"]
    return FrameSignature(
        camera=pick(cameras), telescope=pick(["RedCat 51", "redcat 51"]), width=pick([6248, 3000]),
        height=pick([4176]), channels=pick([1, 3]), binning_x=pick([1, 2]), binning_y=pick([1]),
        gain=pick([100, 200]), offset=pick([30]), readout_mode=pick([0, 1]), bayer_pattern=pick(["RGGB", "rggb", "GBRG"]),
        filter=pick(["Ha", "ha ", "OIII"]), focal_length_mm=pick([250.0, 250.8, 252.0, math.nan]),
        rotation_deg=pick([0.5, 359.0, 1.5, 10.0, math.nan]), exposure_seconds=pick([300.0, 300.25, 300.4, 10.0, math.inf]),
        camera_temp_c=pick([-10.0, -7.5, -13.5, math.nan]), captured_at_unix=pick([1_700_000_000, 1_700_050_000]))


def test_rules_agree_with_a_transcription_on_random_pairs():
    rng = random.Random(24)
    tolerance_sets = [MatchTolerances(), MatchTolerances(rotation_deg=1.0, focal_length_mm=0.5),
                      MatchTolerances(exposure_seconds=math.nan, exposure_fraction=0.002, dark_temperature_c=-1)]
    for _ in range(4000):
        r, c, t = random_signature(rng), random_signature(rng), rng.choice(tolerance_sets)
        assert vantu.sensor_matches(r, c) == py_sensor(r, c)
        assert vantu.optics_match(r, c, t) == py_optics(r, c, t)
        assert vantu.exposure_matches(r, c, t) == py_exposure(r, c, t)
        assert vantu.temperature_matches(r, c, t) == py_temperature(r, c, t)
        assert vantu.rotation_matches(r.rotation_deg, c.rotation_deg, t.rotation_deg) == py_rotation(
            r.rotation_deg, c.rotation_deg, t.rotation_deg)


@pytest.mark.parametrize("reference, candidate, expected", [
    (dict(width=10, height=10, gain=100), dict(width=10, height=10), False),
    (dict(width=10, height=10), dict(width=10, height=10, gain=100), True),
    (dict(camera="A"), dict(camera="a"), True),
    (dict(width=10), dict(width=10), False),
    (dict(camera=" QHY268M "), dict(camera="qhy268m"), True),
    (dict(camera="QHY268M"), dict(camera="QHY268C"), False),
    (dict(camera="A", bayer_pattern="RGGB"), dict(camera="A"), False),
])
def test_sensor_rule_examples(reference, candidate, expected):
    assert vantu.sensor_matches(FrameSignature(**reference), FrameSignature(**candidate)) is expected


@pytest.mark.parametrize("function, reference, candidate, expected", [
    ("optics_match", dict(focal_length_mm=400), dict(focal_length_mm=401), True),
    ("optics_match", dict(focal_length_mm=400), dict(focal_length_mm=401.5), False),
    ("optics_match", dict(focal_length_mm=math.nan), dict(), True),
    ("optics_match", dict(focal_length_mm=400), dict(), False),
    ("optics_match", dict(rotation_deg=359.5), dict(rotation_deg=0.5), True),
    ("optics_match", dict(rotation_deg=10), dict(rotation_deg=13), False),
    ("optics_match", dict(), dict(rotation_deg=13), True),
    ("exposure_matches", dict(exposure_seconds=300), dict(exposure_seconds=300.3), True),
    ("exposure_matches", dict(exposure_seconds=300), dict(exposure_seconds=300.31), False),
    ("exposure_matches", dict(exposure_seconds=10), dict(exposure_seconds=10.04), True),
    ("exposure_matches", dict(exposure_seconds=10), dict(exposure_seconds=10.06), False),
    ("exposure_matches", dict(), dict(exposure_seconds=60), True),
    ("exposure_matches", dict(exposure_seconds=60), dict(), False),
    ("exposure_matches", dict(exposure_seconds=60), dict(exposure_seconds=math.nan), False),
    ("temperature_matches", dict(camera_temp_c=-10.0), dict(camera_temp_c=-7.0), True),
    ("temperature_matches", dict(camera_temp_c=-10.0), dict(camera_temp_c=-6.9), False),
    ("temperature_matches", dict(camera_temp_c=-10.0), dict(camera_temp_c=math.nan), False),
])
def test_rule_examples(function, reference, candidate, expected):
    assert getattr(vantu, function)(FrameSignature(**reference), FrameSignature(**candidate)) is expected


def test_rotation_matches_examples():
    assert vantu.rotation_matches(None, 120.0) is True
    assert vantu.rotation_matches(0.0, 359.0, tolerance_deg=0.5) is False
    assert vantu.rotation_matches(0.0, 359.0) is True
    assert vantu.rotation_matches(10, 12) is True
    negative = MatchTolerances(rotation_deg=-1)
    assert vantu.optics_match(FrameSignature(rotation_deg=5.0), FrameSignature(rotation_deg=5.0), negative) is False


def test_sensor_descriptions():
    light = FrameSignature(camera="C", gain=100, offset=30)
    master = FrameSignature(camera="C", gain=200)
    assert vantu.describe_sensor_mismatch(light, master) == "gain light=100 master=200; offset light=30, master did not record one"
    assert vantu.describe_sensor_mismatch(FrameSignature(width=5), FrameSignature(width=5)) == "the sensor signatures disagree"
    assert (vantu.describe_sensor_mismatch(FrameSignature(camera="A\tB", bayer_pattern="RGGB"), FrameSignature(camera="x"))
            == 'camera light="A\\tB" master="x"; Bayer pattern light="RGGB", master did not record one')


def test_optics_descriptions():
    describe = vantu.describe_optics_mismatch
    assert describe(FrameSignature(filter="Ha"), FrameSignature(filter="OIII")) == 'filter light="Ha" master="OIII"'
    assert describe(FrameSignature(focal_length_mm=400), FrameSignature()) == "focal length light=400mm, master did not record one"
    assert describe(FrameSignature(focal_length_mm=400), FrameSignature(focal_length_mm=530)) == "focal length light=400mm master=530mm"
    assert (describe(FrameSignature(focal_length_mm=400.25), FrameSignature(focal_length_mm=math.inf))
            == "focal length light=400.25mm master=infmm")
    assert (describe(FrameSignature(rotation_deg=101.93), FrameSignature(rotation_deg=104.24))
            == "rotation light=101.93deg master=104.24deg (2.31 deg apart, tolerance 2.00)")
    assert (describe(FrameSignature(rotation_deg=359.0), FrameSignature(rotation_deg=5.0), MatchTolerances(rotation_deg=1))
            == "rotation light=359deg master=5deg (6.00 deg apart, tolerance 1.00)")
    assert describe(FrameSignature(), FrameSignature(filter="L")) == "the optical signatures disagree"


def temps(*values, times=None, rotations=None):
    n = len(values)
    times = times or [None] * n
    rotations = rotations or [None] * n
    return [FrameSignature(camera_temp_c=v, captured_at_unix=t, rotation_deg=r) for v, t, r in zip(values, times, rotations)]


def test_coherent_subsets():
    frames = temps(-10, -5, -4.5, -5.2)
    assert vantu.coherent_subset_indices(frames) == [1, 2, 3]
    assert vantu.coherent_subset_indices(frames, minimum=5) == [0]
    subset = vantu.coherent_subset(frames)
    assert [f.camera_temp_c for f in subset] == [-5, -4.5, -5.2] and all(f not in frames for f in subset)
    assert vantu.coherent_subset([], flats=False) == []
    hour = 3600
    flats = temps(None, None, None, times=[0, 20 * hour, 25 * hour])
    assert vantu.coherent_subset_indices(flats, flats=True) == [0, 1]
    # The first anchor falls short of three; the second reaches both neighbours.
    assert vantu.coherent_subset_indices(flats, flats=True, minimum=3) == [0, 1, 2]
    assert vantu.coherent_subset_indices(temps(None, None, times=[0, 25 * hour]), flats=True) == [0]
    assert vantu.coherent_subset_indices(temps(None, None, times=[0, 25 * hour]), flats=False) == [0, 1]
    untimed = temps(None, None, times=[0, None])
    assert vantu.coherent_subset_indices(untimed, flats=True) == [0, 1]
    extremes = temps(None, None, times=[-2**63, 2**63 - 1])
    assert vantu.coherent_subset_indices(extremes, True, 2, MatchTolerances(flat_session_seconds=2**64 - 1)) == [0, 1]
    rotated = temps(None, None, rotations=[359.0, 3.0])
    assert vantu.coherent_subset_indices(rotated, flats=True) == [0]


def test_sort_by_proximity():
    frames = [FrameSignature(captured_at_unix=t) for t in (100, None, 50, 130)]
    ordered = vantu.sort_by_proximity(frames, 110)
    assert [f.captured_at_unix for f in ordered] == [100, 130, 50, None]
    same = vantu.sort_by_proximity(frames)
    assert [f.captured_at_unix for f in same] == [100, None, 50, 130] and all(a is not b for a, b in zip(same, frames))


def test_signature_attributes_and_repr():
    empty = FrameSignature()
    assert all(getattr(empty, field) is None for field in FIELDS)
    assert repr(empty) == (
        "FrameSignature(camera=None, telescope=None, filter=None, size=NonexNone, channels=None, binning=NonexNone, "
        "gain=None, offset=None, readout_mode=None, bayer_pattern=None, focal_length_mm=None, rotation_deg=None, "
        "exposure_seconds=None, camera_temp_c=None, captured_at_unix=None)")
    full = FrameSignature(" ZWO \"A\" ", "RedCat", 100, None, 1, 2, 2, 120, -5, 0, "RGGB", "H\u03b1\u0301",
                          400, 1.25, 300.0, -10.5, -86400)
    assert full.camera == " ZWO \"A\" " and full.focal_length_mm == 400.0 and isinstance(full.focal_length_mm, float)
    assert repr(full) == (
        'FrameSignature(camera=" ZWO \\"A\\" ", telescope="RedCat", filter="H\u03b1\\u{301}", size=100xNone, '
        'channels=1, binning=2x2, gain=120, offset=-5, readout_mode=0, bayer_pattern="RGGB", focal_length_mm=400, '
        'rotation_deg=1.25, exposure_seconds=300, camera_temp_c=-10.5, captured_at_unix=-86400)')
    assert vantu.FrameSignature.__doc__ == (
        "What a frame was shot with, as far as matching cares.\n\n"
        "Every field is optional. A missing value on the *candidate* side\n"
        "disqualifies it and a missing value on the *reference* side accepts\n"
        "whatever it is offered: a light that does not record its gain cannot rule\n"
        "anything out, while a calibration frame that does not record its gain\n"
        "cannot prove it belongs. Rotation is the exception \u2014 unknown on either\n"
        "side matches, because treating a missing angle as a mismatch would strip\n"
        "flats from every frame shot before anyone recorded one.")


def test_tolerances():
    t = MatchTolerances()
    assert (t.exposure_seconds, t.exposure_fraction, t.dark_temperature_c, t.master_temperature_c,
            t.rotation_deg, t.focal_length_mm, t.flat_session_seconds) == (0.05, 0.001, 3.0, 1.0, 2.0, 1.0, 86400)
    assert MatchTolerances(1, 2, 3, 4, 5, 6, 7).flat_session_seconds == 7
    assert MatchTolerances(rotation_deg=-1).rotation_deg == -1.0


class Index:
    def __index__(self):
        return 7


@pytest.mark.parametrize("call, error, names", [
    (lambda: FrameSignature(gain=2**63), OverflowError, None),
    (lambda: FrameSignature(gain="100"), TypeError, "gain"),
    (lambda: FrameSignature(camera=5), TypeError, "camera"),
    (lambda: FrameSignature(focal_length_mm="400"), TypeError, "focal_length_mm"),
    (lambda: FrameSignature(unknown=1), TypeError, "unknown"),
    (lambda: MatchTolerances(flat_session_seconds=-1), OverflowError, None),
    (lambda: MatchTolerances(flat_session_seconds=2**64), OverflowError, None),
    (lambda: MatchTolerances(rotation_deg="2"), TypeError, "rotation_deg"),
    (lambda: vantu.optics_match(FrameSignature(), FrameSignature(), tolerances=5), TypeError, "tolerances"),
    (lambda: vantu.sensor_matches(FrameSignature(), None), TypeError, "candidate"),
    (lambda: vantu.coherent_subset("abc"), TypeError, "candidates"),
    (lambda: vantu.coherent_subset([FrameSignature(), 3]), TypeError, "candidates"),
    (lambda: vantu.coherent_subset([], minimum=None), TypeError, "minimum"),
    (lambda: vantu.coherent_subset([], flats=None), TypeError, "flats"),
    (lambda: vantu.coherent_subset_indices([], minimum=-1), OverflowError, None),
    (lambda: vantu.sort_by_proximity([], 1.5), TypeError, "reference_unix"),
    (lambda: vantu.sort_by_proximity([], 2**63), OverflowError, None),
    (lambda: vantu.rotation_matches("a", 1.0), TypeError, "reference"),
    (lambda: vantu.sensor_matches(FrameSignature()), TypeError, "sensor_matches"),
])
def test_argument_errors(call, error, names):
    with pytest.raises(error) as raised:
        call()
    if names:
        assert names in str(raised.value)


def test_integer_likes_are_accepted():
    assert FrameSignature(gain=Index()).gain == 7
    assert vantu.sort_by_proximity([FrameSignature(captured_at_unix=1)], Index())[0].captured_at_unix == 1
