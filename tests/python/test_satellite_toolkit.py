"""The satellite toolkit against python-sgp4, erfa, astropy's IERS table and datetime."""

import datetime as dt
import json
from pathlib import Path

import erfa
import numpy as np
import pytest
import sgp4
import sgp4.earth_gravity
import sgp4.io
from sgp4 import exporter, omm
from sgp4.api import WGS72, Satrec

vt = pytest.importorskip("vantu_testing")

US_PER_DAY = 86_400_000_000
JD_1970 = 2440587.5


def instants_from_utc(utc_us):
    return np.array([vt.instant_from_utc(int(u)) for u in utc_us], dtype=np.int64)


def reference_propagation(sat, utc_us):
    """python-sgp4 at the same UTC microseconds: (errors, positions in metres)."""
    utc_us = np.asarray(utc_us, dtype=np.int64)
    jd = JD_1970 + (utc_us // US_PER_DAY).astype(float)
    fr = (utc_us % US_PER_DAY) / US_PER_DAY
    errors, positions, _ = sat.sgp4_array(jd, fr)
    return errors.astype(np.int32), positions * 1000.0


def unpack(result):
    assert not isinstance(result, str), result
    positions, velocities, errors = result
    return (np.frombuffer(errors, np.int32), np.frombuffer(positions).reshape(-1, 3),
            np.frombuffer(velocities).reshape(-1, 3))


def assert_matches(result, sat, utc_us):
    errors, positions, _ = unpack(result)
    expected_errors, expected_positions = reference_propagation(sat, utc_us)
    np.testing.assert_array_equal(errors, expected_errors)
    ok = errors == 0
    assert np.all(np.isnan(positions[~ok]))
    # High-drag elements run back a week give orbits far past the Moon, where both propagators
    # only agree that they are meaningless (beyond 100,000 km, well past GEO and Molniya apogees).
    far = np.linalg.norm(expected_positions, axis=1) > 1e8
    assert np.all(np.linalg.norm(positions[ok & far], axis=1) > 1e8)
    near = ok & ~far
    if near.any():
        assert np.abs(positions[near] - expected_positions[near]).max() < 1.0


def satrec_epoch_us(sat):
    return round(((sat.jdsatepoch - JD_1970) + sat.jdsatepochF) * US_PER_DAY)


# --- SGP4 against the verification set shipped with python-sgp4 ---------------------------------

def verification_cases():
    lines = [line for line in (Path(sgp4.__file__).parent / "SGP4-VER.TLE").read_text().splitlines()
             if line.startswith(("1 ", "2 "))]
    for line1, line2 in zip(lines[::2], lines[1::2]):
        start, stop, step = map(float, line2[69:].split())
        yield pytest.param(line1, line2[:69], start, stop, step, id=line1[2:7])


@pytest.mark.parametrize("line1, line2, start, stop, step", list(verification_cases()))
def test_verification_set_matches_python_sgp4(line1, line2, start, stop, step):
    sat = Satrec.twoline2rv(line1, line2)
    minutes = np.arange(start, stop + step / 2, step)
    if minutes[-1] != stop:
        minutes = np.append(minutes, stop)
    record = vt.tle_read(line1, line2)
    assert record["epoch_utc_us"] == satrec_epoch_us(sat)
    utc = record["epoch_utc_us"] + np.round(minutes * 60e6).astype(np.int64)
    [result] = vt.sgp4_propagate_tles([(line1, line2)], instants_from_utc(utc))
    assert_matches(result, sat, utc)


# --- random orbits through the TLE and OMM routes ----------------------------------------------

ORBIT_CLASSES = {
    # mean motion (rev/day), eccentricity, B* ranges
    "leo": ((14.0, 16.2), (0.0, 0.05), (1e-5, 5e-4)),
    "high_drag": ((15.8, 16.4), (0.0, 0.01), (1e-3, 1e-2)),
    "meo": ((1.8, 2.3), (0.0, 0.2), (0.0, 1e-4)),
    "molniya": ((2.0, 2.02), (0.6, 0.75), (0.0, 1e-4)),
    "geo": ((0.99, 1.01), (0.0, 0.01), (0.0, 1e-5)),
}


def random_orbits(rng, count):
    orbits = []
    names = list(ORBIT_CLASSES)
    for i in range(count):
        motion, eccentricity, drag = ORBIT_CLASSES[names[i % len(names)]]
        sat = Satrec()
        # Days since 1949-12-31 at TLE precision; catalog numbers up to Alpha-5 "H9999", since the
        # exporter spells numbers from 230000 with an "O", which Alpha-5 leaves out.
        epoch = round(rng.uniform(20000.0, 28000.0), 8)
        sat.sgp4init(WGS72, "i", int(rng.integers(1, 180000)), epoch, rng.uniform(*drag), 0.0, 0.0,
                     rng.uniform(*eccentricity), rng.uniform(0, 2 * np.pi), rng.uniform(0, np.pi),
                     rng.uniform(0, 2 * np.pi), rng.uniform(*motion) * 2 * np.pi / 1440, rng.uniform(0, 2 * np.pi))
        sat.intldesg = f"{int(rng.integers(57, 130)) % 100:02d}{int(rng.integers(1, 999)):03d}A"
        orbits.append(sat)
    return orbits


@pytest.fixture(scope="module")
def orbits():
    rng = np.random.default_rng(58)
    sats = random_orbits(rng, 10_000)
    offsets = rng.uniform(-7 * US_PER_DAY, 7 * US_PER_DAY, size=(len(sats), 4)).astype(np.int64)
    return sats, offsets


def test_random_orbits_through_tle_match_python_sgp4(orbits):
    sats, offsets = orbits
    for sat, offset in zip(sats, offsets):
        line1, line2 = exporter.export_tle(sat)
        reference = Satrec.twoline2rv(line1, line2)
        record = vt.tle_read(line1, line2)
        assert (record["catalog_number"], record["epoch_utc_us"], record["designator"]) == \
            (reference.satnum, satrec_epoch_us(reference), reference.intldesg)
        utc = record["epoch_utc_us"] + offset
        [result] = vt.sgp4_propagate_tles([(line1, line2)], instants_from_utc(utc))
        assert_matches(result, reference, utc)


def test_random_orbits_through_omm_match_python_sgp4(orbits):
    sats, offsets = orbits
    fields = [exporter.export_omm(sat, f"OBJECT {i}") for i, sat in enumerate(sats)]
    records = vt.omm_read(json.dumps(fields))
    for sat_fields, record in zip(fields, records):
        reference = Satrec()
        omm.initialize(reference, sat_fields)
        assert record["NORAD_CAT_ID"] == reference.satnum
        assert abs(record["epoch_utc_us"] - satrec_epoch_us(reference)) <= 1
        assert (record["OBJECT_ID"], record["OBJECT_NAME"]) == (sat_fields["OBJECT_ID"], sat_fields["OBJECT_NAME"])
    for sat_fields, record, offset in zip(fields, records, offsets):
        reference = Satrec()
        omm.initialize(reference, sat_fields)
        utc = record["epoch_utc_us"] + offset
        [result] = vt.sgp4_propagate_omm(json.dumps([sat_fields]), instants_from_utc(utc))
        assert_matches(result, reference, utc)


@pytest.mark.parametrize("elements, reason", [
    ({"EPHEMERIS_TYPE": 4}, "SGP4-XP"),
    ({"ECCENTRICITY": 1.2}, "eccentricity"),
    ({"MEAN_MOTION": 0.0}, "mean motion"),
])
def test_unusable_elements_fail_as_a_whole(elements, reason):
    sat = Satrec.twoline2rv("1 25544U 98067A   19343.69339541  .00001764  00000-0  38792-4 0  9991",
                            "2 25544  51.6439 211.2001 0007417  17.6667  85.6398 15.50103472202482")
    fields = {**exporter.export_omm(sat, "ISS"), **elements}
    [result] = vt.sgp4_propagate_omm(json.dumps([fields]), np.zeros(3, np.int64))
    assert isinstance(result, str) and reason in result


# --- TLE and OMM readers ---------------------------------------------------------------------

ISS_1 = "1 25544U 98067A   19343.69339541  .00001764  00000-0  38792-4 0  9991"
ISS_2 = "2 25544  51.6439 211.2001 0007417  17.6667  85.6398 15.50103472202482"


def test_tle_fields_and_names():
    record = vt.tle_read(ISS_1, ISS_2)
    assert record["name"] == "" and record["designator"] == "98067A"
    assert record["bstar"] == pytest.approx(0.38792e-4) and record["mean_motion_dot"] == pytest.approx(1.764e-5)
    assert vt.tle_read(ISS_1, ISS_2, "0 ISS (ZARYA)")["name"] == "ISS (ZARYA)"
    assert vt.tle_read(ISS_1, ISS_2, "0 0 X")["name"] == "0 X"
    alpha5 = vt.tle_read("1 A0001" + ISS_1[7:], "2 A0001" + ISS_2[7:])
    assert alpha5["catalog_number"] == Satrec.twoline2rv("1 A0001" + ISS_1[7:], "2 A0001" + ISS_2[7:]).satnum


@pytest.mark.parametrize("line1, line2, reason", [
    (ISS_1[:68], ISS_2, "shorter than 69"),
    (ISS_1, ISS_2[:60], "shorter than 69"),
    (ISS_1[:18] + "xx" + ISS_1[20:], ISS_2, "epoch"),
    (ISS_1, ISS_2[:52] + "15.5O103472" + ISS_2[63:], "mean motion"),
    (ISS_1[:53] + " 38792x4" + ISS_1[61:], ISS_2, "drag"),
])
def test_tle_refusals(line1, line2, reason):
    with pytest.raises(ValueError, match=reason):
        vt.tle_read(line1, line2)


@pytest.mark.parametrize("number1, number2", [("25544", "25545"), ("25544", "A5544"), ("A0001", "B0001"),
                                              ("25544", "2554x"), ("25544", "     ")])
def test_lines_of_two_satellites_are_refused_as_python_sgp4_refuses_them(number1, number2):
    line1, line2 = ISS_1[:2] + number1 + ISS_1[7:], ISS_2[:2] + number2 + ISS_2[7:]
    with pytest.raises(ValueError, match="Object numbers in lines 1 and 2 do not match"):
        sgp4.io.twoline2rv(line1, line2, sgp4.earth_gravity.wgs72)
    with pytest.raises(ValueError, match="^catalog numbers of lines 1 and 2 do not match$"):
        vt.tle_read(line1, line2)


def test_a_catalog_number_is_compared_by_its_value():
    # Leading zeros or blanks do not make another satellite.
    assert vt.tle_read(ISS_1[:2] + "05544" + ISS_1[7:], ISS_2[:2] + " 5544" + ISS_2[7:])["catalog_number"] == 5544


def iss_omm(**changes):
    fields = exporter.export_omm(Satrec.twoline2rv(ISS_1, ISS_2), "ISS (ZARYA)")
    fields.update(changes)
    return {k: v for k, v in fields.items() if v is not ...}


def test_omm_accepts_numeric_strings():
    numbers = iss_omm()
    strings = {k: str(v) for k, v in numbers.items()}
    assert vt.omm_read(json.dumps([strings])) == vt.omm_read(json.dumps([numbers]))


@pytest.mark.parametrize("text, reason", [
    ("[1, 2", "not JSON"),
    ('{"EPOCH": 1}', "array"),
    (json.dumps([iss_omm(), 7]), "element 1 is not a JSON object"),
    (json.dumps([iss_omm(), iss_omm(EPOCH=...)]), "element 1: EPOCH: missing"),
    (json.dumps([iss_omm(EPOCH="2019-12-09")]), "element 0: EPOCH"),
    (json.dumps([iss_omm(MEAN_MOTION="fast")]), "element 0: MEAN_MOTION"),
    (json.dumps([iss_omm(BSTAR=...)]), "element 0: BSTAR: missing"),
    (json.dumps([iss_omm(NORAD_CAT_ID=1.5)]), "element 0: NORAD_CAT_ID"),
    (json.dumps([iss_omm(OBJECT_NAME=[1])]), "element 0: OBJECT_NAME"),
    ("[" * 100 + "]" * 100, "nested"),
])
def test_omm_refusals_name_element_and_keyword(text, reason):
    with pytest.raises(ValueError, match=reason):
        vt.omm_read(text)


# --- leap seconds ----------------------------------------------------------------------------

def leap_step_dates():
    # Steps are on 1 January or 1 July; every one from 1972 to 2017 is in this list.
    return [(year, month) for year in range(1972, 2018) for month in (1, 7)]


@pytest.mark.parametrize("year, month", leap_step_dates())
def test_leap_offsets_match_erfa(year, month):
    midnight = int(dt.datetime(year, month, 1, tzinfo=dt.timezone.utc).timestamp()) * 1_000_000
    # Before 1972 erfa gives the older, fractional offsets, which the toolkit does not model.
    for utc in (midnight - 1_000_000, midnight)[(year, month) == (1972, 1):]:
        day = dt.datetime.fromtimestamp(utc / 1e6, dt.timezone.utc)
        expected = round(erfa.dat(day.year, day.month, day.day, 0.5) * 1e6)
        assert vt.leap_offset_of_utc(utc) == expected
        instant = vt.instant_from_utc(utc)
        assert vt.leap_offset_of_instant(instant) == expected
        assert vt.utc_from_instant(instant) == utc


def test_leap_offsets_before_1972_and_inside_a_leap_second():
    assert vt.leap_offset_of_utc(0) == 10_000_000
    midnight_2017 = 1483228800 * 1_000_000
    leap_second = vt.instant_from_utc(midnight_2017) - 1_000_000
    assert vt.rfc3339_read("2016-12-31T23:59:60Z") == leap_second
    assert vt.utc_from_instant(leap_second) == midnight_2017


# --- Earth orientation -----------------------------------------------------------------------

TABLE = "\n".join([
    "# a table the test writes",
    "L 41317 36",
    "L 57754 37",
    "D 57752 -0.58 0.10 0.20",
    "D 57753 -0.59 0.12 0.24",
    "D 57754 0.40 0.14 0.28",
])


def test_earth_orientation_nodes_mix_and_outside():
    assert vt.earth_orientation(57752.0, TABLE) == (-0.58, 0.10, 0.20)
    assert vt.earth_orientation(57754.0, TABLE) == (0.40, 0.14, 0.28)
    dut1, xp, yp = vt.earth_orientation(57752.25, TABLE)
    assert dut1 == pytest.approx(-0.5825, abs=1e-12)
    assert (xp, yp) == (pytest.approx(0.105), pytest.approx(0.21))
    # The leap second at 57754 is not spread over the day before it.
    assert vt.earth_orientation(57753.5, TABLE)[0] == pytest.approx(-0.595, abs=1e-12)
    assert vt.earth_orientation(57751.999, TABLE) is None
    assert vt.earth_orientation(57754.001, TABLE) is None
    assert vt.earth_orientation(float("nan"), TABLE) is None


@pytest.mark.parametrize("text", ["X 1 2", "D 57752 0.4 0.1", "D 2 0 0 0\nD 1 0 0 0", "L 41317 ten"])
def test_earth_orientation_table_refusals(text):
    with pytest.raises(ValueError, match="line"):
        vt.earth_orientation(1.0, text)


def test_builtin_earth_orientation_agrees_with_astropy():
    from astropy.time import Time
    from astropy.utils import iers
    table = iers.IERS_A.open()
    rng = np.random.default_rng(1)
    mjds = rng.uniform(41700.0, 60900.0, 300)
    times = Time(mjds, format="mjd", scale="utc")
    dut1 = table.ut1_utc(times).to_value("s")
    xp, yp = (value.to_value("arcsec") for value in table.pm_xy(times))
    for mjd, expected in zip(mjds, zip(dut1, xp, yp)):
        assert vt.earth_orientation(mjd) == pytest.approx(expected, abs=1e-6)
    assert vt.earth_orientation(30000.0) is None


# --- RFC 3339 --------------------------------------------------------------------------------

@pytest.mark.parametrize("text", [
    "2024-03-01T12:00:00Z", "2024-03-01T13:00:00+01:00", "2024-02-29T23:59:59.5Z", "1999-12-31T19:30:00-04:30",
    "2024-03-01T12:00:00.123456789Z", "2024-03-01T12:00:00.000001+00:00", "1969-07-20T20:17:40Z",
    "2016-12-31T23:59:59.999999Z", "2000-01-01T00:00:00-23:59", "2000-01-01T00:00:00.25+23:59",
])
def test_rfc3339_matches_datetime(text):
    expected = dt.datetime.fromisoformat(text)
    expected_us = (expected - dt.datetime(1970, 1, 1, tzinfo=dt.timezone.utc)) // dt.timedelta(microseconds=1)
    assert vt.utc_from_instant(vt.rfc3339_read(text)) == expected_us


def test_rfc3339_lower_case_separators():
    assert vt.rfc3339_read("2024-03-01t12:00:00z") == vt.rfc3339_read("2024-03-01T12:00:00Z")


@pytest.mark.parametrize("text, reason", [
    ("2024-03-01", "time of day is missing"),
    ("2024-03-01T12:00:00", "time zone is missing"),
    ("2024-13-01T12:00:00Z", "month 13"),
    ("2023-02-30T12:00:00Z", "day 30 does not exist in 2023-02"),
    ("2024-03-01 12:00:00Z", "\"T\""),
    ("2024-03-01T12:00:00+25:00", "out of range"),
    ("2024-03-01T12:00:60Z", "leap second"),
    ("2024-03-01T12:00:00Zjunk", "after the time zone"),
    ("", "date"),
])
def test_rfc3339_refusals(text, reason):
    with pytest.raises(ValueError, match=reason):
        vt.rfc3339_read(text)
