"""Star tile catalog: open time and cone queries per second on a synthetic catalog of 5
million stars, on one thread and on every core, beside a NumPy brute-force cone over the
same stars. Then in-memory catalogs (StarCatalog.from_stars) beside a tile file of the same
363,000 stars: median time of one cone query."""
import os
import pathlib
import statistics
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import vantu

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "python"))
import catalog_files  # noqa: E402

STARS = 5_000_000
BANDS = 256
RADII = (1.0, 5.0, 20.0)
LIMITS = (100, 8192)
MEMORY_STARS = 363_000
MEMORY_CONES = ((3.0, 100), (3.0, 2000), (1.0, 100), (10.0, 100))


def brute_force_cone(stars, ra0, dec0, radius, limit):
    ra, dec, mag = stars
    d, d0 = np.radians(dec), np.radians(dec0)
    cos_distance = np.sin(d) * np.sin(d0) + np.cos(d) * np.cos(d0) * np.cos(np.radians(ra - ra0))
    inside = np.flatnonzero(cos_distance >= np.cos(np.radians(radius)))
    return inside[np.argsort(mag[inside], kind="stable")[:limit]]


def queries_per_second(catalog, centres, radius, limit, threads):
    def run(chunk):
        for ra, dec in chunk:
            catalog.cone_search(ra, dec, radius, limit)

    chunks = np.array_split(centres, threads)
    start = time.perf_counter()
    with ThreadPoolExecutor(threads) as pool:
        list(pool.map(run, chunks))
    return len(centres) / (time.perf_counter() - start)


def main():
    threads = os.cpu_count() or 1
    rng = np.random.default_rng(2024)
    with tempfile.TemporaryDirectory() as folder:
        path = pathlib.Path(folder) / "stars-gaia.bin"
        stars = catalog_files.write_star_tile_file(path, *catalog_files.random_sky(rng, STARS, (-1.0, 21.0)), BANDS)
        print(f"{STARS} stars, {BANDS} bands, {path.stat().st_size / 1e6:.0f} MB")
        opens = []
        for _ in range(50):
            start = time.perf_counter()
            catalog = vantu.StarCatalog.open(path)
            opens.append(time.perf_counter() - start)
        print(f"open: median {statistics.median(opens) * 1e6:.1f} us")

        centres = np.column_stack([rng.uniform(0, 360, 400), np.degrees(np.arcsin(rng.uniform(-1, 1, 400)))])
        print(f"{'radius':>6} {'limit':>6} {'1 thread q/s':>13} {f'{threads} threads q/s':>15} "
              f"{'numpy q/s':>10} {'ratio 1T':>9}")
        for radius in RADII:
            for limit in LIMITS:
                count = 400 if radius < 20 else 100
                single = queries_per_second(catalog, centres[:count], radius, limit, 1)
                many = queries_per_second(catalog, centres[:count], radius, limit, threads)
                peer_times = []
                for ra, dec in centres[:5]:
                    start = time.perf_counter()
                    brute_force_cone(stars, ra, dec, radius, limit)
                    peer_times.append(time.perf_counter() - start)
                peer = 1.0 / statistics.median(peer_times)
                print(f"{radius:6.0f} {limit:6d} {single:13.0f} {many:15.0f} {peer:10.1f} {single / peer:9.0f}")


def median_query_ms(catalog, centres, radius, limit):
    times = []
    for ra, dec in centres:
        start = time.perf_counter()
        catalog.cone_search(ra, dec, radius, limit)
        times.append(time.perf_counter() - start)
    return statistics.median(times) * 1e3


def memory_against_tile_file():
    rng = np.random.default_rng(363)
    with tempfile.TemporaryDirectory() as folder:
        path = pathlib.Path(folder) / "stars.bin"
        ra, dec, mag = catalog_files.write_star_tile_file(path, *catalog_files.random_sky(rng, MEMORY_STARS), BANDS)
        tile_file = vantu.StarCatalog.open(path)
        start = time.perf_counter()
        memory = vantu.StarCatalog.from_stars(list(zip(ra.tolist(), dec.tolist(), mag.tolist())))
        print(f"from_stars of {MEMORY_STARS} stars: {(time.perf_counter() - start) * 1e3:.0f} ms")
        centres = np.column_stack([rng.uniform(0, 360, 300), np.degrees(np.arcsin(rng.uniform(-1, 1, 300)))])
        print(f"{'radius':>6} {'limit':>6} {'from_stars ms':>14} {'tile file ms':>13} {'ratio':>6}")
        for radius, limit in MEMORY_CONES:
            ours = median_query_ms(memory, centres, radius, limit)
            tiles = median_query_ms(tile_file, centres, radius, limit)
            print(f"{radius:6.0f} {limit:6d} {ours:14.4f} {tiles:13.4f} {ours / tiles:6.2f}")


if __name__ == "__main__":
    main()
    memory_against_tile_file()
