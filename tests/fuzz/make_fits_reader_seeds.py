"""Writes a seed corpus for the FITS reader fuzz target: small plain and tile-compressed files.

Usage: make_fits_reader_seeds.py OUTPUT_FOLDER
"""

import gzip
import sys
import warnings
from pathlib import Path

import numpy as np
from astropy.io import fits

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python"))
import fits_builder as fb  # noqa: E402


def main(folder):
    folder.mkdir(parents=True, exist_ok=True)
    warnings.simplefilter("ignore")
    rng = np.random.default_rng(0)
    small = rng.integers(0, 300, size=(6, 9))
    for bitpix in (8, 16, 32, 64, -32, -64):
        fb.image_file(folder / f"plain_{bitpix}.fits", small, bitpix, "BZERO   = 3", "BLANK   = 5")
    codecs = {"RICE_1": np.int16, "GZIP_1": np.int32, "GZIP_2": np.float32, "PLIO_1": np.int16, "NOCOMPRESS": np.uint16}
    for codec, dtype in codecs.items():
        hdu = fits.CompImageHDU(small.astype(dtype), compression_type=codec, tile_shape=(4, 4))
        fits.HDUList([fits.PrimaryHDU(), hdu]).writeto(folder / f"tiled_{codec}.fits", overwrite=True)
    hdu = fits.CompImageHDU(rng.standard_normal((6, 9)).astype(np.float32), compression_type="RICE_1", quantize_method=2)
    fits.HDUList([fits.PrimaryHDU(), hdu]).writeto(folder / "tiled_dither2.fits", overwrite=True)
    image = fits.ImageHDU(small.astype(np.uint8))
    fits.HDUList([fits.PrimaryHDU(), image]).writeto(folder / "extension.fits", overwrite=True)
    (folder / "gzipped.fits.gz").write_bytes(gzip.compress((folder / "plain_16.fits").read_bytes()))


if __name__ == "__main__":
    main(Path(sys.argv[1]))
