"""read_frame_metadata over header cards and shapes."""

import calendar
import math

import pytest

import vantu_testing as vt


def cards_of(**values):
    out = []
    for key, value in values.items():
        keyword = key.replace("_", "-")
        kind = {bool: "Logical", int: "Integer", float: "Float", str: "String"}[type(value)]
        out.append((keyword, kind, value))
    return out


def signature(cards, shape=None, exposure=None, pattern=None):
    return vt.read_frame_metadata(cards, shape, exposure, pattern)["signature"]


@pytest.mark.parametrize("cards, shape, fallback, field, expected", [
    (cards_of(EXPTIME=0), None, 30.0, "exposure_seconds", 30.0),
    (cards_of(EXPTIME="abc", EXPOSURE=30), None, 5.0, "exposure_seconds", 5.0),
    ([("exptime", "Integer", 12)], None, None, "exposure_seconds", 12.0),
    (cards_of(BAYERPAT="rggb", ROWORDER="BOTTOM-UP", NAXIS2=3000), None, None, "bayer_pattern", "GBRG"),
    (cards_of(BAYERPAT="rggb", NAXIS2=3000), None, None, "bayer_pattern", "RGGB"),
    (cards_of(BAYERPAT="rggb", ROWORDER="BOTTOM-UP", NAXIS2=2999), None, None, "bayer_pattern", "RGGB"),
    (cards_of(BAYERPAT=" xyzw ", ROWORDER="TOP-DOWN", NAXIS2=10), None, None, "bayer_pattern", "XYZW"),
    (cards_of(BAYERPAT="RGBG", NAXIS1=10, NAXIS2=10), None, None, "channels", 1),
    (cards_of(BAYERPAT="RGGB"), (6000, 4000, 3), None, "channels", 1),
    (cards_of(BAYERPAT="RGGB", NAXIS3=3), (6000, 4000, 3), None, "channels", 3),
    ([], (6000, 4000, 3), None, "channels", 3),
    ([], None, None, "channels", None),
    (cards_of(NAXIS1=0), (600, 400, 1), None, "width", 600),
    (cards_of(NAXIS1=800), (600, 400, 1), None, "width", 800),
    (cards_of(GAIN=120.9), None, None, "gain", 120),
    (cards_of(GAIN=-120.9), None, None, "gain", -120),
    (cards_of(GAIN=1e300), None, None, "gain", None),
    (cards_of(GAIN=9223372036854775808.0), None, None, "gain", 2**63 - 1),
    (cards_of(XBINNING=0), None, None, "binning_x", 0),
    (cards_of(CCDXBIN=2), None, None, "binning_x", 2),
    (cards_of(READOUTM="High Gain", READMODE=2), None, None, "readout_mode", None),
    (cards_of(FOCALLEN=-1.0), None, None, "focal_length_mm", None),
    (cards_of(FOCALLEN=" 400 "), None, None, "focal_length_mm", 400.0),
    (cards_of(CCD_TEMP="NaN", SET_TEMP=-10.0), None, None, "camera_temp_c", None),
    (cards_of(SET_TEMP=-10), None, None, "camera_temp_c", -10.0),
    (cards_of(INSTRUME="  ", CAMERA="ZWO"), None, None, "camera", None),
    (cards_of(TELESCOPE=" RedCat "), None, None, "telescope", "RedCat"),
    ([("FILTER", "Raw", "Ha")], None, None, "filter", "Ha"),
    (cards_of(ROTATANG=359.5), None, None, "rotation_deg", 359.5),
])
def test_signature_fields(cards, shape, fallback, field, expected):
    assert getattr(signature(cards, shape, fallback), field) == expected


def test_fallback_pattern_fills_a_missing_bayerpat():
    assert signature([], None, None, "GRBG").bayer_pattern == "GRBG"
    assert signature(cards_of(BAYERPAT="BGGR"), None, None, "GRBG").bayer_pattern == "BGGR"


@pytest.mark.parametrize("text", [
    "2024-01-15T22:30:00", "2024-01-15", "2000-02-29T00:00:01", "1969-07-20T20:17:40", "1900-03-01T12:00:00",
    "2038-01-19T03:14:08", "1601-01-01T00:00:00", "2024-12-31T23:59:59"])
def test_valid_dates_agree_with_calendar(text):
    date, _, time = text.partition("T")
    parts = [int(p) for p in date.split("-")] + ([int(p) for p in time.split(":")] if time else [0, 0, 0])
    assert signature(cards_of(DATE_OBS=text)).captured_at_unix == calendar.timegm(tuple(parts))


@pytest.mark.parametrize("cards, expected", [
    (cards_of(DATE_OBS="2024-01-15T22:30:00.000Z"), 1705357800),
    (cards_of(DATE_OBS="2023-02-29"), 1677628800),
    (cards_of(DATE_OBS="2024-03-10T23:59:59.6"), 1710115200),
    (cards_of(DATE_OBS="2024-01-15T22:30"), 1705357800),
    (cards_of(DATE_OBS="2024-1-15T22:30:00:99"), 1705357800),
    (cards_of(DATE_OBS="+2024-01-+15T22:30:00ZZ"), 1705357800),
    (cards_of(DATE_OBS="2024-01-15T22:30:00+01:00"), None),
    (cards_of(DATE_OBS="15/01/2024"), None),
    (cards_of(DATE_OBS="2024-01"), None),
    (cards_of(DATE_OBS="2024-01-15T"), None),
    (cards_of(DATE_OBS="2024--01-15"), None),
    (cards_of(DATE_OBS="2024-01-15T22:30:xx", DATE_BEG="2024-01-15"), None),
    (cards_of(DATE_BEG="2024-01-15"), 1705276800),
])
def test_capture_times(cards, expected):
    assert signature(cards).captured_at_unix == expected


@pytest.mark.parametrize("cards, role, master", [
    (cards_of(IMAGETYP="Dark Flat"), "dark-flat", False),
    (cards_of(IMAGETYP="Flat Dark"), "dark-flat", False),
    (cards_of(IMAGETYP="Offset"), "bias", False),
    (cards_of(IMAGETYP="Light Frame"), "light", False),
    (cards_of(OBSTYPE="Object"), "light", False),
    (cards_of(IMAGETYP="Master Dark"), "dark", True),
    (cards_of(FRAME="MASTER_BIAS"), "bias", True),
    (cards_of(IMAGETYP="Science"), "unknown", False),
    ([], "unknown", False),
    (cards_of(VANTUMST="FLAT", IMAGETYP="LIGHT"), "flat", True),
    (cards_of(VANTUMST=" ", IMAGETYP="LIGHT"), "light", False),
])
def test_roles(cards, role, master):
    metadata = vt.read_frame_metadata(cards)
    assert (metadata["role"], metadata["is_master"]) == (role, master)


@pytest.mark.parametrize("value, expected", [
    ("yes", True), (" TRUE ", True), ("t", True), ("oui", False), ("no", False), (2, True), (0, False),
    (True, True), (False, False), (0.5, True), (math.nan, False), ("", False)])
def test_calibration_flags(value, expected):
    kind = {bool: "Logical", int: "Integer", float: "Float", str: "String"}[type(value)]
    metadata = vt.read_frame_metadata([("BIASSUB", kind, value), ("darksub", "Logical", True)])
    assert metadata["calibration_state"] == (expected, True, False)


def test_first_alias_present_decides():
    cards = [("CAMERA", "String", "B"), ("INSTRUME", "Integer", 5)]
    assert signature(cards).camera is None
    cards = [("EXPOSURE", "Float", 10.0), ("EXPTIME", "Float", 20.0), ("EXPTIME", "Float", 30.0)]
    assert signature(cards).exposure_seconds == 20.0
