"""SGP4: 10,000 synthetic element sets (LEO, MEO, GEO) at 61 instants, ours on one worker
against python-sgp4's SatrecArray.sgp4 on the same elements and times (time per
satellite-time and the ratio), then ours on 2 and on all workers, parallel over elements."""
import json
import os
import statistics
import time

import numpy as np
from sgp4 import exporter
from sgp4.api import WGS72, Satrec, SatrecArray

import vantu_testing as vt

ELEMENTS = 10_000
INSTANTS = 61
REPEATS = 5
US_PER_DAY = 86_400_000_000
JD_1970 = 2440587.5


def synthetic_elements(rng):
    classes = [((14.0, 16.0), (0.0, 0.02)), ((1.9, 2.2), (0.0, 0.1)), ((0.99, 1.01), (0.0, 0.001))]
    sats = []
    for i in range(ELEMENTS):
        motion, eccentricity = classes[i % 3]
        sat = Satrec()
        sat.sgp4init(WGS72, "i", i + 1, 27000.5, rng.uniform(0, 1e-4), 0.0, 0.0, rng.uniform(*eccentricity),
                     rng.uniform(0, 2 * np.pi), rng.uniform(0, np.pi), rng.uniform(0, 2 * np.pi),
                     rng.uniform(*motion) * 2 * np.pi / 1440, rng.uniform(0, 2 * np.pi))
        sat.intldesg = "20001A"
        sats.append(sat)
    return sats


def main():
    rng = np.random.default_rng(11)
    sats = synthetic_elements(rng)
    text = json.dumps([exporter.export_omm(sat, f"S{i}") for i, sat in enumerate(sats)])
    # One hour around an epoch shared by every element, once a minute.
    epoch_utc = round((sats[0].jdsatepoch - JD_1970 + sats[0].jdsatepochF) * US_PER_DAY)
    utc = epoch_utc + np.arange(INSTANTS, dtype=np.int64) * 60_000_000
    instants = np.array([vt.instant_from_utc(int(u)) for u in utc], dtype=np.int64)
    jd = JD_1970 + (utc // US_PER_DAY).astype(float)
    fr = (utc % US_PER_DAY) / US_PER_DAY

    array = SatrecArray(sats)
    peer = []
    for _ in range(REPEATS):
        start = time.perf_counter()
        array.sgp4(jd, fr)
        peer.append(time.perf_counter() - start)
    samples = ELEMENTS * INSTANTS
    peer_ns = statistics.median(peer) / samples * 1e9
    print(f"python-sgp4 SatrecArray.sgp4: {peer_ns:.1f} ns per satellite-time")
    for workers in (1, 2, os.cpu_count() or 1):
        vt.limit_workers(workers)
        ours_ns = statistics.median(vt.sgp4_time_all(text, instants) for _ in range(REPEATS)) / samples * 1e9
        print(f"vantu, {workers} worker(s): {ours_ns:.1f} ns per satellite-time, {peer_ns / ours_ns:.1f}x the peer")
    vt.limit_workers(0)


if __name__ == "__main__":
    main()
