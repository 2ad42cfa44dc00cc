"""Hinted plate solving on a 2000 x 1500 field at 1.5"/px with 500 stars, 2 workers and all; then
failing solves of 500 and 1,000 random detections against a dense catalog."""
import pathlib
import sys

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "python"))

import vantu  # noqa: E402
from synthetic_fields import Field  # noqa: E402
from test_solve import random_detections, random_sky  # noqa: E402
from timing import seconds_on_two_and_all_workers  # noqa: E402


def main():
    # Same star density in every catalog: ~140 stars per square degree.
    cases = [
        ("narrow try", dict(ra=150.0, dec=20.0), 2.0, 3.0),
        ("radius 2 deg", dict(ra=150.75, dec=20.6, rotation=-75.0), 2.0, 3.0),
        ("radius 5 deg", dict(ra=153.0, dec=22.5, rotation=-75.0), 5.0, 6.0),
    ]
    print(f"{'case':14} {'2 workers s':>12} {'all workers s':>14}")
    for name, field_args, radius, catalog_radius in cases:
        field = Field(catalog_radius=catalog_radius, catalog_count=int(4000 * (catalog_radius / 3.0) ** 2),
                      **field_args)

        def solve():
            vantu.solve(field.stars, field.catalog, field.width, field.height, ra=150.0, dec=20.0,
                        scale_arcsec_px=field.scale, radius_deg=radius)

        two, every = seconds_on_two_and_all_workers(solve)
        print(f"{name:14} {two:12.3f} {every:14.3f}")

    for count in (500, 1000):
        rng = np.random.default_rng(1)
        catalog = random_sky(rng, 6000)
        stars = random_detections(rng, count)

        def fail():
            try:
                vantu.solve(stars, catalog, 2000, 1500, ra=210.8, dec=54.35, scale_arcsec_px=1.5)
            except vantu.SolveError:
                return
            raise AssertionError("random detections solved")

        two, every = seconds_on_two_and_all_workers(fail)
        print(f"{f'{count} random':14} {two:12.3f} {every:14.3f}")


if __name__ == "__main__":
    main()
