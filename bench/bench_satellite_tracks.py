"""Track prediction: SatelliteCatalog.tracks_in_footprint on 10,000 synthetic element sets
(LEO, MEO, GEO) and a solved 2°×3° frame, for a 600 s and a 30 s exposure, against a skyfield
loop doing the same coarse screen and fine sampling on a share of the same elements (scaled
to all of them). Propagation time is that of the toolkit's SGP4 over the coarse grid; the rest
of our time, per coarse sample, is reported as the cost of an observation."""
import json
import os

import numpy as np
from sgp4 import exporter
from skyfield.api import EarthSatellite, Loader, wgs84
from skyfield_data import get_skyfield_data_path

import vantu
import vantu_testing as vt
from bench_sgp4 import JD_1970, synthetic_elements
from timing import median_seconds

PEER_SHARE = 200
WIDTH, HEIGHT, SCALE = 1200, 1800, 6.0  # 2° × 3°
CENTRE = (150.0, 30.0)
OBSERVER = dict(latitude=45.0, longitude=10.0, altitude_m=300.0)


def gnomonic_pixels(ra, dec):
    """Pixels of an unrotated TAN frame about CENTRE with east to the left, or NaN behind it."""
    ra0, dec0 = np.radians(CENTRE)
    ra, dec = np.radians(ra), np.radians(dec)
    cos_c = np.sin(dec0) * np.sin(dec) + np.cos(dec0) * np.cos(dec) * np.cos(ra - ra0)
    xi = np.cos(dec) * np.sin(ra - ra0) / cos_c
    eta = (np.cos(dec0) * np.sin(dec) - np.sin(dec0) * np.cos(dec) * np.cos(ra - ra0)) / cos_c
    scale = np.radians(SCALE / 3600)
    x = (WIDTH - 1) / 2 - xi / scale
    y = (HEIGHT - 1) / 2 - eta / scale
    behind = cos_c <= 1e-9
    return np.where(behind, np.nan, x), np.where(behind, np.nan, y)


def peer_loop(sats, ts, topos, start, duration):
    """The coarse screen, then fine sampling of the candidates, with skyfield."""
    day = np.floor(start / 86400.0)
    offsets = start - day * 86400.0
    coarse = ts.utc(1970, 1, 1 + int(day), 0, 0, offsets + np.linspace(0.0, duration, int(np.ceil(duration / 10)) + 1))
    fine = ts.utc(1970, 1, 1 + int(day), 0, 0, offsets + np.linspace(0.0, duration, int(np.ceil(duration)) + 1))
    kept = 0
    for sat in sats:
        satellite = EarthSatellite.from_satrec(sat, ts)
        ra, dec, _ = (satellite - topos).at(coarse).radec()
        x, y = gnomonic_pixels(ra._degrees, dec.degrees)
        if np.any((x >= -0.1 * WIDTH) & (x <= 1.1 * WIDTH) & (y >= -0.1 * HEIGHT) & (y <= 1.1 * HEIGHT)):
            topocentric = (satellite - topos).at(fine)
            ra, dec, _ = topocentric.radec()
            topocentric.altaz()
            x, y = gnomonic_pixels(ra._degrees, dec.degrees)
            kept += np.any((x >= 0) & (x <= WIDTH - 1) & (y >= 0) & (y <= HEIGHT - 1))
    return kept


def main():
    sats = synthetic_elements(np.random.default_rng(11))
    text = json.dumps([exporter.export_omm(sat, f"S{i}") for i, sat in enumerate(sats)])
    catalog = vantu.SatelliteCatalog.from_omm_json(text)
    wcs = vantu.Wcs.from_center_scale_rotation(CENTRE, ((WIDTH - 1) / 2, (HEIGHT - 1) / 2), SCALE)
    epoch = (sats[0].jdsatepoch - JD_1970 + sats[0].jdsatepochF) * 86400.0
    start = epoch + 3600.0
    ts = Loader(get_skyfield_data_path()).timescale()
    topos = wgs84.latlon(OBSERVER["latitude"], OBSERVER["longitude"], OBSERVER["altitude_m"])
    print(f"{len(sats)} elements, {os.cpu_count()} cores")
    for duration in (600.0, 30.0):
        def ours():
            return catalog.tracks_in_footprint(wcs, WIDTH, HEIGHT, start=start, duration_s=duration, **OBSERVER)
        seconds = median_seconds(ours, 5)
        coarse_count = int(np.ceil(duration / 10)) + 1
        utc_us = round(start * 1e6) + np.round(np.linspace(0.0, duration, coarse_count) * 1e6).astype(np.int64)
        instants = np.array([vt.instant_from_utc(int(u)) for u in utc_us], dtype=np.int64)
        propagation = float(np.median([vt.sgp4_time_all(text, instants) for _ in range(5)]))
        samples = len(sats) * coarse_count
        peer = median_seconds(lambda: peer_loop(sats[:PEER_SHARE], ts, topos, start, duration), 1)
        peer_all = peer * len(sats) / PEER_SHARE
        print(f"{duration:.0f} s exposure: ours {seconds * 1e3:.1f} ms ({len(ours().tracks)} tracks), "
              f"skyfield loop {peer_all:.1f} s scaled from {PEER_SHARE} elements, {peer_all / seconds:.0f}x; "
              f"{propagation / samples * 1e6:.3f} µs per propagation, "
              f"{max(seconds - propagation, 0.0) / samples * 1e6:.3f} µs per observation (all workers)")


if __name__ == "__main__":
    main()
