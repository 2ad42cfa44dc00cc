"""Writes seed inputs for photometry_catalog_fuzz: small valid catalogs of a few band counts
and label lengths, one with empty tiles at the end of the file.
Usage: python tests/fuzz/make_photometry_catalog_seeds.py <corpus-dir>"""

import pathlib
import sys

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "python"))
from photometry_catalog_files import PhotometryStars, write_photometry_catalog  # noqa: E402

out = pathlib.Path(sys.argv[1])
out.mkdir(parents=True, exist_ok=True)
rng = np.random.default_rng(1)
for n_bands, count, label in ((1, 5, b""), (2, 40, b"ab"), (4, 60, b"gaia-dr3"), (8, 30, b"x" * 11)):
    write_photometry_catalog(out / f"bands-{n_bands}", PhotometryStars.random(rng, count), n_bands, label=label,
                             gap=n_bands % 3)
write_photometry_catalog(out / "pole", PhotometryStars.random(rng, 20, (0.0, 89.0), 1.0), 3, gap=0)
