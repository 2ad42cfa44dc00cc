"""Writes seed inputs for star_distances_fuzz: small valid star-distance catalogs of a few band
counts and label lengths.
Usage: python tests/fuzz/make_star_distances_seeds.py <corpus-dir>"""

import pathlib
import sys

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "python"))
from star_distance_files import DistanceStars, write_star_distance_catalog  # noqa: E402

out = pathlib.Path(sys.argv[1])
out.mkdir(parents=True, exist_ok=True)
rng = np.random.default_rng(1)
for n_bands, count, label in ((1, 5, b""), (2, 40, b"ab"), (4, 60, b"gaia-dr3"), (8, 30, b"x" * 11)):
    write_star_distance_catalog(out / f"bands-{n_bands}", DistanceStars.random(rng, count), n_bands, label=label,
                                gap=n_bands % 3)
write_star_distance_catalog(out / "pole", DistanceStars.random(rng, 20, (0.0, 89.0), 1.0), 3, gap=0)
