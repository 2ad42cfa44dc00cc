"""Shared satellite scenes: an ISS-like orbit with its epoch in 2040, a mid-latitude observer,
and skyfield loaded offline from skyfield-data."""

import numpy as np
from sgp4 import exporter
from sgp4.api import WGS72, Satrec
from skyfield.api import EarthSatellite, Loader, wgs84
from skyfield_data import get_skyfield_data_path

LOAD = Loader(get_skyfield_data_path())
# Our table knows nothing of 2040: UT1 = UTC and no polar motion.
TS_2040 = LOAD.timescale(delta_t=69.184)
OBSERVER = dict(latitude=48.2, longitude=16.4, altitude_m=250.0)
TOPOS = wgs84.latlon(OBSERVER["latitude"], OBSERVER["longitude"], OBSERVER["altitude_m"])
JD_1970 = 2440587.5


def iss_like_lines(epoch_days_since_1949=32243.25, number=25544, mean_anomaly=1.2):
    """TLE lines of an ISS-like orbit (51.6°, ~15.5 rev/day) at the given epoch."""
    sat = Satrec()
    sat.sgp4init(WGS72, "i", number, epoch_days_since_1949, 3.0e-5, 0.0, 0.0, 0.0005, np.radians(120.0),
                 np.radians(51.64), mean_anomaly, 15.5 * 2 * np.pi / 1440.0, np.radians(200.0))
    line1, line2 = exporter.export_tle(sat)
    return with_checksum(line1[:9] + "98067A  " + line1[17:68]), line2


def with_checksum(line):
    """The first 68 columns with their modulo-10 checksum."""
    total = sum(int(c) if c.isdigit() else c == "-" for c in line[:68])
    return line[:68] + str(total % 10)


def sat_epoch_unix(lines):
    sat = Satrec.twoline2rv(*lines)
    return ((sat.jdsatepoch - JD_1970) + sat.jdsatepochF) * 86400.0


def skyfield_satellite(lines, ts=TS_2040):
    return EarthSatellite(lines[0], lines[1], "ISS-LIKE", ts)


def unix_time(ts, seconds):
    """Skyfield times of Unix seconds (whole days apart, so each gets its own leap offset)."""
    seconds = np.asarray(seconds, dtype=float)
    days = np.floor(seconds / 86400.0)
    return ts.utc(1970, 1, 1 + days.astype(int), 0, 0, seconds - days * 86400.0)


def rising_time_at_elevation(lines, elevation_deg=60.0, ts=TS_2040, topos=TOPOS):
    """Unix seconds, within 0.05 s, at which the first pass above the elevation rises through it."""
    satellite = skyfield_satellite(lines, ts)
    start = sat_epoch_unix(lines)
    grid = start + np.arange(0.0, 3 * 86400.0, 10.0)
    altitude = (satellite - topos).at(unix_time(ts, grid)).altaz()[0].degrees
    k = int(np.flatnonzero((altitude[:-1] < elevation_deg) & (altitude[1:] >= elevation_deg))[0])
    low, high = grid[k], grid[k + 1]
    while high - low > 0.05:
        middle = 0.5 * (low + high)
        if (satellite - topos).at(unix_time(ts, middle)).altaz()[0].degrees < elevation_deg:
            low = middle
        else:
            high = middle
    return 0.5 * (low + high)
