"""Blind plate solving of a 2000 x 1500 field at 1.5"/px with 500 and with 5000 detected stars,
against a star tile catalog and a pattern index over a patch twice the field's radius, on 2
workers and on all; then of ten 3000 x 2000 fields of real Tycho-2 stars at 4-10"/px, beside
astrometry.net's solve-field on the same star lists."""
import pathlib
import sys
import tempfile

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "python"))

import vantu  # noqa: E402
from blind_index_builder import build_blind_index, radius_ladder  # noqa: E402
from catalog_files import write_star_tile_file  # noqa: E402
from synthetic_fields import Field  # noqa: E402
from timing import seconds_on_two_and_all_workers  # noqa: E402
from tycho_fields import TychoField, angular_distance_deg, index_stars, peer_available, solve_field_seconds  # noqa: E402

WIDTH, HEIGHT, SCALE = 2000, 1500, 1.5


def synthetic_case(folder):
    patch_radius = 2 * np.hypot(WIDTH, HEIGHT) / 2 * SCALE / 3600
    print(f"{'stars':>6} {'catalog':>8} {'patterns':>9} {'2 workers s':>12} {'all workers s':>14}")
    for stars in (500, 5000):
        # The field covers about a quarter of the patch; 90 % of its catalog stars are detected.
        field = Field(scale=SCALE, width=WIDTH, height=HEIGHT, catalog_radius=patch_radius,
                      catalog_count=int(stars * 7), star_limit=stars, rotation=-75.0)
        ra, dec, mag = write_star_tile_file(folder / f"stars-{stars}.bin", field.catalog_ra, field.catalog_dec,
                                            field.catalog_mag, 180)
        catalog = vantu.StarCatalog.open(folder / f"stars-{stars}.bin")
        (folder / f"blind-{stars}.idx").write_bytes(
            build_blind_index(ra, dec, mag, radius_ladder(0.01, patch_radius)))
        index = vantu.BlindIndex.open(folder / f"blind-{stars}.idx")

        def solve():
            solution = vantu.solve_blind(field.stars, catalog, index, WIDTH, HEIGHT)
            assert field.centre_error_arcsec(solution) < 1.0

        two, every = seconds_on_two_and_all_workers(solve)
        print(f"{len(field.stars):6} {catalog.star_count():8} {index.pattern_count():9} {two:12.3f} {every:14.3f}")


REAL_WIDTH, REAL_HEIGHT, MIN_SCALE, MAX_SCALE = 3000, 2000, 1.0, 20.0


def real_fields(ra, dec, mag, rng):
    """Ten fields at random places, 4-10"/px, flipped every other one."""
    fields = []
    for number in range(10):
        centre = (float(rng.uniform(0, 360)), float(np.degrees(np.arcsin(rng.uniform(-1, 1)))))
        fields.append(TychoField(ra, dec, mag, centre, float(rng.uniform(4, 10)), float(rng.uniform(-180, 180)),
                                 number % 2 == 1, REAL_WIDTH, REAL_HEIGHT, rng))
    return fields


def real_star_case(folder):
    ra, dec, mag = index_stars(folder)
    fields = real_fields(ra, dec, mag, np.random.default_rng(11))
    ra, dec, mag = write_star_tile_file(folder / "tycho2.bin", ra, dec, mag, 180)
    catalog = vantu.StarCatalog.open(folder / "tycho2.bin")
    # One index over the patches twice each field's radius about it, from the decoded stars.
    patches = np.zeros(ra.size, dtype=bool)
    for field in fields:
        patches |= angular_distance_deg(ra, dec, *field.centre) < 2 * field.radius_deg()
    (folder / "tycho2.idx").write_bytes(build_blind_index(ra[patches], dec[patches], mag[patches],
                                                          radius_ladder(0.1, 2 * max(f.radius_deg() for f in fields))))
    index = vantu.BlindIndex.open(folder / "tycho2.idx")
    print(f"Tycho-2: {catalog.star_count()} catalog stars, {index.pattern_count()} patterns over "
          f"{patches.sum()} stars; medians of 5 runs (vantu) and 3 (solve-field)")
    print(f"{'field':>5} {'stars':>6} {'scale':>6} {'flip':>5} {'2 workers s':>12} {'all workers s':>14} "
          f"{'solve-field s':>14} {'ratio':>6}")
    twos, ours, peers = [], [], []
    for number, field in enumerate(fields):
        def solve():
            solution = vantu.solve_blind(field.stars, catalog, index, REAL_WIDTH, REAL_HEIGHT,
                                         min_scale_arcsec_px=MIN_SCALE, max_scale_arcsec_px=MAX_SCALE)
            assert field.centre_error_arcsec(solution) < field.scale

        two, every = seconds_on_two_and_all_workers(solve)
        xylist = folder / f"field-{number}.xyls"
        field.write_xylist(xylist)
        runs = [solve_field_seconds(xylist, REAL_WIDTH, REAL_HEIGHT, MIN_SCALE, MAX_SCALE, folder / "peer")
                for _ in range(3)]
        peer = sorted(seconds for seconds, _ in runs)[1]
        solved = "" if all(done for _, done in runs) else " (solve-field failed)"
        twos.append(two)
        ours.append(every)
        peers.append(peer)
        print(f"{number:5} {len(field.stars):6} {field.scale:6.2f} {str(field.flipped):>5} {two:12.3f} {every:14.3f} "
              f"{peer:14.3f} {peer / every:6.1f}{solved}")
    for name, times in (("2 workers", twos), ("all workers", ours)):
        slowest = int(np.argmax(times))
        print(f"{name}: median vantu {np.median(times):.3f} s, solve-field {np.median(peers):.3f} s, "
              f"{np.median(peers) / np.median(times):.1f}x; slowest field {slowest}: {times[slowest]:.3f} s, "
              f"solve-field {peers[slowest]:.3f} s, {peers[slowest] / times[slowest]:.1f}x; "
              f"least ratio {min(p / t for p, t in zip(peers, times)):.1f}x")


def main():
    folder = pathlib.Path(tempfile.mkdtemp())
    synthetic_case(folder)
    if peer_available():
        real_star_case(folder)
    else:
        print("Tycho-2 case skipped: astrometry.net or its Tycho-2 index files are not installed")


if __name__ == "__main__":
    main()
