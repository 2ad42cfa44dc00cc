"""Writes seed inputs for star_tile_catalog_fuzz: small valid star tile files of both layouts,
a few band counts and label lengths.
Usage: python tests/fuzz/make_star_tile_catalog_seeds.py <corpus-dir>"""

import pathlib
import sys

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "python"))
from catalog_files import random_sky, write_star_tile_file  # noqa: E402

out = pathlib.Path(sys.argv[1])
out.mkdir(parents=True, exist_ok=True)
rng = np.random.default_rng(1)
for n_bands, count, layout, label in ((1, 3, "rows", b""), (2, 40, "columns", b"ab"), (4, 60, "rows", b""),
                                      (6, 30, "columns", "Gaia \u2713".encode())):
    write_star_tile_file(out / f"{layout}-{n_bands}", *random_sky(rng, count), n_bands, layout, label=label)
write_star_tile_file(out / "empty", [], [], [], 3)
