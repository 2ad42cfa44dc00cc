"""Hinted plate solving on a 2000 x 1500 field at 1.5"/px with 500 stars, 2 workers and all."""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "python"))

import vantu  # noqa: E402
import vantu_testing  # noqa: E402
from synthetic_fields import Field  # noqa: E402
from timing import median_seconds  # noqa: E402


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

        vantu_testing.limit_workers(2)
        two = median_seconds(solve, 5)
        vantu_testing.limit_workers(0)
        every = median_seconds(solve, 5)
        print(f"{name:14} {two:12.3f} {every:14.3f}")


if __name__ == "__main__":
    main()
