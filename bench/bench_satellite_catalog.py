"""Element text readers: SatelliteCatalog.from_omm_json on a 20 MB synthetic active set against
json.loads of the same text (which builds no element sets), and SatelliteCatalog.from_tle_text
on 50 MB of three-line TLE text against splitting it into lines and a loop of
python-sgp4's Satrec.twoline2rv. Medians of 5 runs after a warm-up, and the ratios."""
import json

import numpy as np
from sgp4 import exporter
from sgp4.api import Satrec

import vantu
from bench_sgp4 import synthetic_elements
from timing import median_seconds

OMM_BYTES = 20_000_000
TLE_BYTES = 50_000_000
REPEATS = 5


def omm_text(sats):
    objects = [exporter.export_omm(sat, f"SAT {i}") for i, sat in enumerate(sats)]
    per_object = len(json.dumps(objects)) / len(objects)
    return json.dumps([objects[i % len(objects)] for i in range(int(OMM_BYTES / per_object))])


def tle_text(sats):
    block = "".join(f"SAT {i}\n" + "\n".join(exporter.export_tle(sat)) + "\n" for i, sat in enumerate(sats))
    return block * (TLE_BYTES // len(block) + 1)


def twoline2rv_loop(text):
    lines = text.splitlines()
    for i in range(0, len(lines), 3):
        Satrec.twoline2rv(lines[i + 1], lines[i + 2])


def report(name, size, ours, peer_name, peer):
    print(f"  {name}: {size / 1e6:.1f} MB, vantu {ours * 1e3:.1f} ms, {peer_name} {peer * 1e3:.1f} ms, "
          f"vantu is {peer / ours:.2f}x faster")


def main():
    sats = synthetic_elements(np.random.default_rng(59))
    omm = omm_text(sats)
    count = len(vantu.SatelliteCatalog.from_omm_json(omm))
    ours = median_seconds(lambda: vantu.SatelliteCatalog.from_omm_json(omm), REPEATS)
    peer = median_seconds(lambda: json.loads(omm), REPEATS)
    report(f"from_omm_json, {count} element sets", len(omm), ours, "json.loads", peer)

    tle = tle_text(sats)
    count = len(vantu.SatelliteCatalog.from_tle_text(tle))
    ours = median_seconds(lambda: vantu.SatelliteCatalog.from_tle_text(tle), REPEATS)
    peer = median_seconds(lambda: twoline2rv_loop(tle), REPEATS)
    report(f"from_tle_text, {count} records", len(tle), ours, "splitlines + Satrec.twoline2rv", peer)


if __name__ == "__main__":
    main()
