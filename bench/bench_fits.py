"""Read + convert to float32 of large FITS frames from a warm page cache, beside astropy and
fitsio (cfitsio) when installed. Prints medians in ms and MB/s of file data, and the ratios.

Run: PYTHONPATH=build/python .venv/bin/python bench/bench_fits.py
"""

import tempfile
import warnings
from pathlib import Path

import numpy as np
from astropy.io import fits

from timing import median_seconds, print_results, vantu_read_f32

try:
    import fitsio
except ImportError:
    fitsio = None

WIDTH, HEIGHT = 6248, 4176
REPEATS = 9


def make_files(folder):
    rng = np.random.default_rng(1)
    u16 = folder / "u16.fits"
    fits.PrimaryHDU(rng.integers(0, 65536, size=(HEIGHT, WIDTH), dtype=np.uint16)).writeto(u16)
    f32 = folder / "f32.fits"
    fits.PrimaryHDU(rng.standard_normal((HEIGHT, WIDTH), dtype=np.float32)).writeto(f32)
    return [("BITPIX 16, BZERO 32768", u16, 2), ("BITPIX -32", f32, 4)]


def main():
    warnings.simplefilter("ignore")
    with tempfile.TemporaryDirectory() as folder:
        for label, path, sample_bytes in make_files(Path(folder)):
            megabytes = WIDTH * HEIGHT * sample_bytes / 1e6
            assert np.array_equal(vantu_read_f32(path), fits.getdata(path).astype(np.float32))
            peers = {
                "vantu read_fits + to_f32": lambda: vantu_read_f32(path),
                "astropy getdata": lambda: fits.getdata(path, memmap=False),
                "astropy getdata + astype(f32)": lambda: fits.getdata(path, memmap=False).astype(np.float32),
            }
            if fitsio is not None:
                peers["fitsio read"] = lambda: fitsio.read(str(path))
                peers["fitsio read + astype(f32)"] = lambda: fitsio.read(str(path)).astype(np.float32)
            print(f"{label}: {WIDTH}x{HEIGHT}, {megabytes:.1f} MB of data, median of {REPEATS}")
            results = {name: median_seconds(read, REPEATS) for name, read in peers.items()}
            print_results(results, "vantu read_fits + to_f32", megabytes)
            if fitsio is None:
                print("  (fitsio not installed)")


if __name__ == "__main__":
    main()
