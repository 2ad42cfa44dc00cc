"""Decoding of tile-compressed FITS images (astropy-written, default row tiles) from a warm
page cache, beside astropy. Prints medians in ms, MB/s of decoded image bytes, and the ratio.

Run: PYTHONPATH=build/python .venv/bin/python bench/bench_fits_compressed.py
"""

import tempfile
import warnings
from pathlib import Path

import numpy as np
from astropy.io import fits

from timing import median_seconds, print_results, vantu_read_f32

WIDTH, HEIGHT = 6248, 4176
REPEATS = 5


def sky(rng):
    """A sky-like frame: background, noise and a few hundred stars."""
    frame = 1000.0 + rng.normal(0.0, 30.0, size=(HEIGHT, WIDTH))
    ys, xs = rng.integers(0, HEIGHT, 400), rng.integers(0, WIDTH, 400)
    frame[ys, xs] += rng.uniform(1000, 40000, 400)
    return frame


def make_files(folder):
    rng = np.random.default_rng(2)
    frame = sky(rng)
    cases = [
        ("RICE_1 16-bit", np.clip(frame, 0, 65535).astype(np.uint16), dict(compression_type="RICE_1")),
        ("GZIP_2 float (lossless)", frame.astype(np.float32), dict(compression_type="GZIP_2", quantize_level=0.0)),
        ("RICE_1 quantized float (dither 1)", frame.astype(np.float32),
         dict(compression_type="RICE_1", quantize_method=1)),
    ]
    for index, (label, data, options) in enumerate(cases):
        path = folder / f"case{index}.fits"
        fits.HDUList([fits.PrimaryHDU(), fits.CompImageHDU(data, **options)]).writeto(path)
        yield label, path, data.itemsize


def main():
    warnings.simplefilter("ignore")
    with tempfile.TemporaryDirectory() as folder:
        for label, path, item_size in make_files(Path(folder)):
            megabytes = WIDTH * HEIGHT * item_size / 1e6
            theirs = fits.getdata(path, ext=1)
            assert np.array_equal(vantu_read_f32(path), theirs.astype(np.float32), equal_nan=True)
            compressed = path.stat().st_size / 1e6
            print(f"{label}: {WIDTH}x{HEIGHT}, {megabytes:.1f} MB decoded from {compressed:.1f} MB, median of {REPEATS}")
            results = {
                "vantu read_fits + to_f32": median_seconds(lambda: vantu_read_f32(path), REPEATS),
                "astropy getdata": median_seconds(lambda: fits.getdata(path, ext=1), REPEATS),
            }
            print_results(results, "vantu read_fits + to_f32", megabytes)


if __name__ == "__main__":
    main()
