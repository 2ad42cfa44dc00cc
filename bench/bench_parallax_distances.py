"""Star distances of a parallax field, against absolute bounds (no peer computes them): the
cached online road over ~950 cone files of ~1 M rows in all (trust, merge, parse, field file),
a 2-degree cone of a 5-million-star "star-distances.bin", and matching 5000 detections to
50 000 Gaia rows. Prints the median of each."""
import math
import pathlib
import statistics
import sys
import tempfile

import numpy as np

import vantu
import vantu_testing as vt

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "python"))
from star_distance_files import DistanceStars, write_star_distance_catalog  # noqa: E402
from tap_fake import DISTANCE_COLUMNS  # noqa: E402

REPEATS = 5


def cached_online_road(folder):
    # 36 arcsec a pixel: cells of 160 pixels, 38 x 25 = 950 cones.
    width, height = 38 * 160, 25 * 160
    wcs = vantu.Wcs.from_center_scale_rotation((150.0, 10.0), (width / 2, height / 2), 36.0)
    rng = np.random.default_rng(1)
    grid = vt.field_cone_grid(wcs, width, height)
    header = ",".join(DISTANCE_COLUMNS) + "\n"
    for cone in grid:
        n = 1050
        ra = (cone[0] + rng.uniform(-0.8, 0.8, n) / math.cos(math.radians(cone[1]))) % 360
        dec = cone[1] + rng.uniform(-0.8, 0.8, n)
        g = rng.uniform(8, 16, n)
        rows = "".join(f"{float(a)!r},{float(d)!r},1.5,-2.5,{m:.4f},{m + 0.5:.4f},{m - 0.5:.4f},2.5,0.1,400.5,380.2,420.9\n"
                       for a, d, m in zip(ra, dec, g))
        (folder / vt.gaia_cache_names(cone, 16.0)[1]).write_text(header + rows)
    (folder / vt.gaia_cache_names(vt.image_sky_cone(wcs, width, height), 16.0)[2]).write_text(
        "HIP,RArad,DErad,Plx,e_Plx,Hpmag,pmRA,pmDE\n")
    field_file = folder / vt.gaia_cache_names(vt.image_sky_cone(wcs, width, height), 16.0)[0]
    times = []
    for _ in range(REPEATS):
        field_file.unlink(missing_ok=True)
        gaia, _, seconds = vt.fetch_field_star_distances(wcs, width, height, gaia_cache=str(folder))
        times.append(seconds)
    return len(grid), gaia, statistics.median(times)


def local_cone(folder):
    rng = np.random.default_rng(2)
    path = folder / "star-distances.bin"
    write_star_distance_catalog(path, DistanceStars.random(rng, 5_000_000), 180)
    return vt.star_distance_cone_seconds(path, 83.8, -5.4, 2.0, 21)


def matching():
    rng = np.random.default_rng(3)
    width, height = 6000, 4000
    wcs = vantu.Wcs.from_center_scale_rotation((83.8, -5.4), (width / 2, height / 2), 1.5)
    xs, ys = rng.uniform(0, width, 50_000), rng.uniform(0, height, 50_000)
    gaia = []
    for x, y in zip(xs, ys):
        ra, dec = wcs.pixel_to_world(x, y)
        gaia.append((ra, dec, float(rng.uniform(8, 17)), None, None, float(rng.uniform(100, 3000))))
    stars = [(float(x + rng.normal(0, 1)), float(y + rng.normal(0, 1)), int(rng.integers(1, 120)))
             for x, y in zip(xs[:5000], ys[:5000])]
    return vt.match_sky_positions_seconds(stars, gaia, [], wcs, 1.5, 21)


def main():
    with tempfile.TemporaryDirectory() as name:
        folder = pathlib.Path(name)
        cones, rows, road = cached_online_road(folder)
        print(f"cached online road, {cones} cone files, {rows} rows: median {road * 1e3:.1f} ms (bound 1000 ms)")
        cone = local_cone(folder)
        print(f"2-degree cone of a 5-million-star file: median {cone * 1e3:.2f} ms (bound 5 ms)")
    match = matching()
    print(f"matching 5000 detections to 50 000 Gaia rows: median {match * 1e3:.2f} ms (bound 20 ms)")


if __name__ == "__main__":
    main()
