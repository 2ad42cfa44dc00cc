"""Automatic tour planning: plan_parallax_tour on a 6000 x 4000 field with 400 catalogued
objects (seeded), `targets` None, 12 and 30, the catalog query included. No peer plans tours;
the figures are ours alone, on 2 workers."""

import pathlib
import random
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "python"))
from timing import median_seconds  # noqa: E402
from object_catalog_files import make_object, v3_table  # noqa: E402

import vantu  # noqa: E402
import vantu_testing as vt  # noqa: E402

WIDTH, HEIGHT = 6000, 4000
PREFIXES = ("M", "NGC", "IC", "Sh2-", "vdB", "LDN", "UGC", "PGC")


def field_catalog(wcs, count=400):
    rng = random.Random(160)
    objects = []
    for i in range(count):
        ra, dec = wcs.pixel_to_world(rng.uniform(0, WIDTH - 1), rng.uniform(0, HEIGHT - 1))
        objects.append(make_object(kind=rng.choice((0, 1, 3, 7)), ra_deg=ra, dec_deg=dec,
                                   magnitude=rng.choice((None, rng.uniform(3, 16))),
                                   major_axis_arcmin=rng.uniform(0.5, 40.0),
                                   designation=f"{rng.choice(PREFIXES)} {i + 1}",
                                   common_name=rng.choice(("", f"Object {i}"))))
    return v3_table(objects)


def main():
    wcs = vantu.Wcs.from_center_scale_rotation((83.8, -5.4), (WIDTH / 2, HEIGHT / 2), 3.0)
    with tempfile.TemporaryDirectory() as folder:
        catalog = pathlib.Path(folder) / "objects.bin"
        catalog.write_bytes(field_catalog(wcs))
        vt.limit_workers(2)
        for targets in (None, 12, 30):
            seconds = median_seconds(
                lambda: vantu.plan_parallax_tour(WIDTH, HEIGHT, wcs, objects=catalog, targets=targets), 21)
            stops = len(vantu.plan_parallax_tour(WIDTH, HEIGHT, wcs, objects=catalog, targets=targets)["tour"])
            print(f"plan_parallax_tour, 400 objects, targets={targets}: {seconds * 1e3:.2f} ms ({stops} stops)")
        vt.limit_workers(0)


if __name__ == "__main__":
    main()
