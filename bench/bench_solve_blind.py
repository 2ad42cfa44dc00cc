"""Blind plate solving of a 2000 x 1500 field at 1.5"/px with 500 and with 5000 detected stars,
against a star tile catalog and a pattern index over a patch twice the field's radius, on 2
workers and on all."""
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

WIDTH, HEIGHT, SCALE = 2000, 1500, 1.5


def main():
    folder = pathlib.Path(tempfile.mkdtemp())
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


if __name__ == "__main__":
    main()
